// list at scale: the word limit proven before words are made, rows of the
// first lines found without listing the rest, and a memo that forgets.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/enumerate.hpp"
#include "run_options.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"

using namespace grammar;

namespace {

// A small random grammar: up to four nodes calling each other (so mostly
// recursive), with text, noderefs with flists, ilists and arguments, the
// argument and depth in templates, weights of 0, and a gloss channel that
// names children or not.
std::string random_grammar(std::mt19937& rng) {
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
            if (pick(3) == 0) {
                for (const int n : refs)
                    if (pick(2)) gloss += "{N" + std::to_string(n) + "}" + texts[pick(8)];
                y += "    gloss: \"" + gloss + texts[pick(8)] + "\"\n";
            }
        }
    }
    return y;
}

struct outcome {
    bool ok = false;
    bool proven = false;  // stopped by the census
    std::string error;
    std::vector<std::string> rows;  // probability, then the cells
};

outcome run(const grammar_t& g, const bytecode_machine& bm, limits_t lim, const std::vector<idx_t>& cols,
            bool zeros, std::size_t max_words, bool census, std::size_t first = all_rows) {
    outcome o;
    enumerator en(g, bm, lim, cols, zeros, true, max_words, list_max_bytes, census);
    try {
        const dist_t d = en.list(0, first);
        o.ok = true;
        for (std::size_t i = 0; i < d.count(); ++i) {
            std::ostringstream row;
            row.precision(17);
            row << d.prob(i);
            for (std::size_t c = 0; c < cols.size(); ++c) row << '\t' << d.cell(i, c);
            o.rows.push_back(row.str());
        }
    } catch (const grammar_error& e) {
        o.error = e.what();
        o.proven = en.proven_over();
    }
    return o;
}

bool over_limit(const std::string& error) { return error.find("distinct words or partial words") != std::string::npos; }

}  // namespace

// The census only ever stops a list that would stop anyway: where it says a
// node is over the word limit, listing without it fails too; where it lets a
// list through, the rows are those listed without it.
TEST(ListScale, TheCensusNeverStopsAListThatFits) {
    std::mt19937 rng(20240617);
    int proven = 0, fitted = 0;
    for (int t = 0; t < 1000; ++t) {
        const std::string yaml = random_grammar(rng);
        bytecode_machine bm;
        grammar_t g;
        try {
            load_grammar(g, bm, "t.yml", yaml, "N0");
        } catch (const grammar_error&) {
            continue;
        }
        const long long depth = 2 + static_cast<long long>(rng() % 5);
        const limits_t lim{depth, rng() % 3 == 0 ? 1 + static_cast<long long>(rng() % 12) : depth * depth};
        std::vector<idx_t> cols{val_channel};
        if (rng() % 4 == 0) cols.push_back(path_channel);
        if (g.channel("gloss") != no_index && rng() % 3 == 0) cols = {g.channel("gloss"), val_channel};
        const std::size_t max_words = 4 + rng() % 100;
        const bool zeros = rng() % 5 == 0;
        const outcome with = run(g, bm, lim, cols, zeros, max_words, true);
        const outcome without = run(g, bm, lim, cols, zeros, max_words, false);
        if (with.ok) {
            ++fitted;
            EXPECT_TRUE(without.ok) << yaml << without.error;
            EXPECT_EQ(with.rows, without.rows) << yaml;
        } else if (over_limit(with.error)) {
            proven += with.proven;
            EXPECT_FALSE(without.ok) << yaml << "depth " << lim.depth << " exp " << lim.expansions << " words "
                                     << max_words << " columns " << cols.size() << " first " << cols[0] << " rows " << without.rows.size();
        } else {
            EXPECT_EQ(with.error, without.error) << yaml;
        }
    }
    // Both ways were taken often enough to mean something.
    EXPECT_GT(proven, 30);
    EXPECT_GT(fitted, 100);
}

