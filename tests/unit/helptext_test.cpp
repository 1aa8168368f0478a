// The extended help: its header, the layout a reader relies on, the example
// datafiles it quotes, and the facts it states about the template library.
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "app/helptext.hpp"
#include "template/builtins.hpp"
#include "app/version.hpp"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The part of an example datafile that the help quotes: all of it, or what
// comes before a comment that starts "# Not quoted in the help".
std::string example(const std::string& name) {
    std::string text = read_file(std::string(LEXMILL_SOURCE_DIR) + "/examples/" + name);
    const std::size_t cut = text.find("\n# Not quoted in the help");
    return cut == std::string::npos ? text : text.substr(0, cut + 1);
}

// Everything printHelpText() writes to standard output.
const std::string& help_output() {
    static const std::string out = [] {
        std::ostringstream ss;
        auto* old = std::cout.rdbuf(ss.rdbuf());
        printHelpText();
        std::cout.rdbuf(old);
        return ss.str();
    }();
    return out;
}

const char* const header = "Extended help for lexmill v0.0.02n9\n";

// The help text proper, after the header line.
std::string help_text() { return help_output().substr(std::strlen(header)); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

bool is_title(const std::string& line) {
    if (line.empty() || line[0] < 'A' || line[0] > 'Z') return false;
    for (char c : line)
        if (!(c >= 'A' && c <= 'Z') && c != ' ' && c != '-') return false;
    return true;
}

const std::vector<std::string> titles = {"SUMMARY", "DATAFILE SYNTAX", "VAL-STRING SYNTAX", "TEMPLATE SYNTAX"};

// The datafile excerpts the help quotes, each kept as a file of its own.
const char* const excerpt_files[] = {"palindrome.yml", "dyck.yml", "ilist.yml", "noderef.yml"};

// Lines of the section with the given title, without the title itself.
std::vector<std::string> section(const std::string& title) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : lines_of(help_text())) {
        if (is_title(l)) {
            in = l == title;
            continue;
        }
        if (in) out.push_back(l);
    }
    return out;
}

// Names of the two-column list entries ("\tname\tdescription") in `lines`.
std::vector<std::string> list_names(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const auto& l : lines) {
        if (l.size() < 3 || l[0] != '\t' || l[1] == '\t') continue;
        auto tab = l.find('\t', 1);
        if (tab != std::string::npos) names.push_back(l.substr(1, tab - 1));
    }
    return names;
}

TEST(HelpText, VersionIsTheOneConstant) {
    EXPECT_STREQ(vnum, "0.0.02n9");
    EXPECT_EQ(help_output().rfind(std::string("Extended help for lexmill v") + vnum + "\n", 0), 0u);
}

TEST(HelpText, StartsWithTheHeaderAndTheFirstTitle) {
    EXPECT_EQ(help_output().rfind(std::string(header) + "SUMMARY\n\n", 0), 0u);
}

TEST(HelpText, HasTheFourSectionsInOrderEachSetOffByBlankLines) {
    const auto lines = lines_of(help_text());
    std::vector<std::string> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_title(lines[i])) continue;
        found.push_back(lines[i]);
        if (i > 0) {
            EXPECT_EQ(lines[i - 1], "") << lines[i];
        }
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1], "") << lines[i];
    }
    EXPECT_EQ(found, titles);
}

TEST(HelpText, IsPrintableSevenBitAsciiEndingWithABlankLine) {
    const std::string text = help_text();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        EXPECT_TRUE((c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n')
            << "byte " << int(c) << " at offset " << i;
    }
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << "two blank lines in a row";
}

// Prose is indented by one tab, list continuation lines by two; only titles
// and datafile excerpts stand at the margin, and each excerpt is one of the
// example files, verbatim, as a paragraph of its own.
TEST(HelpText, FollowsTheLayoutRules) {
    const auto lines = lines_of(help_text());
    std::set<std::string> excerpts_seen;
    bool in_list = false;  // the previous line was a list entry or its continuation
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) {
            in_list = false;
            continue;
        }
        EXPECT_NE(l.back(), ' ') << "trailing blank: " << l;
        EXPECT_NE(l.back(), '\t') << "trailing tab: " << l;
        std::size_t width = 0;
        for (char c : l) width = c == '\t' ? (width / 8 + 1) * 8 : width + 1;
        EXPECT_LE(width, 80u) << l;
        if (is_title(l)) continue;
        if (l[0] == '\t') {
            const bool continuation = l.size() > 1 && l[1] == '\t';
            ASSERT_GT(l.size(), continuation ? 2u : 1u) << "line " << i;
            EXPECT_TRUE(l[continuation ? 2 : 1] != '\t' && l[continuation ? 2 : 1] != ' ') << l;
            if (continuation) {
                EXPECT_TRUE(in_list) << "continuation line outside a list: " << l;
            } else {
                in_list = l.find('\t', 1) != std::string::npos;
            }
            continue;
        }
        // A margin block: runs to the next blank line and must be an example file.
        EXPECT_TRUE(i == 0 || lines[i - 1].empty()) << "excerpt not set off by a blank line: " << l;
        std::string block;
        while (i < lines.size() && !lines[i].empty()) block += lines[i++] + "\n";
        bool matched = false;
        for (const char* f : excerpt_files) {
            if (block == example(f)) {
                matched = true;
                excerpts_seen.insert(f);
            }
        }
        EXPECT_TRUE(matched) << "margin text that is no example datafile:\n" << block;
        --i;
    }
    for (const char* f : excerpt_files) EXPECT_EQ(excerpts_seen.count(f), 1u) << f << " is not quoted";
}

