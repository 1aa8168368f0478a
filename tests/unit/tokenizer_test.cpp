// The tokenizer: token sequences, syntax-error reports, iterator behaviour,
// escapes and long input.
#include "template/tokenizer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/mxlib.hpp"
#include "base/regex.hpp"
#include "template/machine.hpp"

// Readable token lists in failure messages.
void PrintTo(const token& t, std::ostream* os) {
    *os << "{" << static_cast<int>(t.type) << ", " << mxlib::quoted(t.o_val) << "}";
}

namespace {

using tokens = std::vector<token>;

token T(const std::string& s) { return {op::text, s}; }
token F(const std::string& s) { return {op::push_func, s}; }
const token C{op::call_func, ")"};
token A(const std::string& s) { return {op::argument, s}; }
token S(const std::string& s) { return {op::special_argument, s}; }
const token E{op::ellipsis, "..."};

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
    for (const auto& c : token_cases) EXPECT_EQ(tokens_of(c.tmpl), c.expected) << c.name << ": " << c.tmpl;
}

// ---------------------------------------------------------------------------
// Syntax errors: code, context line and caret column

struct error_case {
    std::string tmpl;
    ec code;
    int column;  // caret column in the escaped template
};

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
        SCOPED_TRACE(mxlib::escapify(c.tmpl));
        try {
            tokens_of(c.tmpl);
            ADD_FAILURE() << "no error";
        } catch (const lexmill_error& e) {
            const std::string context = "\"" + mxlib::escapify(c.tmpl) + "\"\n";
            const std::string caret = " " + std::string(static_cast<std::size_t>(c.column), ' ') + "^\n";
            EXPECT_EQ(*e.l1, format_err(c.code));
            EXPECT_EQ(*e.l2, context);
            EXPECT_EQ(*e.l3, caret);
            EXPECT_EQ(*e.l4, "");
            EXPECT_EQ(std::string(e.what()), format_err(c.code) + context + caret);
        }
    }
}

TEST(Tokenizer, ReportForBlankArgrefIsExact) {
    try {
        tokens_of("<>");
        FAIL() << "no error";
    } catch (const lexmill_error& e) {
        EXPECT_EQ(std::string(e.what()), "E412: blank argref is invalid\n\"<>\"\n ^\n");
    }
}

TEST(Tokenizer, TabAndNonAsciiAreEscapedInContext) {
    try {
        tokens_of("\t\xc3>");
        FAIL() << "no error";
    } catch (const lexmill_error& e) {
        EXPECT_EQ(*e.l2, "\"\\x09\\xc3>\"\n");
        EXPECT_EQ(*e.l3, "         ^\n");
    }
}

// ---------------------------------------------------------------------------
// Iterator behaviour

TEST(TokenIterator, EmptyTemplateBeginsAtEnd) {
    tokenize t("");
    EXPECT_TRUE(t.begin() == t.end());
}

TEST(TokenIterator, EqualityLooksAtTextAndOffsetOnly) {
    token_iterator a("x<1>y"), b("x<1>y"), c("x<2>y");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    ++a;
    EXPECT_FALSE(a == b);
    ++b;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(*a, A("1"));
    b.state = 1;  // state and depth do not take part
    b.parenDepth = 7;
    EXPECT_TRUE(a == b);
}

TEST(TokenIterator, EndIsReachedAndStays) {
    token_iterator it("<1>"), end;
    EXPECT_EQ(*it, A("1"));
    ++it;
    EXPECT_TRUE(it == end);
    EXPECT_EQ(it.cpos, 0);
    EXPECT_EQ(it.parenDepth, -1);
    EXPECT_EQ(it.state, 0);
    ++it;
    EXPECT_TRUE(it == end);
}

TEST(TokenIterator, OwnsItsCopyOfTheTemplate) {
    std::string s = "a<1>";
    token_iterator it(s);
    s.assign(s.size(), 'z');
    ++it;
    EXPECT_EQ(*it, A("1"));
}

TEST(TokenIterator, TokensOrderByKindThenText) {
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
    for (const auto& c : cases) EXPECT_EQ(strip_escapes(c.in), c.out) << mxlib::escapify(c.in);
}