// Without a printed column list makes one row: the probability of every
// word within the limits, as the whole list adds it up, with the same
// limits named as cutting the rest, however the expansion limit cuts.
TEST(ListScale, NoColumnsGiveTheWholeListsTotal) {
    std::mt19937 rng(424242);
    int compared = 0, cut_by_both = 0;
    for (int t = 0; t < 600; ++t) {
        const std::string yaml = random_grammar(rng);
        bytecode_machine bm;
        grammar_t g;
        try {
            load_grammar(g, bm, "t.yml", yaml, "N0");
        } catch (const grammar_error&) {
            continue;
        }
        const long long depth = 2 + static_cast<long long>(rng() % 5);
        const limits_t lim{depth, rng() % 2 == 0 ? 1 + static_cast<long long>(rng() % 12) : depth * depth};
        const bool zeros = rng() % 5 == 0;
        enumerator all(g, bm, lim, {val_channel, path_channel}, zeros, true, 200000);
        enumerator none(g, bm, lim, {}, zeros);
        dist_t rows, one;
        try {
            rows = all.rows(0);
        } catch (const grammar_error& e) {
            // What stops the whole list (not its size) stops the sum too.
            if (std::string(e.what()).find("distinct words") != std::string::npos) continue;
            EXPECT_THROW(none.rows(0), grammar_error) << yaml;
            continue;
        }
        ASSERT_NO_THROW(one = none.rows(0)) << yaml;
        ASSERT_EQ(one.count(), rows.count() > 0 ? 1u : 0u) << yaml;
        if (rows.count() > 0) {
            EXPECT_NEAR(one.prob(0), rows.total(), 1e-12) << yaml;
        }
        EXPECT_EQ(one.hit_depth, rows.hit_depth) << yaml << "depth " << lim.depth << " exp " << lim.expansions;
        EXPECT_EQ(one.hit_exp, rows.hit_exp) << yaml << "depth " << lim.depth << " exp " << lim.expansions;
        EXPECT_NEAR(one.cut_depth + one.cut_exp, rows.cut_depth + rows.cut_exp, 1e-12) << yaml;
        ++compared;
        cut_by_both += rows.hit_depth && rows.hit_exp;
    }
    EXPECT_GT(compared, 300);
    EXPECT_GT(cut_by_both, 30);
}

namespace {

const char* const palindromes = "Pal:\n  - {val: \"\", freq: .1}\n  - {val: \"0\", freq: .15}\n"
                                "  - {val: \"1\", freq: .15}\n  - \"0{Pal}0\"\n  - \"1{Pal}1\"\n";
const char* const dyck = "Dyck:\n  - {val: \"\", freq: 3}\n  - {val: \"({Dyck:4 1}){Dyck}\", freq: 2}\n";

}  // namespace

