#include "helptext.hpp"

#include <iostream>

#include "version.hpp"

namespace {
// The extended help: datafile format, val-strings and template syntax.
const char* const help_text = "";
}  // namespace

void printHelpText() {
    std::cout << "Extended help for lexmill v" << vnum << '\n' << help_text;
}
