// The template-compiler test harness behind `diag --tstr`.
//
// A test file holds cases: a template on one line, then one line per compiled
// instruction in serialize() form, then an empty line.
//
// Contract: test_file reads cases until the end of the stream; at the first
// mismatch it writes one "Test case failed:" report to standard error and
// stops. A passing file writes nothing. A case line holds at most
// max_template_length bytes (16 MiB); no line is read further than one byte
// past its limit.
// Throws: std::length_error "line N is longer than ..." for a longer line;
// lexmill_error for a template syntax error; std::out_of_range
// "argument number out of range in case \"...\"" for an argument number that
// does not fit an int (other std::out_of_range from a machine without "."
// pass through); std::ios_base::failure when the stream's exception mask asks
// for it.
#pragma once

#include <istream>

class bytecode_machine;

// Runs every case of a template-compiler test file against `BM`. Returns true
// when all cases pass; at the first failing case writes a report to standard
// error and returns false. Compile errors and stream exceptions propagate.
bool test_file(std::istream& tfile, const bytecode_machine& BM);