// Languages well over the word limit stop on the census's proof, before a
// row is made (just over it, list finds out by making the words); languages
// under it, however many derivations they have, are listed.
TEST(ListScale, TheWordLimitIsProvenBeforeWordsAreMade) {
    struct limit_case {
        const char* name;
        std::string yaml;
        limits_t lim;
        std::vector<std::string> cols;
        std::size_t max_words;
        std::size_t words;  // 0: over the limit
    };
    std::string numbered_a, numbered_b;
    for (int i = 0; i < 40; ++i) numbered_a += (i ? ", a" : "a") + std::to_string(i);
    for (int i = 0; i < 50; ++i) numbered_b += (i ? ", b" : "b") + std::to_string(i);
    // a1 is a prefix of a10, but no cell of A holds the b that starts B's.
    const std::string split = "W: [\"{A}{B}\", z]\nA: [" + numbered_a + "]\nB: [" + numbered_b + "]\n";
    const std::vector<limit_case> cases = {
        {"words told apart where a child ends", split, {24, 576}, {"val"}, 2000, 0},
        {"words told apart where a child ends, under the limit", split, {24, 576}, {"val"}, 2001, 2001},
        // Every string of a and b up to 16 letters: 131070 words.
        {"pairs of pairs", "S: [\"{S}{S}\", a, b]\n", {5, 1000}, {"val"}, 100000, 0},
        {"pairs of pairs under the limit", "S: [\"{S}{S}\", a, b]\n", {5, 1000}, {"val"}, 131070, 131070},
        // The expansion limit leaves the words of up to 13 letters: 16382.
        {"pairs of pairs, fewer expansions", "S: [\"{S}{S}\", a, b]\n", {5, 25}, {"val"}, 8000, 0},
        {"pairs of pairs, fewer expansions, under the limit", "S: [\"{S}{S}\", a, b]\n", {5, 25}, {"val"}, 16382,
         16382},
        // Binary palindromes: 12285 within depth 12.
        {"palindromes", palindromes, {12, 144}, {"val"}, 12284, 0},
        {"palindromes under the limit", palindromes, {12, 144}, {"val"}, 12285, 12285},
        // The expansion limit cuts; what is left is still over.
        {"balanced parentheses", dyck, {6, 30}, {"val"}, 2000, 0},
        // The path tells derivations apart: 677 rows, for 16 words.
        {"a path column", "S: [\"{S}{S}\", a]\n", {5, 1000}, {"path"}, 677, 677},
        // a to a^16, each from a great many derivations.
        {"many derivations, few words", "S: [\"{S}{S}\", a]\n", {5, 1000}, {"val"}, 16, 16},
        // One word, from a million partial words: the first two children of
        // three, combined before the last.
        {"partial words",
         "R: [{val: \"{D}{D}{X}\", gloss: \"{X}\"}]\nD: [\"{N}{N}{N}\"]\nN: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]\nX: [x]\n",
         {4, 16}, {"gloss"}, 999999, 0},
    };
    for (const limit_case& c : cases) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", c.yaml, "");
        std::vector<idx_t> cols;
        for (const std::string& name : c.cols) cols.push_back(g.channel(name));
        enumerator en(g, bm, c.lim, cols, false, true, c.max_words);
        try {
            const dist_t d = en.list(0);
            EXPECT_EQ(d.count(), c.words) << c.name;
        } catch (const grammar_error& e) {
            EXPECT_EQ(c.words, 0u) << c.name << ": " << e.what();
            EXPECT_TRUE(en.proven_over()) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("list: more than " + std::to_string(c.max_words) +
                                                 " distinct words or partial words within the limits; lower the "
                                                 "depth limit with -d, or draw a sample with gen -n"),
                      std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

namespace {

// A random grammar without recursion (node i calls only nodes after it), so
// that no limit cuts and the first rows can be searched for: words merge
// often (short texts, several ways to split them), weights differ, and
// some alternatives print a gloss.
std::string random_layers(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int nodes = 2 + pick(3);
    const char* const texts[] = {"a", "b", "ab", "", "ba", "c"};
    const char* const weights[] = {"1", "2", "3", "0.5", "0.25", "5", "1.5", "0"};
    std::string y;
    for (int i = 0; i < nodes; ++i) {
        y += "N" + std::to_string(i) + ":\n";
        const int alts = 1 + pick(4);
        for (int a = 0; a < alts; ++a) {
            std::string val, gloss;
            const int parts = 1 + pick(3);
            for (int p = 0; p < parts; ++p) {
                if (i + 1 < nodes && pick(2)) {
                    const int n = i + 1 + pick(nodes - i - 1);
                    val += "{N" + std::to_string(n) + (pick(6) == 0 ? ":1 3" : "") + "}";
                    if (pick(2)) gloss += "{N" + std::to_string(n) + "}-";
                } else {
                    val += texts[pick(6)];
                }
            }
            y += "  - val: \"" + val + "\"\n    freq: " + weights[pick(8)] + "\n";
            if (pick(3) == 0) y += "    gloss: \"" + gloss + texts[pick(6)] + "\"\n";
        }
    }
    return y;
}

}  // namespace

// list -n K: the rows and probabilities of the whole list's first K lines,
// bit for bit, whether the search for them stops early or not.
TEST(ListScale, TheFirstRowsAreThoseOfTheWholeList) {
    std::mt19937 rng(7);
    int searched = 0, compared = 0;
    for (int t = 0; t < 500; ++t) {
        const std::string yaml = random_layers(rng);
        bytecode_machine bm;
        grammar_t g;
        try {
            load_grammar(g, bm, "t.yml", yaml, "N0");
        } catch (const grammar_error&) {
            continue;
        }
        std::vector<idx_t> cols{val_channel};
        if (rng() % 4 == 0) cols.push_back(path_channel);
        if (g.channel("gloss") != no_index && rng() % 3 == 0) cols = {g.channel("gloss"), val_channel};
        const bool zeros = rng() % 6 == 0;
        const outcome all = run(g, bm, {24, 576}, cols, zeros, list_max_words, true);
        if (!all.ok) continue;
        for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1 + rng() % 40}}) {
            bytecode_machine bm2;
            enumerator en(g, bm, {24, 576}, cols, zeros);
            dist_t d = en.rows(0, first);
            searched += en.searched() > 0;
            sort_rows(d, first);
            const std::size_t n = std::min(first, all.rows.size());
            ASSERT_EQ(d.count(), n) << yaml << "first " << first;
            for (std::size_t i = 0; i < n; ++i) {
                std::ostringstream row;
                row.precision(17);
                row << d.prob(i);
                for (std::size_t c = 0; c < cols.size(); ++c) row << '\t' << d.cell(i, c);
                EXPECT_EQ(row.str(), all.rows[i]) << yaml << "first " << first << " row " << i;
            }
            ++compared;
        }
    }
    // The search ran (and stopped early) in many of them.
    EXPECT_GT(searched, 120);
    EXPECT_GT(compared, 1200);
}

