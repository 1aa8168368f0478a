// The generation engine in process: loading and its reports, val-strings,
// arguments, choosing, limits, channels, the fixed random generator.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_options.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"
#include "grammar/rng.hpp"

namespace {

using namespace grammar;

// Carries the written text and the report separately, so a test can check that a run which fails
// partway still returns the words it wrote before the failure.
struct outcome {
    std::string out;    // what was written
    std::string error;  // the report, when the run failed
};

// Loads `yaml` as the datafile "t.yml" and generates from `root`.
outcome generate(const std::string& yaml, const std::string& root, run_options_t opt = {}) {
    // The file name is always "t.yml", because every expected report below starts with that prefix
    // and its line and column numbers refer to the yaml string given here.
    opt.file = "t.yml";
    opt.root = root;
    // Any caller that leaves the seed empty gets "1", so tests that do not care about the seed
    // still see the same words on every run.
    if (opt.seed.empty()) opt.seed = "1";
    bytecode_machine bm;
    grammar_t g;
    std::ostringstream out;
    outcome r;
    // Only grammar_error is caught here; any other exception escapes to gtest and fails the test.
    // Load errors throw before run_gen starts, so their outcome always has empty output.
    try {
        load_grammar(g, bm, opt.file, yaml, root);
        run_gen(g, bm, opt, out);
    } catch (const grammar_error& e) {
        r.error = e.what();
    }
    // Read after the catch, so words that run_gen wrote before a run-time error are kept next to
    // the report.
    r.out = out.str();
    return r;
}

// The seed stays text because the engine accepts both decimal numbers and arbitrary strings as
// seeds.
run_options_t words(long long n, const std::string& seed = "1") {
    run_options_t o;
    o.num = n;
    o.seed = seed;
    return o;
}

// Splits with getline, so a trailing newline adds no empty last entry, while an empty word between
// two newlines still counts, as in the palindrome's empty word.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Pins fnv1a64 and word_stream to fixed outputs. word_stream(seed, i) gives each word index its
// own stream, so word i does not depend on how many draws the earlier words took.
TEST(Random, TestVectors) {
    EXPECT_EQ(fnv1a64("abc"), 0xe71fa2190541574bULL);
    xoshiro256ss w0 = word_stream(42, 0);
    EXPECT_EQ(w0.next(), 0x15780b2e0c2ec716ULL);
    EXPECT_EQ(w0.next(), 0x6104d9866d113a7eULL);
    EXPECT_EQ(w0.next(), 0xae17533239e499a1ULL);
    xoshiro256ss w1 = word_stream(42, 1);
    EXPECT_EQ(w1.next(), 0xbe15272cdf80b6c2ULL);
    EXPECT_EQ(w1.next(), 0xaf6e2ee49ff5d0e3ULL);
}

// Every expansion takes one draw, in expansion order, even where only one
// alternative can be chosen (A, B, and D through its one-entry ilist); the
// fourth draw of each word decides C, weighted 1 to 3.
TEST(Random, EveryExpansionTakesOneDraw) {
    const outcome r = generate("A: [\"{B}{D!1}{C}\"]\nB: [b]\nD: [p, q]\nC: [x, {val: y, freq: 3}]\n", "A",
                               words(64, "42"));
    ASSERT_EQ(r.error, "");
    std::string expected;
    // Replays the engine for each word: three draws are skipped for A, B and D, then draw(4) below
    // 1 picks x (weight 1 of 4) and anything else picks y (weight 3).
    for (std::uint64_t i = 0; i < 64; ++i) {
        xoshiro256ss rng = word_stream(42, i);
        for (int k = 0; k < 3; ++k) rng.next();
        expected += rng.draw(4) < 1 ? "bqx\n" : "bqy\n";
    }
    EXPECT_EQ(r.out, expected);
}

// Plain decimal text that fits in 64 bits is the seed itself, leading zeros included. Text past
// UINT64_MAX, a sign, a leading space or letters is hashed with fnv1a64 instead.
TEST(Random, SeedsFromText) {
    const struct {
        const char* text;
        std::uint64_t seed;
    } cases[] = {
        {"42", 42},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", fnv1a64("18446744073709551616")},
        {"abc", 0xe71fa2190541574bULL},
        {"-1", fnv1a64("-1")},
        {" 1", fnv1a64(" 1")},
    };
    for (const auto& c : cases) EXPECT_EQ(seed_from_text(c.text), c.seed) << c.text;
}

// The two wrapping alternatives take the default weight 1 each, and the three stopping ones total
// .4, so each level stops with probability .4/2.4 and wraps with 2/2.4.
const char* const palindrome = R"(Pal:
  - val: ""
    freq: .1
  - val: "0"
    freq: .15
  - val: "1"
    freq: .15
  - val: "0{Pal}0"
  - val: "1{Pal}1"
)";

