#pragma once

#include <istream>

class bytecode_machine;

// Runs every case of a template-compiler test file against `BM`. Returns true
// when all cases pass; at the first failing case writes a report to standard
// error and returns false. Compile errors and stream exceptions propagate.
bool test_file(std::istream& tfile, const bytecode_machine& BM);
