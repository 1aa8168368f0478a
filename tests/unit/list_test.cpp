// list: exact word lists of small grammars, computed in-process, and the
// agreement of gen's frequencies with list's probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "grammar/enumerate.hpp"
#include "run_options.hpp"
#include "grammar/load.hpp"
#include "grammar/render.hpp"
#include "grammar/report.hpp"

using namespace grammar;

namespace {

// Pal's empty word weighs .1, "0" and "1" weigh .15 each, and the two wrapping alternatives, which
// have no freq, weigh 1 each, as the expected numbers below bear out: the total is 2.4, so "0"
// gets .15/2.4 = 0.0625 and "000" gets (1/2.4)(.15/2.4) = 0.0260417.
const char* const pal = R"(Pal:
  - val: ""
    freq: .1
  - val: "0"
    freq: .15
  - val: "1"
    freq: .15
  - val: "0{Pal}0"
  - val: "1{Pal}1"
)";

// What run_list wrote to its output and error streams, compared byte for byte by the cases.
struct listed {
    std::string out, err;
};

// Loads the grammar with the given root, runs run_list with default options changed only by tweak,
// and expects exit status 0; a grammar_error from loading or listing passes through to the caller,
// which the Errors test relies on.
listed list_of(const std::string& yaml, const std::string& root,
               const std::function<void(run_options_t&)>& tweak = {}) {
    bytecode_machine bm;
    grammar_t g;
    load_grammar(g, bm, "t.yml", yaml, root);
    run_options_t opt;
    // The file name is what notes and errors start with, as the expected "t.yml: note:" texts
    // show.
    opt.file = "t.yml";
    opt.root = root;
    // Most cases give no tweak, and an empty std::function throws if called, so it is checked
    // first.
    if (tweak) tweak(opt);
    std::ostringstream out, err;
    EXPECT_EQ(run_list(g, bm, opt, out, err), 0);
    return {out.str(), err.str()};
}

// One run_list case: the grammar, its root, the option changes, and the exact stdout and stderr
// expected.
struct list_case {
    const char* name;
    std::string yaml, root;
    std::function<void(run_options_t&)> tweak;
    std::string out, err;
};

}  // namespace

