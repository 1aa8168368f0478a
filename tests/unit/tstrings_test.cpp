/*
 * Unit tests for the template tokenizer, the bytecode compiler and its two printed forms, and the
 * bytecode machine that evaluates compiled templates. Tokenizer cases compare whole token
 * sequences built with small shorthand constructors, and error cases check every line of the
 * report: code, escaped context and caret. Compiler cases compile with `to_bytes` and check each
 * op through `serialize` or `to_string`. The `Eval` fixture gives each test a fresh machine and an
 * argument array whose named entries sit at negative indices, and runs templates through
 * `to_bytes` and then `eval`.
 */
#include "tstrings.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"

// Readable token lists in failure messages.
void PrintTo(const token& t, std::ostream* os) {
    *os << "{" << static_cast<int>(t.type) << ", " << mxlib::quoted(t.o_val) << "}";
}

namespace {

using tokens = std::vector<token>;

// Shorthand constructors let expected lists read like the template: T is plain text, F a function
// push, A a numbered argument and S a named argument; C and E are constants because their text
// never varies.
token T(const std::string& s) { return {op::text, s}; }
token F(const std::string& s) { return {op::push_func, s}; }
const token C{op::call_func, ")"};
token A(const std::string& s) { return {op::argument, s}; }
token S(const std::string& s) { return {op::special_argument, s}; }
const token E{op::ellipsis, "..."};

// Drains the `tokenize` range into a vector so whole sequences compare with EXPECT_EQ and print
// through `PrintTo`; a syntax error thrown while iterating reaches the caller.
tokens tokens_of(const std::string& s) {
    tokens out;
    for (const token& t : tokenize(s)) out.push_back(t);
    return out;
}

// ---------------------------------------------------------------------------
// Token sequences

struct token_case {
    const char* name;
    std::string tmpl;
    tokens expected;
};

// The cases pin that digits right after `#` inside a call make an argument while bare digits there
// are text (`g(1)` gives T("1")), that `<007>` keeps its zeros in the token text, and that doubled
// brackets collapse into one text token with their neighbours. Calls close with one C each, so
// nesting shows as C, C.
const token_case token_cases[] = {
    {"empty", "", {}},
    {"plain text", "abc", {T("abc")}},
    {"argument between text", "a<1>b", {T("a"), A("1"), T("b")}},
    {"leading zeros kept as digits", "<007>", {A("007")}},
    {"named argument", "<name>", {S("name")}},
    {"ellipsis", "<...>", {E}},
    {"doubled angle brackets", "x<<y>>z", {T("x<y>z")}},
    {"escaped angle bracket", "a\\<b", {T("a<b")}},
    {"doubled bracket then argref", "<<<x>", {T("<"), S("x")}},
    {"backslash and line feed stay", "a\\\nb", {T("a\\\nb")}},
    {"line breaks are plain text", "a\r\nb", {T("a\r\nb")}},
    {"raw literal", "<raw(a|b<c)>", {T("a|b<c")}},
    {"call with argument and text", "<len(#1|x)>", {F("len"), A("1"), T("x"), C}},
    {"nested call, digits are text", "<f(#a|g(1)|)>", {F("f"), S("a"), F("g"), T("1"), C, C}},
    {"empty argument", "<f(|)>", {F("f"), T(""), C}},
    {"trailing bar", "<f(a|)>", {F("f"), T("a"), C}},
    {"no arguments", "<f()>", {F("f"), C}},
    {"two calls", "<f()g()>", {F("f"), C, F("g"), C}},
    {"two calls with arguments", "<f(x)g(y)>", {F("f"), T("x"), C, F("g"), T("y"), C}},
    {"ellipsis then call", "<...f(x)>", {E, F("f"), T("x"), C}},
    {"call then ellipsis", "<f(x)...>", {F("f"), T("x"), C, E}},
    {"call then raw", "<f(x)raw(a)>", {F("f"), T("x"), C, T("a")}},
    {"single call has no null tokens", "<f(x)>", {F("f"), T("x"), C}},
    {"two named arguments without separator", "<f(#a#b)>", {F("f"), S("a"), S("b"), C}},
    {"escaped bar in argument", "<f(a\\|b)>", {F("f"), T("a|b"), C}},
    {"doubled backslash in argument", "<f(\\\\)>", {F("f"), T("\\"), C}},
    {"ellipsis argument", "<f(...|#1)>", {F("f"), E, A("1"), C}},
    {"raw argument", "<f(raw(a|b)|c)>", {F("f"), T("a|b"), T("c"), C}},
    {"operator names", "<+(1|2)><.*(a|3)>", {F("+"), T("1"), T("2"), C, F(".*"), T("a"), T("3"), C}},
    {"two dots may start a name", "<..f(x)>", {F("..f"), T("x"), C}},
    {"text around calls", "x<f(y)>z", {T("x"), F("f"), T("y"), C, T("z")}},
    {"non-ASCII bytes are text", "\xc3\xa9<f(\xc3\xa9)>", {T("\xc3\xa9"), F("f"), T("\xc3\xa9"), C}},
};

TEST(Tokenizer, TokenSequences) {
    // The case name and template go into each failure message, so one bad case is identified
    // without stopping the loop.
    for (const auto& c : token_cases) EXPECT_EQ(tokens_of(c.tmpl), c.expected) << c.name << ": " << c.tmpl;
}

// ---------------------------------------------------------------------------
// Syntax errors: code, context line and caret column

struct error_case {
    std::string tmpl;
    ec code;
    int column;  // caret column in the escaped template
};

// Columns count positions in the escaped template, where a tab or non-ASCII byte prints as `\xNN`
// and takes four columns. For "a\tb\xff<f(x" that gives 1 + 4 + 1 + 4 + 4 = 14, which is just past
// the last character, where the end of input is found.
const error_case error_cases[] = {
    {"<>", ec::early_close, 0},
    {"a>b", ec::bad_format, 1},
    {"ab\\", ec::bad_format, 2},
    {"abc<def", ec::extra_ab, 3},
    {"<#1>", ec::overmarked_arg, 0},
    {"<a\\b>", ec::escape_nostr, 0},
    {"<(x)>", ec::blank_fname, 0},
    {"<f(x)(y)>", ec::blank_fname, 5},
    {"<f((x))>", ec::blank_fname, 3},
    {"<a b(x)>", ec::invalid_fname, 1},
    {"<f(a b(x))>", ec::invalid_fname, 3},
    {"<f(x)#a(y)>", ec::call_arg, 5},
    {"<f(#1(x))>", ec::call_arg, 3},
    {"<f(x))>", ec::extra_rp, 5},
    {"<f(x>", ec::extra_lp, 4},
    {"<...|>", ec::extra_p, 4},
    {"<f(<)>", ec::extra_ab, 3},
    {"<f(##x)>", ec::extra_h, 3},
    {"<f(# )>", ec::early_close, 3},
    {"<f(x)|y>", ec::bad_format, 6},
    {"<f(x", ec::eos, 4},
    {"<f(x)", ec::eos, 5},
    {"<...f(x)", ec::extra_ab, 0},  // no ">" at all: the argref never opens
    // A lone backslash ending the template inside a call.
    {"<f(a\\", ec::eos, 4},
    {"<f(\\", ec::eos, 3},
    // Tabs and non-ASCII bytes take four columns in the escaped form.
    {"\t<>", ec::early_close, 4},
    {"\xc3\xa9>", ec::bad_format, 8},
    {"a\tb\xff<f(x", ec::eos, 14},
};

TEST(Tokenizer, SyntaxErrorsReportCodeContextAndCaret) {
    for (const auto& c : error_cases) {
        // The trace shows the escaped template, so failures on cases with control bytes stay
        // readable.
        SCOPED_TRACE(mxlib::escapify(c.tmpl));
        try {
            tokens_of(c.tmpl);
            ADD_FAILURE() << "no error";
        } catch (const lexmill_error& e) {
            const std::string context = "\"" + mxlib::escapify(c.tmpl) + "\"\n";
            // The caret line starts with one space to skip the opening quote of the context line;
            // column 3 gives " " plus three spaces plus "^\n".
            const std::string caret = " " + std::string(static_cast<std::size_t>(c.column), ' ') + "^\n";
            EXPECT_EQ(*e.l1, format_err(c.code));
            EXPECT_EQ(*e.l2, context);
            EXPECT_EQ(*e.l3, caret);
            EXPECT_EQ(*e.l4, "");
            // `what()` must be the first three lines joined in order, with the empty fourth adding
            // nothing.
            EXPECT_EQ(std::string(e.what()), format_err(c.code) + context + caret);
        }
    }
}

TEST(Tokenizer, ReportForBlankArgrefIsExact) {
    try {
        tokens_of("<>");
        FAIL() << "no error";
    } catch (const lexmill_error& e) {
        // This pins the literal wording for one code, which the loop above only checks against
        // `format_err`.
        EXPECT_EQ(std::string(e.what()), "E412: blank argref is invalid\n\"<>\"\n ^\n");
    }
}

TEST(Tokenizer, TabAndNonAsciiAreEscapedInContext) {
    try {
        tokens_of("\t\xc3>");
        FAIL() << "no error";
    } catch (const lexmill_error& e) {
        EXPECT_EQ(*e.l2, "\"\\x09\\xc3>\"\n");
        // Nine spaces: one for the quote plus `\x09` and `\xc3` at four columns each, putting the
        // caret under `>`.
        EXPECT_EQ(*e.l3, "         ^\n");
    }
}

// ---------------------------------------------------------------------------
// Iterator behaviour

TEST(TokenIterator, EmptyTemplateBeginsAtEnd) {
    tokenize t("");
    // An empty template yields no tokens at all, not a single empty text token.
    EXPECT_TRUE(t.begin() == t.end());
}

TEST(TokenIterator, EqualityLooksAtTextAndOffsetOnly) {
    // a and c differ only in one digit, which is enough to make them unequal before either
    // advances.
    token_iterator a("x<1>y"), b("x<1>y"), c("x<2>y");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    ++a;
    EXPECT_FALSE(a == b);
    ++b;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(*a, A("1"));
    // Changing these after both sit on the same token leaves them equal, which shows that only the
    // text and the offset are compared.
    b.state = 1;  // state and depth do not take part
    b.parenDepth = 7;
    EXPECT_TRUE(a == b);
}

TEST(TokenIterator, EndIsReachedAndStays) {
    token_iterator it("<1>"), end;
    EXPECT_EQ(*it, A("1"));
    ++it;
    EXPECT_TRUE(it == end);
    // On reaching the end the iterator's fields match a default-constructed one: offset 0, depth
    // -1, state 0. A second increment leaves it there.
    EXPECT_EQ(it.cpos, 0);
    EXPECT_EQ(it.parenDepth, -1);
    EXPECT_EQ(it.state, 0);
    ++it;
    EXPECT_TRUE(it == end);
}

TEST(TokenIterator, OwnsItsCopyOfTheTemplate) {
    std::string s = "a<1>";
    token_iterator it(s);
    // The template is overwritten after construction, yet the next token is still A("1"), so the
    // iterator reads its own copy.
    s.assign(s.size(), 'z');
    ++it;
    EXPECT_EQ(*it, A("1"));
}

TEST(TokenIterator, TokensOrderByKindThenText) {
    // Kind comes before text in the ordering: text sorts below a function push even though "b" >
    // "a".
    EXPECT_LT(T("b"), F("a"));
    EXPECT_LT(T("a"), T("b"));
    EXPECT_FALSE(T("a") < T("a"));
    EXPECT_EQ(token{}, (token{op::null, ""}));
}

// ---------------------------------------------------------------------------
// strip_escapes

TEST(StripEscapes, PassesRunInOrder) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"<<", "<"},
        {"<<<", "<<"},
        {">>>>", ">>"},
        {"\\\\", "\\"},
        {"\\a\\b", "ab"},
        {"\\\n", "\\\n"},
        {"\\\r", "\\\r"},
        {"a\\", "a\\"},
        {"\\<<", "<"},  // "<<" collapses first, then the backslash goes
        {"\\>>x", ">x"},
    };
    // Doubled brackets collapse before backslashes are removed. So "\\<<" first becomes "\\<" and
    // then "<", and "<<<" keeps its third bracket. A backslash before a line feed or carriage
    // return, or at the end, stays.
    for (const auto& c : cases) EXPECT_EQ(strip_escapes(c.in), c.out) << mxlib::escapify(c.in);
}

