// Template values, the builtin table and every builtin, called by name
// through a real machine's table.
#include "template/builtins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "template/machine.hpp"

namespace {

using list_t = std::vector<std::string>;

// Builds the text alternative of arg_t by choosing index 0 explicitly, so a string is never taken
// as a one-element list by conversion.
arg_t T(std::string s) { return arg_t(std::in_place_index<0>, std::move(s)); }
// Builds the list alternative, index 1. The tests rely on T("a") and L({"a"}) being different
// values.
arg_t L(list_t v) { return arg_t(std::in_place_index<1>, std::move(v)); }

// Error kinds that fails_as tells apart. lexmill stands for lexmill_error; the others stand for
// the std::runtime_error, std::invalid_argument and std::out_of_range families.
enum class fault { lexmill, runtime, invalid_argument, out_of_range };

// A successful call: the builtin `name` with `args` returns exactly `want`.
struct ok_case {
    const char* name;
    // String literals in the case lists become text arguments, so {"a", "b"} is two text values.
    argslist args;
    // Compared with EXPECT_EQ as a whole arg_t, so a list result fails against a text want even
    // when the characters agree.
    arg_t want;
};

// A failing call: the exception kind and, where given, the whole message
// (for lexmill_error its information line, without the line feed).
struct bad_case {
    const char* name;
    argslist args;
    fault kind;
    // Null means only the kind is checked, along with the leak and non-empty checks.
    const char* message = nullptr;
};

// Texts of the C++ library that must never reach a user.
bool leaks_library_text(const std::string& m) {
    // Each fragment is searched for anywhere in the message, and one hit is enough to fail.
    for (const char* inner : {"_M_", "stoi", "stol", "map::at", "basic_string", "vector::", "__n", "std::",
                              "is not a d", "is not a unsigned", "is not a double"})
        if (m.find(inner) != std::string::npos) return true;
    return false;
}

// Passes when calling `f` with `args` throws exactly the kind asked for,
// with the message asked for; no message may show the library's own text.
// lexmill_error must carry e_internal, no context or caret, and the message
// as its information line.
::testing::AssertionResult fails_as(const transformer& f, const argslist& args, fault kind,
                                    const char* message) {
    // Runs once the exception has been sorted into a kind. The checks go in order: kind, then
    // leaked library text, then emptiness, then the exact text, but the exact text only when a
    // message was asked for.
    auto check = [&](fault got, const std::string& what) -> ::testing::AssertionResult {
        if (got != kind) return ::testing::AssertionFailure() << "wrong kind of error: " << what;
        if (leaks_library_text(what)) return ::testing::AssertionFailure() << "library text: " << what;
        if (what.empty()) return ::testing::AssertionFailure() << "empty message";
        if (message && what != message) return ::testing::AssertionFailure() << "message was: " << what;
        return ::testing::AssertionSuccess();
    };
    try {
        arg_t r = f(args);
        // Reaching here means the builtin returned normally, which is itself the failure.
        return ::testing::AssertionFailure() << "returned a value instead of failing";
    } catch (const lexmill_error& e) {
        // The || chain short-circuits, so back() is only read after empty() has ruled out an empty
        // l4. The trailing line feed is required here and stripped before the message comparison.
        if (*e.l1 != format_err(ec::e_internal) || !e.l2->empty() || !e.l3->empty() || e.l4->empty() ||
            e.l4->back() != '\n')
            return ::testing::AssertionFailure() << "wrong lexmill_error: " << e.what();
        return check(fault::lexmill, e.l4->substr(0, e.l4->size() - 1));
    } catch (const std::invalid_argument& e) {
        return check(fault::invalid_argument, e.what());
    } catch (const std::out_of_range& e) {
        return check(fault::out_of_range, e.what());
    } catch (const std::runtime_error& e) {
        // Caught last, so std::range_error and std::overflow_error also count as runtime.
        // Exception types outside these four families propagate out of fails_as.
        return check(fault::runtime, e.what());
    }
}

// Each test gets a fresh bytecode_machine whose table holds every builtin plus "."; cases are
// resolved by name through it.
class Builtins : public ::testing::Test {
protected:
    bytecode_machine m;

    // lookup yields a transformer reference, and the arguments are moved into the call.
    arg_t call(const std::string& name, argslist args) const { return m.lookup(name)(std::move(args)); }

    // Overloaded with the bad_case version so that one name, run, accepts either kind of case
    // list.
    void run(const std::vector<ok_case>& cases) const {
        for (const auto& c : cases) {
            // The case index is the pointer distance from the vector's start, which works because
            // the range-for yields references into the vector's own storage.
            SCOPED_TRACE(std::string("builtin \"") + c.name + "\", case " +
                         std::to_string(&c - cases.data()));
            EXPECT_EQ(call(c.name, c.args), c.want);
        }
    }

