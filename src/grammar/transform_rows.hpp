// list's rows through the rules: what list prints is what gen prints, the
// columns after their transformations.
//
// The enumerator works out the distinct rows of the printed columns (and of
// the channels that can reject a word without being printed); here each row
// runs through its channels' rules. A row that a rule rejects is left out,
// its probability counted for that rule; rows that come out equal merge,
// their probabilities summed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/dist.hpp"

namespace grammar {

class transformer;

// The columns list enumerates for the printed columns `printed`: those,
// then every channel that is not printed but has rules that reject words.
std::vector<idx_t> list_columns(const grammar_t& g, const std::vector<idx_t>& printed);

// Whether the rules decide list's rows for these printed columns: a printed
// column has rules, or some channel's rules reject words. Then no row and
// no probability is known before every row has been through the rules, so
// the list cannot be cut short early.
bool printed_columns_have_rules(const grammar_t& g, const std::vector<idx_t>& printed);

// The rules of list's columns `cols` (the first `printed` of them printed),
// run on one row at a time.
class row_rules {
public:
    row_rules(const grammar_t& g, const std::vector<idx_t>& cols, std::size_t printed);
    ~row_rules();

    // Runs the rules on the row whose cell of column c is cell(c): the
    // printed columns with rules, and the others' rejections. Returns the
    // rule that rejected the row (the first in the datafile's order of the
    // rules that reject it, whatever the order of the columns), or no_index.
    template <typename Cell>
    idx_t run(Cell&& cell) {
        idx_t rule = no_index;
        // A channel's rules lie together, so the first rejection met is the
        // first in rule order.
        for (std::size_t k = 0; k < _order.size() && rule == no_index; ++k) {
            const std::size_t c = _order[k];
            _cells[c].assign(cell(c));
            rule = transform(c);
        }
        return rule;
    }
    // Whether the rules rewrite printed column `c`; after run(), what they
    // made of its cell. The other printed cells stay as they were.
    bool rewrites(std::size_t c) const { return _ruled[c]; }
    const std::string& cell(std::size_t c) const { return _cells[c]; }

private:
    idx_t transform(std::size_t c);

    std::unique_ptr<transformer> _tr;
    std::vector<idx_t> _cols;
    std::size_t _printed;
    std::vector<std::size_t> _order;  // the columns with rules, in the order of their rules
    std::vector<char> _ruled;         // per column: its rules rewrite it
    std::vector<std::string> _cells;
};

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
