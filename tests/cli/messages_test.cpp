// Messages a user can act on, end to end: what a datafile or a template does
// wrong is said in the user's terms, with the exit status, and never in the
// words of the C++ library.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

// A datafile in the test's scratch folder; names start with msg_ so that
// other test programs sharing the folder do not collide.
std::string scratch_file(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Texts of the C++ library that must never reach a user.
bool leaks_library_text(const std::string& m) {
    for (const char* inner : {"_M_", "stoi", "map::at", "basic_string", "vector::", "std::", "is not a d\n",
                              "is not a unsigned", "Internal error"})
        if (m.find(inner) != std::string::npos) return true;
    return false;
}

struct case_t {
    std::string yaml;
    std::vector<std::string> args;  // after the datafile and the root "W"
    int status;
    std::string want;    // a part of standard error (after the banner)
    bool whole = false;  // want is all of it after the banner and "msg_N"
};

void run_cases(const std::vector<case_t>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const case_t& c = cases[i];
        const std::string name = "msg_" + std::to_string(i) + ".yml";
        // Tests run in parallel: each keeps its files in a folder of its own.
        const std::string dir =
            ::testing::TempDir() + "msg_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + name, std::ios::binary) << c.yaml;
        std::vector<std::string> args{name, "W"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_lexmill(args, dir);
        EXPECT_EQ(r.status, c.status) << c.yaml << r.err;
        if (c.whole)
            EXPECT_EQ(r.err, banner + (c.want.empty() ? "" : "msg_" + std::to_string(i)) + c.want) << c.yaml;
        else
            EXPECT_NE(r.err.find(c.want), std::string::npos) << c.yaml << "\nwanted: " << c.want << "\ngot: " << r.err;
        EXPECT_FALSE(leaks_library_text(r.err)) << c.yaml << r.err;
    }
}

// A template that fails while words are made: the function, what it takes
// and what it got, in the report's first line, with the word and the chain
// of nodes that led there.
TEST(Messages, TemplateRunTimeErrorsSayWhatIsWrong) {
    const std::vector<case_t> cases = {
        {"W: [\"<eq(a|a|y)>\"]\n", {}, 1,
         ".yml:1:5: error: word 1 (W): W[0].val: E500: \"eq\" takes 4 arguments, got 3; a | just before ) does not "
         "start another argument, so an empty last argument is written ||)\n    \"<eq(a|a|y)>\"\n     ^\n"},
        {"W: [\"{N|pl}\"]\nN: [\"<eq(#1|pl|ri|)>\"]\n", {}, 1,
         "error: word 1 (W > N): N[0].val: E500: \"eq\" takes 4 arguments, got 3; a | just before ) does not"},
        {"W: [\"<if(1|y)>\"]\n", {}, 1, "W[0].val: E500: \"if\" takes 3 arguments, got 2\n"},
        {"W: [\"<not()>\"]\n", {}, 1, "W[0].val: E500: \"not\" takes 1 argument, got 0\n"},
        {"W: [\"<?(#1|x|am|is|a)>\"]\n", {}, 1, "\"?\": the index (argument 1) is \"\", not a whole number\n"},
        {"W: [\"{S|4}\"]\nS: [\"<?(#1|x|am|is|a)>\"]\n", {}, 1,
         "word 1 (W > S): S[0].val: \"?\": index 4 is past the last choice: there are 4 choices, numbered from 0 "
         "to 3\n"},
        {"W: [\"<.*(ab|x)>\"]\n", {}, 1, "\".*\": the count (argument 2) is \"x\", not a whole number\n"},
        {"W: [\"<.*(xy|1e3)>\"]\n", {}, 1, "\".*\": the count (argument 2) is \"1e3\", not a whole number\n"},
        {"W: [\"<.*(ab|99999999999)>\"]\n", {}, 1, "out of range (at most 2147483647)\n"},
        {"W: [\"<invoke(foo|1)>\"]\n", {}, 1, "\"invoke\": there is no function called \"foo\"\n"},
        {"W: [\"<gt(many|2|y|n)>\"]\n", {}, 1, "\"gt\": argument 1 is \"many\", not a whole number\n"},
        {"W: [\"<+(1|flatten(2|x))>\"]\n", {}, 1, "\"+\": element 2 of argument 2 is \"x\", not a number\n"},
        {"W: [\"<-()>\"]\n", {}, 1, "E500: \"-\" needs at least one number to start from, got none\n"},
        {"W: [\"<rpn(1|+)>\"]\n", {}, 1, "E500: \"rpn\": the operator + needs two values before it, found 1\n"},
        {"W: [\"<math(+|1|y)>\"]\n", {}, 1, "\"math\": the operand \"y\" of + is not a number\n"},
        {"W: [\"<which()>\"]\n", {}, 1, "\"which\" needs a key and the candidates, got nothing\n"},
        {"W: [\"<num(abc)>\"]\n", {}, 1, "\"num\": argument 1 is \"abc\", not a number\n"},
        // Found when the datafile is loaded: no word number.
        {"W: [\"<cat(#99999999999)>\"]\n", {}, 1,
         ".yml:1:5: error: W[0].val: argument number 99999999999 is larger than 2147483647, the largest an argument may have\n"},
        // list makes no numbered words: the report has no word number.
        {"W: [\"<len(a|b)>\"]\n", {"list"}, 1, ":1:5: error: W[0].val: E500: \"len\" takes 1 argument, got 2\n"},
    };
    run_cases(cases);
}

// Quoted strings show their characters as they are; only controls and
// bytes that are not UTF-8 are written as \xNN, and the caret stands under
// the character at fault, counted in characters.
TEST(Messages, QuotesShowCharactersAsTheyAre) {
    const struct {
        std::string yaml;
        std::string err;  // after the banner and the file name
    } cases[] = {
        {"W: [\"\xc4\x8d{V}\xc5\x8b\\x01}\"]\nV: [a]\n",
         ":1:5: error: W[0].val: unmatched '}'\n    \"\xc4\x8d{V}\xc5\x8b\\x01}\"\n" + std::string(14, ' ') + "^\n"},
        {"W: ['\xc9\x99\xcb\x90{Nope}']\n",
         ":1:5: error: W[0].val: undefined node \"Nope\"\n    \"\xc9\x99\xcb\x90{Nope}\"\n" + std::string(8, ' ') +
             "^\n"},
        // A combining mark takes no column.
        {"W: [\"n\xcc\xa9<>\"]\n",
         ":1:5: error: W[0].val: E412: blank argref is invalid\n    \"n\xcc\xa9<>\"\n" + std::string(6, ' ') + "^\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "msg_quote" + std::to_string(i) + ".yml";
        scratch_file(name, cases[i].yaml);
        const run_result r = run_lexmill({name, "W"}, ::testing::TempDir());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, banner + name + cases[i].err);
    }
}

// A datafile that is not valid YAML: the report every other datafile error
// has, the line quoted with a caret, and a note on the likely cause.
TEST(Messages, YamlSyntaxErrorsPointAtTheCause) {
    const struct {
        std::string yaml;
        std::string err;  // after the banner and the file name
    } cases[] = {
        {"W:\n  - val: {Onset}{Vowel}\nOnset: [p]\nVowel: [a]\n",
         ":2:17: error: not valid YAML: end of map not found\n"
         "    \"  - val: {Onset}{Vowel}\"\n" + std::string(21, ' ') + "^\n"
         "NAME:2:10: note: YAML reads a value that starts with { as a mapping: quote it, as in \"{Onset}{Vowel}\"\n"},
        {"W: [{A}b, c]\n",
         ":1:8: error: not valid YAML: end of sequence flow not found\n"
         "    \"W: [{A}b, c]\"\n" + std::string(12, ' ') + "^\n"
         "NAME:1:5: note: YAML reads a value that starts with { as a mapping: quote it, as in \"{A}b\"\n"},
        {"W:\n\t- a\n",
         ":2:2: error: not valid YAML: illegal block entry\n    \"\\x09- a\"\n" + std::string(9, ' ') + "^\n"
         "NAME:2:1: note: a tab in the indentation: YAML indents with spaces only\n"},
        {"W:\n  - val: a\n\t  freq: 2\n",
         ":3:1: error: not valid YAML: illegal tab when looking for indentation\n    \"\\x09  freq: 2\"\n" +
             std::string(5, ' ') + "^\nNAME:3:1: note: a tab in the indentation: YAML indents with spaces only\n"},
        {"W:\n  - a\n - b\n",
         ":3:2: error: not valid YAML: end of map not found\n    \" - b\"\n" + std::string(6, ' ') +
             "^\nNAME:3:2: note: check the indentation of this line: the items of one list, and the keys of one "
             "mapping, start in the same column\n"},
        {"W:\n  - val: a\n   freq: 2\n",
         ":3:4: error: not valid YAML: end of sequence not found\n    \"   freq: 2\"\n" + std::string(8, ' ') +
             "^\nNAME:3:4: note: check the indentation of this line: the items of one list, and the keys of one "
             "mapping, start in the same column\n"},
        {"W:\n  - gloss: a: b\n",
         ":2:13: error: not valid YAML: illegal map value\n    \"  - gloss: a: b\"\n" + std::string(17, ' ') +
             "^\nNAME:2:13: note: a value that holds \": \" must be in quotes\n"},
        {"W: [\"a\\q\"]\n",
         ":1:9: error: not valid YAML: unknown escape character: q\n    \"W: [\"a\\q\"]\"\n" + std::string(13, ' ') +
             "^\nNAME:1:9: note: inside double quotes a backslash starts an escape: write \\\\ for a backslash, or "
             "use single quotes\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "msg_yaml" + std::to_string(i) + ".yml";
        scratch_file(name, cases[i].yaml);
        const run_result r = run_lexmill({name, "W"}, ::testing::TempDir());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string want = name + cases[i].err;
        for (std::size_t at; (at = want.find("NAME")) != std::string::npos;) want.replace(at, 4, name);
        EXPECT_EQ(r.err, banner + want) << cases[i].yaml;
    }
}

// Reports that say what a structure must be, point at the first
// definition of a name given twice, and leave out the undefined-node
// reports a badly defined name would bring.
TEST(Messages, StructureReportsPointTheRightWay) {
    const std::vector<case_t> cases = {
        {"W:\n  - \"{Vowel}\"\nVowel: {a: 1}\n", {}, 1,
         ".yml:3:1: error: Vowel: a node must be a list of alternatives, not a mapping (write each alternative after "
         "\"- \" on a line of its own, or all of them as [a, b])\n"},
        {"W: [\"{V}{C}\"]\nV: a\nC:\n", {}, 1,
         ".yml:2:1: error: V: a node must be a list of alternatives\nmsg_1.yml:3:1: error: C: a node must be a list "
         "of alternatives\n"},
        {"W: [a]\ntransform:\n  - [a, b]\n", {}, 1,
         ".yml:2:1: error: transform: must be a mapping of channel names to lists of rules\n"},
        {"W: [a]\ntransfrom:\n  val: [[a, b]]\n", {}, 1,
         ".yml:2:1: error: unknown special structure \"transfrom\"; did you mean transform?\n"},
        {"W: [a]\nX: [b]\nW: [c]\n", {}, 1,
         ".yml:3:1: error: \"W\" is defined twice\nmsg_4.yml:1:1: note: \"W\" is first defined here\n"},
        {"W: [a]\ntransform: {val: [[a, b]]}\ntransform: {val: []}\n", {}, 1,
         ".yml:3:1: error: \"transform\" is defined twice\nmsg_5.yml:2:1: note: \"transform\" is first defined here\n"},
        {"W:\n  - val: {Onset}\n", {}, 1,
         ".yml:2:10: error: W[0].val: a channel value must be a string (YAML reads a value that starts with { as a "
         "mapping: quote it)\n"},
    };
    std::vector<case_t> whole = cases;
    for (auto& c : whole) c.whole = true;
    run_cases(whole);
}

// Silent traps: a channel name one edit from a special one, and {Name}
// without quotes, are warned about (the run goes on); a replacement that
// writes a group as \1 is an error that shows the $1 form.
TEST(Messages, SilentTrapsAreSpokenOf) {
    const std::vector<case_t> cases = {
        {"W:\n  - val: a\n    frq: 10\n  - {vall: b, frq: 2}\n  - Val: c\n", {"-n", "0"}, 0,
         ".yml:3:5: warning: W[0]: \"frq\" makes a channel of its own; did you mean freq?\n"
         "msg_0.yml:4:6: warning: W[1]: \"vall\" makes a channel of its own; did you mean val?\n"
         "msg_0.yml:5:5: warning: W[2]: \"Val\" makes a channel of its own; did you mean val?\n",
         true},
        // Deliberate names next to the one they resemble are left alone.
        {"W:\n  - val: a\n    vals: b\n    ipa: c\n    ipa2: d\n", {"-n", "0"}, 0, "", true},
        {"W:\n  - {Onset}\nOnset: [p]\n", {"-n", "0"}, 0,
         ".yml:2:5: warning: W[0]: {Onset} without quotes is a mapping to YAML (a channel \"Onset\" with no value), not "
         "a noderef; quote it: \"{Onset}\"\n",
         true},
        // A warning that explains an error comes with it, in file order.
        {"W:\n  - vall: \"{Onset}\"\nOnset: [p]\n", {}, 1,
         ".yml:2:5: warning: W[0]: \"vall\" makes a channel of its own; did you mean val?\n"
         "msg_3.yml:2:11: error: W[0].vall: {Onset} has no counterpart in val\n    \"{Onset}\"\n     ^\n",
         true},
        {"W: [a]\ntransform:\n  val:\n    - [\"(a)\", \"x\\\\1x\"]\n", {}, 1,
         ".yml:4:15: error: transform.val[0].replace: a group is written $1, not \\1 (a backslash is an ordinary "
         "character in a replacement)\n    \"x\\1x\"\n      ^\n",
         true},
    };
    run_cases(cases);
}
}  // namespace

namespace {

// The mistakes a newcomer makes first, each with the line that gets them out
// of it.
TEST(Messages, FirstMistakesGetAHint) {
    const std::vector<case_t> cases = {
        // A root or a noderef with a slip in its name.
        {"Word: [a]\n", {}, 1, ".yml: error: root node \"W\" is not defined\n", true},
        {"w: [a]\n", {}, 1, ".yml: error: root node \"W\" is not defined; did you mean w?\n", true},
        {"W: [\"{Syl}{syl}{Sly}{Zzz}\"]\nSyl: [a]\n", {}, 1,
         ".yml:1:5: error: W[0].val: undefined node \"syl\"; did you mean Syl?\n    \"{Syl}{syl}{Sly}{Zzz}\"\n           ^\n"
         "msg_2.yml:1:5: error: W[0].val: undefined node \"Sly\"; did you mean Syl?\n    \"{Syl}{syl}{Sly}{Zzz}\"\n"
         "                ^\n"
         "msg_2.yml:1:5: error: W[0].val: undefined node \"Zzz\"\n    \"{Syl}{syl}{Sly}{Zzz}\"\n                     ^\n",
         true},
        // Weights spelt out make channels of their own; beside a val, value
        // may well be a channel.
        {"W: [{val: a, frequency: 3}, {val: b, weight: 2}, {val: c, value: d}, {value: e}]\n", {"-n", "0"}, 0,
         ".yml:1:14: warning: W[0]: \"frequency\" makes a channel of its own; did you mean freq?\n"
         "msg_3.yml:1:38: warning: W[1]: \"weight\" makes a channel of its own; did you mean freq?\n"
         "msg_3.yml:1:71: warning: W[3]: \"value\" makes a channel of its own; did you mean val?\n",
         true},
        // Every weight 0 through a template: where, in which word.
        {"W: [a, \"{X|0}\"]\nX: [{val: a, freq: \"<1>\"}, {val: b, freq: \"<1>\"}]\n", {"-n", "9", "-r", "3"}, 1,
         ".yml:2:1: error: word 1 (W > X): X: every alternative that can be chosen here has weight 0\n", true},
        // A builtin called with a count it never takes, in a branch seldom drawn.
        {"W: [a, \"<if(#1|a)>\"]\nX: [{val: x, freq: \"<not()>\"}]\n", {"-n", "0"}, 0,
         ".yml:1:8: warning: W[1].val: \"if\" takes 3 arguments, got 2; it fails whenever this is evaluated\n"
         "    \"<if(#1|a)>\"\n      ^\n"
         "msg_5.yml:2:20: warning: X[0].freq: \"not\" takes 1 argument, got 0; it fails whenever this is evaluated\n"
         "    \"<not()>\"\n      ^\n",
         true},
        // Options that do not exist, written as a user would.
        {"W: [a]\n", {"--seeds", "4"}, 1, "lexmill: there is no option --seeds; did you mean --seed?\n"},
        {"W: [a]\n", {"-num", "4"}, 1, "lexmill: there is no option -num; did you mean --num?\n"},
        {"W: [a]\n", {"--chanel", "ipa"}, 1, "lexmill: there is no option --chanel; did you mean --channel?\n"},
        {"W: [a]\n", {"--seeds"}, 1,
         "lexmill: unknown command \"--seeds\"; the commands are gen, list and diag\n"
         "lexmill: there is no option --seeds; did you mean --seed?\n"},
        {"W: [a]\n", {"--num=5", "list"}, 1, "lexmill: an option and its value are separate words: write \"--num 5\"\n"},
    };
    run_cases(cases);
}

// Words in the wrong places.
TEST(Messages, WordsInTheWrongPlaces) {
    const struct {
        std::vector<std::string> args;
        std::string tail;  // the end of standard error
    } cases[] = {
        {{"help"}, "lexmill: help stands in place of the datafile and takes a root after it: lexmill help x\n"},
        {{"gen", "words.yml", "Word"},
         "lexmill: unknown command \"Word\"; the commands are gen, list and diag\n"
         "lexmill: the command comes last: lexmill words.yml Word gen\n"},
        {{"words.yml", "list", "Word"},
         "lexmill: unknown command \"Word\"; the commands are gen, list and diag\n"
         "lexmill: the command comes last: lexmill words.yml Word list\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const run_result r = run_lexmill(c.args);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.err.size(), c.tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.tail.size()), c.tail);
    }
}

// A word the rules reject again and again: every rule that rejected draws,
// in the order the draws meet them, with how many it rejected of those that
// reached it, so that a rule rejecting everything it sees stands out; the
// report points at that rule. The counts add up to the draws.
TEST(Messages, RulesThatRejectEveryDrawSayHowManyReachedThem) {
    const struct {
        std::string yaml;
        std::vector<std::string> args;  // after the datafile and the root "W"
        int line;                       // of the rule that rejects all it sees
        std::string first, second;      // the rules as the report names them, in order
    } cases[] = {
        // The second rule of a channel rejects whatever the first lets by.
        {"W: [a, b, c]\ntransform:\n  val:\n    - {rule: \"! a\", name: no a}\n"
         "    - {rule: \"! [b c]\", name: everything else}\n",
         {}, 5, "transform.val[0] (no a)", "transform.val[1] (everything else)"},
        // A chain meets the rules of the channel it starts from first,
        // whatever the columns; here the rule of its own rejects all.
        {"W: [a, b, c]\ntransform:\n  val: [\"! b\"]\n  later: {from: val, rules: [\"! [a c]\"]}\n",
         {"-c", "later", "-V"}, 4, "transform.val[0]", "transform.later[0]"},
    };
    const std::regex report(R"(^msg_reject\.yml:(\d+):\d+: error: word 1: 100000 draws in a row were rejected; )"
                            R"((.+) rejected (\d+) of the 100000 that reached it and (.+) rejected all (\d+) )"
                            R"(that reached it\n$)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const std::string dir = ::testing::TempDir() + "msg_reject/";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "msg_reject.yml", std::ios::binary) << c.yaml;
        std::vector<std::string> args{"msg_reject.yml", "W", "-r", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_lexmill(args, dir);
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.err.rfind(banner, 0), 0u) << r.err;
        std::smatch m;
        const std::string rest = r.err.substr(banner.size());
        ASSERT_TRUE(std::regex_match(rest, m, report)) << rest;
        EXPECT_EQ(std::stoi(m[1]), c.line);
        EXPECT_EQ(m[2], c.first);
        EXPECT_EQ(m[4], c.second);
        const long first = std::stol(m[3]), second = std::stol(m[5]);
        EXPECT_GT(first, 0);
        EXPECT_GT(second, 0);
        EXPECT_EQ(first + second, 100000);
    }
}

}  // namespace