// ---------------------------------------------------------------------------
// Long input

TEST(Tokenizer, OneMegabyteTemplateCompiles) {
    bytecode_machine BM;
    // Long plain runs (each needs a large match) alternating with argrefs.
    const std::string run(200 * 1000, 'x');
    std::string tmpl;
    // Each round appends a 200,000-byte run, a numbered argref and a call, giving a template just
    // over a megabyte.
    for (int i = 0; i < 5; ++i) tmpl += run + "<" + std::to_string(i) + "><cat(#a|y)>";
    ASSERT_GT(tmpl.size(), 1000u * 1000u);
    const auto bytes = BM.to_bytes(tmpl);
    // One op opens the outer "." function and one closes it, and each of the five rounds compiles
    // to six ops: text, arg, func(, sparg, text, call).
    ASSERT_EQ(bytes.size(), 2u + 5u * 6u);
    for (int i = 0; i < 5; ++i) {
        // Index 1 + 6i skips the opening func( op to reach round i's first op.
        const auto* at = &bytes[1 + 6 * static_cast<std::size_t>(i)];
        EXPECT_EQ(serialize(at[0], BM), "text\t\"" + run + "\"");
        EXPECT_EQ(serialize(at[1], BM), "arg \t" + std::to_string(i));
        EXPECT_EQ(serialize(at[2], BM), "func(\tcat");
        EXPECT_EQ(serialize(at[3], BM), "sparg\t\"a\"");
        EXPECT_EQ(serialize(at[4], BM), "text\t\"y\"");
        EXPECT_EQ(serialize(at[5], BM), "call)\tnull");
    }
}

