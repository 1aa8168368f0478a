// Hostile and careless input in process: what it is refused with, and the
// cases where it used to pass for something it was not (biased draws,
// memory out of proportion to the file, failures taken for success).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/read_datafile.hpp"
#include "grammar/enumerate.hpp"
#include "run_options.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"
#include "grammar/transform_rows.hpp"

namespace {

using namespace grammar;

// The result of one in-process run, with both strings empty when nothing was written and nothing
// failed.
struct outcome {
    std::string out;    // what was written
    std::string error;  // the report, when the run failed
};

// Loads `yaml` as "t.yml" and runs `command` (gen or list) from `root`.
outcome run(const std::string& yaml, const std::string& root, const std::string& command = "gen",
            long long words = 1, const std::string& seed = "1") {
    // The same file name is passed to load_grammar below, so every expected report in these tests
    // begins with "t.yml:".
    run_options_t opt;
    opt.file = "t.yml";
    opt.root = root;
    opt.num = words;
    opt.seed = seed;
    // A fresh machine and grammar on every call, so nothing loaded for one case can reach the
    // next.
    bytecode_machine bm;
    grammar_t g;
    // err takes list's notes but is thrown away here; only what was written and the thrown report
    // are returned to the caller.
    std::ostringstream out, err;
    outcome r;
    // Only grammar_error is caught; any other exception leaves run() and fails the calling test
    // outright.
    try {
        load_grammar(g, bm, opt.file, yaml, root);
        // Any command string other than "list", a misspelt one included, runs gen.
        if (command == "list")
            run_list(g, bm, opt, out, err);
        else
            run_gen(g, bm, opt, out);
    } catch (const grammar_error& e) {
        // The whole report is in what(): file, line and column, the message, and for most reports
        // the quoted source line with a caret line under it.
        r.error = e.what();
    }
    // Output is read after the catch, so a run that fails partway still returns what it had
    // written before the error.
    r.out = out.str();
    return r;
}

// Each case loads its YAML and draws one word with seed "1"; a failing case must write nothing,
// and a passing one must write its word and no report. For example "A: [a]\n---\n" ends in an
// empty second document, which is accepted and gives "a\n".
TEST(Hostile, ReportsAndOutcomes) {
    // `what` names the case in failure messages; `out` and `error` are the exact expected texts,
    // "" for none.
    const struct {
        const char* what;
        std::string yaml;
        const char* out;
        const char* error;
    } cases[] = {
        {"a second document", "A: [a]\n---\nB: [b]\n", "",
         "t.yml:2:1: error: a second YAML document starts here; a datafile is one document\n"},
        {"a document after an end marker", "A: [a]\n...\nB: [b]\n", "",
         "t.yml:3:1: error: a second YAML document starts here; a datafile is one document\n"},
        {"a second document that is empty", "A: [a]\n---\n", "a\n", ""},
        {"a tab in a channel name", "A:\n  - {val: a, \"i\\tpa\": b}\n", "",
         "t.yml:2:14: error: A[0]: a channel name cannot hold a tab, a line feed or another control character\n    \"i\\x09pa\"\n      ^\n"},
        {"a line feed in a channel name", "A:\n  - {val: a, \"ipa\\n\": b}\n", "",
         "t.yml:2:14: error: A[0]: a channel name cannot hold a tab, a line feed or another control character\n    \"ipa\\x0a\"\n        ^\n"},
        {"an infinite flist weight", "A: [\"{N:inf 1}\"]\nN: [x, y]\n", "",
         "t.yml:1:5: error: A[0].val: malformed flist: inf is not a finite number >= 0\n    \"{N:inf 1}\"\n        ^\n"},
        {"a NaN ilist weight", "A: [\"{N!0:nan 1}\"]\nN: [x, y]\n", "",
         "t.yml:1:5: error: A[0].val: malformed ilist: nan is not a finite number >= 0\n    \"{N!0:nan 1}\"\n"
         "          ^\n"},
        {"an flist weight too large", "A: [\"{N:1 1e999}\"]\nN: [x, y]\n", "",
         "t.yml:1:5: error: A[0].val: malformed flist: 1e999 is not a finite number >= 0\n    \"{N:1 1e999}\"\n"
         "          ^\n"},
        {"an ilist weight that underflows", "A: [\"{N!1:1e-400}\"]\nN: [x, y]\n", "",
         "t.yml:1:5: error: A[0].val: malformed ilist: 1e-400 is too small: it underflows to 0\n"
         "    \"{N!1:1e-400}\"\n          ^\n"},
        {"a word that is not a weight", "A: [\"{N:infinite}\"]\nN: [x, y]\n", "",
         "t.yml:1:5: error: A[0].val: expected '}' after the flist\n    \"{N:infinite}\"\n        ^\n"},
        {"a freq that underflows", "A:\n  - {val: a, freq: 1e-400}\n", "",
         "t.yml:2:20: error: A[0].freq: freq is too small: 1e-400 underflows to 0\n    \"1e-400\"\n     ^\n"},
        {"the smallest weight", "A:\n  - {val: a, freq: 5e-324}\n", "a\n", ""},
        {"an flist that zeroes every weight", "A: [\"x{N:0 0}\"]\nN: [a, b]\n", "",
         "t.yml:1:5: error: word 1 (A > N): A[0].val: N: every alternative that can be chosen here has weight 0\n"
         "    \"x{N:0 0}\"\n      ^\n"},
        {"an ilist of weight-0 alternatives", "A: [a, \"{N!1}\"]\nN: [a, {val: b, freq: 0}]\n", "",
         "t.yml:1:8: error: word 1 (A > N): A[1].val: N: every alternative that can be chosen here has weight 0\n"
         "    \"{N!1}\"\n     ^\n"},
        {"a node whose weights are all 0", "A: [\"{N}\"]\nN: [{val: b, freq: 0}]\n", "",
         "t.yml:2:1: error: word 1 (A > N): N: every alternative that can be chosen here has weight 0\n"},
        {"a group with leading zeros", "W: [abc]\ntransform: {val: [[\"(b)\", \"<${0001}>\"]]}\n", "a<b>c\n", ""},
        {"a group with leading zeros that is not there",
         "W: [abc]\ntransform: {val: [[\"(b)\", \"${000002}\"]]}\n", "",
         "t.yml:2:27: error: transform.val[0].replace: the pattern has no group 2 (it has 1)\n    \"${000002}\"\n"
         "     ^\n"},
        {"a pattern the JIT leaves alone", "W: [abc]\ntransform: {val: [[\"(*NO_JIT)b\", \"X\"]]}\n", "aXc\n", ""},
    };
    for (const auto& c : cases) {
        // Cases whose YAML starts with "W" are the transform ones and run from W; every other case
        // runs from A. For "W: [abc]\ntransform: ..." the root is "W".
        const std::string root = c.yaml[0] == 'W' ? "W" : "A";
        // Error and output are both compared, so a case that prints a word and also reports an
        // error fails.
        const outcome r = run(c.yaml, root);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
    // list reports the noderef as gen does.
    EXPECT_EQ(run("A: [\"x{N:0 0}\"]\nN: [a, b]\n", "A", "list").error,
              "t.yml:1:5: error: A[0].val: N: every alternative that can be chosen here has weight 0\n"
              "    \"x{N:0 0}\"\n      ^\n");
}

// Classes and rules: names that would break the tab-separated lines they are
// printed in, references to groups the pattern does not have (which would
// bind to the hidden group of a mapping), an empty class name, and the
// slips that load but are warned of.
TEST(Hostile, RulesAndClassesAtLoad) {
    // Shared prefix: the word "axa" and two classes of two members each, so a class reference {V}
    // in a pattern has a class {U} of the same size to map onto.
    const std::string vu = "W: [axa]\nclasses: {V: [a, e], U: [A, E]}\n";
    // `warnings` is the exact text of every warning given at load, "" when the file loads
    // silently.
    const struct {
        const char* what;
        std::string yaml;
        const char* out;
        const char* error;
        const char* warnings;
    } cases[] = {
        {"a tab in a derived channel", "W: [a]\ntransform: {\"d\\tx\": [[a, b]]}\n", "",
         "t.yml:2:13: error: transform: a channel name cannot hold a tab, a line feed or another control character\n"
         "    \"d\\x09x\"\n      ^\n",
         ""},
        {"a line feed in a rule's name", "W: [a]\ntransform: {val: [{match: a, replace: b, name: \"x\\ty\\nz\"}]}\n",
         "",
         "t.yml:2:48: error: transform.val[0].name: a rule's name cannot hold a tab, a line feed or another control "
         "character\n    \"x\\x09y\\x0az\"\n      ^\n",
         ""},
        {"an escape character in an alternative's channel", "W:\n  - {val: a, \"i\\epa\": b}\n", "",
         "t.yml:2:14: error: W[0]: a channel name cannot hold a tab, a line feed or another control character\n"
         "    \"i\\x1bpa\"\n      ^\n",
         ""},
        {"a back reference past the groups, with a mapping", vu + "transform: {val: [[\"{V}x\\\\1\", \"{U}\"]]}\n",
         "",
         "t.yml:3:20: error: transform.val[0].match: \\1 refers to a group the pattern does not have (it has 0)\n"
         "    \"{V}x\\1\"\n         ^\n",
         ""},
        {"a back reference past the groups, without one", vu + "transform: {val: [[\"{V}x\\\\1\", \"y\"]]}\n", "",
         "t.yml:3:20: error: transform.val[0].match: \\1 refers to a group the pattern does not have (it has 0)\n"
         "    \"{V}x\\1\"\n         ^\n",
         ""},
        {"a relative reference past the groups", vu + "transform: {val: [[\"{V}x\\\\g{-1}\", \"{U}\"]]}\n", "",
         "t.yml:3:20: error: transform.val[0].match: \\g{-1} refers to a group the pattern does not have (it has 0)\n"
         "    \"{V}x\\g{-1}\"\n         ^\n",
         ""},
        {"a call of a group that is not there", vu + "transform: {val: [[\"{V}x(?1)\", \"{U}\"]]}\n", "",
         "t.yml:3:20: error: transform.val[0].match: (?1) refers to a group the pattern does not have (it has 0)\n"
         "    \"{V}x(?1)\"\n         ^\n",
         ""},
        {"a reference to a group that is there",
         "W: [axx]\nclasses: {V: [a, e], U: [A, E]}\ntransform: {val: [[\"{V}(x)\\\\1\", \"{U}\"]]}\n", "A\n", "",
         ""},
        {"an empty class name", "W: [c]\nclasses: {\"\": [c, d]}\ntransform: {val: [[c, d]]}\n", "",
         "t.yml:2:11: error: classes: a class name cannot be empty\n", ""},
        {"$10 for group 1 and a 0", "W: [ab]\ntransform: {val: [[\"(a)\", \"$10\"]]}\n", "a0b\n", "",
         "t.yml:2:27: warning: transform.val[0].replace: $10 is group 1 and then 0: write ${1}0 for that, or ${10} "
         "for group 10\n    \"$10\"\n     ^\n"},
        {"${1}0 is what it says", "W: [ab]\ntransform: {val: [[\"(a)\", \"${1}0\"]]}\n", "a0b\n", "", ""},
        {"a transform key one edit from val", "W: [ab]\ntransform: {vla: [[a, b]]}\n", "ab\n", "",
         "t.yml:2:13: warning: transform.vla: \"vla\" is written by no alternative, so its rules make a derived "
         "channel; did you mean val?\n"},
        {"a derived channel far from every other", "W: [ab]\ntransform: {desc: [[a, b]]}\n", "ab\n", "", ""},
    };
    // Unlike run(), this loop hands load_grammar a string for warnings and always starts from W.
    for (const auto& c : cases) {
        bytecode_machine bm;
        grammar_t g;
        std::string warnings, error;
        std::ostringstream out;
        try {
            // Warnings land in `warnings` and the load goes on; errors are thrown and skip the gen
            // below.
            load_grammar(g, bm, "t.yml", c.yaml, "W", &warnings);
            // Options are set only after a successful load, for one word with seed "1".
            run_options_t opt;
            opt.file = "t.yml";
            opt.root = "W";
            opt.num = 1;
            opt.seed = "1";
            run_gen(g, bm, opt, out);
        } catch (const grammar_error& e) {
            error = e.what();
        }
        // All three are compared for every case, so a warning where none is expected fails as
        // surely as an error does.
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(out.str(), c.out) << c.what;
        EXPECT_EQ(warnings, c.warnings) << c.what;
    }
}

// A mapping captures its class in a group of the program's own, named
// _map0: no reference, by number or by name, in any of PCRE2's forms, in the
// pattern or the replacement, reaches it. What a reference may refer to is
// the pattern as written, so each is refused alike with a mapping ({U}) and
// without (y), and the pattern's own named groups are reached by every form.
TEST(Hostile, ReferencesCountThePatternAsWritten) {
    // The pattern as YAML writes it between double quotes.
    const auto quoted = [](const std::string& s) {
        // Each backslash and double quote gets a backslash before it, so the pattern {V}x\1 is
        // written {V}x\\1, which YAML's double-quoted scalar reads back as one backslash.
        std::string q;
        for (const char ch : s) q += ch == '\\' || ch == '"' ? std::string{'\\', ch} : std::string{ch};
        return q;
    };
    const auto yaml = [&](const std::string& word, const std::string& match, const std::string& replace) {
        return "W: [" + word + "]\nclasses: {V: [a, e], U: [A, E]}\ntransform: {val: [[\"" + quoted(match) +
               "\", \"" + quoted(replace) + "\"]]}\n";
    };
    // The message used for every refused case whose `message` is nullptr: the named forms,
    // whichever name they use.
    const std::string missing =
        "reference to non-existent subpattern (the pattern as written has no group of that name or number)";
    // `caret` is an index into the pattern: in {V}x\k<_map0> index 7 is the underscore that starts
    // the name.
    const struct {
        const char* pattern;
        std::size_t caret;    // where in the pattern the report points
        const char* message;  // nullptr: PCRE2's, about a group that is not there
    } refused[] = {
        {"{V}x\\k<_map0>", 7, nullptr},
        {"{V}x\\k'_map0'", 7, nullptr},
        {"{V}x\\k{_map0}", 7, nullptr},
        {"{V}x\\g{_map0}", 7, nullptr},
        {"{V}x\\g<_map0>", 7, nullptr},
        {"{V}x\\g'_map0'", 7, nullptr},
        {"{V}x(?P=_map0)", 8, nullptr},
        {"{V}x(?&_map0)", 7, nullptr},
        {"{V}x(?P>_map0)", 8, nullptr},
        {"{V}x(?(<_map0>)a|x)", 8, nullptr},
        {"{V}x(?('_map0')a|x)", 8, nullptr},
        {"{V}x(?(R&_map0)a|x)", 9, nullptr},
        {"{V}x(?(_map0)a|x)", 7, nullptr},
        {"{V}x\\k<_map1>", 7, nullptr},
        {"{V}x\\g<1>", 4, "\\g<1> refers to a group the pattern does not have (it has 0)"},
        {"{V}x\\g'1'", 4, "\\g'1' refers to a group the pattern does not have (it has 0)"},
        {"{V}x\\g{+1}", 4, "\\g{+1} refers to a group the pattern does not have (it has 0)"},
        {"{V}x(?+1)", 4, "(?+1) refers to a group the pattern does not have (it has 0)"},
        {"{V}x(?-1)", 4, "(?-1) refers to a group the pattern does not have (it has 0)"},
        {"{V}x(?(1)a|x)", 4, "(?(1) refers to a group the pattern does not have (it has 0)"},
        {"{V}x(?(R1)a|x)", 4, "(?(R1) refers to a group the pattern does not have (it has 0)"},
        {"(x){V}\\g{2}", 6, "\\g{2} refers to a group the pattern does not have (it has 1)"},
    };
    // The quoted pattern is preceded by four spaces and a quote, so the caret stands at column 5 +
    // caret: for {V}x\g<1> with caret 4, nine spaces put it under the backslash.
    for (const auto& c : refused) {
        const std::string error = "t.yml:3:20: error: transform.val[0].match: " +
                                  std::string(c.message ? c.message : missing) + "\n    \"" + c.pattern + "\"\n" +
                                  std::string(5 + c.caret, ' ') + "^\n";
        // The expected report does not depend on the replacement: with {U} the rule has a mapping,
        // with y it has none, and both must be refused with the same text.
        for (const char* replace : {"{U}", "y"}) {
            const outcome r = run(yaml("axa", c.pattern, replace), "W");
            EXPECT_EQ(r.error, error) << c.pattern << " -> " << replace;
            EXPECT_EQ(r.out, "") << c.pattern << " -> " << replace;
        }
    }
    // The pattern's own groups, named and numbered, around the mapped one.
    const struct {
        const char* word;
        const char* pattern;
        const char* replace;
        const char* out;
    } kept[] = {
        {"axx", "{V}(?<n>x)\\k<n>", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)\\k'n'", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)\\k{n}", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)\\g{n}", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)(?P=n)", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)(?&n)", "{U}", "A\n"},
        {"axx", "{V}(?P<n>x)(?P>n)", "{U}", "A\n"},
        {"axx", "{V}(?'n'x)\\g<n>", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)\\g'n'", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)(?(<n>)x|y)", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)(?('n')x|y)", "{U}", "A\n"},
        {"axx", "{V}(?<n>x)(?(n)x|y)", "{U}", "A\n"},
        {"axy", "{V}(?<n>x)(?(R&n)x|y)", "{U}", "A\n"},
        {"axx", "{V}(x)\\g<1>", "{U}", "A\n"},
        {"axx", "{V}(x)\\g'-1'", "{U}", "A\n"},
        {"axx", "{V}(?+1)(x)", "{U}", "A\n"},
        {"axx", "{V}(x)(?(1)x|y)", "{U}", "A\n"},
        {"ax", "{V}(?<n>x)", "${n}{U}", "xA\n"},
        {"xa", "(?<n>x){V}", "{U}${n}", "Ax\n"},
        {"xa", "(?<_map1>x){V}", "{U}${_map1}", "Ax\n"},
        {"xa", "(?<_map0>x){V}", "y${_map0}", "yx\n"},
    };
    // For example "axx" with {V}(?<n>x)\k<n>: {V} takes the a, the group and the reference take
    // the two x's, and {U} turns a into A, so the word becomes "A". The last case, with no {U} in
    // the rule, may name its own group _map0 and gives "yx".
    for (const auto& c : kept) {
        const outcome r = run(yaml(c.word, c.pattern, c.replace), "W");
        EXPECT_EQ(r.error, "") << c.pattern << " -> " << c.replace;
        EXPECT_EQ(r.out, c.out) << c.pattern << " -> " << c.replace;
    }
    // The replacement's names are the pattern's too; and with a mapping the
    // pattern's groups leave the mapping's names to it.
    const struct {
        const char* pattern;
        const char* replace;
        const char* error;
    } names[] = {
        {"{V}xa", "{U}${_map0}",
         "t.yml:3:29: error: transform.val[0].replace: the pattern has no group named \"_map0\"\n    \"{U}${_map0}\"\n"
         "        ^\n"},
        {"{V}xa", "y${_map0}",
         "t.yml:3:29: error: transform.val[0].replace: the pattern has no group named \"_map0\"\n    \"y${_map0}\"\n"
         "      ^\n"},
        {"(?<_map0>x){V}", "{U}",
         "t.yml:3:20: error: transform.val[0].match: the group name \"_map0\" is taken by the segment mapping of a "
         "class reference; give the group another name\n    \"(?<_map0>x){V}\"\n        ^\n"},
        {"(?J)(?<_map0>x){V}", "{U}",
         "t.yml:3:20: error: transform.val[0].match: the group name \"_map0\" is taken by the segment mapping of a "
         "class reference; give the group another name\n    \"(?J)(?<_map0>x){V}\"\n            ^\n"},
    };
    // The first two cases differ only by the mapping in the replacement, and both are refused the
    // same name; the last two show that (?J), which allows duplicate names, does not free _map0
    // either.
    for (const auto& c : names) {
        const outcome r = run(yaml("axa", c.pattern, c.replace), "W");
        EXPECT_EQ(r.error, c.error) << c.pattern << " -> " << c.replace;
        EXPECT_EQ(r.out, "") << c.pattern << " -> " << c.replace;
    }
}

