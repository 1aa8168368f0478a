// Hostile standard input and datafiles end to end: a failure is never taken
// for success, and what went wrong is said.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/mxlib.hpp"
#include "cli_support.hpp"

namespace {

// Runs lexmill with standard input opened from `input`, or closed when it
// is empty, within `bounds`.
run_result run_with_input(const std::vector<std::string>& args, const std::string& input, run_bounds_t bounds = {}) {
    return run_lexmill(args, "", bounds, input.empty() ? nullptr : input.c_str());
}

TEST(HostileCli, RetestInputThatCannotBeRead) {
    const std::string example = std::string(LEXMILL_SOURCE_DIR) + "/examples/soundchange.yml";
    // Named after the process: test runs of other builds may share the folder.
    const std::string long_line = ::testing::TempDir() + "long-line-" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream f(long_line, std::ios::binary);
        f << "kita\n" << std::string((std::size_t{16} << 20) + 1, 'a');
    }
    const struct {
        const char* what;
        std::string input;  // empty: closed
        std::string out;
        std::string err;
    } cases[] = {
        {"a directory", "/", "", "lexmill: cannot read standard input: Is a directory\n"},
        {"closed", "", "", "lexmill: cannot read standard input: Bad file descriptor\n"},
        {"endless zeros", "/dev/zero", "",
         "lexmill: standard input: line 1 is longer than the 16777216 bytes (16 MiB) a line may hold\n"},
        {"a line too long after a good one", long_line, "čida\n",
         "lexmill: standard input: line 2 is longer than the 16777216 bytes (16 MiB) a line may hold\n"},
        {"nothing", "/dev/null", "", ""},
    };
    for (const auto& c : cases) {
        const run_result r = run_with_input({example, "Word", "--retest", "-V", "-c", "desc"}, c.input);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, banner + c.err) << c.what;
    }
    unlink(long_line.c_str());
}

