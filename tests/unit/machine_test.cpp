// The compiler, the printed forms of instructions and the machine's evaluator.
#include "template/machine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/mxlib.hpp"
#include "template/args.hpp"
#include "template/builtins.hpp"

namespace {

// ---------------------------------------------------------------------------
// Compiler and printed forms

std::vector<std::string> serialized(const std::vector<bytecode_op>& code, const bytecode_machine& BM) {
    // Each instruction is printed through the given machine, so a function pointer prints as that
    // machine's name for it; the result holds one string per instruction, in order.
    std::vector<std::string> out;
    for (const auto& o : code) out.push_back(serialize(o, BM));
    return out;
}

// A template paired with the printed lines that compiling it with a default machine must produce.
struct compile_case {
    std::string tmpl;
    std::vector<std::string> lines;
};

// Every compiled template is wrapped in a push of "." and its call. An argument number prints as
// an int, so "<007>" gives "arg \t7". A name the machine lacks, such as "f", compiles to INVALID
// rather than failing. In the expected lines, bytes 0x7f and below print as two hex digits and
// higher bytes as eight.
const compile_case compile_cases[] = {
    {"", {"func(\t.", "call)\tnull"}},
    {"a<1>b", {"func(\t.", "text\t\"a\"", "arg \t1", "text\t\"b\"", "call)\tnull"}},
    {"<len(#1|x)>", {"func(\t.", "func(\tlen", "arg \t1", "text\t\"x\"", "call)\tnull", "call)\tnull"}},
    {"<f(x)>", {"func(\t.", "func(\tINVALID", "text\t\"x\"", "call)\tnull", "call)\tnull"}},
    {"<007>", {"func(\t.", "arg \t7", "call)\tnull"}},
    {"<...>", {"func(\t.", "dots\t\"...\"", "call)\tnull"}},
    {"<p>", {"func(\t.", "sparg\t\"p\"", "call)\tnull"}},
    {"<raw(\t\"\\)>", {"func(\t.", "text\t\"\\x09\\\"\\\\\"", "call)\tnull"}},
    {"\xc3\xa9\x7f", {"func(\t.", "text\t\"\\xffffffc3\\xffffffa9\\x7f\"", "call)\tnull"}},
};

// Each template is escapified in the failure message, so control bytes show as \xNN.
TEST(Compiler, SerializedForms) {
    bytecode_machine BM;
    for (const auto& c : compile_cases)
        EXPECT_EQ(serialized(BM.to_bytes(c.tmpl), BM), c.lines) << mxlib::escapify(c.tmpl);
}

// This is the diagnostic form: the numeric kind (1 text, 2 function push, 3 call, 4 argument)
// followed by the data. A pushed function shows its name with "(" appended, a call shows NULL, and
// an unknown function shows INVALID.
TEST(Compiler, DiagnosticForms) {
    bytecode_machine BM;
    const auto code = BM.to_bytes("<len(#1|a)><f()>");
    std::vector<std::string> got;
    for (const auto& o : code) got.push_back(to_string(o, BM));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "{type: 2, data: \".(\"}", "{type: 2, data: \"len(\"}", "{type: 4, data: 1}",
                       "{type: 1, data: \"a\"}", "{type: 3, data: NULL}", "{type: 2, data: INVALID}",
                       "{type: 3, data: NULL}", "{type: 3, data: NULL}"}));
}

// The pointer comes from b's table, and machine a resolves it only against its own entries. The
// printed form therefore depends on the machine passed in, not on the pointer alone.
TEST(Compiler, FunctionNotInThisMachinePrintsInvalid) {
    bytecode_machine a, b;
    const bytecode_op foreign{op::push_func, &b.lookup("cat")};
    EXPECT_EQ(serialize(foreign, a), "func(\tINVALID");
    EXPECT_EQ(to_string(foreign, a), "{type: 2, data: INVALID}");
    EXPECT_EQ(serialize(foreign, b), "func(\tcat");
}

// Kinds 9 and 7 are not known operations. Printing shows ERROR with the raw data, and compiling
// such a token gives a null op that carries no data.
TEST(Compiler, UnknownKindsPrintAsErrorAndCompileToNull) {
    bytecode_machine BM;
    const bytecode_op odd{static_cast<op>(9), 3};
    EXPECT_EQ(serialize(odd, BM), "ERROR\t3");
    EXPECT_EQ(to_string(odd, BM), "{type: 9, data: 3}");
    const bytecode_op n = token_to_bytecode(token{static_cast<op>(7), "x"}, BM);
    EXPECT_EQ(n.type, op::null);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(n.data));
    EXPECT_EQ(serialize(n, BM), "null\tnull");
}

// Index 1 is used because index 0 always holds the push of ".". 2147483647 is the largest int and
// still compiles.
TEST(Compiler, ArgumentNumberBeyondIntThrows) {
    bytecode_machine BM;
    EXPECT_THROW(BM.to_bytes("<99999999999>"), std::out_of_range);
    EXPECT_EQ(std::get<int>(BM.to_bytes("<2147483647>")[1].data), 2147483647);
}

