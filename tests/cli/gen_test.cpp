// gen end to end: words on standard output, datafile reports on standard
// error with status 1, nothing from the engine reaching the template error
// boundary that returns 0.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

// A datafile in the test's scratch folder.
std::string scratch_file(const std::string& name, const std::string& bytes) {
    // Returns the full path; tests that run the binary from the scratch folder pass only the name.
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// No command is given, so gen runs. -p and -P add the ipa and path channels and a header line
// naming the columns; with -V and -q only the ipa column is left, and there is no header.
TEST(GenCli, WordsWithChannelsAndHeader) {
    const std::string words = std::string(LEXMILL_SOURCE_DIR) + "/examples/words.yml";
    auto r = run_lexmill({words, "Word", "-n", "3", "-r", "5", "-p", "-P"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out,
              "val\tipa\tpath\n"
              "son\tsɔn\tWord(Syllable(Onset Vowel Onset))\n"
              "rakes\tɾakɛs\tWord(Syllable(Onset Vowel) Syllable(Onset Vowel Onset))\n"
              "a\ta\tWord(Syllable(Vowel))\n");
    r = run_lexmill({words, "Word", "-n", "3", "-r", "5", "-p", "-V", "-q"});
    EXPECT_EQ(r.out, "sɔn\nɾakɛs\na\n");
}

// Every bad file ends with status 1 and nothing on standard output; the optional -n 0 shows the
// checks still run when no word is asked for.
TEST(GenCli, BadDatafilesEndWithStatusOne) {
    const struct {
        const char* name;
        std::string bytes;
        const char* args;  // extra argument, or null
        std::string err;
    } cases[] = {
        {"bad.yml", "A: [\"{B}}\"]\nB: [b]\n", nullptr,
         "bad.yml:1:5: error: A[0].val: unmatched '}'\n    \"{B}}\"\n        ^\n"},
        {"bad0.yml", "A: [\"{B}}\"]\nB: [b]\n", "0", "bad0.yml:1:5: error: A[0].val: unmatched '}'\n    \"{B}}\"\n        ^\n"},
        {"bin.yml", std::string("A: [a]\n\xff\xfe", 9), nullptr,
         "lexmill: datafile \"bin.yml\" is not UTF-8 text: byte 0xff at offset 7\n"},
        {"nul.yml", std::string(16, '\0'), nullptr, "lexmill: datafile \"nul.yml\" is not UTF-8 text: byte 0x00 at offset 0\n"},
        {"syntax.yml", "A: [a\n", nullptr,
         "syntax.yml:2:1: error: not valid YAML: end of sequence flow not found\n    \"\"\n     ^\n"
         "syntax.yml:1:4: note: this [ is never closed with ]\n"},
        {"tmpl.yml", "A: [\"<f(>\"]\n", nullptr,
         "tmpl.yml:1:5: error: A[0].val: E407: Unmatched (; or unexpected >\n    \"<f(>\"\n        ^\n"},
        {"deep.yml", "A: " + std::string(100000, '['), nullptr,
         "lexmill: datafile \"deep.yml\": line 1, column 36: mappings and lists nested deeper than 32 levels\n"},
        {"self.yml", "A: [\"{A}\"]\n", nullptr,
         "self.yml: error: word 1: 100 attempts in a row crossed the depth limit 24; the last one at "
         "A > A > A > A > ... > A > A > A > A (raise the limit with -d)\n"},
    };
    // A file that opens but cannot be read.
    auto r = run_lexmill({"/proc/self/mem", "A", "gen"});
    // /proc/self/mem opens, but reading from its start fails with an I/O error, which is reported
    // as a read failure.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "lexmill: cannot read datafile \"/proc/self/mem\": Input/output error\n");
    // Offset 7 in bin.yml is the first byte after "A: [a]\n"; in deep.yml the brackets start at
    // column 4, so the 33rd one, a level past the limit of 32, sits at column 36.
    for (const auto& c : cases) {
        scratch_file(c.name, c.bytes);
        std::vector<std::string> args{c.name, "A", "gen"};
        // -n and its value are added only for the cases that name one.
        if (c.args) args.insert(args.end(), {"-n", c.args});
        r = run_lexmill(args, ::testing::TempDir());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, banner + c.err) << c.name;
    }
}

// With -n 0 no word is made, yet asking for an ipa channel the file lacks still fails; without -p
// the same file passes silently.
TEST(GenCli, ZeroWordsValidatesOnly) {
    scratch_file("ok.yml", "A: [\"{B}\"]\nB: [b]\n");
    auto r = run_lexmill({"ok.yml", "A", "gen", "-n", "0", "-p"}, ::testing::TempDir());
    EXPECT_EQ(r.status, 1);  // no ipa channel: checked before any word
    r = run_lexmill({"ok.yml", "A", "gen", "-n", "0"}, ::testing::TempDir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner);
}

TEST(GenCli, WordsBeforeAFailureStayWritten) {
    // A picks {B|2} nearly always and {B|x} at a frequency of .02; B adds its argument and 1, so
    // each finished word is 3 until x is drawn and the + fails.
    scratch_file("late.yml", "A: [\"{B|2}\", {val: \"{B|x}\", freq: .02}]\nB: [\"<+(#1|1)>\"]\n");
    auto r = run_lexmill({"late.yml", "A", "gen", "-n", "1000", "-r", "1"}, ::testing::TempDir());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find_first_not_of("3\n"), std::string::npos);
    // The failing word's number is one more than the count of lines already written, which shows
    // that the words before it stay on standard output.
    const auto written = std::count(r.out.begin(), r.out.end(), '\n');
    EXPECT_EQ(r.err, banner + "late.yml:2:5: error: word " + std::to_string(written + 1) +
                         " (A > B): B[0].val: \"+\": argument 1 is \"x\", not a number\n    \"<+(#1|1)>\"\n     ^\n");
}

}  // namespace
