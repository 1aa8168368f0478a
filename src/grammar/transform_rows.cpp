#include "grammar/transform_rows.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "grammar/report.hpp"
#include "grammar/transform.hpp"

namespace grammar {

std::vector<idx_t> list_columns(const grammar_t& g, const std::vector<idx_t>& printed) {
    std::vector<idx_t> cols = printed;
    for (const idx_t c : rejecting_channels(g, printed)) cols.push_back(c);
    return cols;
}

bool printed_columns_have_rules(const grammar_t& g, const std::vector<idx_t>& printed) {
    for (const rule_t& r : g.rules)
        if (r.reject) return true;
    // A chain runs the rules of the channels it starts from, even with none
    // of its own.
    for (const idx_t c : printed)
        if (channel_has_rules(g, c)) return true;
    return false;
}

row_rules::row_rules(const grammar_t& g, const std::vector<idx_t>& cols, std::size_t printed)
    : _tr(std::make_unique<transformer>(g)), _cols(cols), _printed(printed), _ruled(cols.size(), 0),
      _cells(cols.size()) {
    // The columns with rules, in the order of their rules in the datafile:
    // a word that rules of several channels reject is credited to the first
    // of them in that order, whatever the order of the columns.
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (first rule, column)
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (c < printed ? !_tr->has_rules(cols[c]) : !_tr->rejects_words(cols[c])) continue;
        // A chain with no rules of its own runs those of the channels it
        // starts from: it comes after every channel with rules.
        std::size_t first = 0;
        while (first < g.rules.size() && g.rules[first].channel != cols[c]) ++first;
        order.emplace_back(first, c);
        _ruled[c] = c < printed;
    }
    std::sort(order.begin(), order.end());
    for (const auto& o : order) _order.push_back(o.second);
}

row_rules::~row_rules() = default;

idx_t row_rules::transform(std::size_t c) {
    return c < _printed ? _tr->apply(_cols[c], _cells[c]) : _tr->check(_cols[c], _cells[c]);
}

dist_t transform_rows(const grammar_t& g, const dist_t& rows, const std::vector<idx_t>& cols, std::size_t printed,
                      std::vector<double>& rejected, std::size_t max_bytes) {
    rejected.resize(g.rules.size(), 0.0);
    row_rules rules(g, cols, printed);
    dist_t d;
    d.ncols = printed;
    d.cut_depth = rows.cut_depth;
    d.cut_exp = rows.cut_exp;
    d.hit_depth = rows.hit_depth;
    d.hit_exp = rows.hit_exp;
    d.extent = rows.extent;
    const std::size_t n = rows.count();
    // Rows that come out equal merge in the builder, their probabilities
    // summed; it never holds more rows than it is given.
    dist_builder b(g, d, false, list_max_words);
    b.reserve(n);
    d.bytes.reserve(std::min(rows.bytes.size() + rows.bytes.size() / 4, max_bytes));
    std::vector<std::string_view> views(printed);
    for (std::size_t e = 0; e < n; ++e) {
        const idx_t rule = rules.run([&](std::size_t c) { return rows.cell(e, c); });
        if (rule != no_index) {
            rejected[rule] += rows.prob(e);
            continue;
        }
        for (std::size_t c = 0; c < printed; ++c) views[c] = rules.rewrites(c) ? rules.cell(c) : rows.cell(e, c);
        b.add(views.data(), rows.prob(e));
        if (rows.bytes.size() + d.bytes.size() > max_bytes)
            list_too_much_text(g, max_bytes, "the words within the limits and what the rules make of them");
    }
    return d;
}

}  // namespace grammar