// list on hostile options, each run bounded in time and memory (a safety
// bound: a case that blows up fails instead of hanging the suite).
TEST(HostileCli, ListBounded) {
    const std::string dyck = std::string(LEXMILL_SOURCE_DIR) + "/examples/dyck.yml";
    const std::string words = std::string(LEXMILL_SOURCE_DIR) + "/examples/words.yml";
    const std::string two = ::testing::TempDir() + "two.yml";
    std::ofstream(two) << "W: [a, b]\n";
    // 20,000,001 words, which only making them (seconds and half a
    // gigabyte) would count without telling where one child's cell ends;
    // and the same made one row by a rule.
    std::string a, b;
    for (int i = 0; i < 4000; ++i) a += (i ? ", a" : "a") + std::to_string(i);
    for (int i = 0; i < 5000; ++i) b += (i ? ", b" : "b") + std::to_string(i);
    const std::string big = ::testing::TempDir() + "big.yml";
    const std::string merged = ::testing::TempDir() + "merged.yml";
    std::ofstream(big) << "W: [\"{A}{B}\", z]\nA: [" << a << "]\nB: [" << b << "]\n";
    std::ofstream(merged) << "W: [\"{A}{B}\", z]\nA: [" << a << "]\nB: [" << b
                          << "]\ntransform: {val: [[\".+\", x]]}\n";
    const std::string chain = ::testing::TempDir() + "chain.yml";
    std::ofstream(chain) << "W: [\"a{W}\", \"\"]\n";
    const std::string tiny = ::testing::TempDir() + "tiny.yml";
    std::ofstream(tiny) << "W: [{val: \"a{W}\", freq: 1e-300}, \"\"]\n";
    // More than 10^23 words (200^10 of ten syllables of two or three
    // sounds), and sentences that nest.
    const std::string lexicon = ::testing::TempDir() + "lexicon.yml";
    std::ofstream(lexicon) << "Word:\n  - {val: \"{S}\", freq: 2}\n  - {val: \"{S}{S}\", freq: 3}\n"
                              "  - {val: \"{S}{S}{S}\", freq: 3}\n  - {val: \"{S}{S}{S}{S}\", freq: 2}\n"
                              "  - {val: \"{S}{S}{S}{S}{S}{S}\", freq: 1}\n"
                              "  - {val: \"{S}{S}{S}{S}{S}{S}{S}{S}{S}{S}\", freq: 1}\n"
                              "S:\n  - {val: \"{C}{V}\", freq: 4}\n  - {val: \"{C}{V}{C!3 4 5:.5}\", freq: 2}\n  - \"{V}\"\n"
                              "C: [p, t, k, m, n, s, {val: sh, freq: .5}, r, l, {val: y, freq: .5}]\n"
                              "V: [{val: a, freq: 2}, e, i, o, u]\n";
    const std::string sentences = ::testing::TempDir() + "sentences.yml";
    std::ofstream(sentences) << "S: [\"{NP} {VP}.\", {val: \"{NP} {VP}, and {S}\", freq: 0.2}]\n"
                                "NP: [\"{Det} {N}\", \"{Det} {Adj} {N}\", {val: \"{NP} of {NP}\", freq: 0.3}, "
                                "{val: \"{Name}\", freq: 0.5}]\n"
                                "VP: [\"{V}\", \"{V} {NP}\", {val: \"{V} that {S}\", freq: 0.2}]\n"
                                "Det: [the, a, every, {val: some, freq: .5}]\n"
                                "Adj: [old, red, small, happy, {val: strange, freq: .3}]\n"
                                "N: [cat, dog, king, river, house, {val: poet, freq: .5}]\n"
                                "Name: [Anna, Bo, Cyril]\nV: [sleeps, sees, knows, {val: likes, freq: 2}]\n";
    // 26^30 words, each as probable as the others: no row comes first.
    const std::string flat = ::testing::TempDir() + "flat.yml";
    {
        std::ofstream f(flat);
        f << "W: [\"";
        for (int i = 0; i < 30; ++i) f << "{L}";
        f << "\"]\nL: [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z]\n";
    }
    // Words made in astronomically many ways: "ab" as a{W}b, as {W}{W} with
    // one side empty, and so on without end.
    const std::string ambiguous = ::testing::TempDir() + "ambiguous.yml";
    std::ofstream(ambiguous) << "W: [\"a{W}b\", \"{W}{W}\", \"\"]\n";
    // The bounds of the cases that fit in a few megabytes (some of them
    // once took hundreds), of those that fill the search's memory (its 256
    // MiB, once 16 GB and six minutes), and of those that fill the memory
    // of the whole list.
    const run_bounds_t small{20, 96}, search{90, 384}, large{120, 768};
    const std::string unproven = ": error: list: which 5 rows come first cannot be proven within the limits of "
                                 "memory: the most probable derivations are too many, each too improbable, to tell "
                                 "them apart from the rest, and the language is too large to list whole; ";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out, err;
        run_bounds_t bounds;
    } cases[] = {
        // A format that names no channel: one row for every word.
        {"no channel", {dyck, "Dyck", "list", "-F", "x"}, "x\n",
         dyck + ": note: the words within the limits cover 0.999998 of the probability; the depth limit (-d 24) and "
                "the expansion limit (-e 576) cut the rest\n", small},
        {"no channel, first row", {words, "Word", "list", "-F", "{#n}", "-n", "1"}, "1\n", "", small},
        {"no channel, two words", {two, "W", "list", "-F", "x"}, "x\n", "", small},
        // The word limit, proven before words are made, saying what it
        // counts and what helps a grammar without recursion.
        {"over the word limit", {big, "W", "list"}, "",
         big + ": error: list: more than 20000000 distinct words or partial words within the limits; list the most "
               "probable words with -n, or draw a sample with gen -n\n",
         small},
        {"over the word limit before a rule merges them", {merged, "W", "list"}, "",
         merged + ": error: list: more than 20000000 distinct words or partial words within the limits, counted "
                  "before the rules; list the most probable words with -n, or draw a sample with gen -n\n",
         small},
        // A share that prints as 1 is written as what it leaves out.
        {"a share that rounds to 1", {chain, "W", "list", "-d", "500", "-F", "{#p}"}, "1\n",
         chain + ": note: the words within the limits cover all but 3.05494e-151 of the probability; the depth "
                 "limit (-d 500) cut the rest\n", small},
        {"a share too small for a double", {tiny, "W", "list", "-d", "3", "-F", "{#p}"}, "1\n",
         tiny + ": note: the words within the limits cover all but a share too small to count of the probability; "
                "the depth limit (-d 3) cut the rest\n", small},
        // The first rows of languages far too large to list, as deep as a
        // derivation may go.
        {"the first rows of 10^23 words", {lexicon, "Word", "list", "-n", "10"},
         "0.00793651\ta\n0.00396825\te\n0.00396825\ti\n0.00396825\to\n0.00396825\tu\n0.00352734\tka\n"
         "0.00352734\tla\n0.00352734\tma\n0.00352734\tna\n0.00352734\tpa\n",
         lexicon + ": note: the 10 rows listed hold 0.0414462 of the probability; at most 0.818848 is unexplored\n",
         small},
        {"the first sentences", {sentences, "S", "list", "-n", "4"},
         "0.00901876\tAnna likes.\n0.00901876\tBo likes.\n0.00901876\tCyril likes.\n0.00450938\tAnna knows.\n",
         sentences + ": note: the 4 rows listed hold 0.0315657 of the probability; at most 0.759783 is unexplored\n",
         small},
        {"the first row at the deepest", {chain, "W", "list", "-d", "7999", "-n", "1"}, "0.5\t\n",
         chain + ": note: the 1 row listed holds 0.5 of the probability; at most 2.71051e-20 is unexplored\n",
         small},
        {"the first rows of words made in many ways", {ambiguous, "W", "list", "-n", "2"}, "0.381966\t\n0.17082\tab\n",
         ambiguous + ": note: the 2 rows listed hold 0.552786 of the probability; at most 0.248041 is unexplored\n",
         search},
        {"too many ways to tell the first rows", {ambiguous, "W", "list", "-n", "5"}, "",
         ambiguous + unproven + "ask for fewer rows with -n, lower the depth limit with -d, or draw a sample with gen -n\n",
         search},
        {"too many ways to tell the first row, deep", {ambiguous, "W", "list", "-n", "1", "-d", "1000"}, "",
         ambiguous + ": error: list: which 1 row comes first cannot be proven within the limits of memory: the most "
                     "probable derivations are too many, each too improbable, to tell them apart from the rest, and "
                     "the language is too large to list whole; lower the depth limit with -d, or draw a sample with "
                     "gen -n\n",
         search},
        {"no row first", {flat, "W", "list", "-n", "1"}, "",
         flat + ": error: list: which 1 row comes first cannot be proven within the limits of memory: the most "
                "probable derivations are too many, each too improbable, to tell them apart from the rest, and the "
                "language is too large to list whole; draw a sample with gen -n\n",
         large},
    };
    for (const auto& c : cases) {
        const run_result r = run_lexmill(c.args, "", c.bounds);
        EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, banner + c.err) << c.what;
    }
    for (const std::string& f : {two, big, merged, chain, tiny, lexicon, sentences, flat, ambiguous}) unlink(f.c_str());
}

