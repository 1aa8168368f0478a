/*
 * Tests test_file, which reads a stream of cases, each a template line followed by the lines the
 * bytecode_machine's tokens must print as, with an empty line before the next case. The Harness
 * fixture swaps std::cerr's buffer for a string buffer during each call, so a failure report can
 * be compared exactly, and puts the old one back whether test_file returns or throws. A passing
 * file writes nothing; a failing case writes one report naming the template, the parsed line and
 * the expected line, and ends the file. Template syntax errors, over-long lines and out-of-range
 * argument numbers escape as exceptions instead, with nothing written.
 */
#include "template/tstr_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/error.hpp"
#include "template/machine.hpp"

namespace {

// The lines of the case "a<1>b", each ending in a line feed.
const std::string a1b =
    "a<1>b\n"
    "func(\t.\n"
    "text\t\"a\"\n"
    "arg \t1\n"
    "text\t\"b\"\n"
    "call)\tnull\n";

// A case whose template is the empty string: the leading line feed ends its empty case line, and
// even an empty template expects its func( and call) lines.
const std::string empty_case = "\nfunc(\t.\ncall)\tnull\n";

// Runs test_file on `text`, capturing what it writes to standard error.
class Harness : public ::testing::Test {
protected:
    // One machine for the whole test, handed to test_file on every run.
    bytecode_machine BM;
    // What the last run wrote to std::cerr, set both when test_file returns and when it throws.
    std::string err;

    bool run(const std::string& text) {
        std::istringstream in(text);
        return run_stream(in);
    }
    bool run_stream(std::istream& in) {
        std::ostringstream captured;
        // The old buffer must go back before leaving, or later writes to std::cerr would go to
        // captured after it is destroyed.
        std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
        try {
            bool ok = test_file(in, BM);
            std::cerr.rdbuf(old);
            err = captured.str();
            return ok;
        } catch (...) {
            std::cerr.rdbuf(old);
            err = captured.str();
            // Rethrown so the tests can inspect the exception.
            throw;
        }
    }
};

TEST_F(Harness, PassingFilesAreSilent) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"ends with an empty line", a1b + "\n"},
        {"ends after the last expected line", a1b},
        {"no final line feed", a1b.substr(0, a1b.size() - 1)},
        {"two cases", a1b + "\n" + a1b},
        {"empty template after two empty lines", a1b + "\n" + empty_case + "\n" + a1b},
        {"nested calls and names",
         "<len(#1|x)><p>\nfunc(\t.\nfunc(\tlen\narg \t1\ntext\t\"x\"\ncall)\tnull\nsparg\t\"p\"\ncall)\tnull\n"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(run(c.text)) << c.name;
        EXPECT_EQ(err, "") << c.name;
    }
}

// A: the template yields lines the file does not list; B: a listed line differs; C: the file lists
// more lines than the template yields. The report shows the first differing pair, with "end of
// tokens" for the side that ran out. "call)\tnull\n" is 11 bytes, so cutting them leaves the
// parsed call) line with nothing to meet. With CR LF ends, the carriage return stays in every
// line, so "func(\t.\r" does not equal the parsed "func(\t.".
TEST_F(Harness, Reports) {
    const struct {
        const char* name;
        std::string text;
        std::string report;
    } cases[] = {
        {"A: closing call missing", a1b.substr(0, a1b.size() - 11) + "\n",
         "Test case failed:\nCase: a<1>b\nParsed:   call)\tnull\nExpected: end of tokens\n"},
        {"A: file ends early", "a<1>b\nfunc(\t.\n",
         "Test case failed:\nCase: a<1>b\nParsed:   text\t\"a\"\nExpected: end of tokens\n"},
        {"B: a line differs", "a<1>b\nfunc(\t.\ntext\t\"a\"\narg \t2\n",
         "Test case failed:\nCase: a<1>b\nParsed:   arg \t1\nExpected: arg \t2\n"},
        {"C: one expected line too many", a1b + "text\t\"z\"\n",
         "Test case failed:\nCase: a<1>b\nParsed:   end of tokens\nExpected: text\t\"z\"\n"},
        {"C: empty template without its lines", a1b + "\n\n" + a1b,
         "Test case failed:\nCase: \nParsed:   func(\t.\nExpected: a<1>b\n"},
        {"CRLF line ends keep the carriage return", "a\r\nfunc(\t.\r\ntext\t\"a\"\r\ncall)\tnull\r\n",
         "Test case failed:\nCase: a\r\nParsed:   func(\t.\nExpected: func(\t.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(run(c.text)) << c.name;
        EXPECT_EQ(err, c.report) << c.name;
    }
}

TEST_F(Harness, StopsAtFirstFailedCase) {
    // The second case would throw if it were compiled.
    EXPECT_FALSE(run("a\nfunc(\t.\ntext\t\"b\"\ncall)\tnull\n\n<f(x\n"));
    EXPECT_EQ(err, "Test case failed:\nCase: a\nParsed:   text\t\"a\"\nExpected: text\t\"b\"\n");
}

// The first case passes silently, then the syntax error in the second escapes as lexmill_error,
// with nothing written to err.
TEST_F(Harness, SyntaxErrorPropagatesWithoutReport) {
    const std::string text = a1b + "\n<f(x\n";
    try {
        run(text);
        FAIL() << "no error";
    } catch (const lexmill_error& e) {
        EXPECT_EQ(std::string(e.what()), "E405: Unexpected end-of-input\n\"<f(x\"\n     ^\n");
    }
    EXPECT_EQ(err, "");
}

TEST_F(Harness, ArgumentNumberBeyondIntNamesTheCase) {
    try {
        run("<99999999999>\n");
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "argument number out of range in case \"<99999999999>\"");
    }
    EXPECT_EQ(err, "");
}

