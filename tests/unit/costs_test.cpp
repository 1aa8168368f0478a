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
#include "run_options.hpp"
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
    ostream_sink s(out);
    print_nodes(g, s);
};
const command_t bnf = [](const grammar_t& g, const bytecode_machine&, const run_options_t&, std::ostream& out) {
    ostream_sink s(out);
    print_bnf(g, s);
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
TEST(Costs, HighArgumentNumbersCostNothing) {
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

TEST(Costs, ArgumentNumberBeyondTheLargestIsReported) {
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

// --bnf costs what its ilists hold: equal ilists share a rule, ilists of the
// same alternatives with other weights get numbered variants, and the
// continuation lines of a rule with a very long name (an ilist's name grows
// with the ilist) are indented by four spaces instead of lining up under it.
TEST(Costs, BnfOfIlists) {
    std::string list, alts, tail;
    for (int i = 0; i < 30; ++i) {
        // Appended piece by piece: GCC 12 warns wrongly about "text" + std::to_string(i).
        const std::string n = std::to_string(i);
        list += i ? " " : "";
        list += n;
        alts += i ? ", m" : "m";
        alts += n;
        tail += "\n    | \"m";
        tail += n;
        tail += "\" /* 1 */";
    }
    const struct {
        std::string yaml;
        std::string out;
    } cases[] = {
        {"N: [\"{M!0 1:2}{M!0 1:3}{M!0 1:2}\"]\nM: [a, b]\n",
         "N ::= M_0_1 M_0_1_v2 M_0_1 /* 1 */\n"
         "M ::= \"a\" /* 1 */\n"
         "    | \"b\" /* 1 */\n"
         "M_0_1 ::= \"a\" /* 1 */\n"
         "        | \"b\" /* 2 */\n"
         "M_0_1_v2 ::= \"a\" /* 1 */\n"
         "           | \"b\" /* 3 */\n"},
        {"N: [\"{M!" + list + "}\"]\nM: [" + alts + "]\n",
         "N ::= M_" + std::string("0_1_2_3_4_5_6_7_8_9_10_11_12_13_14_15_16_17_18_19_20_21_22_23_24_25_26_27_28_29") +
             " /* 1 */\n"},
    };
    for (const auto& c : cases) {
        const outcome r = run(c.yaml, "N", bnf);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    }
    // The long rule of the second case: its first alternative after the name,
    // the others four spaces in.
    const outcome r = run(cases[1].yaml, "N", bnf);
    const std::string name = "M_0_1_2_3_4_5_6_7_8_9_10_11_12_13_14_15_16_17_18_19_20_21_22_23_24_25_26_27_28_29";
    const std::string rule = name + " ::= \"m0\" /* 1 */" + tail.substr(tail.find('\n', 1)) + "\n";
    ASSERT_GE(r.out.size(), rule.size());
    EXPECT_EQ(r.out.substr(r.out.size() - rule.size()), rule);
}

// An alias shares what its anchor compiled to, in every role: the value is
// compiled once, a faulty one is reported once per role at its place, and a
// shared freq template's arguments count for every node that uses it.
TEST(Costs, AliasesShareCompiledValues) {
    const struct {
        const char* name;
        const char* yaml;
        const char* root;
        std::string out, error;
    } cases[] = {
        {"freq template read in another node", "R: [\"{A|x}{B}\"]\nA: [{val: a, freq: &f \"<cat(1|#3)>\"}]\n"
         "B: [{val: b, freq: *f}]\n", "R", "ab\nab\nab\n", ""},
        {"alternative with a freq template in another node", "A: [&alt {val: x, freq: \"<cat(1|#3)>\"}]\nB: [*alt]\n",
         "B", "x\nx\nx\n", ""},
        {"faulty freq aliased", "A: [{val: a, freq: &f \"-1\"}]\nB: [{val: b, freq: *f}]\nC: [{val: c, freq: *f}]\n",
         "A", "", "t.yml:1:20: error: A[0].freq: freq must not be negative\n    \"-1\"\n     ^\n"},
        {"faulty val aliased in two roles", "A: [&v \"x}\"]\nB: [*v, *v]\nC: [{val: *v, ipa: *v}, {val: y, ipa: *v}]\n",
         "A", "",
         "t.yml:1:5: error: A[0].val: unmatched '}'\n    \"x}\"\n      ^\n"
         "t.yml:1:5: error: C[0].ipa: unmatched '}'\n    \"x}\"\n      ^\n"},
    };
    for (const auto& c : cases) {
        const outcome r = run(c.yaml, c.root, gen);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

}  // namespace
