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

// Writes the words of node `root` to `out`, the first `first` of them (all
// with all_rows); `zeros` follows alternatives of weight 0. When the limits
// cut derivations or the rules reject words, `note` gains a line saying how
// much of the probability the words cover and what took the rest. Returns
// the exit status; throws grammar_error for template failures, a choice of
// total weight 0 (without `zeros`) and beyond the limits of words and text.
int run_list(const grammar_t& g, const bytecode_machine& bm, idx_t root, std::size_t first, bool zeros,
             const limits_t& lim, const columns_t& cols, const format_t& form, sink& out, std::string& note);

}  // namespace grammar
