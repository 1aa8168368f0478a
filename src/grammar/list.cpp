#include "grammar/list.hpp"

#include <string>
#include <vector>

#include "base/mxlib.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"
#include "grammar/transform_rows.hpp"

namespace grammar {

namespace {

// Whether some node `root` reaches can call itself again: only then can a
// lower depth limit make a language smaller without cutting it to nothing.
bool reaches_recursion(const grammar_t& g, idx_t root) {
    // Depth-first, colouring nodes: 1 on the path, 2 done.
    std::vector<char> colour(g.nodes.size(), 0);
    std::vector<std::pair<idx_t, std::size_t>> path{{root, 0}};
    colour[root] = 1;
    while (!path.empty()) {
        auto& [n, next] = path.back();
        const node_t& nd = g.nodes[n];
        // The noderefs of the node's alternatives, numbered across them.
        idx_t child = no_index;
        for (idx_t a = 0, seen = 0; a < nd.alt_count && child == no_index; ++a) {
            const cstr_t& vs = g.strs[g.alts[nd.alt_first + a].val];
            if (next < seen + vs.ref_count) child = g.refs[vs.ref_first + (next - seen)].node;
            seen += vs.ref_count;
        }
        if (child == no_index) {
            colour[n] = 2;
            path.pop_back();
            continue;
        }
        ++next;
        if (colour[child] == 1) return true;
        if (colour[child] == 0) {
            colour[child] = 1;
            path.emplace_back(child, 0);
        }
    }
    return false;
}

// What to do about a list beyond its limits: -d helps only a recursive
// grammar.
std::string advice(const grammar_t& g, idx_t root) {
    return reaches_recursion(g, root)
               ? "list the most probable words with -n, lower the depth limit with -d, or draw a sample with gen -n"
               : "list the most probable words with -n, or draw a sample with gen -n";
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
    dist_t words;
    std::vector<double> rejected;
    // The limits' errors, saying what they count and what to do about it.
    try {
        words = en.rows(root, rules ? all_rows : first);
    } catch (const word_limit_error&) {
        list_too_many_words(g, list_max_words, rules ? ", counted before the rules" : "", advice(g, root));
    } catch (const text_limit_error&) {
        list_too_much_text(g, list_max_bytes, "the words within the limits and the parts they are made of",
                           advice(g, root));
    }
    try {
        if (rules) words = transform_rows(g, words, all, cols.size(), rejected);
    } catch (const text_limit_error&) {
        list_too_much_text(g, list_max_bytes, "the words within the limits and what the rules make of them",
                           advice(g, root));
    }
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
        // A share that six significant digits would show as 1 is written
        // as what it leaves out, which is known to more digits than 1 less
        // it (and may be too small for a double to hold).
        const double left = words.cut_depth + words.cut_exp + rejected_total;
        std::string share = mxlib::toStr(covered);
        if (share == "1") share = left > 0 ? "all but " + mxlib::toStr(left) : "all but a share too small to count";
        note += g.file + ": note: the words " + (cut ? "within the limits" : "listed") + " cover " + share +
                " of the probability; " + rest + "\n";
    }
    return 0;
}

}  // namespace grammar
