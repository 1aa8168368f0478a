// The extended help (`lexmill help x`).
//
// Contract: printHelpText writes "Extended help for lexmill v<version>", a
// line feed and the help text to standard output; the text is plain 7-bit
// ASCII and ends with a blank line.
// Throws: nothing but what writing to std::cout throws.
#pragma once

// Writes "Extended help for lexmill v<version>", a line feed and the extended
// help text to standard output.
void printHelpText();