// Weights so small that their total is subnormal: gen draws as list says.
TEST(Hostile, SubnormalTotalsDrawInProportion) {
    // `words` pairs each word with its exact probability, in the order list prints them.
    const struct {
        const char* what;
        std::string yaml;
        std::vector<std::pair<std::string, double>> words;  // in list's order
    } cases[] = {
        {"equal weights", "N: [{val: x, freq: 5e-324}, {val: y, freq: 5e-324}]\n", {{"x", 0.5}, {"y", 0.5}}},
        {"one twice the other", "N: [{val: x, freq: 4.94e-324}, {val: y, freq: 1e-323}]\n",
         {{"y", 2.0 / 3}, {"x", 1.0 / 3}}},
        {"an flist", "N: [\"{M:5e-324 1e-323}\"]\nM: [x, y]\n", {{"y", 2.0 / 3}, {"x", 1.0 / 3}}},
        {"an ilist", "N: [\"{M!1:5e-324 0:1.5e-323}\"]\nM: [x, y]\n", {{"x", 0.75}, {"y", 0.25}}},
        {"a node of many", "N: [{val: x, freq: 5e-324}, {val: y, freq: 5e-324}, {val: z, freq: 1e-323}]\n",
         {{"z", 0.5}, {"x", 0.25}, {"y", 0.25}}},
    };
    // Twenty thousand draws per case, so an expected count n * p is at least 5000 here.
    const double n = 20000;
    for (const auto& c : cases) {
        // Each row is streamed with the default precision of six significant digits, as list
        // prints it: 2.0 / 3 gives "0.666667" and 0.5 gives "0.5".
        std::string expect;
        for (const auto& [w, p] : c.words) {
            std::ostringstream s;
            s << p << '\t' << w << '\n';
            expect += s.str();
        }
        // list must print exactly these probabilities before gen's draws are checked against them.
        EXPECT_EQ(run(c.yaml, "N", "list").out, expect) << c.what;
        std::map<std::string, double> seen;
        // Seed "7" fixes the draws, so the test gives the same counts on every run; each output
        // line is one word.
        std::istringstream in(run(c.yaml, "N", "gen", static_cast<long long>(n), "7").out);
        for (std::string w; std::getline(in, w);) seen[w] += 1;
        double chi = 0;
        // Pearson's chi-square: the sum over words of (observed - expected)^2 / expected. With
        // equal weights and 10100 x against 9900 y, each term is 100^2 / 10000 = 1, for a total of
        // 2.
        for (const auto& [w, p] : c.words) chi += (seen[w] - n * p) * (seen[w] - n * p) / (n * p);
        EXPECT_LT(chi, 13.8) << c.what;  // at most 2 degrees of freedom, p = 0.001
    }
}

