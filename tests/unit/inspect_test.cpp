// --nodes and --bnf of a grammar that holds the awkward cases: templates,
// quotes of both kinds, escaped braces, flists, ilists that differ only in
// their weights, and a node name EBNF cannot spell.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "grammar/inspect.hpp"
#include "grammar/load.hpp"

using namespace grammar;

namespace {

const char* const awkward = R"(A:
  - val: "x<1>y{B|<1>}z"
    freq: "<1>"
  - "say \"hi\" it's"
  - "<<<p>>>"
  - "{{a}}<<b{B:2 3}"
  - ""
B: ["{C!0:2}", "{C!0:3}", "{C!0:2}", "{2nd ü}"]
C: ["c\t*/"]
2nd ü: [{val: "<d>", freq: 0.125}]
)";

template <typename F>
std::string printed(F f) {
    bytecode_machine bm;
    grammar_t g;
    load_grammar(g, bm, "t.yml", awkward, "A");
    string_sink out;
    EXPECT_EQ(f(g, out), 0);
    return out.text;
}

}  // namespace

TEST(Inspect, Nodes) {
    EXPECT_EQ(printed(print_nodes),
              "A (1 argument)\n"
              "  0\t<1>\tx<1>y{B|<1>}z\n"
              "  1\t1\tsay \"hi\" it's\n"
              "  2\t1\t<<<p>>>\n"
              "  3\t1\t{{a}}<<b{B:2 3}\n"
              "  4\t1\t\n"
              "B (0 arguments)\n"
              "  0\t1\t{C!0:2}\n"
              "  1\t1\t{C!0:3}\n"
              "  2\t1\t{C!0:2}\n"
              "  3\t1\t{2nd \xc3\xbc}\n"
              "C (0 arguments)\n"
              "  0\t1\tc\\x09*/\n"
              "2nd \xc3\xbc (0 arguments)\n"
              "  0\t0.125\t<d>\n");
}

TEST(Inspect, Bnf) {
    EXPECT_EQ(printed(print_bnf),
              "A ::= \"x<1>y\" /* template */ B \"z\" /* <1> */\n"
              "    | \"say \" '\"' \"hi\" '\"' \" it's\" /* 1 */\n"
              "    | \"<<<p>>>\" /* template */ /* 1 */\n"
              "    | \"{a}<b\" B /* flist 2 3 */ /* 1 */\n"
              "    | \"\" /* 1 */\n"
              "B ::= C_0 /* 1 */\n"
              "    | C_0_v2 /* 1 */\n"
              "    | C_0 /* 1 */\n"
              "    | _x32nd_x20_xC3_xBC /* 1 */\n"
              "C ::= \"c\" #x09 \"*/\" /* 1 */\n"
              "_x32nd_x20_xC3_xBC ::= \"<d>\" /* template */ /* 0.125 */\n"
              "C_0 ::= \"c\" #x09 \"*/\" /* 2 */\n"
              "C_0_v2 ::= \"c\" #x09 \"*/\" /* 3 */\n");
}

// Nodes are listed as the datafile writes them, not in the order noderefs
// first name them.
TEST(Inspect, NodesInFileOrder) {
    const struct {
        const char* yaml;
        const char* names;  // the node lines, in order
    } cases[] = {
        {"W: [\"{Z}{A}\"]\nA: [a]\nZ: [z]\n", "W A Z "},
        {"Z: [\"{Y}\"]\nY: [\"{X}\"]\nX: [x]\n", "Z Y X "},
        {"A: [\"{C}\"]\nB: &b [b]\nC: *b\n", "A B C "},
    };
    for (const auto& c : cases) {
        bytecode_machine bm;
        grammar_t g;
        load_grammar(g, bm, "t.yml", c.yaml, "");
        string_sink out;
        EXPECT_EQ(print_nodes(g, out), 0);
        std::string names;
        std::istringstream in(out.text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != ' ') names += line.substr(0, line.find(' ')) + " ";
        EXPECT_EQ(names, c.names) << c.yaml;
    }
}
