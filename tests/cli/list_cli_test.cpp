// list, --nodes and --bnf through the program itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

// Runs the program on a test grammar and the bundled examples, checking the rows list prints, the
// notes and errors it writes to standard error, and the text --nodes and --bnf print against
// stored files. example gives the path of a file in the source tree's examples folder.
std::string example(const std::string& name) { return std::string(LEXMILL_SOURCE_DIR) + "/examples/" + name; }

}  // namespace

TEST(ListCli, WritesEveryWordWithItsProbability) {
    const std::string grammar = data_path("cli_grammar.yml");
    // Rows come in falling probability, and the four printed shares sum to one: 0.444444 + 2 ×
    // 0.222222 + 0.111111.
    auto r = run_lexmill({grammar, "Word", "list", "-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "probability\tval\tipa\n0.444444\ttiti\ttiti\n0.222222\tkati\tkati\n0.222222\ttika\ttika\n"
              "0.111111\tkaka\tkaka\n");
    EXPECT_EQ(r.err, banner);

    // Without -p, the expected output has no header row and no ipa column; -n 2 keeps the two
    // likeliest rows.
    r = run_lexmill({grammar, "Word", "list", "-n", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.444444\ttiti\n0.222222\tkati\n");
}

TEST(ListCli, NotesTheProbabilityTheLimitsCut) {
    auto r = run_lexmill({example("palindrome.yml"), "Pal", "list", "-d", "2", "-n", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.0625\t0\n");
    // The note gives the share the listed row holds and the share of all words within the limits,
    // and names -d 2 as the limit that cut the rest.
    EXPECT_EQ(r.err, banner + example("palindrome.yml") +
                         ": note: the 1 row listed holds 0.0625 of the probability, the words within the limits "
                         "0.305556; the depth limit (-d 2) cut the rest\n");
}

TEST(ListCli, ErrorsExitWithStatusOne) {
    // A freq template that gives no number, and a channel the datafile never names.
    auto r = run_lexmill({data_path("cli_grammar.yml"), "Word", "list", "-c", "gloss"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the channel part of the message is matched, so other wording may change.
    EXPECT_NE(r.err.find("no channel \"gloss\""), std::string::npos) << r.err;
}

// --nodes and --bnf print instead of running gen or list.
TEST(ListCli, NodesAndBnfOfTheExamples) {
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"dyck", "Dyck"}, {"ilist", "Labial"}, {"palindrome", "Pal"}, {"words", "Word"}};
    for (const auto& [name, root] : examples) {
        // Both commands must print the same files, since either flag replaces the command's own
        // run.
        for (const char* command : {"gen", "list"}) {
            auto r = run_lexmill({example(name + ".yml"), root, command, "--nodes"});
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(r.out, read_file(data_path("nodes_" + name + ".txt"))) << name << " " << command;
            r = run_lexmill({example(name + ".yml"), root, command, "--bnf"});
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(r.out, read_file(data_path("bnf_" + name + ".ebnf"))) << name << " " << command;
        }
    }
}
