// Loading a datafile into a compiled grammar.
//
// The file is read into memory (it must be UTF-8 text), then streamed through
// the YAML parser's events straight into the grammar: no document tree is
// built, so memory stays proportional to the file. Every problem found is
// collected and reported together, in file order (at most 50), with its line,
// column and caret.
//
// Throws grammar_error for problems with the grammar and for YAML syntax
// errors (with the line quoted and notes on the likely cause),
// std::runtime_error for a file that cannot be read (a one-line message).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "grammar/model.hpp"

namespace grammar {

// The longest string a datafile may hold (the longest template), and the
// largest datafile.
constexpr std::size_t max_string_bytes = max_template_length;
constexpr std::size_t max_file_bytes = std::size_t{1} << 30;
// Mappings and sequences nested deeper than this are refused.
constexpr int max_nesting = 32;

// Reads a whole file that must be UTF-8 text without NUL bytes.
std::string read_datafile(const std::string& path);


// Compiles YAML text into `g` with the machine `bm`; `file` names it in reports.
// `root` must be a node of the datafile (an empty root is not checked).
// Warnings (likely mistakes that are not errors, such as a channel named
// frq) are appended to `warnings` as formatted reports when the datafile
// loads, and reported among the errors when it does not.
void load_grammar(grammar_t& g, const bytecode_machine& bm, const std::string& file, const std::string& text,
                  const std::string& root, std::string* warnings = nullptr);

}  // namespace grammar
