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
        if (r.reject || std::find(printed.begin(), printed.end(), r.channel) != printed.end()) return true;
    return false;
}

dist_t transform_rows(const grammar_t& g, const dist_t& rows, const std::vector<idx_t>& cols, std::size_t printed,
                      std::vector<double>& rejected) {
    rejected.resize(g.rules.size(), 0.0);
    transformer tr(g);
    dist_t d;
    d.ncols = printed;
    d.cut_depth = rows.cut_depth;
    d.cut_exp = rows.cut_exp;
    d.hit_depth = rows.hit_depth;
    d.hit_exp = rows.hit_exp;
    d.extent = rows.extent;
    const std::size_t n = rows.count();
    d.prob.reserve(n);
    d.start.reserve(n + 1);
    if (printed > 1) d.lens.reserve(n * printed);
    d.bytes.reserve(rows.bytes.size() + rows.bytes.size() / 4);

    // Rows merge through an open-addressing table of entry numbers.
    constexpr std::uint32_t none = UINT32_MAX;
    std::size_t slots_size = 64;
    while (slots_size < 2 * n) slots_size *= 2;
    std::vector<std::uint32_t> slots(slots_size, none);
    std::vector<std::uint64_t> hashes;
    hashes.reserve(n);

    std::vector<std::string> cells(cols.size());
    for (std::size_t e = 0; e < n; ++e) {
        // Every column with rules runs them; the others are taken as they are.
        idx_t rule = no_index;
        for (std::size_t c = 0; c < cols.size() && rule == no_index; ++c) {
            if (c < printed ? !tr.has_rules(cols[c]) : !tr.rejects_words(cols[c])) continue;
            cells[c].assign(rows.cell(e, c));
            rule = c < printed ? tr.apply(cols[c], cells[c]) : tr.check(cols[c], cells[c]);
        }
        if (rule != no_index) {
            rejected[rule] += rows.prob[e];
            continue;
        }
        const std::size_t from = d.bytes.size();
        for (std::size_t c = 0; c < printed; ++c) {
            const std::size_t cell_start = d.bytes.size();
            if (tr.has_rules(cols[c])) {
                d.bytes += cells[c];
            } else {
                d.bytes += rows.cell(e, c);
            }
            if (printed > 1) d.lens.push_back(static_cast<std::uint32_t>(d.bytes.size() - cell_start));
        }
        const std::size_t entry = d.prob.size();
        const std::string_view row(d.bytes.data() + from, d.bytes.size() - from);
        // FNV-1a: words are short, and a call into the library's hash
        // costs more than hashing them here.
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const char ch : row) h = (h ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
        if (printed > 1)
            for (std::size_t c = 0; c < printed; ++c) h = (h ^ d.lens[entry * printed + c]) * 0x100000001b3ULL;
        const std::size_t mask = slots.size() - 1;
        bool merged = false;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t s = slots[i];
            if (s == none) {
                slots[i] = static_cast<std::uint32_t>(entry);
                break;
            }
            if (hashes[s] != h || d.start[s + 1] - d.start[s] != row.size() ||
                std::string_view(d.bytes.data() + d.start[s], row.size()) != row)
                continue;
            bool same = true;
            for (std::size_t c = 0; c < printed && printed > 1 && same; ++c)
                same = d.lens[s * printed + c] == d.lens[entry * printed + c];
            if (!same) continue;
            d.prob[s] += rows.prob[e];
            d.bytes.resize(from);
            if (printed > 1) d.lens.resize(entry * printed);
            merged = true;
            break;
        }
        if (merged) continue;
        d.prob.push_back(rows.prob[e]);
        d.start.push_back(d.bytes.size());
        hashes.push_back(h);
    }
    if (printed) {
        enumerator::sort_words(d);
    } else {
        // No column (a format without channels): at most one row.
        d.order.assign(d.count(), 0);
    }
    return d;
}

}  // namespace grammar