TEST(Tokenizer, TenMegabytesOfPlainTextIsOneToken) {
    std::string tmpl(10u << 20, 'a');
    // Setting a backslash every 64 bytes, starting at byte 0, puts one before an `a` throughout,
    // so every one is stripped and the whole prefix must still come back as a single token.
    for (std::size_t i = 0; i < tmpl.size(); i += 64) tmpl[i] = '\\';  // escapes take the slow path
    tmpl += "<1>";
    tokens got;
    try {
        // A runtime_error is turned into a test failure carrying its message instead of escaping
        // the test.
        got = tokens_of(tmpl);
    } catch (const std::runtime_error& e) {
        // The only acceptable failure is a clear resource error.
        FAIL() << e.what();
    }
    ASSERT_EQ(got.size(), 2u);
    // substr drops the trailing three bytes of "<1>" before stripping.
    EXPECT_EQ(got[0].o_val, strip_escapes(tmpl.substr(0, tmpl.size() - 3)));
    EXPECT_EQ(got[1], A("1"));
}

TEST(Tokenizer, LongArgumentTextInsideCall) {
    const std::string arg(300 * 1000, 'q');
    // A 300,000-byte argument inside a call stays one text token, followed by the short argument
    // after the bar.
    EXPECT_EQ(tokens_of("<f(" + arg + "|b)>"), (tokens{F("f"), T(arg), T("b"), C}));
}