namespace {

// The rows of a chain listed to the depth limit: `pre` k times, then `post`
// k times, with probability 2^-(k+1) for each k below `depth` (past the
// smallest double, 0: ties, in byte order). The first `first` rows.
std::string chain_rows(int depth, const std::string& pre, const std::string& post, std::size_t first = SIZE_MAX) {
    std::vector<std::pair<double, std::string>> rows;
    std::string word_pre, word_post;
    for (int k = 0; k < depth; ++k) {
        rows.emplace_back(std::ldexp(1.0, -(k + 1)), word_pre + word_post);
        word_pre += pre;
        word_post += post;
    }
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    std::string out;
    for (std::size_t i = 0; i < rows.size() && i < first; ++i)
        out += mxlib::toStr(rows[i].first) + "\t" + rows[i].second + "\n";
    return out;
}

// The first `first` rows of W: ["{X}{W}", ""], X: [x, y]: each word of k
// letters has probability 2^-(2k+1), the shorter first, each length in byte
// order.
std::string two_letter_rows(int first) {
    std::string out;
    int n = 0;
    for (int k = 0; n < first; ++k)
        for (long w = 0; w < (1L << k) && n < first; ++w, ++n) {
            std::string word;
            for (int i = k - 1; i >= 0; --i) word += (w >> i) & 1 ? 'y' : 'x';
            out += mxlib::toStr(std::ldexp(1.0, -(2 * k + 1))) + "\t" + word + "\n";
        }
    return out;
}

}  // namespace

