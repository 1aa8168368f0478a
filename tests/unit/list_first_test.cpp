// list -n K: the first K rows of any language, found most probable
// derivation first, are the first K rows of the whole list, with the same
// printed probabilities, and the note's shares are right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/enumerate.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"
#include "grammar/transform_rows.hpp"
#include "run_options.hpp"

using namespace grammar;

namespace {

// A small random grammar: up to four nodes calling each other (so mostly
// recursive), texts that merge into the same words in several ways,
// noderefs with flists, ilists and arguments, the argument and depth in
// templates, weights of 0, a gloss channel that names children or not, and
// rules that rewrite (merging words) and reject, on printed channels and
// on a derived channel that may go unprinted.
std::string random_grammar(std::mt19937& rng, bool rules) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int nodes = 1 + pick(4);
    const char* const texts[] = {"a", "b", "ab", "ba", "", "x", "aa", "b a"};
    std::string y;
    for (int i = 0; i < nodes; ++i) {
        y += "N" + std::to_string(i) + ":\n";
        const int alts = 1 + pick(4);
        for (int a = 0; a < alts; ++a) {
            std::string val, gloss;
            const int parts = pick(4);
            std::vector<int> refs;
            for (int p = 0; p < parts; ++p) {
                const int r = pick(20);
                if (r < 9) {
                    const int n = pick(nodes);
                    refs.push_back(n);
                    std::string ref = "{N" + std::to_string(n);
                    if (r == 0) ref += "|x";
                    if (r == 1) ref += ":" + std::to_string(pick(3)) + " 1";
                    if (r == 2) ref += "!0";
                    val += ref + "}";
                } else if (r == 9) {
                    val += "<1>";
                } else if (r == 10 && pick(3) == 0) {
                    val += "<d>";
                } else {
                    val += texts[pick(8)];
                }
            }
            y += "  - val: \"" + val + "\"\n";
            const int f = pick(8);
            if (f == 0) y += "    freq: 0\n";
            if (f == 1) y += "    freq: 2\n";
            if (f == 2) y += "    freq: 0.5\n";
            if (f == 3) y += "    freq: 3\n";
            if (pick(3) == 0) {
                for (const int n : refs)
                    if (pick(2)) gloss += "{N" + std::to_string(n) + "}" + texts[pick(8)];
                y += "    gloss: \"" + gloss + texts[pick(8)] + "\"\n";
            }
        }
    }
    if (!rules) return y;
    const char* const pool[] = {"[b, a]", "[ab, a]", "[\"a+\", a]", "[x, \"\"]", "[\" \", \"\"]",
                                "{reject: ba}", "{reject: \"^$\"}", "{reject: aaa}", "{reject: x}"};
    y += "transform:\n";
    for (const char* channel : {"val", "d"}) {
        const int n = pick(3);
        if (n == 0) continue;
        y += std::string("  ") + channel + ":\n";
        for (int i = 0; i < n; ++i) y += std::string("    - ") + pool[pick(9)] + "\n";
    }
    return y;
}

struct listed {
    bool ok = false;
    std::string out, note, error;
};

listed list(const grammar_t& g, const bytecode_machine& bm, run_options_t opt) {
    listed r;
    std::ostringstream out, err;
    try {
        run_list(g, bm, opt, out, err);
        r.ok = true;
    } catch (const grammar_error& e) {
        r.error = e.what();
    }
    r.out = out.str();
    r.note = err.str();
    return r;
}

// The first `n` lines of `text`.
std::string head(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at < text.size(); ++i) {
        const std::size_t nl = text.find('\n', at);
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return text.substr(0, at);
}

std::size_t lines(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n';
    return n;
}

// Whether two texts are the same but for numbers that differ by at most
// one in their sixth significant digit: two ways of adding up a probability
// can put it on either side of a rounding.
bool same_digits(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char* ea = nullptr;
        char* eb = nullptr;
        const bool num = (a[i] >= '0' && a[i] <= '9') && (b[j] >= '0' && b[j] <= '9');
        if (!num) {
            if (a[i++] != b[j++]) return false;
            continue;
        }
        const double x = std::strtod(a.c_str() + i, &ea);
        const double y = std::strtod(b.c_str() + j, &eb);
        if (std::abs(x - y) > 1.1e-5 * std::max(std::abs(x), std::abs(y))) return false;
        i = static_cast<std::size_t>(ea - a.c_str());
        j = static_cast<std::size_t>(eb - b.c_str());
    }
    return i == a.size() && j == b.size();
}