TEST(HelpText, ExampleDatafilesAreNonEmpty) {
    // An unreadable file would read as empty and could never match an excerpt.
    for (const char* f : excerpt_files) EXPECT_FALSE(example(f).empty()) << f;
}

TEST(HelpText, ListsTheNamedArgumentsAndBuiltinsInOrder) {
    const std::vector<std::string> names = list_names(section("TEMPLATE SYNTAX"));
    const std::vector<std::string> expected = {"a", "A", "...", "d",  "D", "e", "E", "c",   "C",
                                               "p", "lt", "gt", "+", "*", "-", "/", "^", "len", "flatten"};
    EXPECT_EQ(names, expected);

    // The names are the machine's own: every documented argument name is in the
    // argument-name table and every table name is documented.
    std::set<std::string> table_names;
    for (const auto& [name, index] : default_names()) table_names.insert(name);
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.begin() + 12), table_names);
    const transformer_table builtins = default_transformers(nullptr);
    for (auto it = expected.begin() + 12; it != expected.end(); ++it) EXPECT_EQ(builtins.count(*it), 1u) << *it;
}

TEST(HelpText, ListsTheSpecialChannels) {
    const std::vector<std::string> expected = {"val", "freq", "path"};
    EXPECT_EQ(list_names(section("DATAFILE SYNTAX")), expected);
}

// Each worked example the help gives holds for the builtin library.
TEST(HelpText, WorkedExamplesMatchTheBuiltins) {
    const transformer_table builtins = default_transformers(nullptr);
    const struct {
        const char* quoted;  // as the help writes it
        const char* fn;
        argslist args;
        const char* result;
    } cases[] = {
        {"<-(10|3|2)> is 5", "-", {"10", "3", "2"}, "5"},
        {"</(8|2)> is 1/8/2 = 0.0625", "/", {"8", "2"}, "0.0625"},
        {"</(4)> is\n\t\t0.25", "/", {"4"}, "0.25"},
        {"no arguments give 1", "/", {}, "1"},
        {"<^(2|3|2)> is (2^3)^2 =\n\t\t64", "^", {"2", "3", "2"}, "64"},
        {"<len(abc)> is 1", "len", {"abc"}, "1"},
        {"\t+\tthe sum of its arguments; no arguments give 0", "+", {}, "0"},
        {"\t*\tthe product of its arguments; no arguments give 1", "*", {}, "1"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(help_text().find(c.quoted), std::string::npos) << c.quoted;
        EXPECT_EQ(stringize(builtins.at(c.fn)->operator()(c.args)), c.result) << c.quoted;
    }
    // <len(flatten(a|b))> is 2
    EXPECT_NE(help_text().find("<len(flatten(a|b))> is 2"), std::string::npos);
    const arg_t ab = builtins.at("flatten")->operator()({"a", "b"});
    EXPECT_EQ(stringize(builtins.at("len")->operator()({ab})), "2");
}

// The help says what "-" and "^" do with nothing to start from; the library
// must do exactly that.
TEST(HelpText, NoArgumentMinusAndPowerFailAsDocumented) {
    const std::string text = help_text();
    for (const char* entry : {"\t-\t", "\t^\t"}) {
        auto begin = text.find(entry);
        ASSERT_NE(begin, std::string::npos) << entry;
        auto end = text.find("\n\t", begin + 1);
        while (end != std::string::npos && text.compare(end, 3, "\n\t\t") == 0) end = text.find("\n\t", end + 1);
        const std::string item = text.substr(begin, end - begin);
        EXPECT_NE(item.find("no arguments at all (or only empty lists)"), std::string::npos) << item;
        EXPECT_NE(item.find("the error E500"), std::string::npos) << item;
    }

    const transformer_table builtins = default_transformers(nullptr);
    const argslist empties[] = {{}, {arg_t(std::vector<std::string>{}), arg_t(std::vector<std::string>{})}};
    for (const char* fn : {"-", "^"}) {
        for (const auto& args : empties) {
            try {
                builtins.at(fn)->operator()(args);
                ADD_FAILURE() << fn << " with " << args.size() << " empty arguments did not fail";
            } catch (const lexmill_error& e) {
                EXPECT_EQ(*e.l1, format_err(ec::e_internal)) << fn;
                EXPECT_EQ(*e.l2 + *e.l3, "") << fn;
                std::string want = "\"";
                want += fn;
                want += "\" needs at least one number to start from, got none\n";
                EXPECT_EQ(*e.l4, want);
            }
        }
    }
}

}  // namespace