// A stream that failed to open reads as a file with no cases, so it passes without a report.
TEST_F(Harness, StreamThatFailedToOpenPassesAsEmpty) {
    std::ifstream missing("/nonexistent/lexmill/tstr.txt");
    EXPECT_TRUE(run_stream(missing));
    EXPECT_EQ(err, "");
}

// Builds one case of at least 1 MiB from runs of 1000 w's, each followed by an argument <0> to
// <9>, with matching text and arg lines, so over a thousand tokens must all agree.
TEST_F(Harness, OneMegabyteTemplate) {
    std::string tmpl, lines = "func(\t.\n";
    const std::string run_text(1000, 'w');
    for (int i = 0; tmpl.size() < (1u << 20); ++i) {
        tmpl += run_text + "<" + std::to_string(i % 10) + ">";
        lines += "text\t\"" + run_text + "\"\narg \t" + std::to_string(i % 10) + "\n";
    }
    lines += "call)\tnull\n";
    EXPECT_TRUE(run(tmpl + "\n" + lines));
    EXPECT_EQ(err, "");
    // And one wrong line deep inside is found.
    lines.replace(lines.rfind("arg \t"), 6, "arg \t-1");
    EXPECT_FALSE(run(tmpl + "\n" + lines));
    EXPECT_NE(err.find("Expected: arg \t-1\n"), std::string::npos);
}

}  // namespace

namespace {

// An endless stream of one byte, counting what it hands out.
class endless_buf : public std::streambuf {
public:
    // Each underflow refills the get area with the same 4096 bytes and counts them, so reading
    // never reaches an end of file.
    explicit endless_buf(char c) { std::fill(std::begin(_chunk), std::end(_chunk), c); }
    std::size_t served = 0;

protected:
    int_type underflow() override {
        setg(_chunk, _chunk, _chunk + sizeof _chunk);
        served += sizeof _chunk;
        return traits_type::to_int_type(_chunk[0]);
    }

private:
    char _chunk[4096];
};

// Returns what() of a std::length_error thrown by f, or "no length_error" if f returns; any other
// exception passes through.
std::string length_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::length_error& e) {
        return e.what();
    }
    return "no length_error";
}

const std::string case_too_long = " is longer than the 16777216 bytes (16 MiB) a template may hold";

TEST_F(Harness, CaseLineLongerThanTheLimitStopsWithItsLineNumber) {
    // A line without end (as /dev/zero gives) is read only a block past the limit.
    endless_buf zeros('\0');
    std::istream in(&zeros);
    EXPECT_EQ(length_error_of([&] { run_stream(in); }), "line 1" + case_too_long);
    // The reader takes at most max_template_length + 1 bytes plus 65536 more and one further
    // 4096-byte chunk before it gives up.
    EXPECT_LE(zeros.served, max_template_length + 1 + (1u << 16) + 4096);

    // After a passing case the next case line is line 5.
    EXPECT_EQ(length_error_of([&] { run(empty_case + "\n" + std::string(max_template_length + 1, 'a') + "\n"); }),
              "line 5" + case_too_long);
}

// A template of exactly max_template_length bytes is accepted, with one text line holding the
// whole template.
TEST_F(Harness, CaseLineAtTheLimitCompiles) {
    const std::string tmpl(max_template_length, 'a');
    EXPECT_TRUE(run(tmpl + "\nfunc(\t.\ntext\t\"" + tmpl + "\"\ncall)\tnull\n"));
    EXPECT_EQ(err, "");
}

// to_bytes refuses 16777217 bytes, one more than the limit, without test_file around it.
TEST(Compiler, TemplateLongerThanTheLimitIsRefused) {
    bytecode_machine BM;
    EXPECT_EQ(length_error_of([&] { BM.to_bytes(std::string(max_template_length + 1, 'a')); }),
              "template of 16777217 bytes is longer than the limit of 16777216 bytes (16 MiB)");
}

}  // namespace
