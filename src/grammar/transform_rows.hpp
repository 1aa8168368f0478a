// list's rows through the rules: what list prints is what gen prints, the
// columns after their transformations.
//
// The enumerator works out the distinct rows of the printed columns (and of
// the channels that can reject a word without being printed); here each row
// runs through its channels' rules. A row that a rule rejects is left out,
// its probability counted for that rule; rows that come out equal merge,
// their probabilities summed.
#pragma once

#include <vector>

#include "grammar/dist.hpp"

namespace grammar {

// The columns list enumerates for the printed columns `printed`: those,
// then every channel that is not printed but has rules that reject words.
std::vector<idx_t> list_columns(const grammar_t& g, const std::vector<idx_t>& printed);

// Whether the rules decide list's rows for these printed columns: a printed
// column has rules, or some channel's rules reject words. Then no row and
// no probability is known before every row has been through the rules, so
// the list cannot be cut short early.
bool printed_columns_have_rules(const grammar_t& g, const std::vector<idx_t>& printed);

// The rows of `rows` (columns `cols`, the first `printed` of them printed)
// after the rules: only the printed columns, rejected rows left out, equal
// rows merged. `rejected` (one entry per rule of g.rules)
// gains each rejected row's probability at the rule that rejected it. The
// probability the limits cut is carried over. The rows stay unsorted, in
// the order they were first made (sort_rows puts them in list order).
// Throws grammar_error when `rows` and the rows after the rules together
// hold more than `max_bytes` of text.
dist_t transform_rows(const grammar_t& g, const dist_t& rows, const std::vector<idx_t>& cols, std::size_t printed,
                      std::vector<double>& rejected, std::size_t max_bytes = list_max_bytes);

}  // namespace grammar
