// The argument-array builder: where each named and numbered argument lands,
// checked against what the machine's own argument names read.
#include "template/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/builtins.hpp"

namespace {

struct args_case {
    const char* what;
    std::vector<std::string> passed;  // c = passed.size()
    int declared;                     // C
    // Expected text of: 0, 1..max(C, c), then c, C, a, A, ...
    std::vector<std::string> numbered;
    std::string c, C, a, A, varargs;
};

TEST(BuildArgs, LaysOutNamedAndNumberedArguments) {
    const args_case cases[] = {
        {"nothing passed or declared", {}, 0, {"N"}, "0", "0", "", "", ""},
        {"as many passed as declared", {"x", "y"}, 2, {"N", "x", "y"}, "2", "2", "x|y", "x|y", ""},
        {"declared but not passed read empty", {"x"}, 3, {"N", "x", "", ""}, "1", "3", "x||", "x", ""},
        {"varargs beyond the declared", {"x", "y", "z"}, 1, {"N", "x", "y", "z"}, "3", "1", "x", "x|y|z", "y|z"},
        {"all varargs", {"", "b"}, 0, {"N", "", "b"}, "2", "0", "", "|b", "|b"},
    };
    bytecode_machine BM;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        const auto args = build_args({.name = "N",
                                      .numbered = t.passed.empty() ? nullptr : t.passed.data(),
                                      .count = t.passed.size(),
                                      .declared = t.declared,
                                      .depth = 3,
                                      .max_depth = 24,
                                      .expansion = 7,
                                      .max_expansions = 576});
        ASSERT_EQ(args.low(), -12);
        ASSERT_EQ(args.high(), static_cast<long>(t.numbered.size()) - 1);
        for (std::size_t i = 0; i < t.numbered.size(); ++i) EXPECT_EQ(args.at(static_cast<long>(i)), t.numbered[i]) << i;
        // Read through the machine's own name table, as templates do.
        const auto named = [&](const char* n) { return args.at(BM.special_argument(n)); };
        EXPECT_EQ(named("p"), "|");
        EXPECT_EQ(named("lt"), "<");
        EXPECT_EQ(named("gt"), ">");
        EXPECT_EQ(named("d"), "3");
        EXPECT_EQ(named("D"), "24");
        EXPECT_EQ(named("e"), "7");
        EXPECT_EQ(named("E"), "576");
        EXPECT_EQ(named("c"), t.c);
        EXPECT_EQ(named("C"), t.C);
        EXPECT_EQ(named("a"), t.a);
        EXPECT_EQ(named("A"), t.A);
        EXPECT_EQ(named("..."), t.varargs);
    }
}

TEST(BuildArgs, TemplatesReadTheArray) {
    bytecode_machine BM;
    const std::string passed[] = {"x", "y", "z"};
    const auto args = build_args({.name = "Node", .numbered = passed, .count = 3, .declared = 2, .max_depth = 5});
    EXPECT_EQ(BM.eval(BM.to_bytes("<0>:<1><2><3>:<...>:<len(flatten(#a))>:<D>"), args), "Node:xyz:z:1:5");
}

}  // namespace