// Each case has either a number, when it compiles, or the exact digits the error must quote.
// Leading zeros count toward neither the value nor the limit, but they are kept in the quoted
// digits.
TEST(Compiler, ArgumentNumbersUpToTheLargest) {
    bytecode_machine BM;
    const struct {
        const char* tmpl;
        int number;          // when it compiles
        const char* digits;  // when it is too large
    } cases[] = {
        {"<2147483647>", 2147483647, nullptr},
        {"<0002147483647>", 2147483647, nullptr},
        {"<cat(#2147483647)>", 2147483647, nullptr},
        {"<2147483648>", 0, "2147483648"},
        {"<99999999999>", 0, "99999999999"},
        {"<cat(#00099999999999|x)>", 0, "00099999999999"},
    };
    // got starts at -1, so a compile that emits no argument op fails the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        if (!c.digits) {
            int got = -1;
            for (const bytecode_op& o : BM.to_bytes(c.tmpl))
                if (o.type == op::argument) got = std::get<int>(o.data);
            EXPECT_EQ(got, c.number);
            continue;
        }
        // EXPECT_THROW with std::out_of_range passes above for "<99999999999>", so this error is
        // caught by either type.
        try {
            BM.to_bytes(c.tmpl);
            // ADD_FAILURE rather than FAIL, so the remaining cases still run after one bad case.
            ADD_FAILURE() << "compiled";
        } catch (const argument_number_error& e) {
            EXPECT_EQ(e.digits, c.digits);
            EXPECT_EQ(std::string(e.what()), "argument number " + std::string(c.digits) +
                                                 " is larger than 2147483647, the largest an argument may have");
        }
    }
}

// A machine built from empty tables has no "." entry, and every compile starts by pushing it, so
// compiling fails before any text is read.
TEST(Compiler, MachineWithoutDotEntryThrows) {
    bytecode_machine BM({}, {});
    EXPECT_THROW(BM.to_bytes("a"), std::out_of_range);
}

// The call is never closed, and the lexer's lexmill_error reaches the caller unchanged.
TEST(Compiler, SyntaxErrorPropagates) {
    bytecode_machine BM;
    EXPECT_THROW(BM.to_bytes("a<f(x"), lexmill_error);
}

// ---------------------------------------------------------------------------
// Machine and evaluator

class Eval : public ::testing::Test {
protected:
    // A fresh default machine for each test.
    bytecode_machine BM;
    bytecode_machine::ArgsType args;

    void SetUp() override {
        // The node "zero" declares two arguments and is passed three: 1 is X,
        // 2 is two, and the vararg "va" is all of "...".
        static const std::string passed[] = {"X", "two", "va"};
        // Because declared is 2 and three values are passed, the third one, "va", becomes the
        // vararg.
        args = build_args({.name = "zero", .numbered = passed, .count = 3, .declared = 2});
    }
    // Compiles the template and evaluates it against the fixture's arguments.
    std::string run(const std::string& tmpl) { return BM.eval(BM.to_bytes(tmpl), args); }
};