TEST(List, ExactListsOfSmallGrammars) {
    // Weights 0, 1 and 3: c gets 3/4, b 1/4, and a is printed only with -0, last, as 0.
    const std::string zeros = "R:\n  - {val: a, freq: 0}\n  - b\n  - {val: c, freq: 3}\n";
    // Z's only alternative weighs 0: reached from R this is an error (see Errors), but with -0 it
    // lists x at 0.5 and z at 0.
    const std::string zero_total = "R: [\"{Z}\", x]\nZ:\n  - {val: z, freq: 0}\n";
    // Both alternatives give x (A empty) and xx (A is x) at 0.25 each; merged by word they become
    // 0.5 each, while the path column keeps all four apart.
    const std::string dup = "W: [\"{A}{B}\", \"{B}{A}\"]\nA: [x, \"\"]\nB: [x]\n";
    // red has no gloss, so its gloss cell shows its val, as "DOG-red" below expects; the gloss
    // puts the noun first.
    const std::string np =
        "NP:\n  - val: \"{Adj} {Noun}\"\n    gloss: \"{Noun}-{Adj}\"\n"
        "Adj:\n  - {val: big, gloss: BIG}\n  - red\nNoun:\n  - {val: dog, gloss: DOG}\n";
    // Written c, a, b but printed a, b, c: equal probabilities fall back to byte order.
    const std::string thirds = "R: [c, a, b]\n";
    // b's share 9999999/10000000 prints as 1 at six significant digits, and a's as 1e-07.
    const std::string tiny = "R:\n  - {val: a, freq: 1}\n  - {val: b, freq: 9999999}\n";
    const std::vector<list_case> cases = {
        {"ilist with a written weight",
         "Stop: [p, t, k, {val: b, freq: .25}, {val: d, freq: .25}]\nLabial: [\"{Stop!0:.5 3}\"]\n", "Labial", {},
         "0.666667\tp\n0.333333\tb\n", ""},
        {"flist", "R: [\"{S:0 2 1}\"]\nS: [a, b, c, d]\n", "R", {}, "0.5\tb\n0.25\tc\n0.25\td\n", ""},
        {"zero weights left out", zeros, "R", {}, "0.75\tc\n0.25\tb\n", ""},
        {"zero weights with -0", zeros, "R", [](run_options_t& o) { o.list_zeros = true; },
         "0.75\tc\n0.25\tb\n0\ta\n", ""},
        {"a zero total with -0", zero_total, "R", [](run_options_t& o) { o.list_zeros = true; }, "0.5\tx\n0\tz\n",
         ""},
        {"a zero total behind a zero weight is not reached", "R: [x, {val: \"{Z}\", freq: 0}]\nZ: [{val: z, freq: 0}]\n",
         "R", {}, "1\tx\n", ""},
        {"recursion cut by -d", pal, "Pal", [](run_options_t& o) { o.limits.depth = 2; },
         "0.0625\t0\n0.0625\t1\n0.0416667\t\n0.0260417\t000\n0.0260417\t010\n0.0260417\t101\n0.0260417\t111\n"
         "0.0173611\t00\n0.0173611\t11\n",
         "t.yml: note: the words within the limits cover 0.305556 of the probability; the depth limit (-d 2) cut "
         "the rest\n"},
        {"recursion cut by -e", pal, "Pal", [](run_options_t& o) { o.limits.expansions = 2; },
         "0.0625\t0\n0.0625\t1\n0.0416667\t\n0.0260417\t000\n0.0260417\t010\n0.0260417\t101\n0.0260417\t111\n"
         "0.0173611\t00\n0.0173611\t11\n",
         "t.yml: note: the words within the limits cover 0.305556 of the probability; the expansion limit (-e 2) "
         "cut the rest\n"},
        {"both limits", "R: [\"{A}{A}\"]\nA: [a, \"{A}{A}\"]\n", "R",
         [](run_options_t& o) {
             // Only aa fits, as R plus two A's, at 0.5 × 0.5 = 0.25; longer words need more depth
             // and more expansions, so the note names both limits.
             o.limits.depth = 3;
             o.limits.expansions = 4;
         },
         "0.25\taa\n",
         "t.yml: note: the words within the limits cover 0.25 of the probability; the depth limit (-d 3) and the "
         "expansion limit (-e 4) cut the rest\n"},
        {"merged duplicates", dup, "W", {}, "0.5\tx\n0.5\txx\n", ""},
        {"duplicates apart in the path column", dup, "W", [](run_options_t& o) { o.path = true; },
         "probability\tval\tpath\n0.25\tx\tW(A B)\n0.25\tx\tW(B A)\n0.25\txx\tW(A B)\n0.25\txx\tW(B A)\n", ""},
        {"arguments and freq templates", "N: [\"{L|3}\", \"{L|1}\"]\nL:\n  - {val: \"a<1>\", freq: \"<1>\"}\n  - b\n",
         "N", {}, "0.375\ta3\n0.375\tb\n0.25\ta1\n", ""},
        {"expansion numbers follow earlier siblings", "R: [\"{S}{X}\"]\nS: [\"{X}\", s]\nX: [\"<e>\"]\n", "R", {},
         "0.5\t34\n0.5\ts3\n", ""},
        {"depth in a template", "R: [\"{X}<d>\", \"<d>\"]\nX: [\"<d>{Y}\"]\nY: [\"<d>\"]\n", "R", {},
         "0.5\t1\n0.5\t231\n", ""},
        {"a channel column", np, "NP", [](run_options_t& o) { o.channels = {"gloss"}; },
         "probability\tval\tgloss\n0.5\tbig dog\tDOG-BIG\n0.5\tred dog\tDOG-red\n", ""},
        {"-q drops the header", np, "NP",
         [](run_options_t& o) {
             // quiet drops only the header line that naming a channel adds.
             o.channels = {"gloss"};
             o.quiet = true;
         },
         "0.5\tbig dog\tDOG-BIG\n0.5\tred dog\tDOG-red\n", ""},
        {"-V with a channel", np, "NP",
         [](run_options_t& o) {
             // no_val removes the val column, leaving the gloss as the only cell.
             o.channels = {"gloss"};
             o.no_val = true;
         },
         "0.5\tDOG-BIG\n0.5\tDOG-red\n", ""},
        {"ties in byte order", thirds, "R", {}, "0.333333\ta\n0.333333\tb\n0.333333\tc\n", ""},
        {"six significant digits", tiny, "R", {}, "1\tb\n1e-07\ta\n", ""},
        // ac is (1/5 * 2/7) * 5/7 and bd (1/5 * 5/7) * 2/7: equal, but not in
        // the last bit of a double.
        {"ties that differ in the last bit",
         "R: [\"{X}{Y}\", {val: z, freq: 4}]\nX: [{val: a, freq: 2}, {val: b, freq: 5}]\n"
         "Y: [{val: c, freq: 5}, {val: d, freq: 2}]\n",
         "R", {}, "0.8\tz\n0.102041\tbc\n0.0408163\tac\n0.0408163\tbd\n0.0163265\tad\n", ""},
        {"-n keeps the first lines, and says what they hold", thirds, "R",
         [](run_options_t& o) {
             // num_given marks that -n was given; the note then reports what the two rows hold,
             // 1/3 + 1/3 = 0.666667.
             o.num = 2;
             o.num_given = true;
         },
         "0.333333\ta\n0.333333\tb\n", "t.yml: note: the 2 rows listed hold 0.666667 of the probability\n"},
        {"-n 0", np, "NP",
         [](run_options_t& o) {
             // With -n 0 nothing is printed, not even the header that path would add, and no note.
             o.num = 0;
             o.num_given = true;
             o.path = true;
         },
         "", ""},
        {"-n beyond the list", thirds, "R",
         [](run_options_t& o) {
             // Asking for more rows than the three that exist prints all three, and, unlike -n 2,
             // no note follows.
             o.num = 7;
             o.num_given = true;
         },
         "0.333333\ta\n0.333333\tb\n0.333333\tc\n", ""},
    };
    // stdout and stderr must both match exactly, so notes are tested as well as rows.
    for (const list_case& c : cases) {
        const listed l = list_of(c.yaml, c.root, c.tweak);
        EXPECT_EQ(l.out, c.out) << c.name;
        EXPECT_EQ(l.err, c.err) << c.name;
    }
}

