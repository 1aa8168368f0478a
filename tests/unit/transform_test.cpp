// Transformations and the writers: rules as the datafile writes them, their
// load-time errors, the order rules run in, -K stages, --retest, --regex,
// -F, -H, and the limit that stops a pattern backtracking out of control.
// Everything runs through the engine's entry, as the command line does, and
// is compared byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar/engine.hpp"
#include "run_options.hpp"

namespace {

// The options of a run, and what it runs instead of gen.
struct run_opts : grammar::run_options_t {
    // When set, run hands its input text to retest instead of generating words; dump_rules is
    // checked before it and wins if both are set.
    bool retest = false;      // --retest
    // When set, run only prints the rules, so num, seed and the input text go unused.
    bool dump_rules = false;  // --regex
};

// A datafile whose only word is "a" (ipa "b", gloss "c"), then `rest`.
const std::string base = "W:\n  - {val: a, ipa: b, gloss: c}\n";

// What one run leaves behind: the text the sink received, the messages of the step that ended the
// run, and that step's status, which the error cases expect to be 1.
struct run_t {
    std::string out;
    std::string error;  // grammar_error's text, with the datafile's path as t.yml
    int status = 0;
};

// Loads the datafile under the name t.yml with W as its start, then runs one of print_rules,
// retest or gen into a string sink. A refused datafile returns at once with the loader's messages
// and status and no output, so load-time error cases never reach the writers. opt is taken by
// value so the default seed can be filled in without touching the caller's copy.
run_t run(const std::string& datafile, run_opts opt, const std::string& input = "") {
    // An empty seed becomes "1", so gen runs that set no seed of their own all start from the same
    // seed.
    if (opt.seed.empty()) opt.seed = "1";
    run_t r;
    grammar::outcome_t loaded;
    // The loader reports into loaded; a false df means the datafile was refused and loaded holds
    // why.
    const auto df = grammar::datafile::load("t.yml", datafile, "W", loaded);
    if (!df) {
        r.error = loaded.messages;
        r.status = loaded.status;
        return r;
    }
    grammar::string_sink out;
    // Both are derived once from opt and given to retest and gen alike; print_rules takes neither.
    const grammar::columns_t cols = opt.columns();
    const grammar::format_t form = opt.form();
    grammar::outcome_t o;
    // The flags are tested in this order, so gen runs only when neither dump_rules nor retest is
    // set, and it always starts from the symbol W with opt.num words.
    if (opt.dump_rules) o = df->print_rules(opt.quiet, out);
    else if (opt.retest) o = df->retest(input, cols, form, out);
    else o = df->gen("W", opt.num, opt.seed, opt.limits, cols, form, out);
    // Output written before a failure is kept next to the error, which the not-UTF-8 and
    // backtracking tests check.
    r.out = out.text;
    r.error = o.messages;
    r.status = o.status;
    return r;
}

// Options for a --retest run; channels are the -c columns, and leaving them empty prints only val
// with no header.
run_opts retest(std::vector<std::string> channels = {}) {
    run_opts opt;
    opt.retest = true;
    opt.channels = std::move(channels);
    return opt;
}

// Rules of channel val, applied to input lines by --retest.
struct rule_case {
    // Label streamed after a failed expectation to tell which case it was.
    const char* what;
    const char* rules;  // the items of transform.val
    // Lines fed to retest, one word per line.
    const char* input;
    // The exact text retest must write for input.
    const char* expected;
};

// Each case puts its rules under transform.val and runs retest with no -c channels, so only the
// val column is printed. For "x*" on "ʃxa": the empty match before ʃ gives "-", ʃ is copied whole,
// x becomes "-", the empty match just after it gives another "-", then a, then the empty match at
// the end, making "-ʃ--a-". In the bleeding case, k before e becomes ch first, so "ka ke" is "ka
// che" before a becomes e, giving "ke che".
TEST(Transform, RulesRewriteEveryMatchInOrder) {
    const rule_case cases[] = {
        {"long form with a name", "    - {match: \"k(?=[ei])\", replace: ch, name: palatalisation}\n", "keki kak\n",
         "chechi kak\n"},
        {"short form and $1", "    - [\"([aeiou])\\\\1\", \"$1ː\"]\n", "kaat tiit\n", "kaːt tiːt\n"},
        {"${name}, ${N}, $0 and $$", "    - [\"(?<v>[aeiou])(t)\", \"${v}${2}|$0|$$\"]\n", "ato\n", "at|at|$o\n"},
        {"a group outside the match inserts nothing", "    - [\"(a)|b\", \"[$1]\"]\n", "abc\n", "[a][]c\n"},
        {"a rule feeds the next", "    - [a, e]\n    - [\"k(?=e)\", ch]\n", "ka ko\n", "che ko\n"},
        {"a rule bleeds the next", "    - [\"k(?=e)\", ch]\n    - [a, e]\n", "ka ke\n", "ke che\n"},
        {"an earlier rule's output is the next one's input", "    - [b, c]\n    - [c, d]\n", "abc\n", "add\n"},
        {"empty matches step over whole characters", "    - [\"x*\", \"-\"]\n", "ʃxa\n", "-ʃ--a-\n"},
        {"\\w knows letters beyond ASCII", "    - [\"\\\\w+\", \"<$0>\"]\n", "ŋʃa bc\n", "<ŋʃa> <bc>\n"},
        {"$ is the end of the word", "    - [\"a$\", \"e\"]\n", "aa\n", "ae\n"},
        {"no match leaves the word", "    - [q, x]\n", "abc\n", "abc\n"},
        {"a caseless pattern", "    - [\"(?i)k\", c]\n    - [\"a(?i:B)\", d]\n", "Kakab aB\n", "cacd d\n"},
        {"the first byte of a match late in the word", "    - [\"z(?=a)\", s]\n", "abczza\n", "abczsa\n"},
        {"a null replace deletes", "    - {match: h, replace: }\n", "aha\n", "aa\n"},
    };
    for (const rule_case& c : cases) {
        // base ends with its word, so transform is the last key and the rules are indented under
        // val.
        const run_t r = run(base + "transform:\n  val:\n" + c.rules, retest(), c.input);
        // An empty error shows both that the rules loaded and that retest finished.
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

TEST(Transform, LoadErrorsPointAtTheirPlace) {
    struct error_case {
        // Label streamed after a failed expectation.
        const char* what;
        const char* transform;  // after "transform:"
        // The text the messages must begin with; anything after it is not checked.
        const char* expected;
    };
    // The last case shows loading goes on past a bad rule: 3 is read as a rule in the notation and
    // fails for lack of '>', and the next rule is still compiled and reported with its own index,
    // ipa[1].
    const error_case cases[] = {
        {"pattern that does not compile", "\n  val:\n    - {match: \"ab(c\", replace: x}\n",
         "t.yml:5:15: error: transform.val[0].match: missing closing parenthesis\n"
         "    \"ab(c\"\n"
         "         ^\n"},
        {"pattern error in the middle", "\n  val:\n    - [\"a[b\", x]\n",
         "t.yml:5:8: error: transform.val[0].match: missing terminating ] for character class\n"
         "    \"a[b\"\n"
         "        ^\n"},
        {"group that does not exist", "\n  val:\n    - [\"(a)\", \"x$2\"]\n",
         "t.yml:5:15: error: transform.val[0].replace: the pattern has no group 2 (it has 1)\n"
         "    \"x$2\"\n"
         "      ^\n"},
        {"name that does not exist", "\n  val:\n    - [\"(?<v>a)\", \"${w}\"]\n",
         "t.yml:5:19: error: transform.val[0].replace: the pattern has no group named \"w\"\n"
         "    \"${w}\"\n"
         "     ^\n"},
        {"name of several groups", "\n  val:\n    - [\"(?J)(?<v>a)|(?<v>b)\", \"x${v}\"]\n",
         "t.yml:5:31: error: transform.val[0].replace: the pattern has several groups named \"v\"\n"
         "    \"x${v}\"\n"
         "      ^\n"},
        {"dollar before anything else", "\n  val:\n    - [a, \"x$y\"]\n",
         "t.yml:5:11: error: transform.val[0].replace: '$' must be followed by a digit, {name} or $ "
         "(write $$ for a dollar sign)\n"
         "    \"x$y\"\n"
         "      ^\n"},
        {"dollar at the end", "\n  val:\n    - [a, \"x$\"]\n",
         "t.yml:5:11: error: transform.val[0].replace: '$' at the end (write $$ for a dollar sign)\n"
         "    \"x$\"\n"
         "      ^\n"},
        {"unterminated ${", "\n  val:\n    - [a, \"${x\"]\n",
         "t.yml:5:11: error: transform.val[0].replace: '${' without its '}'\n"
         "    \"${x\"\n"
         "     ^\n"},
        {"a string that is no rule in the notation", "\n  val:\n    - [a, b]\n    - just text\n",
         "t.yml:6:7: error: transform.val[1]: no '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT\n"
         "    \"just text\"\n"
         "     ^\n"},
        {"short form of three", "\n  val:\n    - [a, b, c]\n",
         "t.yml:5:7: error: transform.val[0]: a short rule is [match, replace], not 3 strings\n"},
        {"short form holding a list", "\n  val:\n    - [a, [b]]\n",
         "t.yml:5:11: error: transform.val[0]: a short rule holds two strings, [match, replace]\n"},
        {"unknown key", "\n  val:\n    - {match: a, replace: b, nmae: c}\n",
         "t.yml:5:30: error: transform.val[0]: unknown key \"nmae\" (a rule has rule, name and repeat; or match, "
         "replace, name and repeat; or reject and name)\n"},
        {"key given twice", "\n  val:\n    - {match: a, match: b, replace: c}\n",
         "t.yml:5:18: error: transform.val[0]: \"match\" given twice\n"},
        {"no replace", "\n  val:\n    - {match: a}\n", "t.yml:5:7: error: transform.val[0]: the rule has no replace\n"},
        {"no match", "\n  val:\n    - {replace: a}\n", "t.yml:5:7: error: transform.val[0]: the rule has no match\n"},
        {"channel value a rule, not a list", "\n  val: {match: a, replace: b}\n",
         "t.yml:4:3: error: transform.val: a channel's rules must be a list (or a chain, {from: CHANNEL, rules: "
         "[...]})\n"},
        {"channel value a string", "\n  val: a\n",
         "t.yml:4:3: error: transform.val: a channel's rules must be a list\n"},
        {"freq is no channel", "\n  freq:\n    - [a, b]\n",
         "t.yml:4:3: error: transform.freq: freq is an alternative's weight, not a channel\n"},
        {"an empty channel name", "\n  \"\":\n    - [a, b]\n",
         "t.yml:4:3: error: transform: a channel name cannot be empty\n"},
        {"path", "\n  path:\n    - [a, b]\n",
         "t.yml:4:3: error: transform.path: path shows the derivation and has no rules\n"},
        {"transform a string", " x\n",
         "t.yml:3:1: error: transform: must be a mapping of channel names to lists of rules\n"},
        {"errors numbered past a bad rule", "\n  ipa:\n    - 3\n    - [\"(\", x]\n",
         "t.yml:5:7: error: transform.ipa[0]: no '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT\n"
         "    \"3\"\n"
         "     ^\n"
         "t.yml:6:8: error: transform.ipa[1].match: missing closing parenthesis\n"
         "    \"(\"\n"
         "      ^\n"},
    };
    for (const error_case& c : cases) {
        // Default options mean a gen run, but the load fails first, so gen never starts.
        const run_t r = run(base + "transform:" + c.transform, run_opts{});
        EXPECT_EQ(r.status, 1) << c.what;
        // Only a prefix is compared, so lines the loader adds after the expected ones do not fail
        // a case.
        EXPECT_EQ(r.error.substr(0, std::string(c.expected).size()), c.expected) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// Three val rules, the unnamed one matching none of the inputs used with stages, and one ipa rule;
// shared by the stage, gen, retest and --regex tests. The one word comes out as e in val and β in
// ipa.
const std::string soundchange = base +
                                 "transform:\n"
                                 "  val:\n"
                                 "    - {match: a, replace: e, name: fronting}\n"
                                 "    - [q, x]\n"
                                 "    - {match: \"k(?=e)\", replace: ch, name: palatal}\n"
                                 "  ipa:\n"
                                 "    - [\"b\", \"β\"]\n";

// With keep_history each rule that changed the word adds the separator, the new form and, if the
// rule has a name, that name in parentheses; rules that change nothing add nothing. Tracing "ka":
// fronting gives ke, [q, x] does not match, palatal gives che, so "ka → ke (fronting) → che
// (palatal)". A channel with no rules, such as gloss, shows its line once.
TEST(Transform, StagesShowEveryRuleThatChangedTheWord) {
    struct case_t {
        const char* what;
        // The -c columns; retest puts the same input line in every column.
        std::vector<std::string> channels;
        const char* sep;  // nullptr: the default
        const char* input;
        const char* expected;
    };
    const case_t cases[] = {
        {"two rules change, one does not", {}, nullptr, "ka\n", "ka → ke (fronting) → che (palatal)\n"},
        {"an unnamed rule adds no name", {}, nullptr, "q\n", "q → x\n"},
        {"no rule changes", {}, nullptr, "ooo\n", "ooo\n"},
        {"custom separator", {}, " > ", "ka\n", "ka > ke (fronting) > che (palatal)\n"},
        {"empty separator", {}, "", "ka\n", "kake (fronting)che (palatal)\n"},
        {"a channel without rules shows the line once", {"gloss", "ipa"}, nullptr, "kab\n",
         "val\tgloss\tipa\nkab → keb (fronting) → cheb (palatal)\tkab\tkab → kaβ\n"},
    };
    for (const case_t& c : cases) {
        run_opts opt = retest(c.channels);
        opt.keep_history = true;
        // Set only when given, so the nullptr cases check the default separator, " → " in the
        // expected text.
        if (c.sep) opt.history_sep = c.sep;
        const run_t r = run(soundchange, opt, c.input);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

// num 2 with ipa on prints the one word twice under a header naming val and ipa, each column after
// its own rules. quiet then drops the header, and keep_history shows every column's stages instead
// of only the result.
TEST(Transform, GenTransformsEachPrintedColumn) {
    run_opts opt;
    opt.num = 2;
    opt.ipa = true;
    EXPECT_EQ(run(soundchange, opt).out, "val\tipa\ne\tβ\ne\tβ\n");
    opt.keep_history = true;
    opt.quiet = true;
    EXPECT_EQ(run(soundchange, opt).out, "a → e (fronting)\tb → β\na → e (fronting)\tb → β\n");
}

// Each input line is one word: an empty line gives an empty output line, a last line without a
// line feed still ends in one, and a CR before the LF is dropped before the rules run. quiet drops
// the header, and no_val drops val so only the -c channels remain.
TEST(Transform, RetestReadsEveryLine) {
    struct case_t {
        const char* what;
        std::vector<std::string> channels;
        // The -V and -q flags.
        bool no_val, quiet;
        const char* input;
        const char* expected;
    };
    const case_t cases[] = {
        {"an empty line and a last line without a line feed", {}, false, false, "ka\n\nkaq", "che\n\nchex\n"},
        {"no input, no output", {}, false, false, "", ""},
        {"a line ending in CR LF", {}, false, false, "ka\r\nka\n", "che\nche\n"},
        {"two columns: header and the same line in each", {"ipa"}, false, false, "kab\n",
         "val\tipa\ncheb\tkaβ\n"},
        {"two columns, -q", {"ipa"}, false, true, "kab\n", "cheb\tkaβ\n"},
        {"-V: only the -c channels", {"ipa"}, true, false, "kab\nb", "kaβ\nβ\n"},
    };
    for (const case_t& c : cases) {
        run_opts opt = retest(c.channels);
        opt.no_val = c.no_val;
        opt.quiet = c.quiet;
        const run_t r = run(soundchange, opt, c.input);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

TEST(Transform, RetestStopsAtALineThatIsNotUtf8) {
    const run_t r = run(soundchange, retest(), std::string("ka\nk\xC3(a\nka\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "che\n");
    EXPECT_EQ(r.error, "standard input:2:2: error: line 2 is not UTF-8 text (byte 0xc3)\n");
}

// print_rules writes one tab-separated row per rule, channel by channel and by rule number within
// each, with the columns channel, number, kind, name, pattern, compiled and replace; an unnamed
// rule leaves name empty, and compiled is empty in every row here. quiet drops the header row. A
// tab or line feed in a pattern or replace is written as \x09 or \x0a so it cannot split a row or
// a column.
TEST(Transform, RegexListsEveryRule) {
    run_opts opt;
    opt.dump_rules = true;
    const std::string expected =
        "val\t0\treplace\tfronting\ta\t\te\n"
        "val\t1\treplace\t\tq\t\tx\n"
        "val\t2\treplace\tpalatal\tk(?=e)\t\tch\n"
        "ipa\t0\treplace\t\tb\t\tβ\n";
    EXPECT_EQ(run(soundchange, opt).out, "channel\tnumber\tkind\tname\tpattern\tcompiled\treplace\n" + expected);
    opt.quiet = true;
    EXPECT_EQ(run(soundchange, opt).out, expected);
    // Control bytes would break the columns.
    EXPECT_EQ(run(base + "transform:\n  val:\n    - [\"\\t\", \"\\n\"]\n", opt).out,
              "val\t0\treplace\t\t\\x09\t\t\\x0a\n");
}

// On a run of a's followed by b, "(a+)+$" cannot match, and its nested quantifiers make the
// matcher try every way of splitting the a's, so it reaches the match limit. The run stops with
// status 1, keeps the output of the lines done before, and names the rule by index and name at its
// match scalar, 6:15, together with the word.
TEST(Transform, CatastrophicPatternStopsAtTheLimit) {
    const std::string hostile = base +
                                "transform:\n"
                                "  val:\n"
                                "    - [x, y]\n"
                                "    - {match: \"(a+)+$\", replace: \"\", name: runaway}\n";
    // Forty a's and a b reach the limit, while "ab" on the lines around it fails quickly.
    const std::string word = std::string(40, 'a') + "b";
    const run_t r = run(hostile, retest(), "ab\n" + word + "\nab\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ab\n");  // lines before stay written
    EXPECT_EQ(r.error, "t.yml:6:15: error: transform.val[1] (runaway): the pattern backtracks too much on the word \"" +
                           word + "\" (matching stopped at the match limit); simplify the pattern\n");
    // A long word that does not backtrack is no problem.
    const run_t ok = run(hostile, retest(), std::string(100000, 'a') + "\n");
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.out, "\n");
}

// -F and -H, on a datafile with one word so that every run gives it.
const std::string table = "W:\n  - {val: \"a<<b>>&\\\"c\\\"\", ipa: \"ɑ\", gloss: \"x\\ty\"}\n";

TEST(Writers, FormatLines) {
    struct case_t {
        const char* what;
        const char* fmt;
        bool no_val;
        const char* expected;
    };
    const case_t cases[] = {
        {"channels, number, braces, escapes", "{#n}: {ipa} {{{gloss}}}\\t\\\\\\nx", false,
         "1: ɑ {x\ty}\t\\\nx\n2: ɑ {x\ty}\t\\\nx\n"},
        {"FMT alone decides, even with -V", "[{val}]", true, "[a<b>&\"c\"]\n[a<b>&\"c\"]\n"},
        {"no channel at all", "-", false, "-\n-\n"},
    };
    for (const case_t& c : cases) {
        run_opts opt;
        opt.num = 2;
        opt.format = c.fmt;
        opt.no_val = c.no_val;
        // Every case asks for the ipa channel, yet only what the format names is printed.
        opt.channels = {"ipa"};
        const run_t r = run(table, opt);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

// Each bad -F fails with status 1 and no output. The message names the datafile without a
// position, echoes the format quoted, and puts the caret under the start of the faulty part: for
// "{val} {ipx}" it sits eleven columns in, under the brace that opens {ipx}. The list of channels
// includes path.
TEST(Writers, FormatErrors) {
    struct case_t {
        const char* fmt;
        const char* expected;
    };
    const case_t cases[] = {
        {"{val} {ipx}",
         "t.yml: error: -F: no channel \"ipx\" in the datafile (channels: val, path, ipa, gloss)\n"
         "    \"{val} {ipx}\"\n"
         "           ^\n"},
        {"{#p}", "t.yml: error: -F: {#p} is a probability, which only list prints\n    \"{#p}\"\n     ^\n"},
        {"{#x}", "t.yml: error: -F: unknown field {#x} (fields: {#n}, and {#p} in list)\n    \"{#x}\"\n     ^\n"},
        {"a{val", "t.yml: error: -F: '{' without its '}' (write {{ for a brace)\n    \"a{val\"\n      ^\n"},
        {"a}", "t.yml: error: -F: '}' without its '{' (write }} for a brace)\n    \"a}\"\n      ^\n"},
        {"{}", "t.yml: error: -F: '{}' names no channel\n    \"{}\"\n     ^\n"},
        {"\\q", "t.yml: error: -F: unknown escape (use \\t, \\n or \\\\)\n    \"\\q\"\n     ^\n"},
    };
    for (const case_t& c : cases) {
        run_opts opt;
        opt.format = c.fmt;
        const run_t r = run(table, opt);
        EXPECT_EQ(r.status, 1) << c.fmt;
        EXPECT_EQ(r.error, c.expected) << c.fmt;
        EXPECT_EQ(r.out, "") << c.fmt;
    }
    run_opts opt;
    opt.format = "{val}";
    opt.html = true;
    EXPECT_EQ(run(table, opt).error, "t.yml: error: -F and -H cannot be used together\n");
    // -c still has to name a channel that exists.
    opt.html = false;
    opt.channels = {"nope"};
    // Only the status is checked.
    EXPECT_EQ(run(table, opt).status, 1);
}

// -H writes one table: a header row of th cells for val and each -c channel unless quiet is set,
// then one row of td cells per word, each tag on its own line. <, >, & and " become entities,
// while a tab stays a raw byte.
TEST(Writers, HtmlTable) {
    struct case_t {
        const char* what;
        bool quiet;
        std::vector<std::string> channels;
        const char* expected;
    };
    const case_t cases[] = {
        {"header row and escaping",
         false,
         {"gloss"},
         "<table class=\"lexmill\">\n<tr>\n<th>val</th>\n<th>gloss</th>\n</tr>\n"
         "<tr>\n<td>a&lt;b&gt;&amp;&quot;c&quot;</td>\n<td>x\ty</td>\n</tr>\n"
         "<tr>\n<td>a&lt;b&gt;&amp;&quot;c&quot;</td>\n<td>x\ty</td>\n</tr>\n</table>\n"},
        {"one column still has its header row",
         false,
         {},
         "<table class=\"lexmill\">\n<tr>\n<th>val</th>\n</tr>\n"
         "<tr>\n<td>a&lt;b&gt;&amp;&quot;c&quot;</td>\n</tr>\n"
         "<tr>\n<td>a&lt;b&gt;&amp;&quot;c&quot;</td>\n</tr>\n</table>\n"},
        {"-q: no header row",
         true,
         {},
         "<table class=\"lexmill\">\n"
         "<tr>\n<td>a&lt;b&gt;&amp;&quot;c&quot;</td>\n</tr>\n"
         "<tr>\n<td>a&lt;b&gt;&amp;&quot;c&quot;</td>\n</tr>\n</table>\n"},
    };
    for (const case_t& c : cases) {
        run_opts opt;
        opt.num = 2;
        opt.html = true;
        opt.quiet = c.quiet;
        opt.channels = c.channels;
        const run_t r = run(table, opt);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

}  // namespace