// Pins the exact words for seed 42, so any change to draw order, weights or seeding shows up here.
// The sixth word is the empty alternative.
TEST(Gen, PalindromeSeedGivesTheDocumentedWords) {
    EXPECT_EQ(generate(palindrome, "Pal", words(6, "42")).out,
              "0\n111000111\n00010001000\n0\n10110000111100001101\n\n");
}

// Words depend only on the seed and their index. The first five words of ten match a run of five,
// a rerun repeats, another seed differs, and the non-numeric "abc" gives the same words as the
// decimal seed beside it.
TEST(Gen, SeedsArePrefixStableAndTextSeedsHash) {
    const std::string ten = generate(palindrome, "Pal", words(10, "9")).out;
    const std::string five = generate(palindrome, "Pal", words(5, "9")).out;
    EXPECT_EQ(ten.substr(0, five.size()), five);
    EXPECT_EQ(generate(palindrome, "Pal", words(10, "9")).out, ten);
    EXPECT_NE(generate(palindrome, "Pal", words(10, "10")).out, ten);
    EXPECT_EQ(generate(palindrome, "Pal", words(10, "abc")).out,
              generate(palindrome, "Pal", words(10, "16654208175385433931")).out);
}

// Grammars whose words do not depend on the seed.
TEST(Gen, FixedOutcomes) {
    // In "depth and expansion numbers" A prints depth 1 and expansion 1, then each B prints depth
    // 2 with expansions 2 and 3, giving "11/22/23". In "all arguments spread", <A> passes x and y,
    // so C gets x, y and w, with count 3.
    const struct {
        const char* name;
        const char* yaml;
        const char* root;
        const char* out;  // one word
    } cases[] = {
        {"single alternatives", "A: [\"x{B}y{B}\"]\nB: [b]\n", "A", "xbyb"},
        {"text without argrefs or escapes is itself",
         "A: [\" !\\\"#$%&'()*+,-./09:;=?@AZ[]^_`az|~\\u00e9\\t{B|(x)}\"]\nB: [\"<1>\"]\n", "A",
         " !\"#$%&'()*+,-./09:;=?@AZ[]^_`az|~\u00e9\t(x)"},
        {"escapes and doubled angles in text", "A: [\"a<<b>>c\\\\\\\\d\"]\n", "A", "a<b>c\\d"},
        {"zero weight never chosen", "A:\n  - {val: a, freq: 0}\n  - b\n  - {val: c, freq: 0.0}\n", "A", "b"},
        {"flist replaces weights in order", "A: [\"{B:0 1 0}\"]\nB: [x, y, z]\n", "A", "y"},
        {"flist keeps missing weights", "A: [\"{B:0}\"]\nB: [x, y]\n", "A", "y"},
        {"ilist selects", "A: [\"{B!2}\"]\nB: [x, y, z]\n", "A", "z"},
        {"ilist weight", "A: [\"{B!0:0 1:2}\"]\nB: [x, {val: y, freq: 0}]\n", "A", "y"},
        {"numbered arguments and argument 0", "A: [\"{B|x|y}\"]\nB: [\"<2><1><0><c><C>\"]\n", "A", "yxB22"},
        {"unpassed declared argument is empty", "A: [\"{B|x}\"]\nB: [\"[<1>,<2>]<c><C>\"]\n", "A", "[x,]12"},
        {"depth and expansion numbers", "A: [\"<d><e>{B}{B}\"]\nB: [\"/<d><e>\"]\n", "A", "11/22/23"},
        {"limits as arguments", "A: [\"<D> <E>\"]\n", "A", "24 576"},
        {"list arguments", "A: [\"{B|x|y|z}\"]\nB: [\"<1>/<a>/<A>/<...>\"]\n", "A", "x/x/x|y|z/y|z"},
        {"varargs spread", "A: [\"{B|x|y|z}\"]\nB: [\"<1>{C|<...>}\"]\nC: [\"<c>:<1>,<2>\"]\n", "A", "x2:y,z"},
        {"all arguments spread", "A: [\"{B|x|y}\"]\nB: [\"{C|<A>|w}\"]\nC: [\"<c><3><2><1>\"]\n", "A", "3wyx"},
        {"arguments are templates in the caller", "A: [\"{B|<+(1|2)>|<0>}\"]\nB: [\"<1>-<2>\"]\n", "A", "3-A"},
        {"arguments are data", "A: [\"{B|<lt>1<gt>}\"]\nB: [\"<1>\"]\n", "A", "<1>"},
        {"freq from an argument", "A: [\"{B|0}\"]\nB:\n  - {val: a, freq: \"<1>\"}\n  - {val: b, freq: \"<not(#1)>\"}\n",
         "A", "b"},
        {"escapes and brace runs", "A: ['\\{x\\} {{y}} {{{B}\\} <lt>']\nB: [b]\n", "A", "{x} {y} {b} <"},
        {"template escapes", "A: [\"<<a>> \\\\<\"]\n", "A", "<a> <"},
        {"empty alternative", "A: [\"\"]\n", "A", ""},
        {"null alternative", "A:\n  -\n", "A", ""},
        {"anchors and aliases", "S: &s [a]\nA: [{val: &v \"{S}{B}\", ipa: *v}]\nB: *s\n", "A", "aa"},
    };
    // Each grammar yields three words that must all be identical, so a choice that still depended
    // on the seed would show up. With the default limits <D> and <E> print 24 and 576.
    for (const auto& c : cases) {
        const outcome r = generate(c.yaml, c.root, words(3));
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.out, std::string(c.out) + "\n" + c.out + "\n" + c.out + "\n") << c.name;
    }
}

