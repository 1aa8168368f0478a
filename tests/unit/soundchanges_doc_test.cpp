// The page on sound changes, docs/soundchanges.md: every row of its table
// of elements does what it says, in the notation and, where the row gives
// one, in the regex form beside it.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar/load.hpp"
#include "grammar/transform.hpp"
#include "run_datafile.hpp"
#include "run_options.hpp"

using namespace grammar;

namespace {

// The cells of a table row, with \| read as a bar.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (line[i] == '|') {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

// The text between the first pair of backquotes, or nothing.
std::string code(const std::string& cell) {
    const std::size_t a = cell.find('`'), b = cell.find('`', a + 1);
    return a == std::string::npos || b == std::string::npos ? std::string() : cell.substr(a + 1, b - a - 1);
}

TEST(SoundChangesPage, EveryElementDoesWhatItSays) {
    std::ifstream in(std::string(LEXMILL_SOURCE_DIR) + "/docs/soundchanges.md");
    ASSERT_TRUE(in);
    const std::string classes =
        "classes:\n  V: [a, e, i, o, u, ə]\n  Front: [e, i]\n  Voiceless: [p, t, k]\n  Voiced: [b, d, g]\n"
        "  Aff: [t, tʃ, ts]\n  Fric: [f, θ, x]\n";
    int rows = 0, by_regex = 0;
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| element |", 0) == 0) {
            in_table = true;
            continue;
        }
        if (!in_table || line.rfind("|---", 0) == 0) continue;
        if (line.rfind("|", 0) != 0) break;
        const std::vector<std::string> c = cells(line);
        ASSERT_EQ(c.size(), 4u) << line;
        std::string rule = code(c[1]);
        // A rule that repeats is written as its mapping.
        const bool mapping = rule.rfind("{rule:", 0) == 0;
        const std::string words = c[3];
        const std::size_t arrow = words.find("→");
        const std::string before = code(words);
        const bool rejected = words.find("is rejected") != std::string::npos;
        ASSERT_TRUE(rejected || arrow != std::string::npos) << line;
        const std::string after = rejected ? before : code(words.substr(arrow));
        std::string yaml = "W: [a]\n" + classes + "transform:\n  n:\n    - " +
                           (mapping ? rule : "\"" + rule + "\"") + "\n";
        const std::string regex = code(c[2]);
        const bool has_regex =
            regex.rfind("[", 0) == 0 || regex.rfind("{reject:", 0) == 0 || regex.rfind("{match:", 0) == 0;
        if (has_regex) yaml += "  r:\n    - " + regex + "\n";
        run_options_t opt;
        opt.no_val = true;
        opt.quiet = true;
        opt.channels = {"n"};
        if (has_regex) opt.channels.push_back("r");
        const result_t r = run(yaml, "retest", opt, before + "\n");
        ASSERT_EQ(r.err, "") << line;
        std::string want = rejected ? before + " (rejected: n[0])" : after;
        if (has_regex) want += "\t" + (rejected ? before + " (rejected: r[0])" : after);
        EXPECT_EQ(r.out, want + "\n") << line;
        ++rows;
        by_regex += has_regex;
    }
    EXPECT_GE(rows, 20);
    EXPECT_GE(by_regex, 15);
}

}  // namespace