    void run(const std::vector<bad_case>& cases) const {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("builtin \"") + c.name + "\", case " +
                         std::to_string(&c - cases.data()));
            // fails_as returns an AssertionResult, so EXPECT_TRUE prints its explanation on
            // failure.
            EXPECT_TRUE(fails_as(m.lookup(c.name), c.args, c.kind, c.message));
        }
    }
};

// ---------------------------------------------------------------------------
// Values

TEST(Values, Stringize) {
    EXPECT_EQ(stringize(T("abc")), "abc");
    // Without a joiner, list elements are simply run together.
    EXPECT_EQ(stringize(L({"a", "b", "c"})), "abc");
    EXPECT_EQ(stringize(L({})), "");
    EXPECT_EQ(stringize(L({""})), "");
    // Passes a temporary arg_t to show that rvalues are accepted as well.
    EXPECT_EQ(stringize(arg_t(T("moved"))), "moved");
    EXPECT_EQ(stringize(arg_t(L({"x", "y"}))), "xy");
    // The joiner stands before every element, never after the last.
    EXPECT_EQ(stringize(L({"x", "y"}), "|"), "|x|y");
    EXPECT_EQ(stringize(L({"a", "b", "c"}), ", "), ", a, b, c");
    EXPECT_EQ(stringize(L({}), "|"), "");
    // A joiner has no effect on a text value.
    EXPECT_EQ(stringize(T("x"), "|"), "x");
}

// A value is false when it is empty or reads as numeric zero from its start, even with leading
// blanks or trailing text ("0 apples", "  0", "0e5"). Blanks alone, ".", "1e" and "x0" are true,
// and so is "1e999", which is not zero.
TEST(Values, Truthy) {
    const struct {
        arg_t value;
        bool want;
    } cases[] = {
        {T(""), false},         {L({}), false},          {T("0"), false},      {T("0.000"), false},
        {T("0 apples"), false}, {T("-0"), false},        {T("0e5"), false},    {T("  0"), false},
        {L({"0", "0"}), false}, {L({"", ""}), false},    {T("1"), true},       {T("-3"), true},
        {T("abc"), true},       {T("   "), true},        {L({"0", "1"}), true}, {T("0.001"), true},
        {T("1e"), true},        {T("."), true},          {T("1e999"), true},   {T("x0"), true},
    };
    // Lists print with "|" before each element, so a failing list case still shows its elements
    // apart.
    for (const auto& c : cases) EXPECT_EQ(truthy(c.value), c.want) << stringize(c.value, "|");
}

TEST(Values, FlattenAlwaysGivesAList) {
    // Text becomes one element, lists are spliced in, and empty lists contribute nothing.
    EXPECT_EQ(flatten({T("a"), L({"b", "c"}), L({})}), L({"a", "b", "c"}));
    EXPECT_EQ(flatten({}), L({}));
    EXPECT_EQ(flatten({T("x")}), L({"x"}));
    // An empty text still becomes an element, so this gives two empty strings.
    EXPECT_EQ(flatten({L({}), T(""), L({""})}), L({"", ""}));
}

TEST(Values, TextAndOneElementListDiffer) {
    // Equality compares both the alternative and the contents, and list order counts.
    EXPECT_NE(T("a"), L({"a"}));
    EXPECT_NE(T(""), L({}));
    EXPECT_EQ(L({"a", "b"}), L({"a", "b"}));
    EXPECT_NE(L({"a", "b"}), L({"b", "a"}));
}

// ---------------------------------------------------------------------------
// The tables

// The table's names, in registration order.
std::vector<std::string> table_names() {
    std::vector<std::string> out;
    // emplace_back builds each std::string from b.name, whatever type the table stores it as.
    for (const builtin_t& b : builtin_table) out.emplace_back(b.name);
    return out;
}

TEST(Tables, TableHoldsTheTwentySevenNamesInRegistrationOrder) {
    // "." is last; the machine's own table supplies it, as the following tests check.
    const std::vector<std::string> want = {
        "cat", ".*", "flatten", "len", "+",  "-",  "*",    "/",    "^",  "not", "if",  "ifn",    "?",   "which",
        "num", "gt", "lt",      "=",   "eq", "!=", "ne",   "math", "calc", "pn", "rpn", "invoke", ".",
    };
    EXPECT_EQ(table_names(), want);
}