// ---------------------------------------------------------------------------
// Compiler and printed forms

std::vector<std::string> serialized(const std::vector<bytecode_op>& code, const bytecode_machine& BM) {
    std::vector<std::string> out;
    for (const auto& o : code) out.push_back(serialize(o, BM));
    return out;
}

struct compile_case {
    std::string tmpl;
    std::vector<std::string> lines;
};

// Every program is wrapped in a push of "." and a final call. `<007>` compiles to the integer 7. A
// function name the machine lacks, such as f, compiles and prints as INVALID. Raw text prints a
// tab as `\x09` and escapes quotes and backslashes.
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

TEST(Compiler, SerializedForms) {
    bytecode_machine BM;
    for (const auto& c : compile_cases)
        EXPECT_EQ(serialized(BM.to_bytes(c.tmpl), BM), c.lines) << mxlib::escapify(c.tmpl);
}

TEST(Compiler, DiagnosticForms) {
    bytecode_machine BM;
    const auto code = BM.to_bytes("<len(#1|a)><f()>");
    std::vector<std::string> got;
    // In the diagnostic form the kinds print as numbers: 1 text, 2 function push, 3 call, 4
    // numbered argument. Function pushes show the name followed by "(", and calls show NULL data.
    for (const auto& o : code) got.push_back(to_string(o, BM));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "{type: 2, data: \".(\"}", "{type: 2, data: \"len(\"}", "{type: 4, data: 1}",
                       "{type: 1, data: \"a\"}", "{type: 3, data: NULL}", "{type: 2, data: INVALID}",
                       "{type: 3, data: NULL}", "{type: 3, data: NULL}"}));
}