TEST(Gen, ChannelsBelongToTheSameDerivation) {
    const char* yaml = R"(Phrase:
  - val: "{Adj} {Noun}"
    gloss: "{Noun}-{Adj}"
Adj:
  - {val: big, gloss: BIG, ipa: bɪg}
  - {val: red, gloss: RED}
Noun:
  - {val: dog, gloss: DOG, ipa: dɔg}
  - {val: cat, gloss: CAT}
Pair:
  - val: "{N|1}{N|2}"
    x: "{N}/{N}"
    y: "{N}{N}"
N:
  - {val: "<1>", x: "n<1>", y: "<1>"}
)";
    // Forty words with two extra channels and the derivation path. The first output line is a
    // header naming the columns.
    run_options_t o = words(40);
    o.channels = {"gloss", "ipa"};
    o.path = true;
    const auto ls = lines(generate(yaml, "Phrase", o).out);
    // One header line plus one line per word.
    ASSERT_EQ(ls.size(), 41u);
    EXPECT_EQ(ls[0], "val\tgloss\tipa\tpath");
    const std::map<std::string, std::string> gloss{{"big", "BIG"}, {"red", "RED"}, {"dog", "DOG"}, {"cat", "CAT"}};
    // red and cat have no ipa of their own, so their ipa column repeats their val.
    const std::map<std::string, std::string> ipa{{"big", "bɪg"}, {"red", "red"}, {"dog", "dɔg"}, {"cat", "cat"}};
    for (std::size_t i = 1; i < ls.size(); ++i) {
        // Every adjective and noun has three letters, so the noun always starts at offset 4, after
        // the space.
        const std::string adj = ls[i].substr(0, 3), noun = ls[i].substr(4, 3);
        // gloss reverses the order as {Noun}-{Adj} but must use the very adjective and noun chosen
        // for val. Phrase has no ipa, so its ipa applies the val template to the children's ipa.
        EXPECT_EQ(ls[i], adj + " " + noun + "\t" + gloss.at(noun) + "-" + gloss.at(adj) + "\t" + ipa.at(adj) + " " +
                             ipa.at(noun) + "\tPhrase(Adj Noun)");
    }
    // The k-th {N} of a channel is the k-th child N of val.
    o = words(1);
    // val calls N with 1 and then 2. x's two bare {N} reuse those same children in order, giving
    // "n1/n2", and y prints "12" the same way. quiet drops the header line.
    o.channels = {"x", "y", "path"};
    o.quiet = true;
    EXPECT_EQ(generate(yaml, "Pair", o).out, "12\tn1/n2\t12\tPair(N N)\n");
    // With val removed, only the path column remains.
    o.no_val = true;
    o.channels = {"path"};
    EXPECT_EQ(generate(yaml, "Pair", o).out, "Pair(N N)\n");
}