// Builds "name: [w0,w1,...]" with `count` distinct words; for count 3 it gives "N: [w0,w1,w2]\n".
std::string many_alternatives(const std::string& name, int count) {
    std::string s = name + ": [";
    for (int i = 0; i < count; ++i) s += (i ? ",w" : "w") + std::to_string(i);
    return s + "]\n";
}

// Noderefs with a suffix keep running sums for their choice: shared by the
// noderefs that make the same one, and within a budget for flists, whose
// sums number the node's alternatives however short the flist is.
TEST(Hostile, ChoiceSumsFollowTheFileNotTheReferences) {
    // One machine serves every grammar loaded in this test.
    bytecode_machine bm;
    {
        // 300 copies each of the flist {N:2} and the ilist {N!3 1}: 600 noderefs with a suffix,
        // yet the expected count of sums is fixed at 1000 + 2 and does not grow with the number of
        // copies.
        std::string yaml = "R: [";
        for (int i = 0; i < 300; ++i) yaml += i ? ", \"{N:2}\", \"{N!3 1}\"" : "\"{N:2}\", \"{N!3 1}\"";
        yaml += "]\n" + many_alternatives("N", 1000);
        grammar_t g;
        load_grammar(g, bm, "t.yml", yaml, "R");
        EXPECT_EQ(g.cand_cum.size(), 1000u + 2u);
    }
    // Distinct flists over 2^17 alternatives fill the budget (a mebibyte of
    // sums and as many as the val-strings have bytes); the last chooses by
    // adding the weights up as it draws, with the same draws its own running
    // sums would give.
    const int alts = 1 << 17;
    // Pad holds 24 distinct flists {N:1} to {N:24}; Pad is never reached from S, yet it is loaded
    // first and its sums come out of the same budget.
    std::string pad = "Pad: [";
    for (int i = 1; i <= 24; ++i) pad += (i > 1 ? ", \"{N:" : "\"{N:") + std::to_string(i) + "}\"";
    pad += "]\n";
    // Two identical flists over N's alternatives, with a weight of 0 among them.
    const std::string root = "S: [\"{N:0.1 0.7 0.3 0 2}{N:0.1 0.7 0.3 0 2}\"]\n";
    const std::string nodes = many_alternatives("N", alts);
    // Same root and nodes, loaded with and without Pad before them.
    grammar_t crowded, alone;
    load_grammar(crowded, bm, "t.yml", pad + root + nodes, "S");
    load_grammar(alone, bm, "t.yml", root + nodes, "S");
    EXPECT_LE(crowded.cand_cum.size(), (std::size_t{1} << 20) + crowded.sources.size());
    // Alone, the two identical flists of S share one set of sums, one per alternative of N.
    EXPECT_EQ(alone.cand_cum.size(), 1u * alts);
    // Follows S's first alternative to its val-string and from there to that string's first
    // noderef.
    const auto first_ref = [](const grammar_t& g) -> const ref_t& {
        return g.refs[g.strs[g.alts[g.find("S")->alt_first].val].ref_first];
    };
    // no_index: the crowded flist got no sums of its own and chooses by adding the weights up as
    // it draws.
    EXPECT_EQ(first_ref(crowded).cand_first, no_index);
    EXPECT_NE(first_ref(alone).cand_first, no_index);
    run_options_t opt;
    opt.root = "S";
    opt.num = 3000;
    opt.seed = "5";
    // Same seed and options for both grammars: their words must match byte for byte, so both ways
    // of choosing pick the same alternatives.
    std::ostringstream a, b;
    run_gen(crowded, bm, opt, a);
    run_gen(alone, bm, opt, b);
    const std::string words = a.str();
    EXPECT_EQ(words, b.str());
    EXPECT_EQ(std::count(words.begin(), words.end(), '\n'), 3000);
}

