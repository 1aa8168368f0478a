#include "grammar/list.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "base/mxlib.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"
#include "grammar/transform_rows.hpp"

namespace grammar {

namespace {

// A share of the probability below 1 that six significant digits would
// show as 1: more digits, as many as it takes.
std::string share_text(double p) {
    std::string s = mxlib::toStr(p);
    if (s != "1" || !(p < 1)) return s;
    char buf[32];
    for (int digits = 7; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, p);
        if (std::string(buf) != "1") return buf;
    }
    return s;
}

}  // namespace

int run_list(const grammar_t& g, const bytecode_machine& bm, idx_t root, std::size_t first, bool zeros,
             const limits_t& lim, const columns_t& columns, const format_t& form, sink& out, std::string& note) {
    const std::vector<idx_t> cols = select_columns(g, columns, form);
    // With rules, the rows are what the rules make of them (and the
    // channels that reject words are worked out even when not printed).
    // Rules can merge and drop rows, so then no row is known to be among
    // the first before every row has been through them.
    const bool rules = printed_columns_have_rules(g, cols);
    const std::vector<idx_t> all = rules ? list_columns(g, cols) : cols;
    enumerator en(g, bm, lim, all, zeros);
    dist_t words = en.rows(root, rules ? all_rows : first);
    std::vector<double> rejected;
    if (rules) words = transform_rows(g, words, all, cols.size(), rejected);
    const double covered = words.total();
    sort_rows(words, first);

    const std::size_t n = words.count();
    {
        output_buffer buf(out);
        row_writer w(g, form, cols, true, buf);
        std::vector<std::string> cells(cols.size());
        // Equal probabilities come in runs: write each run's number once.
        double last = -1;
        std::string prob;
        if (n > 0) w.begin();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < cols.size(); ++c) cells[c].assign(words.cell(i, c));
            if (words.prob(i) != last) {
                last = words.prob(i);
                prob = mxlib::toStr(last);
            }
            w.row(i + 1, cells, prob);
        }
        if (n > 0) w.end();
        buf.flush();
    }
    double rejected_total = 0;
    for (const double p : rejected) rejected_total += p;
    if (words.hit_depth || words.hit_exp || rejected_total > 0) {
        const bool cut = words.hit_depth || words.hit_exp;
        std::string why;
        if (words.hit_depth) why = "the depth limit (-d " + std::to_string(lim.depth) + ")";
        if (words.hit_exp) {
            if (!why.empty()) why += " and ";
            why += "the expansion limit (-e " + std::to_string(lim.expansions) + ")";
        }
        // Rule by rule, in their order.
        std::string by_rule;
        for (std::size_t i = 0; i < rejected.size(); ++i) {
            if (!(rejected[i] > 0)) continue;
            by_rule += by_rule.empty() ? " (" : ", ";
            by_rule += rule_short_label(g, g.rules[i]) + ": " + mxlib::toStr(rejected[i]);
        }
        if (!by_rule.empty()) by_rule += ')';
        std::string rest;
        if (rejected_total > 0 && cut) {
            rest = why + " cut " + mxlib::toStr(words.cut_depth + words.cut_exp) + " and the rules rejected " +
                   mxlib::toStr(rejected_total) + by_rule;
        } else if (cut) {
            rest = why + " cut the rest";
        } else {
            rest = "the rules rejected the rest" + by_rule;
        }
        note += g.file + ": note: the words " + (cut ? "within the limits" : "listed") + " cover " +
                share_text(covered) + " of the probability; " + rest + "\n";
    }
    return 0;
}

}  // namespace grammar
