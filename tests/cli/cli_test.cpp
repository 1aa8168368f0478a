// End-to-end tests of the command line: parsing, limits, dispatch, exit
// statuses and the top-level error reports.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

// The program prints its own invocation path in usage and version lines, so the expectations build
// them from the same path the runs use.
const std::string kBin = LEXMILL_BINARY;

// The closing lines of TCLAP's short usage; failing runs must end with this, followed by any hint
// of the program's own.
std::string usage_tail() {
    return "\nFor complete USAGE and HELP type: \n   " + kBin + " --help\n\n";
}

TEST(Cli, VersionNeedsNoPositionalArguments) {
    auto r = run_lexmill({"--version"});
    EXPECT_EQ(r.status, 0);
    // The version line repeats the number shown in the banner, and nothing else reaches standard
    // error.
    EXPECT_EQ(r.out, "\n" + kBin + "  version: 0.0.02n9\n\n");
    EXPECT_EQ(r.err, banner);
}

TEST(Cli, HelpNeedsNoPositionalArgumentsAndListsEveryOption) {
    auto r = run_lexmill({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    const char* pieces[] = {
        "Generate random words/sentences matching a context-free grammar",
        "<filename|help>", "<root>", "<gen|list|diag>",
        "-c <CHANNEL>,  --channel <CHANNEL>  (accepted multiple times)", "print CHANNEL",
        "-p,  --ipa", "print IPA transcriptions (-c ipa)",
        "-d <int>,  --depth <int>", "maximum recursion depth",
        "-e <int>,  --expansions <int>", "maximum number of expansions (implies -d equal to -e)",
        "-H,  --html", "write output as HTML table",
        "-n <int>,  --num <int>", "number of words to generate",
        "-V,  --noVal", "suppress implicit 'val' printing",
        "-q,  --quiet", "don't print the header",
        "-F <fmt_str>,  --fmt <fmt_str>", "format string for printing words",
        "-0,  --listZeros", "list: include 0-frequency values",
        "--regex", "Dump regular expressions",
        "--nodes", "Dump switching nodes",
        "--retest", "Apply transformations from CHANNELS to input",
        "--bnf", "Export to EBNF (val only)",
        "--tstr <filename>  (accepted multiple times)", "Test template parser with file(s)",
        "-P,  --path", "Print paths (-c path)",
        "-K,  --keepHistory", "Print intermediate transformations (may be hard to read)",
        "--KHSep <string>", "Separator between transformation stages",
        "-r <seed>,  --seed <seed>", "Random seed",
        "--unique", "gen: print no row twice",
        "--exclude <filename>", "gen: leave out the words of a lexicon",
        "The datafile to use, or 'help', which will print",
        "Root node",
        "--version", "-h,  --help",
    };
    // Each piece is only searched for, so column layout and wrapping may change; a missing piece
    // is named in the failure message.
    for (const char* p : pieces) EXPECT_NE(r.out.find(p), std::string::npos) << p;
    // Arguments appear in declaration order in the synopsis (newest first in TCLAP's brief form).
    EXPECT_LT(r.out.find("[--exclude <filename>]"), r.out.find("[-c <CHANNEL>]"));
}

// Only the start of the report and the end of standard error are compared; the usage synopsis
// between them is not.
TEST(Cli, ParseFailuresExitWithOne) {
    const struct {
        std::vector<std::string> args;
        const char* report;  // start of TCLAP's report after the banner
        std::string hint = {};  // the program's own line after TCLAP's usage
    } cases[] = {
        {{}, "PARSE ERROR:  \n             Required arguments missing: file, root\n"},
        {{"help"}, "PARSE ERROR:  \n             Required argument missing: root\n",
         "lexmill: help stands in place of the datafile and takes a root after it: lexmill help x\n"},
        {{"f", "r", "diag", "-x"}, "PARSE ERROR: Argument: -x\n             Couldn't find match for argument\n",
         "lexmill: there is no option -x (lexmill --help lists the options)\n"},
        {{"f", "r", "diag", "extra"}, "PARSE ERROR: Argument: extra\n             Couldn't find match for argument\n"},
        {{"-n", "x", "f", "r"}, "PARSE ERROR: Argument: -n (--num)\n             Couldn't read argument value from string 'x'\n"},
        {{"-q", "-q", "f", "r"}, "PARSE ERROR: Argument: -q (--quiet)\n             Argument already set!\n"},
        {{"f", "r", "-d"}, "PARSE ERROR: Argument: -d (--depth)\n             Missing a value for this argument!\n"},
        // An empty value is not an absent one, and no limit is negative but -1 (the default).
        {{"f", "r", "diag", "-d", ""}, "PARSE ERROR: Argument: -d (--depth)\n             Couldn't read argument value from string ''\n"},
        {{"f", "r", "diag", "-e", ""}, "PARSE ERROR: Argument: -e (--expansions)\n             Couldn't read argument value from string ''\n"},
        {{"f", "r", "diag", "-n", ""}, "PARSE ERROR: Argument: -n (--num)\n             Couldn't read argument value from string ''\n"},
        {{"f", "r", "diag", "-F", ""}, "PARSE ERROR: Argument: -F (--fmt)\n             The format string is empty\n"},
        {{"f", "r", "diag", "-d", "-2"},
         "PARSE ERROR: Argument: -d (--depth)\n             The depth limit cannot be negative (-1 leaves the default)\n"},
        {{"f", "r", "diag", "-d", "-46341"},
         "PARSE ERROR: Argument: -d (--depth)\n             The depth limit cannot be negative (-1 leaves the default)\n"},
        {{"f", "r", "gen", "-e", "-5"},
         "PARSE ERROR: Argument: -e (--expansions)\n             The expansion limit cannot be negative (-1 leaves the default)\n"},
    };
    // Every case must exit 1 with nothing on standard output.
    for (const auto& c : cases) {
        auto r = run_lexmill(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        // rfind at position 0 returning 0 means err starts with the banner and the report.
        EXPECT_EQ(r.err.rfind(banner + c.report, 0), 0u) << what << "\n" << r.err;
        const std::string tail = usage_tail() + c.hint;
        // ASSERT leaves the whole test when err is too short, before substr could throw; the
        // remaining cases are then not run.
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << what;
    }
}

// The default depth is 24 and the default expansion limit its square, 576; -d 5 gives 25, -e 7
// sets the depth to 7, both given are kept as they are, and -1 keeps the defaults.
TEST(Cli, DiagPrintsTheLimitsInForce) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"f", "r", "diag"}, "d: 24 e: 576 n: 1\n"},
        {{"f", "r", "diag", "-d", "5"}, "d: 5 e: 25 n: 1\n"},
        {{"f", "r", "diag", "-e", "7"}, "d: 7 e: 7 n: 1\n"},
        {{"-d", "3", "-e", "100", "-n", "4", "f", "r", "diag"}, "d: 3 e: 100 n: 4\n"},
        {{"f", "r", "diag", "-d", "-1"}, "d: 24 e: 576 n: 1\n"},
        {{"f", "r", "diag", "-e", "-1", "-d", "-1"}, "d: 24 e: 576 n: 1\n"},
        {{"f", "r", "diag", "-d", "46340"}, "d: 46340 e: 2147395600 n: 1\n"},
        // The square no longer fits: the expansion limit saturates.
        {{"f", "r", "diag", "-d", "46341"}, "d: 46341 e: 2147483647 n: 1\n"},
        {{"f", "r", "diag", "-n", "-3"}, "d: 24 e: 576 n: -3\n"},
        // Options without effect change nothing.
        {{"-c", "ipa", "-c", "path", "-p", "-P", "-V", "-H", "-K", "-0", "--regex", "--nodes", "--retest", "--bnf",
          "-F", "x", "--KHSep", "/", "-r", "42", "f", "r", "diag"},
         "d: 24 e: 576 n: 1\n"},
    };
    // Each case must print exactly its line and nothing but the banner on standard error.
    for (const auto& c : cases) {
        auto r = run_lexmill(c.args);
        EXPECT_EQ(r.status, 0) << c.line;
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.err, banner) << c.line;
    }
}