TEST(Compiler, FunctionNotInThisMachinePrintsInvalid) {
    bytecode_machine a, b;
    // The pointer belongs to machine b, so a prints INVALID, while b resolves it to "cat".
    const bytecode_op foreign{op::push_func, &b.lookup("cat")};
    EXPECT_EQ(serialize(foreign, a), "func(\tINVALID");
    EXPECT_EQ(to_string(foreign, a), "{type: 2, data: INVALID}");
    EXPECT_EQ(serialize(foreign, b), "func(\tcat");
}

TEST(Compiler, UnknownKindsPrintAsErrorAndCompileToNull) {
    bytecode_machine BM;
    // An op kind outside the known set still prints, as ERROR in the serialized form and with its
    // raw number in the diagnostic form.
    const bytecode_op odd{static_cast<op>(9), 3};
    EXPECT_EQ(serialize(odd, BM), "ERROR\t3");
    EXPECT_EQ(to_string(odd, BM), "{type: 9, data: 3}");
    // A token of unknown kind compiles to a null op with empty data instead of throwing.
    const bytecode_op n = token_to_bytecode(token{static_cast<op>(7), "x"}, BM);
    EXPECT_EQ(n.type, op::null);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(n.data));
    EXPECT_EQ(serialize(n, BM), "null\tnull");
}

TEST(Compiler, ArgumentNumberBeyondIntThrows) {
    bytecode_machine BM;
    // Argument numbers are parsed into an int: eleven digits overflow and throw, while 2147483647
    // fits and sits at index 1, after the opening push.
    EXPECT_THROW(BM.to_bytes("<99999999999>"), std::out_of_range);
    EXPECT_EQ(std::get<int>(BM.to_bytes("<2147483647>")[1].data), 2147483647);
}

TEST(Compiler, MachineWithoutDotEntryThrows) {
    // With empty tables even "a" fails to compile, because the wrapping "." function must be
    // looked up.
    bytecode_machine BM({}, {});
    EXPECT_THROW(BM.to_bytes("a"), std::out_of_range);
}

TEST(Compiler, SyntaxErrorPropagates) {
    bytecode_machine BM;
    // The tokenizer's syntax error passes through `to_bytes` unchanged.
    EXPECT_THROW(BM.to_bytes("a<f(x"), lexmill_error);
}

// ---------------------------------------------------------------------------
// Machine and evaluator

class Eval : public ::testing::Test {
protected:
    bytecode_machine BM;
    bytecode_machine::ArgsType args;

    void SetUp() override {
        // Named arguments at -12..-1, then numbered arguments 0..2.
        args.assign(mxlib::origin_tag(-12), {"|", "<", ">", "d", "D", "e", "E", "c", "C", "a", "A", "va", "zero",
                                             "X", "two"});
    }
    // Each call compiles and then evaluates against the same args, so compile errors and
    // evaluation errors both surface here.
    std::string run(const std::string& tmpl) { return BM.eval(BM.to_bytes(tmpl), args); }
};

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
    // The cases resolve named argrefs through the fixture's layout: p, lt, gt and ... read -12,
    // -11, -10 and -1. `len(#2)` gives 1 because it sees the single argument "two", and `invoke`
    // with no further arguments yields an empty string.
    for (const auto& c : cases) EXPECT_EQ(run(c.tmpl), c.out) << c.tmpl;
}

TEST_F(Eval, InnerListReachesOuterCallUnchanged) {
    // flatten yields a list; "." writes each element after a bar.
    EXPECT_EQ(run("<flatten(a|b)>"), "|a|b");
    EXPECT_EQ(run("<len(flatten(a|b|c))>"), "3");
}

TEST_F(Eval, ArgumentOutsideArrayThrows) {
    // Index 9 lies past the three numbered entries, both at top level and as a call argument.
    EXPECT_THROW(run("<9>"), std::out_of_range);
    EXPECT_THROW(run("<cat(#9)>"), std::out_of_range);
}

