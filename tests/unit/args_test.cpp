// The argument-array builder: where each named and numbered argument lands,
// checked against what the machine's own argument names read.
#include "template/args.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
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
        // The lazy source reads the same texts at every index, and no more.
        const eval_scope_t scope{.name = "N",
                                 .numbered = t.passed.empty() ? nullptr : t.passed.data(),
                                 .count = t.passed.size(),
                                 .declared = t.declared,
                                 .depth = 3,
                                 .max_depth = 24,
                                 .expansion = 7,
                                 .max_expansions = 576};
        const scope_arguments lazy(scope);
        for (long i = args.low(); i <= args.high(); ++i) EXPECT_EQ(lazy.at(i), args.at(i)) << i;
        EXPECT_THROW(lazy.at(args.high() + 1), std::out_of_range);
        EXPECT_THROW(lazy.at(args.low() - 1), std::out_of_range);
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

// A node may read an argument with a number near the largest: the call costs
// the same as any other, and the arguments it does not pass read as empty.
TEST(ScopeArguments, HighNumbersCostNothingUntilRead) {
    bytecode_machine BM;
    const std::string passed[] = {"x"};
    const struct {
        const char* tmpl;
        const char* out;
    } cases[] = {
        {"<2147483647>|<1>|<2>|<C>|<c>|<A>|<...>", "|x||2147483647|1|x|"},
        {"<cat(#2147483647|-)><0>", "-N"},
    };
    const eval_scope_t scope{.name = "N", .numbered = passed, .count = 1, .declared = 2147483647};
    for (const auto& c : cases) EXPECT_EQ(BM.eval(BM.to_bytes(c.tmpl), scope_arguments(scope)), c.out) << c.tmpl;
    EXPECT_THROW(scope_arguments(scope).at(std::ptrdiff_t{2147483647} + 1), std::out_of_range);
}

}  // namespace
