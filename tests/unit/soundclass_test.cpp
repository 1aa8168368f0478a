// Sound classes, segment mappings, rejections and derived channels, through
// gen, list, --retest and --regex as the command line runs them, compared
// byte for byte; and the agreement of gen's frequencies with list's
// probabilities once rules merge and reject words.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar/enumerate.hpp"
#include "grammar/expand.hpp"
#include "run_datafile.hpp"
#include "run_options.hpp"
#include "grammar/load.hpp"
#include "grammar/render.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"

using namespace grammar;

namespace {

const std::string classes =
    "W:\n"
    "  - {val: a, ipa: b}\n"
    "classes:\n"
    "  V: [a, e, i, o, u]\n"
    "  Voiced: [b, d, g]\n"
    "  Voiceless: [p, t, k]\n"
    "  Aff: [t, ts, tʃ]\n"
    "  Short: [a, e, i]\n"
    "  Long: [aː, eː, iː]\n"
    "transform:\n"
    "  val:\n";

// Each case runs retest over its input lines with the grammar above and compares stdout byte for
// byte; stderr must stay empty.
TEST(SoundClasses, PatternsAndMappings) {
    struct case_t {
        const char* what;
        const char* rules;  // the items of transform.val
        const char* input;
        const char* expected;
    };
    // A mapping takes the segment's index in the matched class and writes the same index of the
    // target class: in "abad", d is Voiced[1], so it becomes Voiceless[1] and the word ends
    // "abat". In the \Q case, "{a}" becomes y, the vowels become x, and every byte that is neither
    // a vowel, a voiced stop, a space nor x becomes "-": "{V}a {a}ob" ends as "---x -xb". In the
    // last case (?i) lets "B" match, but "B" is no segment of Voiced, so it stays.
    const case_t cases[] = {
        {"a class stands for any of its segments", "    - [\"{V}\", V]\n", "kate\n", "kVtV\n"},
        {"longest segments first", "    - [\"{Aff}a\", \"<$0>\"]\n", "tʃa tsa ta\n", "<tʃa> <tsa> <ta>\n"},
        {"a mapping takes the segment at the same place",
         "    - {match: \"{Voiced}$\", replace: \"{Voiceless}\", name: final devoicing}\n", "abab\nabad\nabag\n",
         "abap\nabat\nabak\n"},
        {"several mappings, in order", "    - [\"{Voiced}{Short}\", \"{Voiceless}{Long}\"]\n", "ba di ge\n",
         "paː tiː keː\n"},
        {"segments of several characters map back", "    - [\"{Long}\", \"{Short}\"]\n", "aːbiː\n", "abi\n"},
        {"a group after a mapped class keeps its number", "    - [\"{Voiced}({V})\", \"{Voiceless}$1\"]\n",
         "abo\n", "apo\n"},
        {"a back reference after a mapped class keeps its group", "    - [\"{Voiced}(a)\\\\1\", \"{Voiceless}$1\"]\n",
         "baa ba\n", "pa ba\n"},
        {"a relative back reference too", "    - [\"{Voiced}(a)\\\\g{-1}\", \"{Voiceless}\"]\n", "baa ba\n",
         "p ba\n"},
        {"a named group", "    - [\"{Voiced}(?<v>{V})\", \"${v}{Voiceless}\"]\n", "abo\n", "aop\n"},
        {"an unmapped class inside a group", "    - [\"({V})\\\\1\", \"$1ː\"]\n", "kaat\n", "kaːt\n"},
        {"braces inside \\Q...\\E are text; {V} inside [...] is V's characters",
         "    - [\"\\\\Q{a}\\\\E\", y]\n    - [\"[{V}]\", x]\n    - [\"[^{V}{Voiced} x]\", \"-\"]\n",
         "{V}a {a}ob\n", "---x -xb\n"},
        {"POSIX brackets in [...] around a class", "    - [\"[[:digit:]{Voiced}[:space:]]\", x]\n", "b1 pa\n",
         "xxxpa\n"},
        {"\\{ is a brace, in the pattern and in the replacement", "    - [\"\\\\{V}\", \"\\\\{W}\"]\n", "{V}\n",
         "{W}\n"},
        {"quantifiers stay quantifiers", "    - [\"{V}{2}\", \"Vː\"]\n", "kaat\n", "kVːt\n"},
        {"a brace that names no class is text", "    - [\"a{ V}\", x]\n", "a{ V}\n", "x\n"},
        {"text that is no segment maps to itself", "    - [\"(?i){Voiced}$\", \"{Voiceless}\"]\n", "aB ab\n",
         "aB ap\n"},
    };
    // Default options, shared by every case, since no case changes them.
    run_options_t opt;
    for (const case_t& c : cases) {
        const result_t r = run(classes + c.rules, "retest", opt, c.input);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

// A word that cannot match (too short, or not starting where an anchored
// pattern must start) is passed over without the matcher; the results are
// those of the matcher.
TEST(SoundClasses, WordsThatCannotMatchArePassedOver) {
    struct case_t {
        const char* what;
        const char* rules;
        const char* input;
        const char* expected;
    };
    // In "aabc", \G keeps matching a, a, b while each match starts where the last ended, then
    // stops at c; "cab" has no match at its start, so nothing changes. The last case shows that a
    // word skipped before the matcher is still checked by a rejection when it can match.
    const case_t cases[] = {
        {"an anchored class", "    - [\"^{V}\", X]\n", "ab\nba\n", "Xb\nba\n"},
        {"an anchored set, caseless", "    - [\"(?i)^[kt]\", X]\n", "Ka\nak\ntk\n", "Xa\nak\nXk\n"},
        {"\\G anchors at each search start", "    - [\"\\\\G[ab]\", x]\n", "aabc\ncab\n", "xxxc\ncab\n"},
        {"anchored alternatives", "    - [\"^(?:ts|p)\", X]\n", "tsa\npa\nta\n", "Xa\nXa\nta\n"},
        {"a word shorter than any match", "    - [\"{V}{V}{V}\", X]\n", "aa\naaa\n", "aa\nX\n"},
        {"a rejection anchored at the start", "    - {reject: \"^{Voiced}\", name: r}\n", "ba\nab\n",
         "ba (rejected: r)\nab\n"},
    };
    run_options_t opt;
    for (const case_t& c : cases) {
        const result_t r = run(classes + c.rules, "retest", opt, c.input);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

// Each case must make gen exit with status 1, write nothing to stdout, and report
// "file:line:column", the message and, for pattern errors, the quoted scalar with a caret. The
// column is that of the opening quote: in "    - [\"a{Vowel}\"" it is 8, while the caret sits
// under the "{" inside the quoted text.
TEST(SoundClasses, LoadErrorsPointAtTheirPlace) {
    struct case_t {
        const char* what;
        std::string yaml;
        const char* expected;
    };
    const std::string w = "W: [a]\n";
    // The unequal-size case maps Voiceless (3 segments) from V (5). The pattern-error case shows
    // the caret placed by the pattern as written, not by its expansion with {V} replaced.
    const case_t cases[] = {
        {"a class that does not exist", classes + "    - [\"a{Vowel}\", x]\n",
         "t.yml:12:8: error: transform.val[0].match: no class named \"Vowel\"\n"
         "    \"a{Vowel}\"\n"
         "      ^\n"},
        {"a mapping to a class that does not exist", classes + "    - [\"{V}\", \"x{Vowel}\"]\n",
         "t.yml:12:15: error: transform.val[0].replace: no class named \"Vowel\"\n"
         "    \"x{Vowel}\"\n"
         "      ^\n"},
        {"a mapping without a class in the pattern", classes + "    - [\"{V}b\", \"{V}{Voiceless}\"]\n",
         "t.yml:12:16: error: transform.val[0].replace: {Voiceless} has no class reference in the pattern to map "
         "from (the pattern has 1)\n"
         "    \"{V}{Voiceless}\"\n"
         "        ^\n"},
        {"classes of unequal size", classes + "    - [\"{V}\", \"{Voiceless}\"]\n",
         "t.yml:12:15: error: transform.val[0].replace: {Voiceless} has 3 segments and {V}, the class it maps from, "
         "has 5\n"
         "    \"{Voiceless}\"\n"
         "     ^\n"},
        {"a pattern error after a class points into the pattern as written", classes + "    - [\"{V}(\", x]\n",
         "t.yml:12:8: error: transform.val[0].match: missing closing parenthesis\n"
         "    \"{V}(\"\n"
         "         ^\n"},
        {"groups that cannot be numbered around a mapping", classes + "    - [\"(?|{Voiced}(a)|(b))\", \"{Voiceless}\"]\n",
         "t.yml:12:8: error: transform.val[0].match: the pattern's groups cannot be numbered around its mapped class "
         "references; name the groups and refer to them by name\n"
         "    \"(?|{Voiced}(a)|(b))\"\n"
         "        ^\n"},
        {"classes not a mapping", w + "classes: x\n",
         "t.yml:2:1: error: classes: must be a mapping of class names to lists of segments\n"},
        {"a class not a list", w + "classes:\n  V: a\n", "t.yml:3:3: error: classes.V: a class must be a list of segments\n"},
        {"a class name that is no name", w + "classes:\n  1V: [a]\n",
         "t.yml:3:3: error: classes.1V: a class name is a letter, then letters, digits or _\n"},
        {"a class defined twice", w + "classes:\n  V: [a]\n  V: [b]\n",
         "t.yml:4:3: error: classes.V: the class is defined twice\n"},
        {"classes defined twice", w + "classes:\n  V: [a]\nclasses:\n  U: [b]\n",
         "t.yml:4:1: error: \"classes\" is defined twice\n"},
        {"an empty class", w + "classes:\n  V: []\n", "t.yml:3:3: error: classes.V: a class needs at least one segment\n"},
        {"an empty segment", w + "classes:\n  V: [a, \"\"]\n", "t.yml:3:10: error: classes.V[1]: a segment cannot be empty\n"},
        {"a segment twice", w + "classes:\n  V: [a, b, a]\n", "t.yml:3:13: error: classes.V[2]: \"a\" is in the class twice\n"},
        {"a segment that is a list", w + "classes:\n  V: [a, [b]]\n",
         "t.yml:3:10: error: classes.V[1]: a segment must be a string\n"},
        {"a rejection with a replacement", w + "transform:\n  val:\n    - {reject: a, replace: b}\n",
         "t.yml:4:7: error: transform.val[0]: a rule that rejects has no replace\n"},
        {"a rejection with a match", w + "transform:\n  val:\n    - {reject: a, match: b}\n",
         "t.yml:4:7: error: transform.val[0]: a rule has match or reject, not both\n"},
        {"a rejection that does not compile", w + "transform:\n  val:\n    - {reject: \"a(\", name: x}\n",
         "t.yml:4:16: error: transform.val[0].match: missing closing parenthesis\n"
         "    \"a(\"\n"
         "       ^\n"},
    };
    // Load errors come out the same whatever the command; gen is enough to trigger them.
    for (const case_t& c : cases) {
        const result_t r = run(c.yaml, "gen");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.expected) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
    // Without classes, braces in patterns are PCRE2's: {V} is text.
    run_options_t opt;
    // The grammar has no "classes" key, so "{V}" stays a literal brace run for PCRE2 and "a{V}"
    // matches the text itself.
    const result_t plain = run(w + "transform:\n  val:\n    - [\"a{V}\", x]\n", "retest", opt, "a{V}\n");
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, "x\n");
}

// Rules run in order: k before i becomes č, three vowels in a row reject (named), "aa" becomes
// "aː", and any ː rejects (unnamed, so labelled val[3]). Of W's words, "kaaa" falls to rule 1,
// "kaa" to rule 3, and only "ka" and "či" survive, which the gen test below checks by finding no
// "aa".
const std::string rejecting =
    "W: [ka, kaa, ki, kaaa]\n"
    "classes:\n"
    "  V: [a, i]\n"
    "transform:\n"
    "  val:\n"
    "    - {match: \"k(?=i)\", replace: č, name: palatalisation}\n"
    "    - {reject: \"{V}{V}{V}\", name: no three vowels}\n"
    "    - [\"(a)\\\\1\", \"$1ː\"]\n"
    "    - {reject: \"ː\"}\n";

// The printed form is the word as it stood when rejected, e.g. "kaa" shows as "kaː" because rule 2
// ran before rule 3 rejected it.
TEST(Rejections, RetestMarksTheRejectedLines) {
    struct case_t {
        const char* what;
        bool stages;
        const char* input;
        const char* expected;
    };
    // With stages kept, each named step carries its name in parentheses and the chain stops at the
    // rejecting rule.
    const case_t cases[] = {
        {"a named rule", false, "kiaaa\n", "čiaaa (rejected: no three vowels)\n"},
        {"an unnamed rule by its label", false, "kaa\n", "kaː (rejected: val[3])\n"},
        {"a line no rule rejects", false, "kia\n", "čia\n"},
        {"stages up to the rejection", true, "kiaaa\nkaa\n",
         "kiaaa → čiaaa (palatalisation) (rejected: no three vowels)\nkaa → kaː (rejected: val[3])\n"},
    };
    for (const case_t& c : cases) {
        run_options_t opt;
        opt.keep_history = c.stages;
        const result_t r = run(rejecting, "retest", opt, c.input);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

// gen draws a rejected word again from the same stream: each word is the
// first draw of its stream that no rule rejects.
TEST(Rejections, GenDrawsAgainOnTheSameStream) {
    // Loads the grammar directly so the test can replay gen's draws by hand and compare them with
    // gen's own output.
    bytecode_machine bm;
    grammar_t g;
    load_grammar(g, bm, "t.yml", rejecting, "W");
    constexpr int n = 200;
    run_options_t opt;
    opt.file = "t.yml";
    opt.root = "W";
    opt.seed = "7";
    opt.num = n;
    std::ostringstream out;
    ASSERT_EQ(run_gen(g, bm, opt, out), 0);

    // The expander, renderer and transformer replay the steps gen takes for each word: expand W,
    // render val, apply val's rules.
    expander ex(g, bm, opt.limits);
    renderer rd(ex.eval());
    grammar::transformer tr(g);
    derivation_t tree;
    std::string expected, w;
    int redrawn = 0;
    for (int i = 0; i < n; ++i) {
        // Each word's stream depends only on the seed text and the word's index, so a redraw after
        // a rejection keeps taking numbers from word i's stream and never touches word i+1's.
        xoshiro256ss rng = word_stream(seed_from_text("7"), static_cast<std::uint64_t>(i));
        for (;;) {
            ex.expand(g.node_index.at("W"), rng, tree, static_cast<std::uint64_t>(i));
            w.clear();
            rd.render(tree, val_channel, w);
            // A result other than no_index means some rule rejected the word; the loop then
            // expands again from the same stream.
            if (tr.apply(val_channel, w) == no_index) break;
            ++redrawn;
        }
        expected += w + "\n";
    }
    EXPECT_EQ(out.str(), expected);
    // Makes sure the comparison actually covered redraws, not only words accepted at the first
    // draw.
    EXPECT_GT(redrawn, 50);  // the rules did reject words here
    EXPECT_EQ(out.str().find("aa"), std::string::npos);
}

TEST(Rejections, GenGivesUpAfterTooManyRejectionsInARow) {
    // "a" is rejected and drawn about 144,270 times as often as "b": the
    // first words need thousands of draws, and some word runs out of them.
    const std::string yaml =
        "W: [{val: a, freq: 144269}, b]\n"
        "transform:\n"
        "  val:\n"
        "    - [x, y]\n"
        "    - {reject: \"^a$\", name: no a}\n";
    run_options_t opt;
    opt.num = 50;
    opt.seed = "8";
    const result_t r = run(yaml, "gen", opt);
    EXPECT_EQ(r.status, 1);
    // Every line written is "b\n", two bytes, so the byte count halved is the number of words
    // written; the failing word is the next one, lines + 1.
    const std::size_t lines = r.out.size() / 2;
    std::string bs;
    for (std::size_t i = 0; i < lines; ++i) bs += "b\n";
    EXPECT_EQ(r.out, bs);
    EXPECT_GT(lines, 0u);  // the words before the failure stay written
    EXPECT_EQ(r.err, "t.yml:5:16: error: word " + std::to_string(lines + 1) +
                         ": 100000 draws in a row were rejected; transform.val[1] (no a) rejected 100000 of them\n");
}

// desc is not printed by default, but after desc turns a into o, its rejection of o still removes
// "ka" from both gen and list.
TEST(Rejections, AChannelThatIsNotPrintedStillRejects) {
    const std::string yaml =
        "W: [ka, ki, ku]\n"
        "transform:\n"
        "  desc:\n"
        "    - [a, o]\n"
        "    - {reject: o, name: no o}\n"
        "    - [u, y]\n";
    run_options_t opt;
    opt.num = 30;
    const result_t g = run(yaml, "gen", opt);
    EXPECT_EQ(g.err, "");
    EXPECT_EQ(g.out.find("ka"), std::string::npos);
    EXPECT_NE(g.out.find("ki"), std::string::npos);
    const result_t l = run(yaml, "list");
    // list prints only ki and ku, 1/3 each, and the note on stderr credits the missing third to
    // the rule named "no o".
    EXPECT_EQ(l.out, "0.333333\tki\n0.333333\tku\n");
    EXPECT_EQ(l.err,
              "t.yml: note: the words listed cover 0.666667 of the probability; the rules rejected the rest (no o: "
              "0.333333)\n");
    opt.channels = {"desc"};
    const result_t both = run(yaml, "list", opt);
    // Printing desc adds a header row; ku's desc is "ky" because the u→y rule after the rejection
    // still runs for words that are kept.
    EXPECT_EQ(both.out, "probability\tval\tdesc\n0.333333\tki\tki\n0.333333\tku\tky\n");
}

// desc starts from val's rendered text before val's own rules run, and then runs only its own
// rules: the word rendered "ke" is "če" in val but "ke" in desc. The ipa channel is only rendered,
// so the t-words show θ there while desc, built from val, shows t.
TEST(DerivedChannels, StartFromValAndRunTheirRules) {
    const std::string yaml =
        "W: [\"{C}a\", \"{C}e\"]\n"
        "C: [k, {val: t, ipa: θ}]\n"
        "transform:\n"
        "  val:\n"
        "    - [\"k(?=e)\", č]\n"
        "  desc:\n"
        "    - {match: a, replace: o, name: a to o}\n";
    struct case_t {
        const char* what;
        const char* command;
        std::vector<std::string> channels;
        bool no_val, stages;
        const char* input;
        const char* expected;
    };
    // no_val drops the val column from the output; in the -K case retest runs only desc's rules,
    // so "kata" becomes "koto" in a single stage named "a to o".
    const case_t cases[] = {
        {"list: the daughter form beside val", "list", {"desc"}, false, false, "",
         "probability\tval\tdesc\n0.25\tka\tko\n0.25\tta\tto\n0.25\tte\tte\n0.25\tče\tke\n"},
        {"a derived channel renders val's structure, not another channel", "list", {"desc", "ipa"}, true, false, "",
         "probability\tdesc\tipa\n0.25\tke\tke\n0.25\tko\tka\n0.25\tte\tθe\n0.25\tto\tθa\n"},
        {"-K names the stage", "retest", {"desc"}, true, true, "kata\n", "kata → koto (a to o)\n"},
    };
    for (const case_t& c : cases) {
        run_options_t opt;
        opt.channels = c.channels;
        opt.no_val = c.no_val;
        opt.keep_history = c.stages;
        const result_t r = run(yaml, c.command, opt, c.input);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
    // An empty list defines the channel too.
    run_options_t opt;
    opt.channels = {"desc"};
    opt.quiet = true;
    // With quiet the header row is dropped; desc has no rules, so it equals val: "1\ta\ta".
    EXPECT_EQ(run("W: [a]\ntransform:\n  desc: []\n", "list", opt).out, "1\ta\ta\n");
}

// The regex listing gives, for each rule, its channel, index, kind, name, source pattern, compiled
// pattern and replacement, then a blank line and the classes. Here the mapped class compiles to
// the named group _map0 with "dʒ" tried before "b", the unmapped {V} of one-character segments
// compiles to the set [ae], and the class-free pattern "x" has an empty compiled column.
TEST(RuleListing, KindsCompiledPatternsAndClasses) {
    const std::string yaml =
        "W: [a]\n"
        "classes:\n"
        "  V: [a, e]\n"
        "  Voiced: [b, dʒ]\n"
        "  Voiceless: [p, tʃ]\n"
        "transform:\n"
        "  val:\n"
        "    - {match: \"{Voiced}$\", replace: \"{Voiceless}\", name: devoicing}\n"
        "    - {reject: \"{V}{V}\"}\n"
        "    - [x, \"$$\"]\n"
        "  desc:\n"
        "    - [\"({V})\\\\1\", \"$1\"]\n";
    const std::string rules =
        "val\t0\treplace\tdevoicing\t{Voiced}$\t(?<_map0>dʒ|b)$\t{Voiceless}\n"
        "val\t1\treject\t\t{V}{V}\t[ae][ae]\t\n"
        "val\t2\treplace\t\tx\t\t$$\n"
        "desc\t0\treplace\t\t({V})\\1\t([ae])\\1\t$1\n";
    const std::string classes_out = "V\ta\te\nVoiced\tb\tdʒ\nVoiceless\tp\ttʃ\n";
    run_options_t opt;
    EXPECT_EQ(run(yaml, "regex", opt).out, "channel\tnumber\tkind\tname\tpattern\tcompiled\treplace\n" + rules +
                                               "\nclass\tsegments\n" + classes_out);
    opt.quiet = true;
    // quiet removes both header rows but keeps the blank line that separates the two tables.
    EXPECT_EQ(run(yaml, "regex", opt).out, rules + "\n" + classes_out);
}

TEST(ListWithRules, MergesAndLeavesOutWhatTheRulesDecide) {
    struct case_t {
        const char* what;
        std::string yaml;
        long long depth;
        const char* out;
        const char* err;
        // -1 means -n was not given; the case then lists every row.
        long long num = -1;  // -n, when given
    };
    // ab, ap and ad have probabilities 0.25, 0.25 and 0.5; devoicing turns ab into ap and ad into
    // at, giving the two rows of 0.5 each.
    const std::string devoicing =
        "W: [\"a{C}\"]\nC: [b, p, {val: d, freq: 2}]\n"
        "classes:\n  Voiced: [b, d]\n  Voiceless: [p, t]\n"
        "transform:\n  val:\n    - [\"{Voiced}$\", \"{Voiceless}\"]\n";
    // W gives b 0.5, ba 0.25, baa 0.125 and so on; with -d 3 the rules reject baa (0.125) and the
    // depth limit cuts the deeper rest (0.125).
    const std::string chain = "W: [\"{W}a\", b]\ntransform:\n  val:\n    - {reject: ^baa, name: two a}\n";
    // In the -n case the frequencies 3, 2, 2, 3 give a 0.3, b 0.2 + 0.2 from c, and d 0.3
    // rejected; b at 0.4 is the top row, so -n 1 keeps only b.
    const case_t cases[] = {
        {"words the rules make equal merge", devoicing, 24, "0.5\tap\n0.5\tat\n", ""},
        {"rejected words are left out, rule by rule",
         "W: [a, b, c, d]\ntransform:\n  val:\n    - {reject: b, name: no b}\n    - [c, b]\n    - {reject: b}\n",
         24, "0.25\ta\n0.25\td\n",
         "t.yml: note: the words listed cover 0.5 of the probability; the rules rejected the rest (no b: 0.25, "
         "val[2]: 0.25)\n"},
        {"limits and rules together", chain, 3, "0.5\tb\n0.25\tba\n",
         "t.yml: note: the words within the limits cover 0.75 of the probability; the depth limit (-d 3) cut 0.125 "
         "and the rules rejected 0.125 (two a: 0.125)\n"},
        {"a share just below 1 is written as what it leaves out", "W: [\"{W}a\", {val: b, freq: 99999999}]\n", 1,
         "1\tb\n",
         "t.yml: note: the words within the limits cover all but 1e-08 of the probability; the depth limit (-d 1) "
         "cut the rest\n"},
        // Without the rules, a would be the first row and d would be kept.
        {"-n takes the first rows after the rules", "W: [{val: a, freq: 3}, {val: b, freq: 2}, {val: c, freq: 2}, {val: d, freq: 3}]\n"
         "transform:\n  val:\n    - [c, b]\n    - {reject: d}\n", 24, "0.4\tb\n",
         "t.yml: note: the 1 row listed holds 0.4 of the probability, the words the rules keep 0.7; the rules "
         "rejected the rest (val[1]: 0.3)\n",
         1},
    };
    for (const case_t& c : cases) {
        run_options_t opt;
        if (c.num >= 0) {
            opt.num = c.num;
            opt.num_given = true;
        }
        // The expansion limit follows the depth as its square, e.g. 24 gives 576.
        opt.limits.depth = c.depth;
        opt.limits.expansions = c.depth * c.depth;
        const result_t r = run(c.yaml, "list", opt);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// One row of list may stand for words that came through different stages
// (here "ab" and "ap" both end as "ap"), so list prints rows without them.
TEST(ListWithRules, KeepsNoStages) {
    // "ab" and "ap" both end as "ap", so list merges them into one row of probability 1, and -K
    // changes nothing there.
    const std::string yaml = "W: [ab, ap]\ntransform:\n  val:\n    - [b$, p]\n";
    run_options_t staged;
    staged.keep_history = true;
    const result_t plain = run(yaml, "list"), with_k = run(yaml, "list", staged);
    EXPECT_EQ(plain.out, "1\tap\n");
    EXPECT_EQ(with_k.out, plain.out);
    // gen, by contrast, shows them.
    EXPECT_EQ(run("W: [ab]\ntransform:\n  val:\n    - [b$, p]\n", "gen", staged).out, "ab \xe2\x86\x92 ap\n");
}

// Over many words, gen's frequencies converge to list's probabilities
// divided by the share they cover, when the rules merge words and when
// they reject them.
TEST(ListWithRules, GenFrequenciesAgreeWithList) {
    // The bool marks the grammars whose rules reject words, so the probability list covers less
    // than all of it.
    const std::vector<std::pair<std::string, bool>> grammars = {
        // Final devoicing and a vowel merger make several derivations one word.
        {"W: [\"{S}{S}\", {val: \"{S}{S}{C}\", freq: .5}]\nS: [\"{C}{V}\", {val: \"{V}\", freq: .4}]\n"
         "C: [p, b, t, d, {val: k, freq: 2}, g]\nV: [a, {val: e, freq: .5}, i]\n"
         "classes:\n  Voiced: [b, d, g]\n  Voiceless: [p, t, k]\n"
         "transform:\n  val:\n    - [\"{Voiced}$\", \"{Voiceless}\"]\n    - [\"([aei])\\\\1\", \"$1\"]\n"
         "    - [\"k(?=[ei])\", č]\n",
         false},
        // Rejections in a printed and in an unprinted channel.
        {"W: [\"{S}\", \"{S}{S}\", {val: \"{S}{S}{S}\", freq: .5}]\nS: [\"{C}{V}\", \"{V}\"]\nC: [p, t, {val: k, freq: 3}]\n"
         "V: [a, {val: i, freq: .3}, u]\n"
         "classes:\n  V: [a, i, u]\n"
         "transform:\n  val:\n    - {reject: \"{V}{V}{V}\", name: three vowels}\n    - [\"k(?=i)\", č]\n"
         "  desc:\n    - [u, a]\n    - {reject: \"aa\"}\n",
         true},
    };
    for (const auto& [yaml, rejects] : grammars) {
        // Draws 200,000 words from gen and compares their counts with list's probabilities scaled
        // by the share list covers.
        const agreement_t a = gen_against_list(yaml, {}, 200000);
        ASSERT_EQ(a.error, "");
        // Any word gen makes that list does not hold is a failure of its own, named in the
        // message.
        for (const std::string& word : a.unlisted) ADD_FAILURE() << "gen made \"" << word << "\"";
        // The chi-squared statistic must stay under the bound for the number of cells, and more
        // than 20 cells keep the comparison meaningful.
        EXPECT_LT(a.chi2, chi2_bound(a.cells)) << a.cells << " cells";
        EXPECT_GT(a.cells, 20);
        // With rejections the covered share must fall below 0.99; without them it must be 1 to
        // within 1e-4.
        if (rejects) {
            EXPECT_LT(a.covered, 0.99);
        } else {
            EXPECT_NEAR(a.covered, 1, 1e-4);
        }
    }
}

}  // namespace
