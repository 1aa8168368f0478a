// Loading a datafile into a compiled grammar.
//
// The text (already in memory, checked by datafile_text.hpp) is streamed
// through the YAML parser's events straight into the grammar: no document tree is
// built, so memory stays proportional to the file. Every problem found is
// collected and reported together, in file order (at most 50), with its line,
// column and caret.
//
// Throws grammar_error for problems with the grammar and for YAML syntax
// errors (with the line quoted and notes on the likely cause),
// std::runtime_error for a datafile nested too deeply for the parser (a
// one-line message).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "grammar/datafile_text.hpp"  // max_file_bytes
#include "grammar/model.hpp"

namespace grammar {

// The longest string a datafile may hold (the longest template).
constexpr std::size_t max_string_bytes = max_template_length;
// Mappings and sequences nested deeper than this are refused.
constexpr int max_nesting = 32;

// Compiles YAML text into `g` with the machine `bm`; `file` names it in reports.
// `root` must be a node of the datafile (an empty root is not checked).
// Warnings (likely mistakes that are not errors, such as a channel named
// frq) are appended to `warnings` as formatted reports when the datafile
// loads, and reported among the errors when it does not.
void load_grammar(grammar_t& g, const bytecode_machine& bm, const std::string& file, const std::string& text,
                  const std::string& root, std::string* warnings = nullptr);

}  // namespace grammar
