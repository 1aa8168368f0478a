// Drawing new words for a lexicon: gen --unique prints no row twice, gen
// --exclude leaves out the words a lexicon already has. Both draw again on
// the same stream, so the same seed gives the same words, and every row
// printed is a row that list gives.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

// Writes `bytes` in binary mode into the test's temporary folder and returns the full path; the
// stream is a temporary, so it is flushed and closed before the path is returned and a run can
// read the whole file.
std::string scratch_file(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Splits on '\n' with getline, which drops each newline, so a trailing newline adds no empty last
// line; a '\r' before it stays in the line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The rows list gives, without their probabilities.
std::set<std::string> listed_rows(const std::vector<std::string>& args) {
    // The caller gives datafile, root and options; list and -q go after them.
    std::vector<std::string> a = args;
    a.insert(a.end(), {"list", "-q"});
    const run_result r = run_lexmill(a);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> rows;
    // Keeps what follows the first tab; a line with no tab gives npos, and npos + 1 wraps to 0, so
    // the whole line is kept.
    for (const std::string& l : lines_of(r.out)) rows.insert(l.substr(l.find('\t') + 1));
    return rows;
}

TEST(LexiconCli, NewWordsAreReproducibleDistinctAndListed) {
    const std::string words = std::string(LEXMILL_SOURCE_DIR) + "/examples/words.yml";
    const std::string sound = std::string(LEXMILL_SOURCE_DIR) + "/examples/soundchange.yml";
    // Words an earlier draw printed make up the lexicon, glosses and all.
    const run_result earlier = run_lexmill({words, "Word", "gen", "-n", "300", "-r", "9", "-q", "-d", "3"});
    // Each lexicon line is a word, a tab, a gloss and a CRLF ending, so --exclude must match on
    // the word alone.
    std::string lexicon, gloss = "\tgloss\r\n";
    std::set<std::string> known;
    for (const std::string& w : lines_of(earlier.out)) {
        lexicon += w + gloss;
        known.insert(w);
    }
    // The extra newline leaves an empty last line in the lexicon.
    const std::string lex = scratch_file("lexicon.tsv", lexicon + "\n");
    const struct {
        std::vector<std::string> grammar;  // datafile and root
        std::vector<std::string> options;
        bool unique, excluding;
    } cases[] = {
        // words.yml within -d 3 has 86,605 words, few enough to list quickly.
        {{words, "Word"}, {"--unique", "-d", "3"}, true, false},
        {{words, "Word"}, {"--unique", "-c", "ipa", "-q", "-d", "3"}, true, false},
        {{words, "Word"}, {"--exclude", lex, "-q", "-d", "3"}, false, true},
        {{words, "Word"}, {"--exclude", lex, "--unique", "-q", "-d", "3"}, true, true},
        {{sound, "Word"}, {"--unique", "-V", "-c", "desc", "-q"}, true, false},  // rows after the rules
    };
    // Each case runs gen twice with seed 4; equal outputs show the redraws of --unique and
    // --exclude keep to the same stream.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back());
        std::vector<std::string> args = c.grammar;
        args.insert(args.end(), {"gen", "-n", "1500", "-r", "4"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_result a = run_lexmill(args), b = run_lexmill(args);
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
        std::vector<std::string> rows = lines_of(a.out);
        // A run with 1501 lines has a header first; it is dropped so only the 1500 rows are
        // checked.
        if (rows.size() == 1501) rows.erase(rows.begin());  // the header
        ASSERT_EQ(rows.size(), 1500u);
        std::vector<std::string> list_args = c.grammar;
        // list gets the same options minus --unique and -q, and minus --exclude with its path (the
        // ++i skips it); the next test shows list refuses --unique.
        for (std::size_t i = 0; i < c.options.size(); ++i) {
            if (c.options[i] == "--unique" || c.options[i] == "-q") continue;
            if (c.options[i] == "--exclude") {
                ++i;
                continue;
            }
            list_args.push_back(c.options[i]);
        }
        const std::set<std::string> listed = listed_rows(list_args);
        std::set<std::string> seen;
        std::size_t repeats = 0;
        for (const std::string& row : rows) {
            // Every drawn row must be one that list gives for the same options.
            EXPECT_EQ(listed.count(row), 1u) << row;
            // insert reports false for a row already seen, and that adds one to the count.
            repeats += !seen.insert(row).second;
            if (c.excluding) {
                // Only the part before the first tab is the word; a row without a tab gives npos,
                // and substr keeps the whole row.
                EXPECT_EQ(known.count(row.substr(0, row.find('\t'))), 0u) << row;
            }
        }
        if (c.unique) {
            EXPECT_EQ(repeats, 0u);
        } else {
            // Without --unique, 1500 draws at seed 4 are expected to repeat some row even with
            // words excluded.
            EXPECT_GT(repeats, 0u) << "--exclude alone keeps repeats";
        }
    }
}

TEST(LexiconCli, WhenNoNewWordIsLeft) {
    scratch_file("abc.yml", "W: [a, b, c]\n");
    // Excludes a (CRLF line with gloss) and b (no tab), with an empty line between, leaving only
    // c: hence "c\nc\nc\n", and with --unique the second word cannot be drawn.
    scratch_file("ab.tsv", "a\tthe first\r\n\nb\n");
    const std::string abc = "abc.yml", lex = "ab.tsv";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{abc, "W", "gen", "-n", "3", "-r", "1", "--unique"}, 0, "c\nb\na\n", ""},
        {{abc, "W", "gen", "-n", "5", "-r", "1", "--unique"}, 1, "c\nb\na\n",
         "abc.yml: error: word 4: 100000 draws in a row gave only rows already printed; the grammar gave 3 distinct "
         "rows (--unique)\n"},
        {{abc, "W", "gen", "-n", "3", "-r", "1", "--exclude", lex}, 0, "c\nc\nc\n", ""},
        {{abc, "W", "gen", "-n", "2", "-r", "1", "--exclude", lex, "--unique"}, 1, "c\n",
         "abc.yml: error: word 2: 100000 draws in a row gave only rows already printed or words of \"" + lex +
             "\" (--exclude); the grammar gave 1 distinct row besides those (--unique)\n"},
        {{abc, "W", "list", "--unique"}, 1, "", "lexmill: --unique goes with gen, not with list\n"},
        {{abc, "W", "gen", "--retest", "--exclude", lex}, 1, "", "lexmill: --exclude goes with gen, not with --retest\n"},
        {{abc, "W", "gen", "--exclude", lex + ".none"}, 1, "",
         "lexmill: cannot open lexicon \"" + lex + ".none\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        // The expected messages quote the short names abc.yml and ab.tsv; the temporary folder
        // goes to run_lexmill as its second argument.
        const run_result r = run_lexmill(c.args, ::testing::TempDir());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, banner + c.err);
    }
}

}  // namespace