// What follows `key` in `text`, up to the first of `ends`.
std::string field(const std::string& text, const std::string& key, const std::string& ends) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return text.substr(from, text.find_first_of(ends, from) - from);
}

// Loads a random grammar rooted at N0: false where it does not load.
bool loads(grammar_t& g, bytecode_machine& bm, const std::string& yaml) {
    try {
        load_grammar(g, bm, "t.yml", yaml, "N0");
        return true;
    } catch (const grammar_error&) {
        return false;
    }
}

// The options of a run of such a grammar.
run_options_t options() {
    run_options_t opt;
    opt.file = "t.yml";
    opt.root = "N0";
    return opt;
}
}  // namespace

TEST(ListFirst, TheFirstRowsOfTheWholeList) {
    std::mt19937 rng(30);
    int compared = 0, early = 0, with_rules = 0, cut = 0, rejected = 0;
    for (int t = 0; t < 1500; ++t) {
        const bool rules = rng() % 2 == 0;
        const std::string yaml = random_grammar(rng, rules);
        bytecode_machine bm;
        grammar_t g;
        if (!loads(g, bm, yaml)) continue;
        run_options_t opt = options();
        const long long depth = 2 + static_cast<long long>(rng() % 4);
        opt.limits = {depth, rng() % 3 == 0 ? 1 + static_cast<long long>(rng() % 12) : 4 * depth};
        opt.list_zeros = rng() % 6 == 0;
        const int columns = static_cast<int>(rng() % 4);
        if (columns == 1) opt.path = true;
        if (columns == 2 && g.channel("gloss") != no_index) opt.channels = {"gloss"};
        if (columns == 3 && g.channel("d") != no_index) {
            opt.no_val = rng() % 2 == 0;
            opt.channels = {"d"};
        }
        const listed all = list(g, bm, opt);
        if (!all.ok) continue;
        // A header line comes before the rows when there are several columns.
        const std::size_t header =
            !all.out.empty() && (opt.path || !opt.channels.empty()) && !opt.no_val ? 1 : 0;
        const std::size_t rows = lines(all.out) - header;
        for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{1 + rng() % 30}}) {
            run_options_t o = opt;
            o.num = static_cast<long long>(k);
            o.num_given = true;
            // Searched for, however small the language (mostly: and listed
            // whole where that is small).
            if (t % 4 != 0) o.small_words = 0;
            const listed first = list(g, bm, o);
            ASSERT_TRUE(first.ok) << yaml << first.error << "-n " << k << " -d " << opt.limits.depth << " -e " << opt.limits.expansions << (opt.list_zeros ? " -0" : "") << " cols " << columns;
            ASSERT_PRED2(same_digits, first.out, head(all.out, header + k))
                << yaml << "-n " << k << " -d " << opt.limits.depth << " -e " << opt.limits.expansions
                << (opt.list_zeros ? " -0" : "");
            ++compared;
            with_rules += rules;
            if (rows <= k && first.note.find("; at most ") == std::string::npos) {
                // Every row listed, and known to be: the whole list's note.
                EXPECT_PRED2(same_digits, first.note, all.note) << yaml << "-n " << k;
                continue;
            }
            // The rows' share, as the whole list adds it up.
            double share = 0;
            {
                std::istringstream in(head(all.out, header + k).substr(head(all.out, header).size()));
                for (std::string line; std::getline(in, line);) share += std::strtod(line.c_str(), nullptr);
            }
            const std::string held = field(first.note, k == 1 ? " row listed holds " : " rows listed hold ", " ");
            ASSERT_FALSE(held.empty()) << yaml << first.note << "-n " << k << (opt.list_zeros ? " -0" : "") << " -d " << opt.limits.depth << " -e " << opt.limits.expansions << "\n" << all.out << "--\n" << first.out;
            EXPECT_NEAR(std::strtod(held.c_str(), nullptr), share, 1e-5 * share + 1e-300) << yaml << first.note;
            const std::string most = field(first.note, "; at most ", " ");
            if (!most.empty()) {
                ++early;
                // What the limits cut and the rules rejected is within it.
                const std::string all_share = field(all.note, " cover ", " ");
                const double covered = all.note.empty() ? 1 : std::strtod(all_share.c_str(), nullptr);
                // (With -0 a choice whose weights are all 0 loses its
                // probability: the whole list's rest is not all cut.)
                if (all_share != "all" && !opt.list_zeros) {
                    EXPECT_GE(std::strtod(most.c_str(), nullptr) * (1 + 1e-9), 1 - covered - 1e-6)
                        << yaml << first.note << all.note;
                }
                continue;
            }
            if (all.note.empty()) {
                EXPECT_EQ(first.note, "t.yml: note: the " + std::to_string(k) +
                                          (k == 1 ? " row listed holds " : " rows listed hold ") + held +
                                          " of the probability\n")
                    << yaml;
                continue;
            }
            // Everything known: the whole list's shares after the rows'.
            const bool limits = all.note.find("within the limits") != std::string::npos;
            cut += limits;
            rejected += all.note.find("rejected") != std::string::npos;
            const std::string tail = all.note.substr(all.note.find(" cover ") + 7);
            const std::string whole = tail.substr(0, tail.find(" of the probability; "));
            EXPECT_PRED2(same_digits, first.note,
                         "t.yml: note: the " + std::to_string(k) +
                             (k == 1 ? " row listed holds " : " rows listed hold ") + held +
                             " of the probability, the words " + (limits ? "within the limits " : "the rules keep ") +
                             whole + "; " + tail.substr(tail.find(" of the probability; ") + 21))
                << yaml;
        }
    }
    // Every way was taken often enough to mean something.
    EXPECT_GT(compared, 1500);
    EXPECT_GT(with_rules, 600);
    EXPECT_GT(early, 150);
    EXPECT_GT(cut, 100);
    EXPECT_GT(rejected, 50);
}