// -q concerns only the header, so the banner and the diag line remain.
TEST(Cli, QuietKeepsTheBanner) {
    auto r = run_lexmill({"-q", "f", "r", "diag"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out, "d: 24 e: 576 n: 1\n");
}

// Near misses by transposition, case, length or a leading dash get the closest command, glued
// option values get the separate-words hint, and the last two cases add a line about an earlier
// positional word that looked like an option.
TEST(Cli, UnknownCommandWordsFailWithAHint) {
    const std::string known = "; the commands are gen, list and diag\n";
    const struct {
        std::vector<std::string> args;
        std::string report;  // after the banner
    } cases[] = {
        {{"f", "r", "foo"}, "lexmill: unknown command \"foo\"" + known},
        {{"f", "r", "lsit"}, "lexmill: unknown command \"lsit\"" + known + "lexmill: did you mean list?\n"},
        {{"f", "r", "generate"}, "lexmill: unknown command \"generate\"" + known + "lexmill: did you mean gen?\n"},
        {{"f", "r", "LIST"}, "lexmill: unknown command \"LIST\"" + known + "lexmill: did you mean list?\n"},
        {{"f", "r", "Diag"}, "lexmill: unknown command \"Diag\"" + known + "lexmill: did you mean diag?\n"},
        {{"f", "r", "gne"}, "lexmill: unknown command \"gne\"" + known + "lexmill: did you mean gen?\n"},
        {{"f", "r", "--", "-gen"}, "lexmill: unknown command \"-gen\"" + known + "lexmill: did you mean gen?\n"},
        {{"f", "r", "-n5"},
         "lexmill: unknown command \"-n5\"" + known +
             "lexmill: an option and its value are separate words: write \"-n 5\"\n"},
        {{"f", "r", "--num=5"},
         "lexmill: unknown command \"--num=5\"" + known +
             "lexmill: an option and its value are separate words: write \"--num 5\"\n"},
        {{"f", "r", "-r1"},
         "lexmill: unknown command \"-r1\"" + known +
             "lexmill: an option and its value are separate words: write \"-r 1\"\n"},
        {{"f", "r", "help"},
         "lexmill: unknown command \"help\"" + known + "lexmill: help stands in place of the datafile: lexmill help x\n"},
        {{"f", "r", "-z"},
         "lexmill: unknown command \"-z\"" + known +
             "lexmill: there is no option -z (lexmill --help lists the options)\n"},
        // No flag takes -x, so it fills the datafile position and the root
        // becomes the command.
        {{"-x", "f", "r"},
         "lexmill: unknown command \"r\"" + known +
             "lexmill: \"-x\" was read as the datafile: there is no option -x (lexmill --help lists the options)\n"},
        {{"f", "-d5", "lsit"},
         "lexmill: unknown command \"lsit\"" + known + "lexmill: did you mean list?\n" +
             "lexmill: \"-d5\" was read as the root: an option and its value are separate words: write \"-d 5\"\n"},
    };
    // Every case has at least three words, so args[2] is in range as a failure label; the whole
    // standard error is compared.
    for (const auto& c : cases) {
        auto r = run_lexmill(c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_EQ(r.out, "") << c.args[2];
        EXPECT_EQ(r.err, banner + c.report) << c.args[2];
    }
}

// diag succeeds with the nonexistent datafile "f", but list has to open it and fails.
TEST(Cli, ListNeedsItsDatafile) {
    auto r = run_lexmill({"f", "r", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "lexmill: cannot open datafile \"f\": No such file or directory\n");
}

// Seed 7 fixes the words; -n 0 and -n -2 print nothing and still exit 0.
TEST(Cli, GenWritesTheAskedNumberOfWords) {
    const std::string grammar = data_path("cli_grammar.yml");
    const struct {
        const char* n;
        const char* out;
    } cases[] = {{"1", "kati\n"}, {"3", "kati\ntiti\ntiti\n"}, {"0", ""}, {"-2", ""}};
    for (const auto& c : cases) {
        auto r = run_lexmill({grammar, "Word", "gen", "-n", c.n, "-r", "7"});
        EXPECT_EQ(r.status, 0) << c.n;
        EXPECT_EQ(r.out, c.out) << c.n;
        EXPECT_EQ(r.err, banner) << c.n;
    }
    // gen is the default command, and one word the default count.
    auto r = run_lexmill({grammar, "Word", "-r", "7"});
    // Without a command and -n, the result equals the "1" case above.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kati\n");
    EXPECT_EQ(r.err, banner);
}

// A missing file is reported as one that cannot be opened.
TEST(Cli, GenReportsAMissingDatafile) {
    auto r = run_lexmill({"no such file.yml", "r", "gen"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "lexmill: cannot open datafile \"no such file.yml\": No such file or directory\n");

    // A directory gives "cannot read" rather than "cannot open", with the system's reason.
    r = run_lexmill({LEXMILL_TEST_DATA, "r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "lexmill: cannot read datafile \"" + LEXMILL_TEST_DATA +
                         "\": Is a directory\n");
}

TEST(Cli, GenReportsInvalidYamlWithItsPosition) {
    // Run in the data directory with a relative name, so the report shows the name as given, with
    // line:column, the quoted source line, a caret, and a note at the unclosed bracket.
    auto r = run_lexmill({"cli_invalid.yml", "Word"}, LEXMILL_TEST_DATA);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner +
                         "cli_invalid.yml:3:1: error: not valid YAML: end of sequence flow not found\n"
                         "    \"\"\n"
                         "     ^\n"
                         "cli_invalid.yml:2:10: note: this [ is never closed with ]\n");
}

TEST(Cli, ErrorReportsQuoteFileNames) {
    // Inside the quotes a quote and a backslash in the file name are each written with a backslash
    // before them.
    auto r = run_lexmill({"a\"b\\c.yml", "r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "lexmill: cannot open datafile \"a\\\"b\\\\c.yml\": No such file or directory\n");
}

TEST(Cli, HelpWordPrintsTheExtendedHelp) {
    // "help" in the datafile position gives the extended help whatever command follows the root.
    for (const auto& args : std::vector<std::vector<std::string>>{{"help", "x"}, {"help", "x", "diag"},
                                                                   {"help", "x", "list"}}) {
        auto r = run_lexmill(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, banner);
        // Only the first line of the extended help is checked.
        EXPECT_EQ(r.out.rfind("Extended help for lexmill v0.0.02n9\n", 0), 0u);
    }
}

}  // namespace
