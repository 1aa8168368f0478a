#include "grammar/list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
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

// A share of the probability: six significant digits, or, where they would
// show 1, what it leaves out, which is known to more digits than 1 less it
// (and may be too small for a double to hold).
std::string share_text(double share, double left) {
    const std::string s = mxlib::toStr(share);
    if (s != "1" || !(left >= 0) || share < 1 - 1e-6) return s;
    return left > 0 ? "all but " + mxlib::toStr(left) : "all but a share too small to count";
}

// `v` with six significant digits, rounded up: for an "at most".
std::string up_text(double v) {
    double w = v;
    while (std::strtod(mxlib::toStr(w).c_str(), nullptr) < v) w += std::max(w * 1e-7, 1e-300);
    return mxlib::toStr(w);
}

// What the note says of the rows listed, and of all the words when every
// one is known: the share they cover and what the limits and the rules took.
struct tally_t {
    double covered = 0;  // by the rows found
    double cut_depth = 0, cut_exp = 0;
    bool hit_depth = false, hit_exp = false;
    std::vector<double> rejected;
};

// ": the depth limit (-d 2) cut the rest" and the like, for a note whose
// first part has said what `t` covers.
std::string rest_text(const grammar_t& g, const limits_t& lim, const tally_t& t) {
    double rejected_total = 0;
    for (const double p : t.rejected) rejected_total += p;
    const bool cut = t.hit_depth || t.hit_exp;
    std::string why;
    if (t.hit_depth) why = "the depth limit (-d " + std::to_string(lim.depth) + ")";
    if (t.hit_exp) {
        if (!why.empty()) why += " and ";
        why += "the expansion limit (-e " + std::to_string(lim.expansions) + ")";
    }
    // Rule by rule, in their order.
    std::string by_rule;
    for (std::size_t i = 0; i < t.rejected.size(); ++i) {
        if (!(t.rejected[i] > 0)) continue;
        by_rule += by_rule.empty() ? " (" : ", ";
        by_rule += rule_short_label(g, g.rules[i]) + ": " + mxlib::toStr(t.rejected[i]);
    }
    if (!by_rule.empty()) by_rule += ')';
    if (rejected_total > 0 && cut)
        return why + " cut " + mxlib::toStr(t.cut_depth + t.cut_exp) + " and the rules rejected " +
               mxlib::toStr(rejected_total) + by_rule;
    if (cut) return why + " cut the rest";
    return "the rules rejected the rest" + by_rule;
}

// A first look for the first rows: the most probable words of a language
// whose probability lies in few derivations.
constexpr std::uint64_t short_search = std::uint64_t{1} << 14;
// The text of a language small enough to list whole rather than search,
// and the rows the enumerator may write for it.
constexpr std::size_t small_bytes = std::size_t{16} << 20;
constexpr std::size_t small_work = std::size_t{512} << 20;
// The text of the whole list that -n makes when no search settles soon:
// beyond it the long search goes on in its own bounded memory (the page's
// engine, in 2 GiB, must get as far as the command line).
constexpr std::size_t whole_for_first_bytes = std::size_t{256} << 20;

std::string rows_listed(std::size_t n, double share) {
    return "the " + std::to_string(n) + (n == 1 ? " row listed holds " : " rows listed hold ") + share_text(share, -1) +
           " of the probability";
}

}  // namespace