// ---------------------------------------------------------------------------
// Long input

TEST(Tokenizer, OneMegabyteTemplateCompiles) {
    bytecode_machine BM;
    // Long plain runs (each needs a large match) alternating with argrefs.
    const std::string run(200 * 1000, 'x');
    std::string tmpl;
    for (int i = 0; i < 5; ++i) tmpl += run + "<" + std::to_string(i) + "><cat(#a|y)>";
    ASSERT_GT(tmpl.size(), 1000u * 1000u);
    const auto bytes = BM.to_bytes(tmpl);
    ASSERT_EQ(bytes.size(), 2u + 5u * 6u);
    for (int i = 0; i < 5; ++i) {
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
    for (std::size_t i = 0; i < tmpl.size(); i += 64) tmpl[i] = '\\';  // escapes take the slow path
    tmpl += "<1>";
    tokens got;
    try {
        got = tokens_of(tmpl);
    } catch (const std::runtime_error& e) {
        // The only acceptable failure is a clear resource error.
        FAIL() << e.what();
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].o_val, strip_escapes(tmpl.substr(0, tmpl.size() - 3)));
    EXPECT_EQ(got[1], A("1"));
}

// Plain text, escapes and call arguments of any length match without growing
// the JIT stack (possessive repeats keep no state per repetition): 50 MB of
// plain text once failed with "JIT stack limit reached".
TEST(Tokenizer, LongRunsNeedNoLargeJitStack) {
    const std::size_t n = 4u << 20;
    std::string escapes;
    for (std::size_t i = 0; i < n / 2; ++i) escapes += "\\x";
    std::string pairs;
    for (std::size_t i = 0; i < n / 2; ++i) pairs += i % 2 ? "<<" : ">>";
    const std::string templates[] = {
        std::string(n, 'a'),
        escapes,
        pairs,
        "<f(" + std::string(n, 'a') + ")>",
        "<f(" + escapes + ")>",
    };
    std::size_t peak = 0;
    // A thread of its own starts with a fresh matcher, so the peak is this test's.
    std::thread([&] {
        for (const auto& t : templates) EXPECT_NO_THROW(tokens_of(t));
        peak = mxlib::regex_matcher::this_thread().peak_jit_stack();
    }).join();
    EXPECT_LE(peak, std::size_t{1} << 20);
}

// Malformed shapes that once took time in proportion to the square of their
// length (a million backslashes took minutes), here at a tenth of that size;
// bench/compile_bench.cpp shows the scaling. The reports stay what they were.
TEST(Tokenizer, MalformedShapesReportAsBefore) {
    const auto report = [](const std::string& tmpl) -> std::pair<std::string, std::size_t> {
        try {
            tokens_of(tmpl);
        } catch (const lexmill_error& e) {
            return {*e.l1, e.l3->size()};
        }
        return {"no error", 0};
    };
    // "<" and backslashes, no ">": the unescaped "<", caret under it.
    std::string lone(100001, '\\');
    lone[0] = '<';
    EXPECT_EQ(report(lone), std::make_pair(format_err(ec::extra_ab), std::size_t{3}));
    // Calls of "raw" that never close: the end of input, caret past the last byte.
    std::string calls = "<f(";
    for (int i = 0; i < 20000; ++i) calls += "raw(|";
    EXPECT_EQ(report(calls), std::make_pair(format_err(ec::eos), calls.size() + 3));
    // "<raw(" and non-printable bytes: the caret counts four columns a byte.
    const std::string nul = "<raw(" + std::string(1u << 20, '\0') + ")>>";
    EXPECT_EQ(report(nul), std::make_pair(format_err(ec::bad_format), 1 + 5 + 4 * (std::size_t{1} << 20) + 2 + 2));
}

TEST(Tokenizer, LongArgumentTextInsideCall) {
    const std::string arg(300 * 1000, 'q');
    EXPECT_EQ(tokens_of("<f(" + arg + "|b)>"), (tokens{F("f"), T(arg), T("b"), C}));
}

}  // namespace