TEST_F(Eval, UnknownNamedArgument) {
    try {
        run("<x>");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message quotes the unknown name with a leading `#`.
        EXPECT_STREQ(e.what(), "invalid argref '#x'");
    }
}

TEST_F(Eval, UnknownFunctionIsReportedNotCalled) {
    try {
        run("<nosuch(a)>");
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        // Only a substring of the message is checked, so its wording around "unknown function" may
        // vary.
        EXPECT_NE(std::string(e.what()).find("unknown function"), std::string::npos) << e.what();
    }
}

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
    for (const auto& c : cases) {
        try {
            BM.eval(c.code, args);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(Eval, StopsAtFirstEmptyStack) {
    const transformer* dot = &BM.lookup(".");
    const std::vector<bytecode_op> code{{op::push_func, dot},
                                        {op::text, std::string("a")},
                                        {op::call_func, {}},
                                        {op::call_func, {}},
                                        {static_cast<op>(42), {}}};
    // The first call empties the stack, and eval returns "a" without reaching the extra call or
    // the op of kind 42.
    EXPECT_EQ(BM.eval(code, args), "a");
}

TEST_F(Eval, NullInstructionIsSkipped) {
    const transformer* dot = &BM.lookup(".");
    const std::vector<bytecode_op> code{{op::push_func, dot}, {op::null, {}}, {op::ellipsis, {}}, {op::call_func, {}}};
    // The null op contributes nothing, and the ellipsis reads index -1, "va".
    EXPECT_EQ(BM.eval(code, args), "va");
}

TEST(Machine, SpecialArgumentForEveryDefaultName) {
    bytecode_machine BM;
    const std::pair<const char*, int> names[] = {{"p", -12}, {"lt", -11}, {"gt", -10}, {"d", -9},
                                                 {"D", -8},  {"e", -7},   {"E", -6},   {"c", -5},
                                                 {"C", -4},  {"a", -3},   {"A", -2},   {"...", -1}};
    // The default names map in order onto -12..-1, the same layout the Eval fixture fills.
    for (const auto& [name, index] : names) EXPECT_EQ(BM.special_argument(name), index) << name;
    // Lookup is case-sensitive, and an empty name is rejected as well.
    EXPECT_THROW(BM.special_argument("P"), std::runtime_error);
    EXPECT_THROW(BM.special_argument(""), std::runtime_error);
}

TEST(Machine, LookupAndReverseLookupAreInverse) {
    bytecode_machine BM;
    const char* names[] = {"cat", ".*",  "flatten", "len",  "+",    "-",  "*",    "/",    "^",
                           "not", "if",  "ifn",     "?",    "which", "num", "gt",  "lt",   "=",
                           "eq",  "!=",  "ne",      "math", "calc", "pn",  "rpn", "invoke", "."};
    // The size check shows the machine holds exactly these 27 functions and no others.
    EXPECT_EQ(BM.transformers.size(), std::size(names));
    for (const char* n : names) EXPECT_EQ(BM.reverse_lookup(BM.lookup(n)), n);
    EXPECT_THROW(BM.lookup("nosuch"), std::out_of_range);
    Echo stray;
    // An Echo never registered with the machine has no name to map back to.
    EXPECT_THROW(BM.reverse_lookup(stray), std::out_of_range);
}

TEST(Machine, SetResetUnset) {
    bytecode_machine BM;
    const transformer* old = &BM.lookup("cat");
    // `set` refuses to replace an existing name and leaves the old object in place.
    EXPECT_FALSE(BM.set("cat", std::make_unique<Echo>()));
    EXPECT_EQ(&BM.lookup("cat"), old);
    EXPECT_TRUE(BM.set("echo2", std::make_unique<Echo>()));
    // `reset` replaces unconditionally, so "cat" then points at a new object.
    BM.reset("cat", std::make_unique<Echo>());
    EXPECT_NE(&BM.lookup("cat"), old);
    BM.unset("echo2");
    // Unsetting a name that is already gone does not throw.
    BM.unset("echo2");
    EXPECT_THROW(BM.lookup("echo2"), std::out_of_range);
}

}  // namespace