int run_list(const grammar_t& g, const bytecode_machine& bm, idx_t root, std::size_t first, bool zeros,
             const limits_t& lim, const columns_t& columns, const format_t& form, sink& out, std::string& note,
             std::size_t small_words) {
    const std::vector<idx_t> cols = select_columns(g, columns, form);
    if (first == 0) return 0;
    // With rules, the rows are what the rules make of them (and the
    // channels that reject words are worked out even when not printed).
    // Rules can merge and drop rows, so then no row is known to be among
    // the first before every row that could add to it has been through them.
    const bool rules = printed_columns_have_rules(g, cols);
    const std::vector<idx_t> all = rules ? list_columns(g, cols) : cols;
    enumerator en(g, bm, lim, all, zeros);
    dist_t words;
    tally_t tally;
    bool known = true;       // every word is known: `tally` is the whole list's
    double unexplored = 0;   // else: the probability not looked at

    // The first rows alone: the most probable derivations first, for a
    // while; then the whole list; and where that is beyond its limits, a
    // long search. Where the rules can merge words into one row, every row
    // stays uncertain until nearly every derivation is looked at, which the
    // whole list does better: the first search is short.
    bool found = false;
    bool pruned = false;    // every word is known, but not which limits cut the rest
    bool cut_seen = false;  // the search left out derivations the limits cut
    const bool searching = first != all_rows && !cols.empty();
    // Two words make one row when a rule rewrites a printed column, or when
    // they differ only in a column not printed (one whose rules reject). A
    // channel no alternative names renders as val does, so with val printed
    // it tells no words apart.
    bool merging = false;
    for (const rule_t& r : g.rules)
        if (!r.reject && std::find(cols.begin(), cols.end(), r.channel) != cols.end()) merging = true;
    const bool val_printed = std::find(cols.begin(), cols.end(), val_channel) != cols.end();
    for (std::size_t c = cols.size(); c < all.size(); ++c) {
        bool named = false;
        for (const alt_chan_t& ac : g.alt_chans) named = named || ac.channel == all[c];
        merging = merging || named || !val_printed;
    }
    std::unique_ptr<row_rules> rr;
    enumerator::rules_fn apply;
    if (rules) {
        rr = std::make_unique<row_rules>(g, all, cols.size());
        apply = [&](std::vector<std::string>& cells) {
            const idx_t rule = rr->run([&](std::size_t c) -> const std::string& { return cells[c]; });
            if (rule == no_index)
                for (std::size_t c = 0; c < cols.size(); ++c)
                    if (rr->rewrites(c)) cells[c] = rr->cell(c);
            return rule;
        };
    }
    auto search = [&](std::uint64_t expansions) {
        enumerator::first_rows_t r = en.first_rows(root, first, cols.size(), apply, merging, expansions);
        if (!r.proven) return false;
        words = std::move(r.rows);
        tally.rejected = std::move(r.rejected);
        known = r.exhausted;
        unexplored = r.unexplored + r.pruned;
        pruned = r.exhausted && r.was_pruned;
        cut_seen = r.was_pruned;
        return true;
    };
    // The whole list, within `max_words` and `max_bytes`: whether it fits
    // them (beyond them, an error unless the first rows can still be
    // searched for).
    bool some_rows = false;  // the whole list holds the first rows, not all
    auto whole = [&](enumerator& e, std::size_t max_words, std::size_t max_bytes) {
        std::vector<double> rejected;
        const std::string fits = advice(g, root);
        try {
            words = e.rows(root, rules ? all_rows : first);
            if (rules) words = transform_rows(g, words, all, cols.size(), rejected, max_bytes);
            tally.rejected = std::move(rejected);
            // Where the limits cut nothing, the first rows may have been
            // found without the others.
            some_rows = e.searched() > 0;
            return true;
        } catch (const word_limit_error&) {
            if (!searching) list_too_many_words(g, max_words, rules ? ", counted before the rules" : "", fits);
        } catch (const text_limit_error&) {
            if (!searching)
                list_too_much_text(g, max_bytes,
                                   rules ? "the words within the limits and what the rules make of them"
                                         : "the words within the limits and the parts they are made of",
                                   fits);
        }
        return false;
    };
    if (searching) {
        // A first look; then a small language is listed whole, a large one
        // searched further (where the rules merge words, listed whole).
        found = search(short_search);
        if (!found && small_words > 0) {
            enumerator small(g, bm, lim, all, zeros, true, small_words, small_bytes);
            small.limit_work(small_work);
            found = whole(small, small_words, small_bytes);
        }
        if (!found && !merging) found = search(enumerator::search_expansions);
    }
    bool listed = false;
    if (!found && searching) {
        enumerator bounded(g, bm, lim, all, zeros, true, list_max_words, whole_for_first_bytes);
        bounded.limit_work(2 * whole_for_first_bytes);
        listed = whole(bounded, list_max_words, whole_for_first_bytes);
    } else if (!found) {
        listed = whole(en, list_max_words, list_max_bytes);
    }
    if (!found && !listed && !search(enumerator::long_search_expansions)) {
        std::string what_to_do = first > 1 ? "ask for fewer rows with -n, " : "";
        if (reaches_recursion(g, root)) what_to_do += "lower the depth limit with -d, ";
        what_to_do += what_to_do.empty() ? "draw a sample with gen -n" : "or draw a sample with gen -n";
        throw grammar_error(format_report(
            g.file, {{},
                     "list: which " + std::to_string(first) + (first == 1 ? " row comes" : " rows come") +
                         " first cannot be proven within the limits of memory: the most probable derivations are "
                         "too many, each too improbable, to tell them apart from the rest, and the language is too "
                         "large to list whole; " +
                         what_to_do,
                     false,
                     {},
                     0}));
    }
    tally.covered = words.total();
    if (pruned) {
        // The search left out derivations certain to be cut without telling
        // which limit cut them: the derivations by size alone tell.
        enumerator sizes(g, bm, lim, {}, zeros);
        const dist_t all_sizes = sizes.rows(root);
        words.cut_depth = all_sizes.cut_depth;
        words.cut_exp = all_sizes.cut_exp;
        words.hit_depth = all_sizes.hit_depth;
        words.hit_exp = all_sizes.hit_exp;
    }
    tally.cut_depth = words.cut_depth;
    tally.cut_exp = words.cut_exp;
    tally.hit_depth = words.hit_depth;
    tally.hit_exp = words.hit_exp;
    tally.rejected.resize(g.rules.size(), 0.0);
    const std::size_t rows = words.count();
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
    for (const double p : tally.rejected) rejected_total += p;
    const bool cut = tally.hit_depth || tally.hit_exp;
    const double left = tally.cut_depth + tally.cut_exp + rejected_total;
    const std::string head = g.file + ": note: ";
    if (!known) {
        // Some derivations were never looked at: what the rows hold, and at
        // most how much is elsewhere than in words.
        std::vector<std::string> kinds{"unexplored"};
        bool rejects = false;
        for (const rule_t& r : g.rules) rejects = rejects || r.reject;
        if (rejects) kinds.emplace_back("rejected by the rules");
        if (cut || cut_seen) kinds.emplace_back("cut by the limits");
        std::string what = kinds[0];
        for (std::size_t i = 1; i < kinds.size(); ++i) what += (i + 1 == kinds.size() ? " or " : ", ") + kinds[i];
        // What is open may already count for rows found: the probability
        // outside them bounds it too, where 1 less the rows' sum is not
        // lost in rounding.
        double most = unexplored + left;
        if (1 - tally.covered > 1e-9) most = std::min(most, 1 - tally.covered);
        note += head + rows_listed(n, words.total()) + "; at most " + up_text(most) + " is " + what + "\n";
        return 0;
    }
    const bool all_listed = n == rows && !some_rows;
    if (!all_listed && !cut && !(rejected_total > 0)) {
        note += head + rows_listed(n, words.total()) + "\n";
        return 0;
    }
    if (!cut && !(rejected_total > 0)) return 0;
    const std::string all_share = share_text(tally.covered, left);
    if (all_listed)
        note += head + "the words " + (cut ? "within the limits" : "listed") + " cover " + all_share +
                " of the probability; " + rest_text(g, lim, tally) + "\n";
    else
        note += head + rows_listed(n, words.total()) + ", the words " +
                (cut ? "within the limits " : "the rules keep ") + all_share + "; " + rest_text(g, lim, tally) +
                "\n";
    return 0;
}

}  // namespace grammar