// list as deep as a derivation may go: chains of nodes each wrapping the
// next, whole and their first rows, cost what their rows hold (once the
// cube of the depth: minutes at 7,999). Bounded in time and memory; the
// address space holds list's own large stack.
TEST(HostileCli, ListDeepChains) {
    const std::string dir = ::testing::TempDir();
    const std::string right = dir + "right.yml", around = dir + "around.yml", child = dir + "child.yml",
                      two = dir + "twoletters.yml";
    std::ofstream(right) << "W: [\"a{W}\", \"\"]\n";
    std::ofstream(around) << "W: [\"a{W}b\", \"\"]\n";
    std::ofstream(child) << "W: [\"{X}{W}\", \"\"]\nX: [x]\n";
    std::ofstream(two) << "W: [\"{X}{W}\", \"\"]\nX: [x, y]\n";
    const run_bounds_t deep{60, 2048};
    const std::string all_cut =
        ": note: the words within the limits cover all but a share too small to count of the probability; the "
        "depth limit (-d 7999) cut the rest\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"a letter a level", {right, "W", "list", "-d", "7999"}, chain_rows(7999, "a", ""), right + all_cut},
        {"letters around", {around, "W", "list", "-d", "7999"}, chain_rows(7999, "a", "b"), around + all_cut},
        {"a child before", {child, "W", "list", "-d", "7999"}, chain_rows(7999, "x", ""), child + all_cut},
        {"the first rows of a letter a level", {right, "W", "list", "-d", "7999", "-n", "7000"},
         chain_rows(7999, "a", "", 7000),
         right + ": note: the 7000 rows listed hold 1 of the probability, the words within the limits all but a "
                 "share too small to count; the depth limit (-d 7999) cut the rest\n"},
        {"the first rows of letters around", {around, "W", "list", "-d", "7999", "-n", "3000"},
         chain_rows(7999, "a", "b", 3000),
         around + ": note: the 3000 rows listed hold 1 of the probability, the words within the limits all but a "
                  "share too small to count; the depth limit (-d 7999) cut the rest\n"},
        {"the first rows of 2^7998 words", {two, "W", "list", "-d", "7999", "-n", "1000"}, two_letter_rows(1000),
         two + ": note: the 1000 rows listed hold 0.99898 of the probability; at most 0.000976563 is unexplored\n"},
    };
    for (const auto& c : cases) {
        const run_result r = run_lexmill(c.args, "", deep);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_TRUE(r.out == c.out) << c.what << ": " << r.out.size() << " bytes, not " << c.out.size();
        EXPECT_EQ(r.err, banner + c.err) << c.what;
    }
    for (const std::string& f : {right, around, child, two}) unlink(f.c_str());
}

// `unit` repeated to fill `bytes` bytes.
std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes);
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
}

