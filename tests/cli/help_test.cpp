// End-to-end: the word help prints the extended help and nothing else, and
// every example datafile loads.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "app/helptext.hpp"

namespace {

std::string help_output() {
    std::ostringstream ss;
    auto* old = std::cout.rdbuf(ss.rdbuf());
    printHelpText();
    std::cout.rdbuf(old);
    return ss.str();
}

TEST(HelpCli, HelpWordPrintsExactlyTheHeaderAndTheText) {
    const std::string expected = help_output();
    ASSERT_EQ(expected.rfind("Extended help for lexmill v0.0.02n9\nSUMMARY\n", 0), 0u);
    const std::vector<std::vector<std::string>> cases = {
        {"help", "x"},
        {"help", "x", "diag"},
        // The help comes before dispatch and before the limits are used.
        {"help", "x", "list"},
        {"-d", "5", "--tstr", "no-such-file", "help", "Root", "diag"},
    };
    for (const auto& args : cases) {
        auto r = run_lexmill(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.out, expected) << args.size();
        EXPECT_EQ(r.err, banner) << args.size();
    }
}

TEST(HelpCli, OnlyTheExactWordAsksForHelp) {
    for (const char* word : {"HELP", "help ", "./help"}) {
        auto r = run_lexmill({word, "x", "diag"});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "d: 24 e: 576 n: 1\n") << word;
    }
}

// Every datafile under examples/ loads and generates from its first node.
TEST(HelpCli, EveryExampleDatafileLoads) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(LEXMILL_SOURCE_DIR) + "/examples"))
        if (e.path().extension() == ".yml" || e.path().extension() == ".yaml") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // The help quotes four of them; the syllable grammar is the fifth.
    ASSERT_GE(files.size(), 5u);
    for (const auto& f : files) {
        const std::string text = read_file(f);
        std::size_t at = 0;
        while (at < text.size() && (text[at] == '#' || text[at] == '\n')) at = text.find('\n', at) + 1;
        const std::string root = text.substr(at, text.find(':', at) - at);
        auto r = run_lexmill({f, root, "gen", "-n", "5", "-r", "1"});
        EXPECT_EQ(r.status, 0) << f;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5 + (r.out.find('\t') != std::string::npos)) << f;
        EXPECT_EQ(r.err, banner) << f;
    }
}

}  // namespace