// The memo keeps a budget of bytes (a 256th of the text limit, or twice the
// largest distribution) and forgets the distributions used longest ago: a
// recursive node no longer keeps one distribution per depth, and what is
// forgotten is worked out again where it is needed, to the same rows.
TEST(ListScale, TheMemoForgetsAndListsTheSame) {
    struct memo_case {
        const char* name;
        std::string yaml;
        limits_t lim;
        std::size_t max_bytes;
        std::size_t words;
        bool forgets;  // whether the memo must forget something
    };
    const std::vector<memo_case> cases = {
        // 300 words of 90 kB in all; every depth kept would be 9 MB.
        {"a chain", "E: [\"{E}+a\", a]\n", {300, 90000}, std::size_t{2} << 20, 300, true},
        // The same chain with room for every depth: nothing forgotten.
        {"a chain with room", "E: [\"{E}+a\", a]\n", {30, 900}, std::size_t{64} << 20, 30, false},
        // Syllables called with six arguments: six distributions, more
        // than the memo keeps with a 1 MiB text limit.
        {"syllables by argument",
         "W: [\"{S|a}{S|b}\", \"{S|c}{S|d}\", \"{S|e}{S|f}\"]\nS: [\"{C}{V}<1>\", \"{V}{C}<1>\", \"{C}{V}{C}<1>\"]\n"
         "C: [p, t, k]\nV: [a, i]\n",
         {24, 576}, std::size_t{1} << 20, 2700, true},
    };
    for (const memo_case& c : cases) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", c.yaml, "");
        enumerator small(g, bm, c.lim, {val_channel, path_channel}, false, true, list_max_words, c.max_bytes);
        enumerator roomy(g, bm, c.lim, {val_channel, path_channel}, false, true);
        const dist_t a = small.list(0);
        const dist_t b = roomy.list(0);
        EXPECT_EQ(small.forgotten() > 0, c.forgets) << c.name << ": " << small.forgotten();
        EXPECT_EQ(a.count(), c.words) << c.name;
        ASSERT_EQ(a.count(), b.count()) << c.name;
        for (std::size_t i = 0; i < a.count(); ++i) {
            ASSERT_EQ(a.cell(i, 0), b.cell(i, 0)) << c.name;
            ASSERT_EQ(a.cell(i, 1), b.cell(i, 1)) << c.name;
            ASSERT_EQ(a.prob(i), b.prob(i)) << c.name;
        }
    }
}

namespace {

// Every row of a list as text, in the order the enumerator made them (the
// order its sums follow), with the probability to the last bit, then what
// the limits cut: equal texts are equal lists.
std::string made(enumerator& en) {
    const dist_t d = en.rows(0);
    std::ostringstream o;
    o.precision(17);
    for (std::size_t i = 0; i < d.count(); ++i) {
        o << d.prob(i);
        for (std::size_t c = 0; c < d.ncols; ++c) o << '\t' << d.cell(i, c);
        o << '\n';
    }
    o << "cut " << d.cut_depth << ' ' << d.cut_exp << ' ' << d.hit_depth << d.hit_exp << '\n';
    return o.str();
}

}  // namespace