// A format that names no channel prints the same (empty) row for every
// word: list prints it once, with all the probability the limits leave and
// the rules keep, without working out the words.
TEST(Hostile, ListWithAFormatThatNamesNoChannel) {
    // Dyck's empty word has weight 3 against 2 for its recursive alternative, which may recurse
    // without bound, so only the limits stop list.
    const std::string dyck = "Dyck:\n  - {val: \"\", freq: 3}\n  - {val: \"({Dyck:4 1}){Dyck}\", freq: 2}\n";
    const std::string words = "Word: [\"{S}\", \"{S}{S}\"]\nS: [\"{C}{V}\", \"{V}\"]\nC: [p, t, k]\nV: [a, i]\n";
    const std::string pal = "Pal:\n  - {val: \"\", freq: .1}\n  - {val: \"0\", freq: .15}\n  - {val: \"1\", freq: .15}\n"
                            "  - \"0{Pal}0\"\n  - \"1{Pal}1\"\n";
    // `lim` holds the depth limit and then the expansion limit, as the notes show: {2, 4} is
    // reported as -d 2 and {24, 2} as -e 2; `first` is -n.
    const struct {
        const char* what;
        std::string yaml;
        const char* format;
        long long first;  // -1: no -n
        limits_t lim;
        bool zeros;
        const char* out;
        const char* note;
    } cases[] = {
        {"two words", "W: [a, b]\n", "x", -1, {}, false, "x\n", ""},
        {"the number", words, "{#n}", 1, {}, false, "1\n", ""},
        {"no rows wanted", "W: [a, b]\n", "x", 0, {}, false, "", ""},
        {"recursion the limits cut", dyck, "{#p}", -1, {}, false, "0.999998\n",
         "t.yml: note: the words within the limits cover 0.999998 of the probability; the depth limit (-d 24) and "
         "the expansion limit (-e 576) cut the rest\n"},
        {"the depth limit alone", pal, "{#p} {#n}", 3, {2, 4}, false, "0.305556 1\n",
         "t.yml: note: the words within the limits cover 0.305556 of the probability; the depth limit (-d 2) cut "
         "the rest\n"},
        {"the expansion limit alone", pal, "{#p}", -1, {24, 2}, false, "0.305556\n",
         "t.yml: note: the words within the limits cover 0.305556 of the probability; the expansion limit (-e 2) "
         "cut the rest\n"},
        {"a rule that rejects", "W: [a, b, c]\ntransform: {val: [{reject: b, name: no b}]}\n", "{#p}", -1, {}, false,
         "0.666667\n",
         "t.yml: note: the words listed cover 0.666667 of the probability; the rules rejected the rest (no b: "
         "0.333333)\n"},
        {"every weight 0 with -0", "W: [{val: a, freq: 0}, {val: b, freq: 0}]\n", "{#p}", -1, {}, true, "0\n", ""},
    };
    // Every case must load and list without error; the expected note is compared as exactly as the
    // output.
    for (const auto& c : cases) {
        run_options_t opt;
        opt.file = "t.yml";
        // The root is the text before the first colon: "Dyck:\n..." gives "Dyck".
        opt.root = c.yaml.substr(0, c.yaml.find(':'));
        opt.format = c.format;
        // -1 also leaves num_given false; 0 is given, and asks for no rows, so nothing is printed.
        opt.num = c.first;
        opt.num_given = c.first >= 0;
        opt.limits = c.lim;
        opt.list_zeros = c.zeros;
        bytecode_machine bm;
        grammar_t g;
        std::ostringstream out, err;
        try {
            load_grammar(g, bm, opt.file, c.yaml, opt.root);
            run_list(g, bm, opt, out, err);
        } catch (const grammar_error& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
        EXPECT_EQ(out.str(), c.out) << c.what;
        EXPECT_EQ(err.str(), c.note) << c.what;
    }
}

// A word that rules of two channels reject is credited to the first of the
// rules in the datafile, whichever columns are printed and in what order.
TEST(Hostile, ListCreditsRejectionsInRuleOrder) {
    // d2 comes before d1 in the file. The four words have 0.25 each: a is rejected by "no a", b by
    // "no b", and ab by both but credited to "no b", the first rule, so "no b" gets 0.5, "no a"
    // gets 0.25, and only c is left with 0.25.
    const std::string yaml =
        "W: [a, b, c, ab]\ntransform:\n  d2: [{reject: b, name: no b}]\n  d1: [{reject: a, name: no a}]\n";
    // `no_val` drops the val column, leaving just the named channels; the last case names none and
    // prints val.
    const struct {
        std::vector<std::string> channels;
        bool no_val;
        const char* out;
    } cases[] = {
        {{"d1", "d2"}, true, "d1\td2\n0.25\tc\tc\n"},
        {{"d2", "d1"}, true, "d2\td1\n0.25\tc\tc\n"},
        {{"d1"}, true, "0.25\tc\n"},
        {{"d2"}, true, "0.25\tc\n"},
        {{}, false, "0.25\tc\n"},
    };
    for (const auto& c : cases) {
        run_options_t opt;
        opt.file = "t.yml";
        opt.root = "W";
        opt.channels = c.channels;
        opt.no_val = c.no_val;
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, opt.file, yaml, opt.root);
        std::ostringstream out, err;
        run_list(g, bm, opt, out, err);
        // A header row is printed only when more than one channel is named: "probability" and then
        // the channel names.
        const std::string header = c.channels.size() > 1 ? "probability\t" : "";
        EXPECT_EQ(out.str(), header + c.out) << c.channels.size();
        // The note is the same whichever columns are printed and in whatever order.
        EXPECT_EQ(err.str(),
                  "t.yml: note: the words listed cover 0.25 of the probability; the rules rejected the rest (no b: "
                  "0.5, no a: 0.25)\n")
            << c.channels.size();
    }
}