namespace {

// A file of sound changes alone: - stands for the root that --retest and
// --regex do not need; gen and list say there are no nodes.
TEST(LexiconCli, SoundChangeFileWithoutNodes) {
    // Classes and a transform but no nodes: only the rules exist for --retest and --regex to use.
    const std::string changes = scratch_file(
        "changes.yml", "classes:\n  V: [a, e]\ntransform:\n  val:\n    - {rule: \"k > g / {V}_{V}\", name: voicing}\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_start, err_part;
    } cases[] = {
        {{changes, "-", "--retest"}, 0, "", ""},  // standard input is empty
        {{changes, "-", "--regex", "-q"}, 0, "val\t0\treplace\tvoicing\tk > g / {V}_{V}\t", ""},
        {{changes, "Word", "--retest"}, 0, "", ""},
        {{changes, "-", "gen"}, 1, "", "root node \"-\" is not defined: the datafile has no nodes to draw words from"},
        {{changes, "Word", "list"}, 1, "", "the datafile has no nodes to draw words from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const run_result r = run_lexmill(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Only a prefix of standard output is compared; an empty prefix accepts any output.
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
        // With no expected error part, standard error must be the banner alone; otherwise it need
        // only contain the part.
        if (c.err_part.empty()) EXPECT_EQ(r.err, banner);
        else EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
}

}  // namespace