TEST(List, Errors) {
    struct error_case {
        const char* name;
        std::string yaml, root;
        std::string message;
    };
    // The messages are matched as substrings of the error text.
    const std::vector<error_case> cases = {
        {"a reachable zero total", "R: [\"{Z}\", x]\nZ:\n  - {val: z, freq: 0}\n", "R",
         "t.yml:2:1: error: Z: every alternative that can be chosen here has weight 0\n"},
        {"a negative computed freq", "R: [\"{L|-1}\"]\nL: [{val: a, freq: \"<1>\"}]\n", "R",
         "freq gave \"-1\", not a number >= 0"},
    };
    for (const error_case& c : cases) {
        try {
            list_of(c.yaml, c.root);
            // Reached only if list_of returned normally, so a missing error fails the case.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const grammar_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(List, StopsBeyondTheWordLimit) {
    bytecode_machine bm;
    grammar_t g;
    // Two digits from three each make exactly nine distinct words.
    load_grammar(g, bm, "t.yml", "R: [\"{D}{D}\"]\nD: [\"0\", \"1\", \"2\"]\n", "R");
    // Nine words: a limit of 9 holds, 8 does not.
    EXPECT_EQ(enumerator(g, bm, {}, {val_channel}, false, true, 9).list(0).count(), 9u);
    try {
        // Same grammar with max_words 8: one word too many must throw.
        enumerator(g, bm, {}, {val_channel}, false, true, 8).list(0);
        ADD_FAILURE() << "no error";
    } catch (const grammar_error& e) {
        EXPECT_NE(std::string(e.what()).find("list: more than 8 distinct words"), std::string::npos) << e.what();
        // The message also points to -d as a way out.
        EXPECT_NE(std::string(e.what()).find("-d"), std::string::npos) << e.what();
    }
}

TEST(List, StopsBeyondTheTextLimit) {
    // A chain: the distribution at depth k holds 25 - k words of up to
    // 24 - k bytes; the root's words alone take 324 bytes (with a length
    // byte each).
    bytecode_machine bm;
    grammar_t g;
    load_grammar(g, bm, "t.yml", "A: [\"x{A}\", y]\n", "A");
    // Depth 24 leaves the 24 words x^k y for k from 0 to 23; 4096 bytes hold every distribution.
    EXPECT_EQ(enumerator(g, bm, {24, 576}, {val_channel}, false, true, list_max_words, 4096).list(0).count(), 24u);
    try {
        // 256 bytes are fewer than the root's 324; the message gives the limit in MiB, which for
        // 256 bytes reads 0.
        enumerator(g, bm, {24, 576}, {val_channel}, false, true, list_max_words, 256).list(0);
        ADD_FAILURE() << "no error";
    } catch (const grammar_error& e) {
        EXPECT_NE(std::string(e.what()).find("list: the words within the limits and the parts they are made of "
                                             "take more than 0 MiB of text"),
                  std::string::npos)
            << e.what();
    }
}

// The sixth constructor argument switches between the memoized enumerator and the plain one; both
// must give the same rows in the same order.
TEST(List, MemoizedAndPlainEnumerationAgree) {
    const std::vector<std::pair<std::string, std::string>> grammars = {
        {pal, "Pal"},
        {"R: [\"{S}{X}{R}\", \"{X}\"]\nS: [\"{X}\", s]\nX: [\"<e>\", \"<d>x\"]\n", "R"},
        {"W: [\"{Syl}\", \"{Syl}{Syl}\"]\nSyl: [\"{O}{V}\", \"{V}{O!1 2:3}\"]\nO: [p, t, k]\nV: [a, i]\n", "W"},
    };
    for (const auto& [yaml, root] : grammars) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", yaml, root);
        // at throws if the root is not a node, which stops the test instead of listing a wrong
        // node.
        const idx_t r = g.node_index.at(root);
        // Three pairs of depth and expansion limits, so that each grammar is cut at several
        // points.
        for (const limits_t lim : {limits_t{4, 9}, limits_t{6, 14}, limits_t{7, 20}}) {
            const dist_t a = enumerator(g, bm, lim, {val_channel, path_channel}, false, true).list(r);
            const dist_t b = enumerator(g, bm, lim, {val_channel, path_channel}, false, false).list(r);
            ASSERT_EQ(a.count(), b.count()) << root;
            for (std::size_t i = 0; i < a.count(); ++i) {
                EXPECT_EQ(a.cell(i, 0), b.cell(i, 0));
                EXPECT_EQ(a.cell(i, 1), b.cell(i, 1));
                // Probabilities are compared within 1e-12, not bit for bit.
                EXPECT_NEAR(a.prob(i), b.prob(i), 1e-12);
            }
            EXPECT_EQ(a.hit_depth, b.hit_depth);
            EXPECT_EQ(a.hit_exp, b.hit_exp);
        }
    }
}

// gen's frequencies converge to list's probabilities divided by the
// probability the limits keep.
TEST(List, GenFrequenciesAgreeWithList) {
    const std::vector<std::tuple<std::string, std::string, limits_t>> grammars = {
        {pal, "Pal", {8, 576}},
        {"W: [{val: \"{Syl}\", freq: 2}, \"{Syl}{Syl}\"]\nSyl: [\"{O}{V}\", {val: \"{O}{V}{O!3 1:.5}\", freq: .5}]\n"
         "O: [p, t, {val: k, freq: 3}, m]\nV: [a, {val: i, freq: .3}]\n",
         "W",
         {24, 576}},
        {"N: [\"{L|3}{L|1}\", \"{L|2}\"]\nL:\n  - {val: \"a<1>\", freq: \"<1>\"}\n  - {val: \"<e>\", freq: \"<d>\"}\n",
         "N",
         {24, 576}},
        {"R: [\"{A}{A}\"]\nA: [a, b, \"{A}{A}\"]\n", "R", {4, 9}},
    };
    for (const auto& [yaml, root, lim] : grammars) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", yaml, root);
        const idx_t r = g.node_index.at(root);
        // Exact probabilities of the words within lim, the same limits gen uses below.
        const dist_t words = enumerator(g, bm, lim, {val_channel}, false).list(r);
        std::map<std::string, double> expected;
        double covered = 0;
        // covered is the share the limits keep; dividing by it gives the frequencies gen should
        // converge to.
        for (std::size_t i = 0; i < words.count(); ++i) covered += words.prob(i);
        for (std::size_t i = 0; i < words.count(); ++i)
            expected[std::string(words.cell(i, 0))] = words.prob(i) / covered;

        // 200000 draws give even a word of probability 0.001 about 200 expected hits.
        constexpr int n = 200000;
        expander ex(g, bm, lim);
        // The renderer is built from the expander's evaluator, so gen's words are rendered as
        // list's cells are.
        renderer rd(ex.eval());
        derivation_t tree;
        std::map<std::string, long> seen;
        std::string w;
        for (int i = 0; i < n; ++i) {
            // Each draw gets its own stream from a fixed seed and its index, so every run of the
            // test draws the same words.
            xoshiro256ss rng = word_stream(12345, static_cast<std::uint64_t>(i));
            ex.expand(r, rng, tree, static_cast<std::uint64_t>(i));
            // The word is rendered into the reused w, so it is emptied first.
            w.clear();
            rd.render(tree, val_channel, w);
            ++seen[w];
        }
        // Chi-square over the words expected at least 5 times, the rest pooled.
        double chi2 = 0, rest_expected = 0;
        long rest_seen = 0;
        int cells = 0;
        for (const auto& [word, p] : expected) {
            const double e = p * n;
            const long o = seen.count(word) ? seen[word] : 0;
            // Words expected fewer than 5 times would make the chi-square unreliable, so they are
            // pooled into one cell.
            if (e < 5) {
                rest_expected += e;
                rest_seen += o;
                continue;
            }
            chi2 += (o - e) * (o - e) / e;
            ++cells;
        }
        // The pooled cell counts only if it too reaches 5 expected.
        if (rest_expected >= 5) {
            chi2 += (rest_seen - rest_expected) * (rest_seen - rest_expected) / rest_expected;
            ++cells;
        }
        // gen must make no word the list lacks, since both work within the same limits.
        for (const auto& [word, o] : seen) EXPECT_TRUE(expected.count(word)) << root << ": gen made \"" << word << "\"";
        const double df = std::max(cells - 1, 1);
        // Chi-square has mean df and spread √(2df); the bound allows about eight spreads plus 10,
        // e.g. 20 cells give df 19 and a bound near 19 + 49.3 + 10 = 78.3.
        EXPECT_LT(chi2, df + 8 * std::sqrt(2 * df) + 10) << root << ": " << cells << " cells";
        // Fewer than four cells would leave too few degrees of freedom to tell the distributions
        // apart.
        EXPECT_GT(cells, 3) << root;
    }
}