// The text limit counts the rows the rules make: a rule that makes every
// word 64 times longer stops at the limit instead of going far past it.
TEST(Hostile, ListTextLimitCountsTheRowsAfterTheRules) {
    // 20^3 = 8000 three-letter words; each of the two rules writes every character 8 times, so
    // each word grows 64-fold to 192 bytes, 1,536,000 bytes in all: above 1 MiB and below 2 MiB.
    const std::string yaml = "W: [\"{A}{A}{A}\"]\nA: [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t]\n"
                             "transform: {val: [[\".\", \"$0$0$0$0$0$0$0$0\"], [\".\", \"$0$0$0$0$0$0$0$0\"]]}\n";
    bytecode_machine bm;
    grammar_t g;
    load_grammar(g, bm, "t.yml", yaml, "W");
    // Rows are worked out only for the val channel, with default limits, before any rule runs.
    enumerator en(g, bm, {}, {val_channel}, false);
    const dist_t words = en.rows(0);
    // Every one of the 8000 words must be there before the rules run, or the byte totals below
    // would not hold.
    ASSERT_EQ(words.count(), 8000u);
    std::vector<double> rejected;
    // 8,000 words of 192 bytes: 1.5 MB after the rules.
    EXPECT_EQ(transform_rows(g, words, {val_channel}, 1, rejected, std::size_t{2} << 20).count(), 8000u);
    // Under a 1 MiB limit the same rows must be refused with list's report rather than returned.
    try {
        transform_rows(g, words, {val_channel}, 1, rejected, std::size_t{1} << 20);
        ADD_FAILURE() << "no error";
    } catch (const grammar_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "t.yml: error: list: the words within the limits and what the rules make of them take more than 1 "
                  "MiB of text; lower the depth limit with -d, or draw a sample with gen -n\n");
    }
}