// Nodes left unwritten (each row of a chain of nodes wrapping one another is
// written once, at the top) give the rows the written-out nodes give, in
// the same order, with the same bits of probability: chains on the right
// and on the left, chains through two nodes, children before the last
// whose texts overlap or not, alternatives that make the same word, a
// channel that leaves the child out, deeper than the written-out levels
// could go quickly, and random grammars.
TEST(ListScale, UnwrittenNodesListTheSame) {
    const std::string gloss_chain =
        "W:\n  - {val: \"a{W}\", gloss: \"({W})\"}\n  - {val: \"b{W}\", gloss: \"{W}\"}\n  - {val: \"\", gloss: \"e\"}\n";
    const struct {
        const char* name;
        std::string yaml;
        std::vector<const char*> columns;
        limits_t lim;
        char unwritten;  // y: most levels are left unwritten; n: at most the deepest two; ?: some
    } cases[] = {
        {"on the right", "W: [\"a{W}\", \"\"]\n", {"val"}, {300, 90000}, 'y'},
        {"both sides", "W: [\"a{W}b\", \"\"]\n", {"val"}, {300, 90000}, 'y'},
        {"on the left", "W: [\"{W}a\", \"\"]\n", {"val"}, {300, 90000}, 'y'},
        {"through two nodes", "W: [\"a{V}\", \"\"]\nV: [\"b{W}\", c]\n", {"val"}, {300, 90000}, 'y'},
        {"a prefix child", "W: [\"{X}{W}\", \"\"]\nX: [x, y]\n", {"val"}, {12, 144}, 'y'},
        {"an overlapping prefix child", "W: [\"{X}{W}\", \"\"]\nX: [x, xy, y]\n", {"val"}, {8, 64}, 'n'},
        {"alternatives that meet", "W: [\"a{W}\", a, \"\"]\n", {"val"}, {300, 90000}, 'n'},
        {"the expansion limit", "W: [\"a{W}\", \"{V}{W}\", \"\"]\nV: [v, \"{V}w\"]\n", {"val"}, {9, 20}, '?'},
        {"palindromes", palindromes, {"val", "path"}, {10, 100}, 'y'},
        {"a channel", gloss_chain, {"val", "gloss"}, {10, 100}, 'y'},
        {"a channel alone", gloss_chain, {"gloss"}, {10, 100}, 'n'},
        {"a channel without the child", "W:\n  - {val: \"a{W}\", gloss: x}\n  - {val: \"\", gloss: y}\n",
         {"val", "gloss"}, {200, 40000}, 'n'},
        {"arguments and depth", "W: [\"a{W|<1>x}<1>\", \"<d>\"]\n", {"val"}, {40, 1600}, 'y'},
        {"deep", "W: [\"a{W}\", \"\"]\n", {"val"}, {1000, 9000000}, 'y'},
    };
    for (const auto& c : cases) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", c.yaml, c.yaml.substr(0, c.yaml.find(':')));
        std::vector<idx_t> cols;
        for (const char* ch : c.columns) cols.push_back(g.channel(ch));
        enumerator with(g, bm, c.lim, cols, false);
        enumerator without(g, bm, c.lim, cols, false, true, list_max_words, list_max_bytes, true, false);
        const std::string a = made(with);
        EXPECT_EQ(a, made(without)) << c.name;
        EXPECT_GT(a.size(), 20u) << c.name;
        EXPECT_EQ(without.unwritten(), 0u) << c.name;
        if (c.unwritten == 'y') {
            EXPECT_GE(with.unwritten(), static_cast<std::size_t>(c.lim.depth / 2)) << c.name;
        }
        if (c.unwritten == 'n') {
            EXPECT_LE(with.unwritten(), 2u) << c.name;
        }
    }
    std::mt19937 rng(77001);
    int compared = 0, unwritten = 0;
    for (int t = 0; t < 500; ++t) {
        const std::string yaml = random_grammar(rng);
        bytecode_machine bm;
        grammar_t g;
        try {
            load_grammar(g, bm, "t.yml", yaml, "N0");
        } catch (const grammar_error&) {
            continue;
        }
        const long long depth = 2 + static_cast<long long>(rng() % 6);
        const limits_t lim{depth, rng() % 3 == 0 ? 1 + static_cast<long long>(rng() % 12) : depth * depth};
        std::vector<idx_t> cols{val_channel};
        if (rng() % 4 == 0) cols.push_back(path_channel);
        if (g.channel("gloss") != no_index && rng() % 2 == 0) cols = {g.channel("gloss"), val_channel};
        const bool zeros = rng() % 5 == 0;
        enumerator with(g, bm, lim, cols, zeros, true, 20000);
        enumerator without(g, bm, lim, cols, zeros, true, 20000, list_max_bytes, true, false);
        std::string a, b, ea, eb;
        try {
            a = made(with);
        } catch (const grammar_error& e) {
            ea = e.what();
        }
        try {
            b = made(without);
        } catch (const grammar_error& e) {
            eb = e.what();
        }
        EXPECT_EQ(a, b) << yaml;
        EXPECT_EQ(ea, eb) << yaml;
        compared += ea.empty();
        unwritten += with.unwritten() > 0;
    }
    EXPECT_GT(compared, 250);
    EXPECT_GT(unwritten, 100);
}
