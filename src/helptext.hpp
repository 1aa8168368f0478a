#pragma once

// Writes "Extended help for lexmill v<version>", a line feed and the extended
// help text to standard output.
void printHelpText();