// Classes and rules at scale, each run bounded in time and memory (a safety
// bound): loading costs what the file holds, a class too large for PCRE2 is
// refused at once, and a linear pattern on a long word is no runaway. The
// scans of a pattern or a replacement that once searched to the end from
// every unclosed opener took minutes at 4 MiB, and so do a class or a table
// of 400,000 segments that were searched through for each segment.
TEST(HostileCli, ClassesAndRulesAtScale) {
    const std::string dir = ::testing::TempDir();
    std::string segs, many, segs4, many4;
    for (int i = 0; i < 400000; ++i) {
        if (i == 100000) {
            segs = segs4;
            many = many4;
        }
        segs4 += (i ? ", s" : "s") + std::to_string(i);
        many4 += "  C" + std::to_string(i) + ": [s" + std::to_string(i) + "]\n";
    }
    const std::size_t kb400 = 400000, mib4 = std::size_t{4} << 20, line = std::size_t{16} << 20;
    // A pattern of `unit`s after `head`, with classes; and a replacement.
    const auto pattern = [](const std::string& head, const std::string& unit, std::size_t bytes) {
        std::string quoted;
        for (const char ch : head + repeated(unit, bytes)) quoted += ch == '\\' ? "\\\\" : std::string{ch};
        return "W: [a]\nclasses: {V: [a]}\ntransform: {val: [[\"" + quoted + "\", x]]}\n";
    };
    const auto replacement = [](std::size_t bytes) {
        return "W: [a]\nclasses: {V: [a]}\ntransform: {val: [[a, \"" + repeated("{a", bytes) + "\"]]}\n";
    };
    const std::string too_large =
        ":4:20: error: transform.val[0].match: regular expression is too large (PCRE2 compiles at most 64 KiB of "
        "code; split the class or the rule)\n";
    const struct {
        const char* what;
        std::string yaml, input;
        int status;
        std::string out, err;  // err: the start of standard error after the banner
    } cases[] = {
        {"a class of 100,000 segments", "W: [s1]\nclasses:\n  C: [" + segs + "]\ntransform: {val: [[\"{C}\", x]]}\n", "",
         1, "", too_large},
        {"a rule in the notation with a class of 100,000 segments",
         "W: [s1]\nclasses:\n  C: [" + segs + "]\ntransform: {val: [{rule: \"! {C}\"}]}\n", "", 1, "",
         ":4:26: error: transform.val[0].rule: the rule becomes a pattern PCRE2 refuses: regular expression is too "
         "large (PCRE2 compiles at most 64 KiB of code; split the class or the rule)\n"},
        {"a class of 400,000 segments", "W: [s1]\nclasses:\n  C: [" + segs4 + "]\ntransform: {val: [[\"{C}\", x]]}\n",
         "", 1, "", too_large},
        {"100,000 classes of one segment", "W: [s99999]\nclasses:\n" + many + "transform: {val: [[\"{C99999}\", x]]}\n",
         "", 0, "x\n", ""},
        {"400,000 classes of one segment",
         "W: [s399999]\nclasses:\n" + many4 + "transform: {val: [[\"{C399999}\", x]]}\n", "", 0, "x\n", ""},
        {"a pattern of unclosed braces", pattern("", "{a", kb400), "", 1, "",
         ":3:20: error: transform.val[0].match: regular expression is too large"},
        {"a pattern of unclosed braces, 4 MiB", pattern("", "{a", mib4), "", 1, "",
         ":3:20: error: transform.val[0].match: regular expression is too large"},
        {"a replacement of unclosed braces", replacement(kb400), "", 0, repeated("{a", kb400) + "\n", ""},
        {"a replacement of unclosed braces, 4 MiB", replacement(mib4), "", 0, repeated("{a", mib4) + "\n", ""},
        {"a character class of unclosed POSIX brackets", pattern("[", "[:", kb400), "", 1, "",
         ":3:20: error: transform.val[0].match: missing terminating ] for character class\n"},
        {"a character class of unclosed POSIX brackets, 4 MiB", pattern("[", "[=", mib4), "", 1, "",
         ":3:20: error: transform.val[0].match: missing terminating ] for character class\n"},
        {"unclosed comments", pattern("", "(?#", kb400), "", 1, "",
         ":3:20: error: transform.val[0].match: missing ) after (?# comment\n"},
        {"unclosed comments, 4 MiB", pattern("", "(?#", mib4), "", 1, "",
         ":3:20: error: transform.val[0].match: missing ) after (?# comment\n"},
        {"unclosed verbs", pattern("", "(*VERB", kb400), "", 1, "",
         ":3:20: error: transform.val[0].match: (*VERB) not recognized or malformed\n"},
        {"unclosed verbs, 4 MiB", pattern("", "(*VERB", mib4), "", 1, "",
         ":3:20: error: transform.val[0].match: (*VERB) not recognized or malformed\n"},
        {"a repeated group on a word of 60,001 characters", "W: [a]\ntransform: {val: [[\"(?:a|b)+c\", x]]}\n",
         std::string(60000, 'a') + "c\n", 0, "x\n", ""},
        {"a starred group on a word of 100,000 characters", "W: [a]\ntransform: {val: [[\"^(a|b)*$\", y]]}\n",
         std::string(100000, 'b') + "\n", 0, "y\n", ""},
        {"a repeated group on the longest line", "W: [a]\ntransform: {val: [[\"(?:a|b)+c\", x]]}\n",
         std::string(line - 1, 'a') + "c\n", 0, "x\n", ""},
        {"a starred group on the longest line", "W: [a]\ntransform: {val: [[\"^(a|b)*$\", y]]}\n",
         std::string(line, 'b') + "\n", 0, "y\n", ""},
        {"a runaway on a long word is quoted in part", "W: [a]\ntransform: {val: [[\"(a+)+$\", y]]}\n",
         std::string(100, 'a') + "b\n", 1, "",
         ":2:20: error: transform.val[0]: the pattern backtracks too much on the word \"" + std::string(80, 'a') +
             "\"... (101 characters) (matching stopped at the match limit); simplify the pattern\n"},
        {"a runaway after a match says where its search began", "W: [a]\ntransform: {val: [[\"x|(a+)+$\", y]]}\n",
         "éx" + std::string(100, 'a') + "b\n", 1, "",
         ":2:20: error: transform.val[0]: the pattern backtracks too much on the word \"éx" + std::string(78, 'a') +
             "\"... (103 characters) (matching from character 3 stopped at the match limit); simplify the pattern\n"},
    };
    for (const auto& c : cases) {
        const std::string file = dir + "scale.yml", input = dir + "scale.txt";
        std::ofstream(file, std::ios::binary) << c.yaml;
        std::ofstream(input, std::ios::binary) << c.input;
        const run_result r = c.input.empty() ? run_lexmill({file, "W"}, "", {60, 2048})
                                             : run_with_input({file, "W", "--retest"}, input, {60, 2048});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(r.out == c.out) << c.what << ": " << r.out.size() << " bytes written";
        if (c.err.empty())
            EXPECT_EQ(r.err, banner) << c.what;
        else
            EXPECT_EQ(r.err.substr(0, banner.size() + file.size() + c.err.size()), banner + file + c.err) << c.what;
        unlink(file.c_str());
        unlink(input.c_str());
    }
}

}  // namespace