// In these cases, <0> is the node name "zero" and p, lt and gt give "|", "<" and ">". len counts
// its arguments, not characters, so len(#2) gives 1 and "<+(1|2)><len(#2)>" gives "31". invoke
// calls the function named first with the rest, and invoke(cat) calls cat with nothing.
TEST_F(Eval, Templates) {
    const struct {
        std::string tmpl, out;
    } cases[] = {
        {"", ""},
        {"a<1>b", "aXb"},
        {"<cat(#1|-)>", "X-"},
        {"<p><lt><gt><...>", "|<>va"},
        {"<0><cat(#2|...)>", "zerotwova"},
        {"<+(1|2)><len(#2)>", "31"},
        {"<invoke(cat|a|b)>", "ab"},
        {"<invoke(invoke|len|x)>", "1"},
        {"<invoke(cat)>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.tmpl), c.out) << c.tmpl;
}

TEST_F(Eval, InnerListReachesOuterCallUnchanged) {
    // flatten yields a list; "." writes each element after a bar.
    EXPECT_EQ(run("<flatten(a|b)>"), "|a|b");
    // The inner list is passed as three separate arguments, so len sees 3.
    EXPECT_EQ(run("<len(flatten(a|b|c))>"), "3");
}

// Only 0, 1 and 2 exist, so 9 is out of range whether it is written bare or as #9 inside a call.
TEST_F(Eval, ArgumentOutsideArrayThrows) {
    EXPECT_THROW(run("<9>"), std::out_of_range);
    EXPECT_THROW(run("<cat(#9)>"), std::out_of_range);
}

// x is not one of the special names, and the error quotes it with the '#' form.
TEST_F(Eval, UnknownNamedArgument) {
    try {
        run("<x>");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid argref '#x'");
    }
}

// nosuch compiles to INVALID, as the compiler test shows. Evaluation then raises out_of_range
// naming an unknown function instead of calling through it.
TEST_F(Eval, UnknownFunctionIsReportedNotCalled) {
    try {
        run("<nosuch(a)>");
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("unknown function"), std::string::npos) << e.what();
    }
}

// The cases, in order, are an unknown kind, text carrying an int, an argument carrying a string, a
// special argument with no data, a function pushed by name instead of by pointer, and two pushes
// closed by one call. Ill-formed ops are shown in their diagnostic form.
TEST_F(Eval, MalformedBytecode) {
    const transformer* dot = &BM.lookup(".");
    const struct {
        std::vector<bytecode_op> code;
        std::string message;
    } cases[] = {
        {{{op::push_func, dot}, {static_cast<op>(9), {}}, {op::call_func, {}}},
         "invalid bytecode received: type = 9"},
        {{{op::push_func, dot}, {op::text, 5}, {op::call_func, {}}},
         "invalid bytecode received: ill-formed operation\nop = {type: 1, data: 5}"},
        {{{op::push_func, dot}, {op::argument, std::string("1")}, {op::call_func, {}}},
         "invalid bytecode received: ill-formed operation\nop = {type: 4, data: \"1\"}"},
        {{{op::push_func, dot}, {op::special_argument, {}}, {op::call_func, {}}},
         "invalid bytecode received: ill-formed operation\nop = {type: 5, data: NULL}"},
        {{{op::push_func, std::string(".")}, {op::call_func, {}}},
         "invalid bytecode received: ill-formed operation\nop = {type: 2, data: \".\"}"},
        {{{op::push_func, dot}, {op::push_func, dot}, {op::text, std::string("a")}, {op::call_func, {}}},
         "invalid bytecode received: not enough pops"},
    };
    // Every case must raise std::invalid_argument with exactly the listed message.
    for (const auto& c : cases) {
        try {
            BM.eval(c.code, args);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The first call empties the stack, and eval returns "a" there. The second call and the kind-42 op
// are never read, so neither raises an error.
TEST_F(Eval, StopsAtFirstEmptyStack) {
    const transformer* dot = &BM.lookup(".");
    const std::vector<bytecode_op> code{{op::push_func, dot},
                                        {op::text, std::string("a")},
                                        {op::call_func, {}},
                                        {op::call_func, {}},
                                        {static_cast<op>(42), {}}};
    EXPECT_EQ(BM.eval(code, args), "a");
}

TEST_F(Eval, NullInstructionIsSkipped) {
    const transformer* dot = &BM.lookup(".");
    // The null op contributes nothing, and the ellipsis puts the vararg "va" into the output.
    const std::vector<bytecode_op> code{{op::push_func, dot}, {op::null, {}}, {op::ellipsis, {}}, {op::call_func, {}}};
    EXPECT_EQ(BM.eval(code, args), "va");
}

// The twelve default names map to -12 through -1 in this order. Lookup is case-sensitive, so "P"
// fails, and so does the empty name.
TEST(Machine, SpecialArgumentForEveryDefaultName) {
    bytecode_machine BM;
    const std::pair<const char*, int> names[] = {{"p", -12}, {"lt", -11}, {"gt", -10}, {"d", -9},
                                                 {"D", -8},  {"e", -7},   {"E", -6},   {"c", -5},
                                                 {"C", -4},  {"a", -3},   {"A", -2},   {"...", -1}};
    for (const auto& [name, index] : names) EXPECT_EQ(BM.special_argument(name), index) << name;
    EXPECT_THROW(BM.special_argument("P"), std::runtime_error);
    EXPECT_THROW(BM.special_argument(""), std::runtime_error);
}

TEST(Machine, LookupAndReverseLookupAreInverse) {
    bytecode_machine BM;
    // The machine holds exactly one transformer per built-in. For each one, looking up the name
    // and then reversing the lookup gives the same name back.
    EXPECT_EQ(BM.transformers.size(), builtin_table.size());
    for (const builtin_t& b : builtin_table) EXPECT_EQ(BM.reverse_lookup(BM.lookup(std::string(b.name))), b.name);
    EXPECT_THROW(BM.lookup("nosuch"), std::out_of_range);
    // An Echo that was never registered has no name, so reverse_lookup throws for it.
    Echo stray;
    EXPECT_THROW(BM.reverse_lookup(stray), std::out_of_range);
}

// set refuses an existing name and keeps the old object, while reset replaces it. Calling unset on
// a name already removed is not an error, and after unset a lookup throws.
TEST(Machine, SetResetUnset) {
    bytecode_machine BM;
    const transformer* old = &BM.lookup("cat");
    EXPECT_FALSE(BM.set("cat", std::make_unique<Echo>()));
    EXPECT_EQ(&BM.lookup("cat"), old);
    EXPECT_TRUE(BM.set("echo2", std::make_unique<Echo>()));
    BM.reset("cat", std::make_unique<Echo>());
    EXPECT_NE(&BM.lookup("cat"), old);
    BM.unset("echo2");
    BM.unset("echo2");
    EXPECT_THROW(BM.lookup("echo2"), std::out_of_range);
}

}  // namespace