TEST(Tables, DefaultTransformersHoldTheTwentySixNames) {
    bytecode_machine owner;
    // invoke's Evaluator keeps the owner pointer, which is checked against &owner below.
    const transformer_table t = default_transformers(&owner);
    std::vector<std::string> want = table_names();
    want.pop_back();  // "." comes from the machine
    std::set<std::string> got;
    // Raw object pointers, used to prove that aliases such as "=" and "eq" are separate objects
    // rather than one shared entry.
    std::set<const transformer*> objects;
    for (const auto& [name, fn] : t) {
        got.insert(name);
        ASSERT_NE(fn, nullptr) << name;
        objects.insert(fn.get());
    }
    EXPECT_EQ(got, std::set<std::string>(want.begin(), want.end()));
    EXPECT_EQ(objects.size(), 26u) << "every name needs its own object";
    // at() throws std::out_of_range if "invoke" is missing, which fails the test.
    const auto* inv = dynamic_cast<const Evaluator*>(t.at("invoke").get());
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->owner, &owner);
}

TEST(Tables, MachineAddsEchoAndBindsInvokeToItself) {
    bytecode_machine m;
    // The machine's table holds 27 entries, one more than default_transformers, because it adds
    // ".".
    EXPECT_EQ(m.transformers.size(), builtin_table.size());
    EXPECT_NE(dynamic_cast<const Echo*>(&m.lookup(".")), nullptr);
    const auto* inv = dynamic_cast<const Evaluator*>(&m.lookup("invoke"));
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->owner, &m);
    // Because every name has its own object, reverse_lookup on each object must give back exactly
    // its own name.
    for (const auto& [name, fn] : m.transformers) EXPECT_EQ(m.reverse_lookup(*fn), name);
}

// Every builtin that takes a fixed number of arguments refuses any other
// count with the evaluator error, before its function runs.
TEST_F(Builtins, FixedCountsAreCheckedForEveryEntry) {
    // Builtins with an exact argument count. Every other entry must accept any number at the top
    // end; their minimum is not checked here.
    const std::map<std::string, std::size_t> fixed = {
        {"len", 1}, {"not", 1}, {"num", 1}, {"if", 3}, {"ifn", 3}, {"gt", 4},
        {"lt", 4},  {"=", 4},   {"eq", 4},  {"!=", 4}, {"ne", 4},
    };
    for (const builtin_t& b : builtin_table) {
        const auto it = fixed.find(std::string(b.name));
        if (it == fixed.end()) {
            EXPECT_EQ(b.accepts.max, arg_count_t::any) << b.name;
            continue;
        }
        EXPECT_EQ(b.accepts.min, it->second) << b.name;
        EXPECT_EQ(b.accepts.max, it->second) << b.name;
        // Tries one fewer and one more than the fixed count. The smallest fixed count is 1, so it
        // - 1 never wraps below zero.
        for (std::size_t n : {it->second - 1, it->second + 1}) {
            // Every argument is "1", so any failure comes from the count check and not from the
            // argument contents.
            const argslist args(n, T("1"));
            // For gt called with 3 arguments this builds "\"gt\" takes 4 arguments, got 3"
            // followed by the "||)" hint.
            std::string want(1, '"');
            want += b.name;
            // "argument" is singular only when the fixed count is 1, as for len, not and num.
            want += "\" takes " + std::to_string(it->second) + (it->second == 1 ? " argument" : " arguments") +
                    ", got " + std::to_string(n);
            // A | before ) belongs to the argument before it: four-argument
            // functions say how to pass an empty last one.
            if (it->second == 4)
                want += "; a | just before ) does not start another argument, so an empty last argument is "
                        "written ||)";
            EXPECT_TRUE(fails_as(m.lookup(std::string(b.name)), args, fault::lexmill, want.c_str()))
                << b.name << " " << n;
        }
    }
}

TEST(Tables, DefaultNames) {
    const arg_name_table want = {{"p", -12}, {"lt", -11}, {"gt", -10}, {"d", -9}, {"D", -8}, {"e", -7},
                                 {"E", -6},  {"c", -5},   {"C", -4},   {"a", -3}, {"A", -2}, {"...", -1}};
    // Compared as a whole map, so any added, missing or renumbered name fails.
    EXPECT_EQ(default_names(), want);
}

