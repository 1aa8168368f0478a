// Reading a datafile from the file system for the engine.
#pragma once

#include <string>

// Reads a whole file that must be UTF-8 text without NUL bytes, checked as
// it is read by the engine's text_check. Throws std::runtime_error with a
// one-line message: "cannot open datafile NAME: ...", "cannot read datafile
// NAME: ...", or what the check refuses; `what` names the kind of file
// ("datafile", "lexicon").
std::string read_datafile(const std::string& path, const std::string& what = "datafile");
