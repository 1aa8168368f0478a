// Hostile datafiles: what a file names (a high argument number, an alias used
// many times, a long ilist) costs in proportion to the file, and what it
// cannot have is refused in the user's terms. The full-size cases are
// benchmarks (bench/hostile_process.sh); these are scaled down, and would
// take minutes or gigabytes where the cost grew with the names.
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "grammar/enumerate.hpp"
#include "grammar/generate.hpp"
#include "grammar/inspect.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"

namespace {

using namespace grammar;

using command_t = std::function<void(const grammar_t&, const bytecode_machine&, const run_options_t&, std::ostream&)>;

const command_t gen = [](const grammar_t& g, const bytecode_machine& bm, const run_options_t& o, std::ostream& out) {
    run_gen(g, bm, o, out);
};
const command_t list = [](const grammar_t& g, const bytecode_machine& bm, const run_options_t& o, std::ostream& out) {
    std::ostringstream notes;
    run_list(g, bm, o, out, notes);
};
const command_t nodes = [](const grammar_t& g, const bytecode_machine&, const run_options_t&, std::ostream& out) {
    print_nodes(g, out);
};
const command_t bnf = [](const grammar_t& g, const bytecode_machine&, const run_options_t&, std::ostream& out) {
    print_bnf(g, out);
};

struct outcome {
    std::string out;
    std::string error;  // a report, or the one-line error of reading and parsing
};

// Loads `yaml` as "t.yml" and runs `command` from `root` (three words for gen).
outcome run(const std::string& yaml, const std::string& root, const command_t& command) {
    bytecode_machine bm;
    grammar_t g;
    run_options_t opt;
    opt.file = "t.yml";
    opt.root = root;
    opt.num = 3;
    opt.seed.assign(1, '1');  // a fixed seed
    std::ostringstream out;
    outcome r;
    try {
        load_grammar(g, bm, opt.file, yaml, root);
        command(g, bm, opt, out);
    } catch (const std::runtime_error& e) {
        r.error = e.what();
    }
    r.out = out.str();
    return r;
}

// An argument read but not passed costs nothing, whatever its number: a
// call does not build an array up to it.
TEST(Hostile, HighArgumentNumbersCostNothing) {
    const struct {
        const char* name;
        std::string yaml;
        const command_t& command;
        std::string out;
    } cases[] = {
        {"gen", "N: [\"<2147483647>x\"]\n", gen, "x\nx\nx\n"},
        {"gen, passed and declared", "R: [\"{N|a|b}\"]\nN: [\"<2><100000000><1><C>\"]\n", gen,
         "ba100000000\nba100000000\nba100000000\n"},
        {"list", "N: [\"<2147483647>x\", \"{N|<1>}\"]\n", list, "1\tx\n"},
        {"list through calls", "R: [\"{N|a}\"]\nN: [\"<1><2147483647>\"]\n", list, "1\ta\n"},
        {"--nodes", "N: [\"<2147483647>\"]\n", nodes, "N (2147483647 arguments)\n  0\t1\t<2147483647>\n"},
    };
    for (const auto& c : cases) {
        const outcome r = run(c.yaml, c.yaml.substr(0, 1), c.command);
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
    }
}

TEST(Hostile, ArgumentNumberBeyondTheLargestIsReported) {
    const struct {
        std::string yaml;
        std::string report;
    } cases[] = {
        {"N: [\"<99999999999>\"]\n",
         "t.yml:1:5: error: N[0].val: argument number 99999999999 is larger than 2147483647, the largest an argument "
         "may have\n    \"<99999999999>\"\n      ^\n"},
        {"N: [\"ab{M|<cat(#2147483648)>}\"]\nM: [m]\n",
         "t.yml:1:5: error: N[0].val: argument number 2147483648 is larger than 2147483647, the largest an argument "
         "may have\n    \"ab{M|<cat(#2147483648)>}\"\n                ^\n"},
        {"N: [{val: n, freq: \"<2147483648>\"}]\n",
         "t.yml:1:20: error: N[0].freq: argument number 2147483648 is larger than 2147483647, the largest an "
         "argument may have\n    \"<2147483648>\"\n      ^\n"},
    };
    for (const auto& c : cases) {
        const outcome r = run(c.yaml, "N", gen);
        EXPECT_EQ(r.error, c.report) << c.yaml;
        EXPECT_EQ(r.out, "") << c.yaml;
    }
}

}  // namespace