TEST_F(Builtins, AliasesAreDistinctObjectsThatBehaveAlike) {
    // The first name of each group is compared with each of the others.
    const std::vector<std::vector<std::string>> groups = {{"=", "eq"}, {"!=", "ne"}, {"math", "calc", "pn"}};
    // Every input goes to every group, so many inputs fail for one group and succeed for another.
    // For example, five arguments give a count error for "=" but 10 for "math". Outcomes are
    // compared either way.
    const std::vector<argslist> inputs = {
        {"a", "a", "yes", "no"}, {"1", "1.0", "yes", "no"}, {T("a"), L({"a"}), L({"y"}), T("n")},
        {"+", "*", "2", "3", "4"}, {"-", "5", "3"}, {".", "a", "b"}, {"+", "1", "x"}, {"+"}, {"a", "b"},
    };
    for (const auto& g : groups) {
        for (std::size_t i = 1; i < g.size(); ++i) {
            // Aliases must be separate objects that behave identically.
            EXPECT_NE(&m.lookup(g[0]), &m.lookup(g[i])) << g[0] << " and " << g[i];
            for (const auto& in : inputs) {
                std::string first, other;
                // Messages name the function as called: compare the rest.
                const auto outcome = [&](const std::string& name) {
                    try {
                        return stringize(call(name, in), "|");
                    } catch (const std::exception& e) {
                        const auto* le = dynamic_cast<const lexmill_error*>(&e);
                        // For lexmill_error the information line l4 is compared, including its
                        // line feed, instead of what().
                        std::string w = le ? *le->l4 : std::string(e.what());
                        std::string quoted = "\"";
                        quoted += name;
                        quoted += '"';
                        // rfind(quoted, 0) == 0 means the message starts with the quoted name of
                        // the function as it was called.
                        EXPECT_EQ(w.rfind(quoted, 0), 0u) << w;
                        w.replace(0, quoted.size(), "!");
                        return w;
                    }
                };
                EXPECT_EQ(outcome(g[0]), outcome(g[i])) << g[0] << " vs " << g[i];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// "." and "invoke"

TEST_F(Builtins, EchoAndInvoke) {
    // "." joins text as is and puts "|" before each list element, so x with [a, b] gives "x|a|b".
    // invoke calls the function named by its first argument with the remaining arguments, and
    // nested invokes resolve one level at a time: invoke invoke len x gives len of x, which is 1.
    run(std::vector<ok_case>{
        {".", {"a", "b"}, T("ab")},
        {".", {"x", L({"a", "b"})}, T("x|a|b")},
        {".", {}, T("")},
        {".", {L({}), "z"}, T("z")},
        {"invoke", {"+", "1", "2"}, T("3")},
        {"invoke", {"invoke", "len", "x"}, T("1")},
        {"invoke", {"cat"}, T("")},
        // The called function's result comes back unchanged, lists included.
        {"invoke", {"flatten", "a", L({"b"})}, L({"a", "b"})},
        {"invoke", {"?", "0", L({"p", "q"})}, L({"p", "q"})},
        {"invoke", {"len", L({"a", "b"})}, T("2")},
    });
    // A list first argument is refused even when it is empty. Unknown names raise out_of_range
    // with the name quoted. A lone "invoke" inside invoke reaches the inner call with no
    // arguments, so the inner call reports the missing arguments.
    run(std::vector<bad_case>{
        {"invoke", {}, fault::runtime, "Invoke requires arguments."},
        {"invoke", {L({"cat"}), "x"}, fault::runtime, "The first argument to invoke must be a string, not a list"},
        {"invoke", {L({})}, fault::runtime, "The first argument to invoke must be a string, not a list"},
        {"invoke", {"nosuch"}, fault::out_of_range, "\"invoke\": there is no function called \"nosuch\""},
        {"invoke", {""}, fault::out_of_range, "\"invoke\": there is no function called \"\""},
        {"invoke", {"invoke"}, fault::runtime, "Invoke requires arguments."},
        // Errors of the called builtin pass through unchanged.
        {"invoke", {"len"}, fault::lexmill, "\"len\" takes 1 argument, got 0"},
        {"invoke", {"+", "1", "x"}, fault::runtime, "\"+\": argument 2 is \"x\", not a number"},
    });
}

// ---------------------------------------------------------------------------
// List and string functions

TEST_F(Builtins, ListAndStringFunctions) {
    // ".*" takes piece and count pairs, and a trailing piece with no count appears once, so ab 2 c
    // gives "ababc". A count of zero or less gives nothing. The count is read from its leading
    // whole number, allowing blanks and a sign, so " +2" reads as 2. List pieces repeat with "|"
    // joiners. len gives 1 for any text and the element count for a list. not returns "1" or "0",
    // the opposite of truthy.
    run(std::vector<ok_case>{
        {"cat", {"a", "b", L({"c", "d"})}, T("abcd")},
        {"cat", {}, T("")},
        {"cat", {L({}), "", L({"", "x"})}, T("x")},
        {".*", {"ab", "3"}, T("ababab")},
        {".*", {"ab", "2", "c"}, T("ababc")},
        {".*", {"x"}, T("x")},
        {".*", {}, T("")},
        {".*", {"ab", "0"}, T("")},
        {".*", {"ab", "-1"}, T("")},
        {".*", {"ab", "2x"}, T("abab")},
        // Text after the digits that does not make them a number with a
        // fraction or exponent is ignored.
        {".*", {"ab", "2e"}, T("abab")},
        {".*", {"ab", "2.x"}, T("abab")},
        {".*", {"ab", " +2"}, T("abab")},
        {".*", {L({"a", "b"}), "2"}, T("|a|b|a|b")},
        {".*", {L({}), "5", "q", "1"}, T("q")},
        // An empty piece repeated any number of times is empty, at once.
        {".*", {"", "2147483647", L({}), "2147483647", "x"}, T("x")},
        {".*", {"a", "1", "b", "2", "c", "3"}, T("abbccc")},
        {"flatten", {"a", L({"b", "c"}), L({})}, L({"a", "b", "c"})},
        {"flatten", {}, L({})},
        {"len", {"hello"}, T("1")},
        {"len", {""}, T("1")},
        {"len", {L({"a", "b", "c"})}, T("3")},
        {"len", {L({})}, T("0")},
        {"not", {""}, T("1")},
        {"not", {"0"}, T("1")},
        {"not", {"0.0"}, T("1")},
        {"not", {L({})}, T("1")},
        {"not", {"2"}, T("0")},
        {"not", {"abc"}, T("0")},
        {"not", {L({"0", "1"})}, T("0")},
    });
    // Errors give the count's position: argument 2 for the first pair and argument 4 for the
    // second. Text that is not a whole number raises invalid_argument, counts beyond 2147483647
    // either way raise out_of_range, and list counts raise lexmill_error. "2.5" and "1e3" are
    // refused, while "2.x" is accepted, because only a real fraction or exponent makes the count
    // non-whole.
    run(std::vector<bad_case>{
        {".*", {"ab", "x"}, fault::invalid_argument, "\".*\": the count (argument 2) is \"x\", not a whole number"},
        {".*", {"ab", ""}, fault::invalid_argument, "\".*\": the count (argument 2) is \"\", not a whole number"},
        {".*", {"ab", "99999999999"}, fault::out_of_range,
         "\".*\": the count (argument 2) is \"99999999999\", out of range (at most 2147483647)"},
        {".*", {"ab", "-99999999999"}, fault::out_of_range},
        // A number with a fraction or an exponent is not cut to its digits.
        {".*", {"xy", "1e3"}, fault::invalid_argument,
         "\".*\": the count (argument 2) is \"1e3\", not a whole number"},
        {".*", {"xy", "2.5"}, fault::invalid_argument},
        {".*", {"xy", " 2.0 "}, fault::invalid_argument},
        {".*", {"a", "1", "xy", "-1E2"}, fault::invalid_argument,
         "\".*\": the count (argument 4) is \"-1E2\", not a whole number"},
        {".*", {"ab", L({"2"})}, fault::lexmill, "\".*\": the count (argument 2) is a list, not a number"},
        // The error discards what earlier pairs produced.
        {".*", {"ok", "1", "ab", L({})}, fault::lexmill, "\".*\": the count (argument 4) is a list, not a number"},
        {"len", {}, fault::lexmill, "\"len\" takes 1 argument, got 0"},
        {"len", {"a", "b"}, fault::lexmill, "\"len\" takes 1 argument, got 2"},
        {"not", {}, fault::lexmill, "\"not\" takes 1 argument, got 0"},
        {"not", {"0", "0"}, fault::lexmill, "\"not\" takes 1 argument, got 2"},
    });
}

// ---------------------------------------------------------------------------
// Arithmetic folds

TEST_F(Builtins, ArithmeticFolds) {
    // Results print with six significant digits, so 1000000 + 1 shows as "1e+06" and "5.00" as
    // "5". With no arguments, + gives 0, while * and / give 1. "/" starts from 1 and divides by
    // each number in turn: 8 then 2 gives 1/8/2 = 0.0625, and "0" gives inf. "-" and "^" start
    // from their first number: 2^3 = 8, then 8^2 = 64. List elements count as separate numbers.
    run(std::vector<ok_case>{
        {"+", {"0.1", "0.2"}, T("0.3")},
        {"+", {"1000000", "1"}, T("1e+06")},
        {"+", {}, T("0")},
        {"+", {L({"1", "2"}), "3"}, T("6")},
        {"+", {"2 apples", "3"}, T("5")},
        {"+", {"  2", "\t3"}, T("5")},
        {"+", {"1e308", "1e308"}, T("inf")},
        {"*", {"2", "3", L({"4"})}, T("24")},
        {"*", {}, T("1")},
        {"-", {"10", "3", "2"}, T("5")},
        {"-", {"-1"}, T("-1")},
        {"-", {"5.00"}, T("5")},
        {"-", {L({}), L({"7", "2"})}, T("5")},
        {"/", {"2"}, T("0.5")},
        {"/", {"8", "2"}, T("0.0625")},
        {"/", {"4"}, T("0.25")},
        {"/", {}, T("1")},
        {"/", {"1", "0"}, T("inf")},
        {"/", {"0"}, T("inf")},
        {"/", {"-0"}, T("-inf")},
        {"^", {"4", "0.5"}, T("2")},
        {"^", {"2", "3", "2"}, T("64")},
        {"^", {"7.50"}, T("7.5")},
        {"^", {"3"}, T("3")},
    });
    // The first unreadable value is named, by argument position or by element within a list
    // argument. Long texts are cut short and end with "...". "-" and "^" need a starting number,
    // and empty lists do not provide one.
    run(std::vector<bad_case>{
        {"+", {"1", "x"}, fault::runtime, "\"+\": argument 2 is \"x\", not a number"},
        // Elements are read in order: the first unreadable one is named.
        {"*", {"a", "b"}, fault::runtime, "\"*\": argument 1 is \"a\", not a number"},
        {"+", {L({"1", ""})}, fault::runtime, "\"+\": element 2 of argument 1 is \"\", not a number"},
        {"-", {"1", "two"}, fault::runtime, "\"-\": argument 2 is \"two\", not a number"},
        {"/", {"1", std::string(50, 'x')}, fault::runtime,
         "\"/\": argument 2 is \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\", not a number"},
        {"-", {}, fault::lexmill, "\"-\" needs at least one number to start from, got none"},
        {"-", {L({}), L({})}, fault::lexmill, "\"-\" needs at least one number to start from, got none"},
        {"^", {}, fault::lexmill, "\"^\" needs at least one number to start from, got none"},
        {"^", {L({})}, fault::lexmill},
    });
}

// ---------------------------------------------------------------------------
// Comparison and selection

TEST_F(Builtins, ConditionalsAndSelection) {
    // if returns its second argument when the first is truthy and its third otherwise, passing
    // lists through unchanged; ifn does the reverse. "?" picks the choice at a zero-based index
    // read from a leading whole number, so "1.9" picks choice 1. which returns the zero-based
    // position of the first candidate equal to the key, matching kind too, and returns the number
    // of candidates when none matches. num reformats to six significant digits and reads a list as
    // its elements run together: [1, 2] gives 12.
    run(std::vector<ok_case>{
        {"if", {"1", "a", "b"}, T("a")},
        {"if", {"0", "a", "b"}, T("b")},
        {"if", {"", "a", "b"}, T("b")},
        {"if", {"0.0", "a", "b"}, T("b")},
        {"if", {"abc", "a", "b"}, T("a")},
        {"if", {"1", L({"x", "y"}), "b"}, L({"x", "y"})},
        {"ifn", {"1", "a", "b"}, T("b")},
        {"ifn", {"0", "a", "b"}, T("a")},
        {"ifn", {L({}), L({"a"}), "b"}, L({"a"})},
        {"?", {"0", "a", "b", "c"}, T("a")},
        {"?", {"2", "a", "b", "c"}, T("c")},
        {"?", {" +1", "a", "b"}, T("b")},
        {"?", {"1.9", "a", "b"}, T("b")},
        {"?", {"4294967295", "a", "b"}, T("4294967295")},
        {"?", {L({"1"}), "a", L({"b", "c"})}, L({"b", "c"})},
        {"which", {"b", "a", "b", "c"}, T("1")},
        {"which", {"z", "a", "b", "c"}, T("3")},
        {"which", {"b"}, T("0")},
        {"which", {"a", L({"a"}), "a"}, T("1")},
        {"which", {L({"a"}), "a", L({"a"})}, T("1")},
        {"num", {"3.50"}, T("3.5")},
        {"num", {"1e3"}, T("1000")},
        {"num", {"0.1234567"}, T("0.123457")},
        {"num", {" 7"}, T("7")},
        {"num", {L({"1", "2"})}, T("12")},
    });
    // An index at or past the number of choices is out_of_range, with the wording made singular
    // for one choice. "4294967296", one past the largest 32-bit unsigned value, is refused as not
    // a whole number.
    run(std::vector<bad_case>{
        {"if", {}, fault::lexmill},
        {"if", {"1", "a"}, fault::lexmill},
        {"if", {"1", "a", "b", "c"}, fault::lexmill},
        {"ifn", {"0", "a"}, fault::lexmill},
        {"ifn", {"0", "a", "b", "c"}, fault::lexmill},
        {"?", {"3", "a", "b", "c"}, fault::out_of_range,
         "\"?\": index 3 is past the last choice: there are 3 choices, numbered from 0 to 2"},
        {"?", {"1", "a"}, fault::out_of_range,
         "\"?\": index 1 is past the last choice: there is 1 choice, numbered 0"},
        {"?", {}, fault::out_of_range, "\"?\" needs an index and the choices, got nothing"},
        {"?", {"0"}, fault::out_of_range, "\"?\": index 0, but there are no choices after it"},
        {"?", {"x", "a"}, fault::runtime, "\"?\": the index (argument 1) is \"x\", not a whole number"},
        {"?", {"4294967296", "a"}, fault::runtime,
         "\"?\": the index (argument 1) is \"4294967296\", not a whole number"},
        {"which", {}, fault::out_of_range, "\"which\" needs a key and the candidates, got nothing"},
        {"num", {"abc"}, fault::runtime, "\"num\": argument 1 is \"abc\", not a number"},
        {"num", {}, fault::lexmill, "\"num\" takes 1 argument, got 0"},
        {"num", {"1", "2"}, fault::lexmill},
    });
}

// gt and lt compare leading whole numbers, so 1.9 against 1 is not greater, and a list reads run
// together, so [1, 0] is 10 < 11. They return the third argument when true and the fourth
// otherwise. eq and ne compare values exactly, kind included, so "1" differs from "1.0" and empty
// text differs from an empty list.
TEST_F(Builtins, Comparisons) {
    run(std::vector<ok_case>{
        {"gt", {"10", "9", "yes", "no"}, T("yes")},
        {"gt", {"9", "10", "yes", "no"}, T("no")},
        {"gt", {"5", "5", "yes", "no"}, T("no")},
        {"gt", {"1.9", "1", "yes", "no"}, T("no")},
        {"gt", {"4294967295", "0", "yes", "no"}, T("yes")},
        {"gt", {"10", "9", L({"y"}), "no"}, L({"y"})},
        {"lt", {"9", "10", "yes", "no"}, T("yes")},
        {"lt", {"10", "9", "yes", "no"}, T("no")},
        {"lt", {"5", "5", "yes", "no"}, T("no")},
        {"lt", {L({"1", "0"}), "11", "yes", "no"}, T("yes")},
        {"eq", {"a", "a", "yes", "no"}, T("yes")},
        {"eq", {"1", "1.0", "yes", "no"}, T("no")},
        {"eq", {"a", L({"a"}), "yes", "no"}, T("no")},
        {"eq", {L({"a", "b"}), L({"a", "b"}), "yes", L({})}, T("yes")},
        {"=", {"", L({}), "yes", L({})}, L({})},
        {"ne", {"1", "1.0", "yes", "no"}, T("yes")},
        {"ne", {"a", "a", "yes", "no"}, T("no")},
        {"!=", {"a", L({"a"}), L({"u"}), "no"}, L({"u"})},
    });
    // Built in a loop: three wrong argument counts for each of the six comparison names.
    std::vector<bad_case> bad;
    for (const char* name : {"gt", "lt", "=", "eq", "!=", "ne"}) {
        bad.push_back({name, {}, fault::lexmill});
        bad.push_back({name, {"1", "1", "y"}, fault::lexmill});
        bad.push_back({name, {"1", "1", "y", "n", "extra"}, fault::lexmill});
    }
    // The first operand is read before the second.
    bad.push_back({"gt", {"x", "y", "a", "b"}, fault::runtime, "\"gt\": argument 1 is \"x\", not a whole number"});
    // The first operand "1" reads, so the error names argument 2.
    bad.push_back({"lt", {"1", "y", "a", "b"}, fault::runtime, "\"lt\": argument 2 is \"y\", not a whole number"});
    // Empty text is not a whole number, unlike text that merely has trailing words after its
    // digits.
    bad.push_back({"lt", {"", "1", "a", "b"}, fault::runtime, "\"lt\": argument 1 is \"\", not a whole number"});
    bad.push_back({"gt", {"many", "2", "y", "n"}, fault::runtime,
                   "\"gt\": argument 1 is \"many\", not a whole number"});
    run(bad);
}

// ---------------------------------------------------------------------------
// Calculators: the top of the value stack is the LEFT operand.

TEST_F(Builtins, PostfixCalculator) {
    // With the top as left operand, 5 3 - computes 3 - 5 = -2, 4 2 / computes 2/4 = 0.5, and -5 2
    // - computes 2 - (-5) = 7. Non-operators are pushed exactly as written, so "007", "++" and "1
    // 2 +" stay single values. The result is the top after the last token. "." joins texts without
    // reading them as numbers, and lists are spliced in as tokens.
    run(std::vector<ok_case>{
        {"rpn", {"1", "2", "+"}, T("3")},
        {"rpn", {"5", "3", "-"}, T("-2")},
        {"rpn", {"2", "3", "^"}, T("9")},
        {"rpn", {"1", "2", "."}, T("21")},
        {"rpn", {"a", "b", "."}, T("ba")},
        {"rpn", {"0.5", "1", "+", "x", "."}, T("x1.5")},
        {"rpn", {"4", "2", "/"}, T("0.5")},
        {"rpn", {"0", "1", "/"}, T("inf")},
        {"rpn", {"3", "4", "*"}, T("12")},
        {"rpn", {"007"}, T("007")},
        {"rpn", {"1", "2"}, T("2")},
        {"rpn", {"1.50", "0", "+"}, T("1.5")},
        {"rpn", {"-5", "2", "-"}, T("7")},
        {"rpn", {"++"}, T("++")},
        {"rpn", {""}, T("")},
        {"rpn", {"1 2 +"}, T("1 2 +")},
        {"rpn", {L({"1", "2"}), "+"}, T("3")},
        {"rpn", {"1", "", "."}, T("1")},
        {"rpn", {"1000000", "0", "+", "x", "."}, T("x1e+06")},
    });
    // A non-number operand is named whichever side it is on, and a lone blank is not a number. An
    // operator with fewer than two values reports how many it found, and empty input reports that
    // there are no values.
    run(std::vector<bad_case>{
        {"rpn", {"1", "x", "+"}, fault::runtime, "\"rpn\": the operand \"x\" of + is not a number"},
        {"rpn", {"x", "1", "+"}, fault::runtime, "\"rpn\": the operand \"x\" of + is not a number"},
        {"rpn", {"1", " ", "*"}, fault::runtime, "\"rpn\": the operand \" \" of * is not a number"},
        {"rpn", {}, fault::lexmill, "\"rpn\" needs at least one value, got none"},
        {"rpn", {L({})}, fault::lexmill, "\"rpn\" needs at least one value, got none"},
        {"rpn", {"+"}, fault::lexmill, "\"rpn\": the operator + needs two values before it, found 0"},
        {"rpn", {"1", "+"}, fault::lexmill, "\"rpn\": the operator + needs two values before it, found 1"},
        {"rpn", {"1", "2", "+", "*"}, fault::lexmill},
    });
}

TEST_F(Builtins, PrefixCalculator) {
    // As the cases show, the operand written second is the left one: / 2 8 gives 8/2 = 4 and - 5 3
    // gives 3 - 5 = -2. Nested operators combine their own operands first, so + * 2 3 4 gives 6 +
    // 4 = 10. Lists are spliced in as tokens, and math and calc behave as pn.
    run(std::vector<ok_case>{
        {"pn", {"-", "5", "3"}, T("-2")},
        {"pn", {"+", "*", "2", "3", "4"}, T("10")},
        {"pn", {"+", "1", "*", "2", "3"}, T("7")},
        {"pn", {"*", "+", "1", "2", "3"}, T("9")},
        {"pn", {"/", "2", "8"}, T("4")},
        {"pn", {".", "a", "b"}, T("ba")},
        {"pn", {"^", "2", "3"}, T("9")},
        {"pn", {"+", "5"}, T("5")},
        {"pn", {"+", "1", "-", "2"}, T("2")},
        {"pn", {"007"}, T("007")},
        // Leftover values and operators are discarded; the top is returned as written.
        {"pn", {"+", "1", "2", "007"}, T("007")},
        {"pn", {"1", "2"}, T("2")},
        {"pn", {"+", "0.1", "0.2"}, T("0.3")},
        {"pn", {L({"+", "1"}), L({"2"})}, T("3")},
        {"math", {"-", "10", "4"}, T("-6")},
        {"calc", {".", "x", "+", "1", "2"}, T("3x")},
    });
    // Operators with no values at all report that no values were given, which is unlike rpn, where
    // an operator reports how many values it found. Non-number operands are named together with
    // their operator.
    run(std::vector<bad_case>{
        {"pn", {}, fault::lexmill, "\"pn\" needs at least one value, got none"},
        {"pn", {"+"}, fault::lexmill, "\"pn\" needs at least one value, got none"},
        {"math", {"+", "-", "*"}, fault::lexmill, "\"math\" needs at least one value, got none"},
        {"pn", {"+", "1", "x"}, fault::runtime, "\"pn\": the operand \"x\" of + is not a number"},
        {"calc", {"*", "y", "2"}, fault::runtime, "\"calc\": the operand \"y\" of * is not a number"},
    });
}

}  // namespace
