// Sound changes in the notation through the engine: the rules of a family
// of languages word by word, chains of channels, faults reported at their
// place in the datafile, the two fixes to the regex form, classes used as
// nodes, and gen against list on the language-family example.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar/load.hpp"
#include "grammar/transform.hpp"
#include "run_datafile.hpp"
#include "run_options.hpp"

using namespace grammar;

namespace {

// A proto-language, a middle stage from it and a modern one from that.
const std::string family =
    "W: [a]\n"
    "classes:\n"
    "  V: [a, e, i, o, u, ə]\n"
    "  Front: [e, i]\n"
    "  Voiceless: [p, t, k]\n"
    "  Voiced: [b, d, g]\n"
    "transform:\n"
    "  middle:\n"
    "    from: val\n"
    "    rules:\n"
    "      - {rule: \"k > č / _{Front}\", name: palatalisation}\n"
    "      - {rule: \"{Voiceless} > {Voiced} / {V}_{V}\", name: voicing}\n"
    "      - {rule: \"ə > / _#\", name: apocope}\n"
    "      - {rule: \"> ə / #_s{Voiceless}\", name: prothesis}\n"
    "      - {rule: \"a > e / _...{Front}\", name: umlaut}\n"
    "      - {rule: \"o > u / u_\", repeat: true, name: harmony}\n"
    "      - \"! {V}{V}{V}\"\n"
    "  modern:\n"
    "    from: middle\n"
    "    rules:\n"
    "      - \"[p t k] > [f θ x] / {V}_ // _#\"\n";

// One word through the family datafile; expected is the whole retest row, one tab-separated column
// per listed channel, with each stage as "old → new (rule name)" and a rejection as "(rejected:
// channel[index])".
struct case_t {
    const char* what;
    const char* input;
    const char* expected;  // middle, then modern, with their stages
};

TEST(SoundChanges, EachRuleOfAFamily) {
    // In the first case, k before the front vowel i becomes č (čita), then t between i and a is
    // voiced (čida); the modern rule finds no p, t or k after a vowel, so its column is čida with
    // no arrow.
    const case_t cases[] = {
        {"palatalisation", "kita", "kita → čita (palatalisation) → čida (voicing)\tčida"},
        {"voicing", "apa", "apa → aba (voicing)\taba"},
        {"apocope", "katə", "katə → kadə (voicing) → kad (apocope)\tkad"},
        {"prothesis", "stap", "stap → əstap (prothesis)\təstap"},
        {"umlaut, across the word", "kasti", "kasti → kesti (umlaut)\tkesti"},
        {"harmony, repeated", "uooo", "uooo → uuuu (harmony) (rejected: middle[6])\tuuuu (rejected: middle[6])"},
        {"harmony stops at a consonant", "uoko", "uoko → uogo (voicing) → uugo (harmony)\tuugo"},
        {"no three vowels, after a change", "kaeio", "kaeio → keeio (umlaut) (rejected: middle[6])\tkeeio (rejected: middle[6])"},
        {"the modern stage starts from the middle one", "atka", "atka\tatka → aθka"},
        {"an exception: not at the end", "atkat", "atkat\tatkat → aθkat"},
    };
    run_options_t opt;
    opt.no_val = true;
    opt.channels = {"middle", "modern"};
    opt.keep_history = true;
    opt.quiet = true;
    // Rule indexes count from 0 within a channel, so middle[6] is "! {V}{V}{V}", the seventh rule;
    // the rejection shows again in the modern column, which starts from middle's text.
    for (const case_t& c : cases) {
        // Each word is one line of retest input; the modern cases show the // exception: in atka
        // the t after a becomes θ, but in atkat the final t stands at _# and stays.
        const result_t r = run(family, "retest", opt, std::string(c.input) + "\n");
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.what;
    }
    // --regex: the rule as written, and what it became.
    run_options_t quiet;
    quiet.quiet = true;
    // The regex command lists one line per rule: channel, index, kind (replace, repeat or reject),
    // name, the rule as written, its pattern and its replacement; only these lines are looked for,
    // not their order or the whole listing.
    const std::string listed = run(family, "regex", quiet).out;
    // A class becomes a bracket set ({Front} to [ei]), _# becomes (?!\S), and the target is
    // followed by (?!\p{M}) so no combining mark may come after it; the voicing replacement keeps
    // {Voiced} as written.
    for (const char* line : {
             "middle\t0\treplace\tpalatalisation\tk > č / _{Front}\tk(?=[ei](?!\\p{M}))\tč\n",
             "middle\t1\treplace\tvoicing\t{Voiceless} > {Voiced} / {V}_{V}\t(?<=[aeiouə])([ptk])(?=[aeiouə](?!\\p{M}))"
             "\t{Voiced}\n",
             "middle\t2\treplace\tapocope\tə > / _#\tə(?!\\S)\t\n",
             "middle\t5\trepeat\tharmony\to > u / u_\t(?<=u)o(?!\\p{M})\tu\n",
             "middle\t6\treject\t\t! {V}{V}{V}\t[aeiouə][aeiouə][aeiouə](?!\\p{M})\t\n",
         })
        EXPECT_NE(listed.find(line), std::string::npos) << line << "in\n" << listed;
}

TEST(SoundChanges, FaultsAtTheirPlaceInTheDatafile) {
    const std::string head = "W: [a]\nclasses:\n  V: [a, e]\ntransform:\n  val:\n";
    const struct {
        const char* what;
        std::string rules;
        const char* expected;
    } cases[] = {
        {"a plain string", "    - \"a > b / c\"\n",
         "t.yml:6:7: error: transform.val[0]: an environment needs _ where the target stands\n"
         "    \"a > b / c\"\n"
         "             ^\n"},
        {"a rule in a mapping", "    - {rule: \"{U} > b\", name: x}\n",
         "t.yml:6:14: error: transform.val[0].rule: no class named \"U\"\n"
         "    \"{U} > b\"\n"
         "     ^\n"},
        {"a rule that YAML cut short at a comment", "    - ə > / #_s\n",
         "t.yml:6:7: error: transform.val[0]: an empty environment (in YAML, a # after a space starts a comment: "
         "quote the rule)\n"
         "    \"ə > /\"\n"
         "          ^\n"},
        {"a rejection that repeats", "    - {rule: \"! a\", repeat: true}\n",
         "t.yml:6:14: error: transform.val[0].rule: a rejection does not repeat\n"
         "    \"! a\"\n"
         "     ^\n"},
        {"repeat that is no truth value", "    - {rule: \"a > b\", repeat: maybe}\n",
         "t.yml:6:31: error: transform.val[0].repeat: must be true or false\n"},
        {"a rule with a match", "    - {rule: \"a > b\", match: a}\n",
         "t.yml:6:7: error: transform.val[0]: a rule in the notation has rule, name and repeat, not match\n"},
        {"a rejection that repeats, in the regex form", "    - {reject: a, repeat: true}\n",
         "t.yml:6:7: error: transform.val[0]: a rule that rejects does not repeat\n"},
    };
    // In the first case the caret sits under the c of "a > b / c", the environment that lacks _; a
    // rule inside a mapping is reported at its rule value, column 14.
    for (const auto& c : cases) {
        // Unquoted, "ə > / #_s" is cut by YAML at " #", so the rule read is "ə > /", which is why
        // the message quotes only that.
        const result_t r = run(head + c.rules, "gen");
        // Each fault ends the run with status 1, and err must equal the expected text exactly, so
        // no other message may appear.
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.expected) << c.what;
    }
    // A rule that never settles stops the run, naming itself.
    run_options_t opt;
    // [a e] > [e a] swaps the two vowels on each pass, so ba becomes be, then ba again, and the
    // repeat never reaches a pass that changes nothing.
    const result_t r = run(head + "    - {rule: \"[a e] > [e a]\", repeat: true, name: swing}\n", "retest", opt, "ba\n");
    EXPECT_EQ(r.err, "t.yml:6:14: error: transform.val[0] (swing): the rule keeps changing the word \"ba\": it did "
                     "not settle in 1000 passes; a rule that repeats must settle\n");
}

