// End-to-end tests of `diag --tstr`: the template-compiler test harness run
// through the binary, with exact standard error and exit status.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

// Each file gets its own --tstr flag, kept in the order given, after a fixed datafile, a root and
// the diag command; none of the expected outputs carries a message about the first two.
run_result diag(const std::vector<std::string>& files) {
    std::vector<std::string> args{"f", "r", "diag"};
    for (const auto& f : files) {
        args.push_back("--tstr");
        args.push_back(f);
    }
    return run_lexmill(args);
}

// Report for tstr_report_b.txt, where the case a<1>b parses to argument 1 but the file expects 2;
// several tests match it exactly to tell whether that file ran.
const std::string report_b =
    "Test case failed:\nCase: a<1>b\nParsed:   arg \t1\nExpected: arg \t2\n";

// The three lines printed for a file that cannot be read; the last one shows the run goes on to
// the next file.
std::string io_failure(const std::string& what, const std::string& name) {
    return "Error: " + what + "\nWhile reading test file: \"" + name + "\"\nContinuing...\n";
}

// Both a file from the test data and the example in the source tree pass, so standard error holds
// nothing after the banner.
TEST(DiagTstr, PassingFilesAreSilent) {
    const std::string example = std::string(LEXMILL_SOURCE_DIR) + "/examples/templates.tstr";
    auto r = diag({data_path("tstr_pass.txt"), example});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner);
}

// The paths are relative, so the binary runs from the source folder, as the demo command does.
TEST(DiagTstr, ReadmeDemoCommandPasses) {
    auto r = run_lexmill({"examples/palindrome.yml", "Pal", "diag", "--tstr", "examples/templates.tstr"},
                         LEXMILL_SOURCE_DIR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner);
}

// A failing case still exits with status 0; the report gives the case text, the token that was
// parsed and the token the file expected.
TEST(DiagTstr, FailureReports) {
    const struct {
        const char* file;
        std::string report;
    } cases[] = {
        {"tstr_report_a.txt", "Test case failed:\nCase: a<1>b\nParsed:   call)\tnull\nExpected: end of tokens\n"},
        {"tstr_report_b.txt", report_b},
        {"tstr_report_c.txt", "Test case failed:\nCase: <...>\nParsed:   end of tokens\nExpected: sparg\t\"p\"\n"},
        {"tstr_crlf.txt", "Test case failed:\nCase: a\r\nParsed:   func(\t.\nExpected: func(\t.\r\n"},
    };
    // In tstr_crlf.txt the carriage return stays in both the case and the expected token, so
    // "func(\t." and "func(\t.\r" differ and the case fails.
    for (const auto& c : cases) {
        auto r = diag({data_path(c.file)});
        EXPECT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, banner + c.report) << c.file;
    }
}

// Only the first failure is reported, whichever file holds it.
TEST(DiagTstr, FilesRunInOrderAndStopAfterAFailure) {
    // The syntax error in the second file would be reported if it ran.
    auto r = diag({data_path("tstr_report_b.txt"), data_path("tstr_syntax.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner + report_b);

    // With a different failing file first, only its report appears, and report_b is absent.
    r = diag({data_path("tstr_report_c.txt"), data_path("tstr_report_b.txt")});
    EXPECT_EQ(r.err, banner + "Test case failed:\nCase: <...>\nParsed:   end of tokens\nExpected: sparg\t\"p\"\n");

    // A passing file does not stop the run; the failing file after it still reports.
    r = diag({data_path("tstr_pass.txt"), data_path("tstr_report_b.txt")});
    EXPECT_EQ(r.err, banner + report_b);
}

// The syntax error prints its code and message, the quoted template and a caret line; the status
// stays 0, and the missing report_b shows that the second file never runs.
TEST(DiagTstr, SyntaxErrorPrintsThreeLinesAndSucceeds) {
    auto r = diag({data_path("tstr_syntax.txt"), data_path("tstr_report_b.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "E401: Invalid argref\n\"x<f(a\\tb)|y>\"\n           ^\n");
}

// A missing file and a directory each print the three-line failure and are skipped; for the
// directory the open succeeds and the error comes from the first read.
TEST(DiagTstr, UnopenableNameAndDirectoryAreReportedAndSkipped) {
    const std::string missing = data_path("no_such_tstr_file.txt");
    auto r = diag({missing, data_path("tstr_report_b.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner + io_failure("cannot open file: No such file or directory", missing) + report_b);

    const std::string dir = LEXMILL_TEST_DATA;
    r = diag({dir, data_path("tstr_pass.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              banner + io_failure("basic_filebuf::underflow error reading the file: Is a directory", dir));
}

// Unlike a failing case, this ends the run with status 1, and the report of the file after it
// never appears.
TEST(DiagTstr, ArgumentNumberBeyondIntIsAClearError) {
    const std::string name = data_path("tstr_bignum.txt");
    auto r = diag({name, data_path("tstr_report_b.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "lexmill: test file \"" + name +
                         "\": argument number out of range in case \"<99999999999>\"\n");
}

// A line longer than a template may be is an error naming the file and the
// line, read no further than the limit: /dev/zero ends at once.
TEST(DiagTstr, LineLongerThanTheTemplateLimit) {
    // /dev/zero supplies one endless line with no newline, so only the cap of 16777216 bytes,
    // which is 1 << 24, ends the read.
    auto r = diag({"/dev/zero", data_path("tstr_report_b.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "lexmill: test file \"/dev/zero\": line 1 is longer than the 16777216 bytes (16 MiB) a "
                              "template may hold\n");
}

// Builds a template of at least 1 MiB together with its expected token lines, and checks that it
// passes with nothing reported.
TEST(DiagTstr, OneMegabyteTemplate) {
    char dir_tmpl[] = "/tmp/lexmill-tstr-XXXXXX";
    ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
    const std::string file = std::string(dir_tmpl) + "/long.tstr";
    std::string tmpl, lines = "func(\t.\n";
    const std::string words(4000, 'w');
    // Each round adds 4014 characters (4000 letters, a 3-character argref and the 11-character
    // <cat(#p|x)>) and six expected tokens; 261 rounds give 1047654 bytes, so the loop stops after
    // 262, at 1051668.
    for (int i = 0; tmpl.size() < (1u << 20); ++i) {
        tmpl += words + "<" + std::to_string(i % 7) + "><cat(#p|x)>";
        lines += "text\t\"" + words + "\"\narg \t" + std::to_string(i % 7) +
                 "\nfunc(\tcat\nsparg\t\"p\"\ntext\t\"x\"\ncall)\tnull\n";
    }
    {
        // The inner scope closes the stream, so the file is complete before the binary reads it.
        std::ofstream out(file, std::ios::binary);
        out << tmpl << "\n" << lines << "call)\tnull\n";
    }
    auto r = diag({file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    // Removes the folder mkdtemp made, along with the file in it.
    std::filesystem::remove_all(dir_tmpl);
}

}  // namespace
