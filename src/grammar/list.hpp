// list: every word a grammar can make within the limits, with its exact
// probability, as gen would print it (after the rules of the printed
// columns), most probable first.
#pragma once

#include <cstddef>
#include <string>

#include "grammar/dist.hpp"  // all_rows
#include "grammar/expand.hpp"
#include "grammar/io.hpp"
#include "grammar/writer.hpp"

namespace grammar {

// A language with at most this many distinct words (or partial words of
// one node) is listed whole for its first rows rather than searched.
constexpr std::size_t list_small_words = std::size_t{1} << 16;

// Writes the words of node `root` to `out`, the first `first` of them (all
// with all_rows); `zeros` follows alternatives of weight 0. When the limits
// cut derivations or the rules reject words, `note` gains a line saying how
// much of the probability the words cover and what took the rest; with
// `first`, what the rows listed hold. Returns the exit status; throws
// grammar_error for template failures, a choice of total weight 0 (without
// `zeros`) and beyond the limits of words and text. `small_words` (0: none)
// is list_small_words but for tests of the search.
int run_list(const grammar_t& g, const bytecode_machine& bm, idx_t root, std::size_t first, bool zeros,
             const limits_t& lim, const columns_t& cols, const format_t& form, sink& out, std::string& note,
             std::size_t small_words = list_small_words);

}  // namespace grammar