// Larger random languages (up to some hundred thousand rows), where the
// search settles long before it has looked at everything: many weighted
// alternatives, texts that are the same or begin one another, texts that
// templates make, and nodes that recur. The first rows are the whole
// list's.
std::string larger_grammar(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const texts[] = {"a", "b", "ab", "ba", "aa", "b", "x", "xy", "y", "a b", ""};
    const char* const weights[] = {"0.1", "0.5", "1", "2", "3", "5"};
    const int nodes = 2 + pick(3);
    std::string y;
    for (int i = 0; i < nodes; ++i) {
        y += "N" + std::to_string(i) + ":\n";
        const int alts = 2 + pick(7);
        for (int a = 0; a < alts; ++a) {
            std::string val;
            const int kind = pick(10);
            if (kind < 4) {
                val = texts[pick(11)];
            } else if (kind == 4) {
                val = pick(2) ? "<1>" : "x<d>";
            } else {
                for (int p = 0, parts = 1 + pick(3); p < parts; ++p) {
                    if (pick(3) == 0) val += texts[pick(11)];
                    const int n = i + 1 < nodes && pick(3) > 0 ? i + 1 + pick(nodes - i - 1) : pick(nodes);
                    val += "{N" + std::to_string(n) + (pick(8) == 0 ? "|b" : "") + "}";
                }
                if (pick(3) == 0) val += texts[pick(11)];
            }
            y += "  - {val: \"" + val + "\", freq: " + weights[pick(6)] + "}\n";
        }
    }
    return y;
}