// Asking for a channel the datafile lacks, or removing every column, fails before any word is
// drawn. The report then gives only the file, with no line or column.
TEST(Gen, ColumnErrors) {
    run_options_t o = words(1);
    o.channels = {"ipa"};
    EXPECT_EQ(generate("A: [a]\n", "A", o).error,
              "t.yml: error: no channel \"ipa\" in the datafile (channels: val, path)\n");
    o = words(1);
    o.no_val = true;
    EXPECT_EQ(generate("A: [a]\n", "A", o).error, "t.yml: error: nothing to print: -V leaves no column\n");
}

// Each load-time problem with its place and caret.
TEST(Load, Reports) {
    // A quoted scalar in "A: [..." starts at column 5, so string reports read t.yml:1:5. The caret
    // line points into the re-quoted value. Control bytes in names are shown escaped in both the
    // message and the quoted line.
    const struct {
        const char* yaml;
        const char* report;
    } cases[] = {
        {"A: [\"{B}{C}}\"]\nB: [b]\nC: [c]\n", "t.yml:1:5: error: A[0].val: unmatched '}'\n    \"{B}{C}}\"\n           ^\n"},
        {"A: [\"x}\"]\n", "t.yml:1:5: error: A[0].val: unmatched '}'\n    \"x}\"\n      ^\n"},
        {"A: [\"ab{B\"]\nB: [b]\n", "t.yml:1:5: error: A[0].val: unmatched '{'\n    \"ab{B\"\n       ^\n"},
        {"A: [\"{}\"]\n", "t.yml:1:5: error: A[0].val: empty node name\n    \"{}\"\n      ^\n"},
        {"A: [\"{ B}\"]\nB: [b]\n",
         "t.yml:1:5: error: A[0].val: a node name cannot begin or end with white space\n    \"{ B}\"\n      ^\n"},
        {"A: [\"{B:1 x}\"]\nB: [b]\n",
         "t.yml:1:5: error: A[0].val: expected '}' after the flist\n    \"{B:1 x}\"\n          ^\n"},
        {"A: [\"{B:1  2}\"]\nB: [b]\n",
         "t.yml:1:5: error: A[0].val: malformed flist: expected a number >= 0\n    \"{B:1  2}\"\n          ^\n"},
        {"A: [\"{B!1:}\"]\nB: [b, c]\n",
         "t.yml:1:5: error: A[0].val: malformed ilist: expected a weight >= 0\n    \"{B!1:}\"\n          ^\n"},
        {"A: [\"{B!1 1}\"]\nB: [b, c]\n",
         "t.yml:1:5: error: A[0].val: ilist: alternative 1 listed twice\n    \"{B!1 1}\"\n        ^\n"},
        {"A: [\"{B!2}\"]\nB: [b, c]\n",
         "t.yml:1:5: error: A[0].val: ilist: B has no alternative 2 (it has 2)\n    \"{B!2}\"\n        ^\n"},
        // A string that fails leaves no ilist check behind to be run against
        // the noderefs of the strings after it.
        {"A: [\"{B|<f(>!0 1}\", \"{C!1}\"]\nB: [b, c]\nC: [c]\n",
         "t.yml:1:5: error: A[0].val: E407: Unmatched (; or unexpected >\n    \"{B|<f(>!0 1}\"\n           ^\n"
         "t.yml:1:21: error: A[1].val: ilist: C has no alternative 1 (it has 1)\n    \"{C!1}\"\n        ^\n"},
        {"A: [\"{B!1 0}{B|<f(>!0 1}\"]\nB: [b, c]\n",
         "t.yml:1:5: error: A[0].val: E407: Unmatched (; or unexpected >\n    \"{B!1 0}{B|<f(>!0 1}\"\n                  ^\n"},
        {"A: [\"{B|{C}}\"]\nB: [b]\nC: [c]\n",
         "t.yml:1:5: error: A[0].val: noderefs do not nest in arguments\n    \"{B|{C}}\"\n        ^\n"},
        {"A: [\"x<1\"]\n", "t.yml:1:5: error: A[0].val: unterminated argref\n    \"x<1\"\n      ^\n"},
        {"A: [\"x<f(>\"]\n", "t.yml:1:5: error: A[0].val: E407: Unmatched (; or unexpected >\n    \"x<f(>\"\n         ^\n"},
        {"A: [\"{Nope}\"]\n", "t.yml:1:5: error: A[0].val: undefined node \"Nope\"\n    \"{Nope}\"\n      ^\n"},
        {"A: [\"<nosuch(1)>\"]\n",
         "t.yml:1:5: error: A[0].val: unknown function \"nosuch\"\n    \"<nosuch(1)>\"\n     ^\n"},
        {"A:\n  - {val: a, freq: -1}\n", "t.yml:2:20: error: A[0].freq: freq must not be negative\n    \"-1\"\n     ^\n"},
        {"A:\n  - {val: a, freq: x}\n", "t.yml:2:20: error: A[0].freq: freq must be a number >= 0\n    \"x\"\n     ^\n"},
        {"A:\n  - {val: a, freq: .nan}\n",
         "t.yml:2:20: error: A[0].freq: freq must be a finite number >= 0\n    \".nan\"\n     ^\n"},
        {"A:\n  - {val: \"{B}\", ipa: \"{C}\"}\nB: [b]\nC: [c]\n",
         "t.yml:2:23: error: A[0].ipa: {C} has no counterpart in val\n    \"{C}\"\n     ^\n"},
        {"A:\n  - {val: \"{B}\", ipa: \"{B|x}\"}\nB: [b]\n",
         "t.yml:2:23: error: A[0].ipa: a channel noderef takes no arguments or suffix\n    \"{B|x}\"\n       ^\n"},
        {"A:\n  - {val: a, path: b}\n", "t.yml:2:14: error: A[0]: \"path\" is reserved for the derivation and cannot be a channel\n"},
        {"A:\n  - {val: a, val: b}\n", "t.yml:2:14: error: A[0]: channel \"val\" given twice\n"},
        {"A:\n  - {val: a, \"\": x}\n", "t.yml:2:14: error: A[0]: a channel name cannot be empty\n"},
        {"A:\n  - {val: a, &e \"\": x}\n  - {val: b, *e : y}\n",
         "t.yml:2:14: error: A[0]: a channel name cannot be empty\nt.yml:3:14: error: A[1]: a channel name cannot be empty\n"},
        {"A:\n  - {val: [a]}\n", "t.yml:2:11: error: A[0].val: a channel value must be a string\n"},
        {"A:\n  - [a]\n", "t.yml:2:5: error: A[0]: an alternative must be a mapping of channels or a string\n"},
        {"A: []\n", "t.yml:1:1: error: A: a node needs at least one alternative\n"},
        {"A: x\n", "t.yml:1:1: error: A: a node must be a list of alternatives\n"},
        {"A: [a]\nA: [b]\n", "t.yml:2:1: error: \"A\" is defined twice\nt.yml:1:1: note: \"A\" is first defined here\n"},
        {"A: [a]\nx{y: [b]\n", "t.yml:2:1: error: \"x{y\" is not a valid node name (no { } | : ! \\, no white space at its ends)\n"},
        {"A: [a]\nfoo: {x: 1}\n",
         "t.yml:2:1: error: foo: a node must be a list of alternatives, not a mapping (write each alternative after "
         "\"- \" on a line of its own, or all of them as [a, b])\n"},
        {"- A\n", "t.yml:1:1: error: the datafile must be a mapping of node names to lists of alternatives\n"
                  "t.yml: error: root node \"A\" is not defined\n"},
        {"B: [b]\n", "t.yml: error: root node \"A\" is not defined\n"},
        {"A: [\"{x\\0\\ny}\"]\n",
         "t.yml:1:5: error: A[0].val: undefined node \"x\\x00\\x0ay\"\n    \"{x\\x00\\x0ay}\"\n      ^\n"},
    };
    // Every case roots at A and must fail while loading, so no word is written. Where one case
    // yields several reports, all of them are collected in file order.
    for (const auto& c : cases) {
        const outcome r = generate(c.yaml, "A", words(1));
        EXPECT_EQ(r.error, c.report) << c.yaml;
        EXPECT_EQ(r.out, "") << c.yaml;
    }
}