// In the first case, val turns ka into ga, d starts from val's ga and makes ha, and e, a plain
// channel with no from, starts again from ka and makes xa.
TEST(SoundChanges, Chains) {
    const struct {
        const char* what;
        std::string yaml;
        std::vector<std::string> channels;
        bool stages;
        const char* command;
        const char* input;
        const char* out;
        const char* err;
    } cases[] = {
        {"a chain starts after the rules of its channel",
         "W: [ka]\ntransform:\n  val: [\"k > g\"]\n  d: {from: val, rules: [\"g > h\"]}\n  e: [\"k > x\"]\n",
         {"d", "e"}, false, "list", "", "1\tga\tha\txa\n", ""},
        {"-K shows a chain's stages from the text it started with",
         "W: [ka]\ntransform:\n  val: [\"k > g\"]\n  d: {from: val, rules: [{rule: \"g > h\", name: lenition}]}\n",
         {"d"}, true, "retest", "ka\n", "ka → ga\tga → ha (lenition)\n", ""},
        {"a chain of chains",
         "W: [ka]\ntransform:\n  a: {from: val, rules: [\"k > g\"]}\n  b: {from: a, rules: [\"g > h\"]}\n"
         "  c: {from: b, rules: []}\n",
         {"c"}, false, "list", "", "1\tka\tha\n", ""},
        {"a chain with no rules of its own still has its channel's",
         "W: [ka, ki]\ntransform:\n  a: {from: val, rules: [\"k > x / _i\"]}\n  b: {from: a}\n", {"b"}, false,
         "list", "", "0.5\tka\tka\n0.5\tki\txi\n", ""},
        {"a chain from a channel of the alternatives renders it",
         "W: [{val: ka, ipa: qa}]\ntransform:\n  ipa: [\"a > ɑ\"]\n  d: {from: ipa, rules: [\"q > ʔ\"]}\n", {"d"},
         false, "list", "", "1\tka\tʔɑ\n", ""},
        {"a rejection of the channel a chain starts from",
         "W: [ka, ki]\ntransform:\n  a: [\"! i\"]\n  b: {from: a, rules: [\"k > g\"]}\n", {"b"}, false, "retest",
         "ki\nka\n", "ki (rejected: a[0])\tki (rejected: a[0])\nka\tga\n", ""},
        {"a cycle",
         "W: [a]\ntransform:\n  a: {from: b, rules: []}\n  b: {from: c, rules: []}\n  c: {from: a, rules: []}\n",
         {}, false, "gen", "", "",
         "t.yml:3:3: error: transform.a: the chain comes back to where it starts: a from b from c from a\n"},
        {"a channel from itself", "W: [a]\ntransform:\n  a: {from: a, rules: []}\n", {}, false, "gen", "", "",
         "t.yml:3:3: error: transform.a: the chain comes back to where it starts: a from a\n"},
        {"from a channel that does not exist", "W: [a]\ntransform:\n  a: {from: b, rules: []}\n", {}, false, "gen",
         "", "", "t.yml:3:13: error: transform.a.from: no channel named \"b\"\n"},
        {"from path", "W: [a]\ntransform:\n  a: {from: path, rules: []}\n", {}, false, "gen", "", "",
         "t.yml:3:13: error: transform.a.from: path has no text for a chain to start from\n"},
        {"a chain needs from", "W: [a]\ntransform:\n  a: {rules: []}\n", {}, false, "gen", "", "",
         "t.yml:3:3: error: transform.a: a chain needs from: the channel whose text it starts from\n"},
        {"a chain of a channel the alternatives write", "W: [{val: a, ipa: b}]\ntransform:\n  ipa: {from: val}\n",
         {}, false, "gen", "", "",
         "t.yml:3:3: error: transform.ipa: ipa is written by the alternatives; a chain makes a channel of its own\n"},
        {"an unknown key", "W: [a]\ntransform:\n  a: {from: val, rulez: []}\n", {}, false, "gen", "", "",
         "t.yml:3:18: error: transform.a: unknown key \"rulez\" (a chain has from and rules)\n"},
        {"rules that are no list", "W: [a]\ntransform:\n  a: {from: val, rules: x}\n", {}, false, "gen", "", "",
         "t.yml:3:18: error: transform.a.rules: must be a list of rules\n"},
    };
    for (const auto& c : cases) {
        run_options_t opt;
        opt.channels = c.channels;
        opt.keep_history = c.stages;
        opt.quiet = true;
        const result_t r = run(c.yaml, c.command, opt, c.input);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(SoundChanges, FixesToTheRegexForm) {
    // Channels a to d use the regex form, a [match, replacement] pair or a reject mapping, instead
    // of the notation.
    const std::string yaml =
        "W: [a]\n"
        "classes:\n  Nasal: [m, n]\n  V: [a, e, i, o, u]\n  Voiced: [b, d, g]\n  Voiceless: [p, t, k]\n"
        "  Front: [e, i]\n  Aff: [t, tʃ]\n"
        "transform:\n"
        "  a: [[\"(?<={Nasal}){Voiced}\", \"{Voiceless}\"]]\n"
        "  b: [[\"(?<=[{V}]){Voiced}(?={V})\", \"{Voiceless}\"]]\n"
        "  c: [{reject: \"[{Front}]$\", name: front end}]\n"
        "  d: [[\"[^{V}]$\", \"\"]]\n";
    run_options_t opt;
    opt.no_val = true;
    opt.channels = {"a", "b", "c", "d"};
    opt.quiet = true;
    // In a, b after a nasal is devoiced (anba to anpa, amga to amka); in b, d between vowels is
    // devoiced (ado to ato); c rejects a word ending in e or i; d deletes a final non-vowel.
    const result_t r = run(yaml, "retest", opt, "anba\namga\nabe\nado\n{V}\n");
    EXPECT_EQ(r.err, "");
    // A rejection in c marks the word in every column of its row, a and d included; the last row
    // shows [^{V}] read as a negated vowel set, so the final } of the input {V} is deleted in d.
    EXPECT_EQ(r.out,
              // A class in a lookbehind is context: the mapping reads {Voiced}.
              "anpa\tanba\tanba\tanba\n"
              "amka\tamga\tamga\tamga\n"
              // [{Front}] is e or i, not the characters of "{Front}".
              "abe (rejected: front end)\tape (rejected: front end)\tabe (rejected: front end)\tabe (rejected: front end)\n"
              "ado\tato\tado\tado\n"
              "{V}\t{V}\t{V}\t{V\n");
    const result_t bad = run("W: [a]\nclasses:\n  Aff: [t, tʃ]\ntransform:\n  val: [[\"[{Aff}]\", x]]\n", "gen");
    EXPECT_EQ(bad.err,
              "t.yml:5:10: error: transform.val[0].match: {Aff} inside [...] stands for its characters, and \"tʃ\" "
              "is more than one: write the class outside the brackets\n"
              "    \"[{Aff}]\"\n"
              "      ^\n");
}

TEST(SoundChanges, ClassesAsNodes) {
    const struct {
        const char* what;
        std::string yaml;
        const char* root;
        const char* out;
        const char* err;
    } cases[] = {
        {"a class no node defines is a node, its segments alike",
         "W: [\"{C}{V}\"]\nclasses:\n  C: [p, tʃ]\n  V: [a, e]\n", "W", "0.25\tpa\n0.25\tpe\n0.25\ttʃa\n0.25\ttʃe\n", ""},
        {"a node of the same name comes first", "W: [\"{V}\"]\nV: [o]\nclasses:\n  V: [a, e]\n", "W", "1\to\n", ""},
        {"a class as the root", "W: [x]\nclasses:\n  V: [a, e]\n", "V", "0.5\ta\n0.5\te\n", ""},
        {"segments are text, braces and all", "W: [\"{B}\"]\nclasses:\n  B: [\"{x}\", \"<y>\", \"\\\\\"]\n", "W",
         "0.333333\t<y>\n0.333333\t\\\n0.333333\t{x}\n", ""},
        {"a node written as an alias of a class's list", "W: [\"{D}\"]\nclasses:\n  C: &cons [p, t, k]\nD: *cons\n",
         "W", "0.333333\tk\n0.333333\tp\n0.333333\tt\n", ""},
        {"a class written as an alias of another's list",
         "W: [\"{D}\"]\nclasses:\n  C: &c [p, t]\n  D: *c\ntransform:\n  val: [\"{D} > x\"]\n", "W", "1\tx\n", ""},
        {"a class alias of something else", "W: [a]\nclasses:\n  C: &c x\n  D: *c\n", "W", "",
         "t.yml:3:3: error: classes.C: a class must be a list of segments\n"
         "t.yml:4:3: error: classes.D: a class must be a list of segments\n"},
        {"a name that is neither", "W: [\"{Z}\"]\nclasses:\n  V: [a]\n", "W", "",
         "t.yml:1:5: error: W[0].val: undefined node \"Z\"\n    \"{Z}\"\n      ^\n"},
    };
    // In the first case {C}{V} picks each of two consonants and each of two vowels evenly, 0.5 ×
    // 0.5, so there are four words at 0.25; when C is given an alias of a scalar, both C and D,
    // which reuses it, fail at their own lines.
    for (const auto& c : cases) {
        run_options_t opt;
        opt.root = c.root;
        const result_t r = run(c.yaml, "list", opt);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// The language-family example: gen's rows, every language of the family in
// its column, come as often as list says.
TEST(SoundChanges, GenAgreesWithListOnTheFamilyExample) {
    std::ifstream in(std::string(LEXMILL_SOURCE_DIR) + "/examples/family.yml");
    std::stringstream text;
    text << in.rdbuf();
    // If the file cannot be read, the text is empty, and this stops the test instead of comparing
    // nothing.
    ASSERT_FALSE(text.str().empty());
    run_options_t opt;
    opt.root = "Word";
    opt.channels = {"west", "east", "insular"};
    // The result carries any rows gen made that list lacks (unlisted), a chi-squared statistic
    // over the compared cells and the count of those cells.
    const agreement_t a = gen_against_list(text.str(), opt, 200000);
    ASSERT_EQ(a.error, "");
    for (const std::string& row : a.unlisted) ADD_FAILURE() << "gen made \"" << row << "\"";
    // The statistic must stay under the bound chi2_bound gives for that many cells, and more than
    // 1000 cells must take part.
    EXPECT_LT(a.chi2, chi2_bound(a.cells)) << a.cells << " cells";
    EXPECT_GT(a.cells, 1000);
    EXPECT_LT(a.covered, 0.9);  // its rejection removes words
}

}  // namespace