TEST(ListFirst, TheFirstRowsOfLargerLanguages) {
    std::mt19937 rng(8);
    int compared = 0, early = 0;
    for (int t = 0; t < 400; ++t) {
        const std::string yaml = larger_grammar(rng);
        bytecode_machine bm;
        grammar_t g;
        if (!loads(g, bm, yaml)) continue;
        run_options_t opt = options();
        opt.limits = {3 + static_cast<long long>(rng() % 3), 64};
        // Only languages small enough to list whole in a moment.
        try {
            enumerator probe(g, bm, opt.limits, select_columns(g, opt), false, true, 300000, 64 << 20);
            probe.list(g.node_index.at("N0"));
        } catch (const grammar_error&) {
            continue;
        }
        const listed all = list(g, bm, opt);
        if (!all.ok) continue;
        for (const std::size_t k : {std::size_t{1}, std::size_t{1 + rng() % 8}, std::size_t{1 + rng() % 60}}) {
            run_options_t o = opt;
            o.num = static_cast<long long>(k);
            o.num_given = true;
            o.small_words = 0;
            const listed first = list(g, bm, o);
            ASSERT_TRUE(first.ok) << yaml << first.error << "-n " << k << " -d " << opt.limits.depth;
            ASSERT_PRED2(same_digits, first.out, head(all.out, k)) << yaml << "-n " << k << " -d " << opt.limits.depth;
            ++compared;
            early += first.note.find("; at most ") != std::string::npos;
        }
    }
    EXPECT_GT(compared, 600);
    EXPECT_GT(early, 300);
}

// Languages too large to list whole at their limits' worth of words, where
// the first rows are proven long before every derivation is looked at: by
// the rules that rewrite words into one row (each row then known to within
// what is still open), by those that only reject, and without rules.
TEST(ListFirst, ProvenBeforeEverythingIsLookedAt) {
    const std::string chain =
        "W: [{val: \"a{W}\", freq: 1}, {val: \"b{W}\", freq: 0.001}, {val: c, freq: 4}]\n";
    const struct {
        const char* what;
        std::string yaml;
        limits_t lim;
        std::vector<std::string> channels;
        std::size_t first;
    } cases[] = {
        // Mostly a, rarely b: few derivations hold most of the probability.
        {"a rule that merges", chain + "transform: {val: [[b, a]]}\n", {16, 256}, {}, 3},
        {"rules that reject and merge", chain + "transform: {val: [{reject: bab}, [b, a]]}\n", {16, 256}, {}, 3},
        {"a derived channel that merges", chain + "transform: {d: [[b, a]]}\n", {16, 256}, {"d"}, 3},
        // Every run of a and b one a: the probability still open falls
        // below the rows' long before it leaves their digits alone.
        {"a rule that merges words of every length",
         "W: [\"a{W}\", \"b{W}\", {val: c, freq: 6}, {val: d, freq: 0.1}]\ntransform: {val: [[\"[ab]+\", a]]}\n",
         {16, 256}, {}, 2},
        {"a rule that rejects", "W: [\"{A}{W}\", {val: \"\", freq: 3}]\nA: [a, b]\ntransform: {val: [{reject: bb}]}\n",
         {16, 256}, {}, 6},
        {"no rules, words made many ways", "S: [\"{S}{S}\", {val: a, freq: 3}]\n", {6, 36}, {}, 4},
        // Twenty beginnings, each followed by alternatives two of which can
        // make the same word (and rarely by z and the choice again): "c" is
        // found first under every one, "ab" (by "ab" itself and by "a{X}")
        // is more probable.
        {"alternatives whose beginnings overlap",
         "S: [\"{P}{W}\"]\nP: [pa, pb, pc, pd, pe, pf, pg, ph, pi, pj, pk, pl, pm, pn, po, pp, pq, pr, ps, pt]\n"
         "W: [\"a{X}\", ab, {val: c, freq: 1.5}, {val: \"z{W}\", freq: 0.01}]\nX: [{val: b, freq: 0.6}, {val: x, freq: 0.4}]\n",
         {16, 256}, {}, 20},
    };
    for (const auto& c : cases) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", c.yaml, "");
        run_options_t opt;
        opt.file = "t.yml";
        opt.root = c.yaml.substr(0, 1);
        opt.limits = c.lim;
        opt.channels = c.channels;
        const listed all = list(g, bm, opt);
        ASSERT_TRUE(all.ok) << c.what << all.error;
        opt.num = static_cast<long long>(c.first);
        opt.num_given = true;
        opt.small_words = 0;
        const listed first = list(g, bm, opt);
        ASSERT_TRUE(first.ok) << c.what << first.error;
        const std::size_t header = c.channels.empty() ? 0 : 1;
        EXPECT_GT(lines(all.out), header + c.first) << c.what;
        EXPECT_PRED2(same_digits, first.out, head(all.out, header + c.first)) << c.what;
        EXPECT_NE(first.note.find("; at most "), std::string::npos) << c.what << ": " << first.note;
    }
}