// Z plus 60 broken nodes make 61 errors. Each report takes three lines (message, quoted value,
// caret), so 50 of them fill 150 lines, and one summary line gives 151. That leaves 61 - 50 = 11
// not shown.
TEST(Load, ReportsComeInFileOrderAndStopAtFifty) {
    std::string yaml = "A: [\"{Z}\"]\n";
    for (int i = 0; i < 60; ++i) {
        yaml += 'N';
        yaml += std::to_string(i);
        yaml += ": [\"}\"]\n";
    }
    const auto ls = lines(generate(yaml, "A", words(1)).error);
    ASSERT_EQ(ls.size(), 151u);
    EXPECT_EQ(ls[0].rfind("t.yml:1:5: error: A[0].val: undefined node \"Z\"", 0), 0u);
    // N0's quoted value starts at column 6, one further than A's because the name "N0" is one
    // character longer.
    EXPECT_EQ(ls[3].rfind("t.yml:2:6: error: N0[0].val: unmatched '}'", 0), 0u);
    EXPECT_EQ(ls[150], "t.yml: 11 more errors not shown");
}

// Broken YAML becomes a datafile report with a note at the unclosed bracket. Nesting too deep is a
// plain std::runtime_error with a one-line message, so each case records which kind it expects.
TEST(Load, FileAndYamlErrors) {
    grammar_t g;
    bytecode_machine bm;
    const struct {
        std::string yaml;
        std::string what;
        bool report;  // a datafile report (grammar_error), not a one-line failure
    } cases[] = {
        {"A: [a\n",
         "t.yml:2:1: error: not valid YAML: end of sequence flow not found\n    \"\"\n     ^\n"
         "t.yml:1:4: note: this [ is never closed with ]\n",
         true},
        {std::string(40, '[') + std::string(40, ']'),
         "datafile \"t.yml\": line 1, column 33: mappings and lists nested deeper than 32 levels", false},
    };
    for (const auto& c : cases) {
        try {
            grammar_t fresh;
            load_grammar(fresh, bm, "t.yml", c.yaml, "A");
            // Reached only if loading did not throw, which no case here expects.
            ADD_FAILURE() << c.yaml;
        } catch (const grammar_error& e) {
            // The grammar_error handler comes first, so it takes a grammar_error even if that type
            // also derives from std::runtime_error.
            EXPECT_TRUE(c.report) << e.what();
            EXPECT_EQ(std::string(e.what()), c.what);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.report) << e.what();
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

TEST(Gen, LimitsRedrawAndFailClearly) {
    // Every word stays within the depth limit: at most two a's under -d 3.
    run_options_t o = words(300);
    o.limits = {3, 9};
    // Words that cross a limit are redrawn rather than printed. A at depth 3 must therefore pick
    // b, so the longest possible word is "aab".
    for (const auto& w : lines(generate("A: [\"a{A}\", b]\n", "A", o).out)) EXPECT_LE(w.size(), 3u) << w;
    // A node that only refers to itself cannot finish.
    EXPECT_EQ(generate("Pal: [\"{Pal}\"]\n", "Pal", words(1)).error,
              "t.yml: error: word 1: 100 attempts in a row crossed the depth limit 24; the last one at "
              "Pal > Pal > Pal > Pal > ... > Pal > Pal > Pal > Pal (raise the limit with -d)\n");
    o = words(1);
    // Expansions go A 1, B 2, C 3, C 4, B 5, C 6. The sixth crosses the limit 5, so the last chain
    // reported is A > B > C.
    o.limits = {100, 5};
    EXPECT_EQ(generate("A: [\"{B}{B}\"]\nB: [\"{C}{C}\"]\nC: [c]\n", "A", o).error,
              "t.yml: error: word 1: 100 attempts in a row crossed the expansion limit 5; the last one at "
              "A > B > C (raise the limit with -e)\n");
}

TEST(Gen, RunTimeErrorsKeepEarlierWords) {
    // B fails for a non-number argument only.
    const char* yaml = "A: [\"{B|2}\", {val: \"{B|x}\", freq: .02}]\nB: [\"<+(#1|1)>\"]\n";
    // {B|x} has weight .02 against 1, so about one word in fifty fails. Among 1000 words, some
    // good words are almost surely written before the run stops at the first failure.
    const outcome r = generate(yaml, "A", words(1000));
    // The report names the word that failed, after the ones written, and
    // the chain of nodes that led to the template.
    EXPECT_EQ(r.error, "t.yml:2:5: error: word " + std::to_string(lines(r.out).size() + 1) +
                           " (A > B): B[0].val: \"+\": argument 1 is \"x\", not a number\n    \"<+(#1|1)>\"\n     ^\n");
    EXPECT_FALSE(r.out.empty());
    // Each good word is 2 + 1 = 3.
    for (const auto& w : lines(r.out)) EXPECT_EQ(w, "3");
    // A word that fails in its second column leaves nothing of its first.
    run_options_t two = words(1000);
    two.channels = {"ipa"};
    two.quiet = true;
    // val "b" is computed before ipa fails, yet no part of the failing word's line may appear in
    // the output.
    const outcome r2 = generate("A: [\"{B|2}\", {val: \"{B|x}\", freq: .02}]\nB: [{val: b, ipa: \"<+(#1|1)>\"}]\n", "A", two);
    EXPECT_EQ(r2.error, "t.yml:2:19: error: word " + std::to_string(lines(r2.out).size() + 1) +
                            " (A > B): B[0].ipa: \"+\": argument 1 is \"x\", not a number\n    \"<+(#1|1)>\"\n     ^\n");
    EXPECT_FALSE(r2.out.empty());
    // quiet drops the header, so every line is the val and ipa columns only.
    for (const auto& w : lines(r2.out)) EXPECT_EQ(w, "b\t3");
    // A weight of 0 on B's only alternative is not a load error; it fails when B is expanded and
    // there is nothing left to choose.
    EXPECT_EQ(generate("A: [\"{B}\"]\nB: [{val: b, freq: 0}]\n", "A", words(1)).error,
              "t.yml:2:1: error: word 1 (A > B): B: every alternative that can be chosen here has weight 0\n");
    // A freq template is evaluated on each call. Here "<1>" receives -1, and the report points at
    // the freq value in column 20.
    EXPECT_EQ(generate("A: [\"{B|-1}\"]\nB: [{val: b, freq: \"<1>\"}]\n", "A", words(1)).error,
              "t.yml:2:20: error: word 1 (A > B): B[0].freq: freq gave \"-1\", not a number >= 0\n    \"<1>\"\n     ^\n");
}

TEST(Gen, HugeWeightsStayInProportion) {
    // Two weights of 1e308 add up to more than the largest double, yet the choice must stay near
    // half and half. About 200 a's are expected in 400 words, accepted between 140 and 260.
    const auto ls = lines(generate("A:\n  - {val: a, freq: 1e308}\n  - {val: b, freq: 1e308}\n", "A", words(400)).out);
    const auto a = std::count(ls.begin(), ls.end(), "a");
    EXPECT_GT(a, 140);
    EXPECT_LT(a, 260);
}

// Chi-square of observed counts against expected probabilities.
double chi_square(const std::vector<double>& observed, const std::vector<double>& p, double n) {
    double x = 0;
    for (std::size_t i = 0; i < p.size(); ++i) x += (observed[i] - n * p[i]) * (observed[i] - n * p[i]) / (n * p[i]);
    return x;
}

TEST(Gen, FrequenciesFollowTheWeights) {
    // An ilist's weights: x 1, z 3.
    const double n = 20000;
    auto ls = lines(generate("A: [\"{B!0:1 2:3}\"]\nB: [x, y, z]\n", "A", words(20000, "7")).out);
    std::vector<double> obs{static_cast<double>(std::count(ls.begin(), ls.end(), "x")),
                            static_cast<double>(std::count(ls.begin(), ls.end(), "z"))};
    // The ilist lists only indices 0 and 2, so y can never be chosen, and x and z must account for
    // all 20000 words.
    EXPECT_EQ(obs[0] + obs[1], n);
    EXPECT_LT(chi_square(obs, {0.25, 0.75}, n), 10.8);  // 1 degree of freedom, p = 0.001

    // Palindrome lengths: k wraps with probability (2/2.4)^k * 0.4/2.4, then
    // an empty (1/4 of the stop) or one-digit word. With -d 200 no word is cut
    // in practice.
    run_options_t o = words(20000, "11");
    o.limits = {200, 40000};
    ls = lines(generate(palindrome, "Pal", o).out);
    std::vector<double> p(12, 0), obs2(12, 0);
    double rest = 1;
    for (int k = 0; k < 11; ++k) {
        // p[k] is the chance of exactly k wraps and then a stop: (2/2.4)^k times .4/2.4. Eleven or
        // more wraps are pooled into p[11], so the probabilities still sum to 1.
        p[k] = std::pow(2 / 2.4, k) * 0.4 / 2.4;
        rest -= p[k];
    }
    p[11] = rest;
    double empty = 0;
    for (const auto& w : ls) {
        // A word after k wraps has 2k or 2k + 1 characters, so half its length, rounded down,
        // recovers k.
        const std::size_t k = w.size() / 2;
        obs2[std::min<std::size_t>(k, 11)] += 1;
        empty += w.empty();
        // Every word must read the same backwards.
        EXPECT_EQ(std::string(w.rbegin(), w.rend()), w);
    }
    EXPECT_LT(chi_square(obs2, p, n), 32.9);  // 11 degrees of freedom, p = 0.001
    // The empty alternative's .1 out of 2.4 comes to about 0.042, and the observed share must fall
    // within 0.01 of it.
    EXPECT_NEAR(empty / n, 0.1 / 2.4, 0.01);
}

TEST(Gen, AliasesShareWithoutCopying) {
    // A large shared value used many times: loading stays linear.
    std::string yaml = "A:\n  - {val: &big \"" + std::string(100000, 'x') + "\", ipa: *big}\n";
    for (int i = 0; i < 2000; ++i) yaml += "  - {val: *big, ipa: *big}\n";
    const outcome r = generate(yaml, "A", words(1));
    EXPECT_EQ(r.error, "");
    // Every alternative's val is the same string, so the single word is that string whichever
    // alternative is drawn.
    EXPECT_EQ(r.out, std::string(100000, 'x') + "\n");
}

}  // namespace