// The file is one byte over 1024 MiB, 2^30 + 1 bytes, and must be refused from its size alone.
TEST(Hostile, OversizedFilesAreRefusedUnread) {
    // The file goes in gtest's temporary directory and is unlinked at the end of the test.
    const std::string path = ::testing::TempDir() + "huge.yml";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sparse: no disk is used, and a read of it would take seconds.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 30) + 1), 0);
    ::close(fd);
    // read_datafile must throw std::runtime_error; any other exception type fails the test.
    try {
        read_datafile(path);
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "datafile \"" + path + "\" is larger than 1024 MiB");
    }
    ::unlink(path.c_str());
}

// A stream of `head`, then endless bytes `fill`, or a read error after it.
class hostile_buf : public std::streambuf {
public:
    // The get area starts at `_head`; underflow runs only once all of it has been read.
    hostile_buf(std::string head, char fill, bool fail) : _head(std::move(head)), _fill(fill), _fail(fail) {
        setg(_head.data(), _head.data(), _head.data() + _head.size());
    }

protected:
    // Each call either throws or puts 64 KiB of `_fill` in the get area and returns that byte, so
    // the stream never reaches end of file.
    int_type underflow() override {
        if (_fail) throw std::runtime_error("cannot read standard input: Input/output error");
        _block.assign(1 << 16, _fill);
        setg(_block.data(), _block.data(), _block.data() + _block.size());
        return traits_type::to_int_type(_fill);
    }

private:
    // `_block` belongs to the buffer, so the pointers passed to setg stay valid until the next
    // refill reassigns it.
    std::string _head, _block;
    char _fill;
    bool _fail;
};

// run_retest applies the val rules to each input line; the rule k to g turns "kita" into "gita"
// and "ako" into "ago".
TEST(Hostile, RetestStopsAtReadErrorsAndEndlessLines) {
    const struct {
        const char* what;
        char fill;
        bool fail;
        const char* error;
    } cases[] = {
        {"a read error", 0, true, "cannot read standard input: Input/output error"},
        {"a line without end", 0, false,
         "standard input: line 3 is longer than the 16777216 bytes (16 MiB) a line may hold"},
        {"a long line of text", 'a', false,
         "standard input: line 3 is longer than the 16777216 bytes (16 MiB) a line may hold"},
    };
    bytecode_machine bm;
    grammar_t g;
    // The word list does not matter here: only the transform rule touches the input.
    load_grammar(g, bm, "t.yml", "W: [x]\ntransform: {val: [[k, g]]}\n", "W");
    run_options_t opt;
    opt.root = "W";
    for (const auto& c : cases) {
        // Two complete lines, the first ending in CR LF, then a third line that fails, or runs
        // without end in NUL bytes or in a's.
        hostile_buf buf("kita\r\nako\n", c.fill, c.fail);
        std::istream in(&buf);
        std::ostringstream out;
        try {
            // Every case must end in a runtime_error; returning normally fails the case.
            run_retest(g, opt, in, out);
            ADD_FAILURE() << c.what;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
        // The lines before it stay written.
        EXPECT_EQ(out.str(), "gita\nago\n") << c.what;
    }
    // Lines as getline gives them: the last one without its line feed too.
    std::istringstream in("a\n\nk");
    std::ostringstream out;
    // A run over input that ends cleanly returns 0.
    EXPECT_EQ(run_retest(g, opt, in, out), 0);
    EXPECT_EQ(out.str(), "a\n\ng\n");
    // A line of exactly 16 MiB is accepted with a CR LF ending too (the CR
    // is dropped), at the end of the input or not; one byte more is not.
    const std::size_t limit = std::size_t{16} << 20;
    const struct {
        std::string input;
        bool fits;
    } edges[] = {
        {std::string(limit, 'a') + "\r\n", true},
        {std::string(limit, 'a') + "\r", true},
        {std::string(limit, 'a') + "b\r\n", false},
        {std::string(limit, 'a') + "b", false},
    };
    // Each edge is a single line: a line that fits is written as limit bytes plus a line feed,
    // limit + 1 in all; a line that is too long writes nothing at all.
    for (const auto& e : edges) {
        std::istringstream edge(e.input);
        std::ostringstream written;
        std::string error;
        try {
            run_retest(g, opt, edge, written);
        } catch (const std::runtime_error& x) {
            error = x.what();
        }
        EXPECT_EQ(error, e.fits ? "" : "standard input: line 1 is longer than the 16777216 bytes (16 MiB) a line may hold")
            << e.input.size();
        EXPECT_EQ(written.str().size(), e.fits ? limit + 1 : 0) << e.input.size();
    }
}

}  // namespace
