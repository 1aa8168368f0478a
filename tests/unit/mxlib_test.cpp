/*
 * These tests exercise the mxlib helpers in four groups. The first covers number text: six-digit
 * formatting, integer and double parsing, and the C-library fallbacks for from_chars and to_chars,
 * each checked against the standard function's answer. The second covers small algorithms: repeat,
 * a checked pop, index and reverse searches over random-access and forward-only ranges, an
 * enum-to-integer cast, and an overloaded-lambda visitor. The third covers floating_array, whose
 * valid indices run from a movable origin. The last covers the escaped, quoted and
 * terminal-readable forms of strings, and the column counts that go with them.
 */
#include "base/mxlib.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <limits>
#include <string>
#include <stack>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Values computed at run time, so the compiler cannot fold away the sign of NaN.
volatile double vzero = 0.0;

// toStr uses six significant digits and switches to exponent form outside 1e-4 up to 1e6. For
// example, 1234567 gives 1.23457e+06, 999999.5 rounds to 1e+06, and 0.00001 is written as 1e-05.
// The sign of zero is kept, and 1e300*1e10 overflows to inf.
TEST(ToStr, SixSignificantDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3, "3"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333"},
        {123456, "123456"},
        {1234567, "1.23457e+06"},
        {1000000, "1e+06"},
        {100000, "100000"},
        {999999.5, "1e+06"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.0, "-0"},
        {1e300 * 1e10, "inf"},
        {-1e300 * 1e10, "-inf"},
        {2.5e-300, "2.5e-300"},
    };
    for (const auto& c : cases) EXPECT_EQ(mxlib::toStr(c.value), c.text) << c.text;
}

TEST(ToStr, NanKeepsItsSign) {
    double nan0 = vzero / vzero;  // x86-64 produces the NaN with the sign bit set
    // The expected text follows whatever sign this platform gave the NaN, so the check holds on
    // every platform.
    EXPECT_EQ(mxlib::toStr(nan0), std::signbit(nan0) ? "-nan" : "nan");
    EXPECT_EQ(mxlib::toStr(std::copysign(std::numeric_limits<double>::quiet_NaN(), 1.0)), "nan");
    EXPECT_EQ(mxlib::toStr(std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0)), "-nan");
}

// The C-library forms of from_chars and to_chars, used where the standard
// library lacks the floating-point ones, give the standard functions' answers.
TEST(PortableCharconv, ReadsAsFromChars) {
    // long_zero has its only significant digit 321 places after the point and is then scaled by
    // 1e300. long_one has more digits than a double holds, so it must round.
    const std::string long_zero = "0." + std::string(320, '0') + "1e300";
    const std::string long_one = "1." + std::string(80, '0') + "1";
    // The cases include partial reads ("1.5e3x" and "1e" stop early), overflow and underflow,
    // subnormals, NaN forms, and inputs that from_chars refuses, such as "+1", " 1" and "0x10".
    const char* cases[] = {
        "0", "-0", "5", "-5", ".5", "5.", "5.e3", "00012", "1.5e3x", "1e", "1e+", "1E-2", "2.5e+10",
        "0.1", "0.30000000000000004", "123456789012345678901234567890", "9007199254740993",
        "1e400", "-1e400", "1e-400", "-1e-400", "2e-324", "2.5e-324", "4.9e-324", "1e-310",
        "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623159e308",
        "1e99999999999999999999", "1e-99999999999999999999", "0e99999",
        "inf", "-Infinity", "INFINITE", "nan", "NaN(abc_1)", "nan(", "nan(x y)",
        "", "-", ".", ".e5", "+1", " 1", "0x10", "x", "e5", long_zero.c_str(), long_one.c_str(),
    };
    for (const char* text : cases) {
        const char* end = text + std::strlen(text);
        // Both results start at -7, so the value from_chars leaves untouched on a failed read
        // compares equal too.
        double want = -7, got = -7;
        const auto w = std::from_chars(text, end, want, std::chars_format::general);
        const auto g = mxlib::detail::strtod_from_chars(text, end, got);
        EXPECT_EQ(g.ec, w.ec) << text;
        // End positions are compared only for a successful read or a range error.
        if (w.ec == std::errc() || w.ec == std::errc::result_out_of_range) {
            EXPECT_EQ(g.ptr - text, w.ptr - text) << text;
        }
        // NaNs are compared by class and sign only. Every other result is compared bit for bit,
        // which also tells -0 from 0.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << text;
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
        } else {
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << ": " << got << " for " << want;
        }
    }
}

TEST(PortableCharconv, WritesAsToChars) {
    const double cases[] = {0.0, -0.0, 1, -2.5, 0.1 + 0.2, 1.0 / 3, 123456, 1234567, 999999.5, 999999.4,
                            0.0001, 0.00001, 1e300 * 1e10, -1e300 * 1e10, 4.9e-324, 2.2250738585072014e-308,
                            1.7976931348623157e308, 5e-5, 0.000123456789, 12345.65};
    // Each value is checked at precisions 1, 6 and 17 against to_chars in general format.
    for (const int precision : {1, 6, 17}) {
        for (const double v : cases) {
            char want[64], got[64];
            const auto w = std::to_chars(want, want + sizeof want, v, std::chars_format::general, precision);
            const auto g = mxlib::detail::printf_to_chars(got, got + sizeof got, v, precision);
            // ASSERT, because 64 bytes always hold the standard's output for these values.
            ASSERT_EQ(w.ec, std::errc());
            EXPECT_EQ(std::string(got, g.ptr), std::string(want, w.ptr)) << v << " at " << precision;
        }
    }
    // Too small a buffer is refused, as by to_chars (its size hidden from
    // the compiler, which would warn of the truncation it sees coming).
    char tiny[8];
    const volatile std::size_t room = 4;
    // 123456 at six digits needs 6 bytes, more than the 4 available.
    EXPECT_EQ(mxlib::detail::printf_to_chars(tiny, tiny + room, 123456.0, 6).ec, std::errc::value_too_large);
    // "0.5" takes 3 bytes and fits, so ptr ends 3 past the start.
    EXPECT_EQ(mxlib::detail::printf_to_chars(tiny, tiny + room, 0.5, 6).ptr, tiny + 3);
}

// stoi10 skips leading spaces and stops at the first non-digit, like std::stoi, so " -3x" gives
// -3. Both kinds of failure carry the what() text "stoi". -2147483649 lies one below the int
// range.
TEST(Stoi10, SameFailuresWithEveryLibrary) {
    EXPECT_EQ(mxlib::stoi10("12"), 12);
    EXPECT_EQ(mxlib::stoi10(" -3x"), -3);
    EXPECT_EQ(mxlib::stoi10("0010"), 10);
    const struct {
        const char* text;
        bool range;  // out of range rather than not a number
    } bad[] = {{"", false}, {"x1", false}, {"-", false}, {"99999999999", true}, {"-2147483649", true}};
    for (const auto& c : bad) {
        try {
            mxlib::stoi10(c.text);
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.range) << c.text;
            EXPECT_STREQ(e.what(), "stoi");
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.range) << c.text;
            EXPECT_STREQ(e.what(), "stoi");
        }
    }
}

// fromStr reads the leading number, skipping leading spaces, tabs and newlines, and ignores
// whatever text follows it.
TEST(FromStr, ReadsTheFrontOfTheText) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"7 8", 7},      {"  2.5", 2.5}, {"3 apples", 3}, {"-4", -4},   {"+.5", 0.5},
        {"1e3", 1000},   {"5.", 5},      {"0.000", 0},   {"2x", 2},    {"\t\n9", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(mxlib::fromStr<double>(c.text, "double"), c.value) << c.text;
}

// Text with no leading number fails with a message that quotes the text and names the type as
// given.
TEST(FromStr, FailureNamesTheTextAndType) {
    const char* bad[] = {"", "   ", "abc", "-", ".", "x1"};
    for (const char* text : bad) {
        try {
            mxlib::fromStr<double>(text, "double");
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("\"") + text + "\" is not a double");
        }
    }
}

// 4294967295 is the largest unsigned int here and 4294967296 is one past it. "1.9" reads as 1
// because the read stops at the point. The type name appears in the message exactly as passed.
TEST(FromStr, UnsignedRange) {
    EXPECT_EQ(mxlib::fromStr<unsigned int>("4294967295", "unsigned"), 4294967295u);
    EXPECT_EQ(mxlib::fromStr<unsigned int>("+12", "unsigned"), 12u);
    EXPECT_EQ(mxlib::fromStr<unsigned int>("1.9", "unsigned"), 1u);
    try {
        mxlib::fromStr<unsigned int>("4294967296", "unsigned");
        ADD_FAILURE() << "4294967296 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "\"4294967296\" is not a unsigned");
    }
}

// Casting string to string returns the text unchanged, as in "007", and casting double to string
// ignores the name. coerce parses a held string or formats a held double with six digits. When
// parsing fails, the message names the type as "d".
TEST(Conversions, LexicalCastAndCoerce) {
    using math_type = std::variant<double, std::string>;
    EXPECT_EQ(mxlib::lexical_cast<double>(std::string("2.5"), "double"), 2.5);
    EXPECT_EQ(mxlib::lexical_cast<std::string>(2.5, "ignored"), "2.5");
    EXPECT_EQ(mxlib::lexical_cast<std::string>(std::string("007"), "x"), "007");
    EXPECT_EQ(mxlib::coerce<double>(math_type{std::string("1.5")}), 1.5);
    EXPECT_EQ(mxlib::coerce<std::string>(math_type{1.0 / 3}), "0.333333");
    EXPECT_EQ(mxlib::coerce<std::string>(math_type{std::string("007")}), "007");
    try {
        mxlib::coerce<double>(math_type{std::string("x")});
        ADD_FAILURE() << "x coerced";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "\"x\" is not a d");
    }
}

TEST(SmallAlgorithms, Repeat) {
    EXPECT_EQ(mxlib::repeat(std::string("ab"), 3), "ababab");
    EXPECT_EQ(mxlib::repeat(std::string("ab"), 0), "");
    // A negative count gives the empty string, just as zero does.
    EXPECT_EQ(mxlib::repeat(std::string("ab"), -2), "");
    EXPECT_EQ(mxlib::repeat(' ', 4), "    ");
    EXPECT_EQ(mxlib::repeat('x', 0), "");
}

// pop returns the top element and removes it. On an empty stack it raises lexmill_error with the
// internal error in l1 and nothing in the other three parts.
TEST(SmallAlgorithms, PopTakesTheTopAndRefusesAnEmptyStack) {
    std::stack<int, std::vector<int>> s;
    s.push(1);
    s.push(2);
    EXPECT_EQ(mxlib::pop(s), 2);
    EXPECT_EQ(mxlib::pop(s), 1);
    try {
        mxlib::pop(s);
        ADD_FAILURE() << "popped an empty stack";
    } catch (const lexmill_error& e) {
        EXPECT_EQ(*e.l1, format_err(ec::e_internal));
        EXPECT_EQ(*e.l2 + *e.l3 + *e.l4, "");
    }
}

TEST(SmallAlgorithms, FindInAndEtoi) {
    std::vector<std::string> v{"a", "b", "c", "b"};
    // find_in returns the index of the first match, so the second "b" is ignored. With no match it
    // returns the range length: 4 for this vector and 0 for an empty range.
    EXPECT_EQ(mxlib::find_in(v.begin(), v.end(), std::string("b")), 1u);
    EXPECT_EQ(mxlib::find_in(v.begin(), v.end(), std::string("z")), 4u);
    EXPECT_EQ(mxlib::find_in(v.begin(), v.begin(), std::string("a")), 0u);
    enum class small : unsigned char { a = 0, b = 6 };
    // etoi keeps the enum's underlying type, so it returns unsigned char rather than int.
    EXPECT_EQ(mxlib::etoi(small::b), 6);
    static_assert(std::is_same_v<decltype(mxlib::etoi(small::b)), unsigned char>);
}

TEST(SmallAlgorithms, VisitorPicksTheMatchingLambda) {
    std::variant<int, std::string> v = std::string("x");
    auto which = [](const auto& var) {
        // The visitor merges the lambdas into one overload set, and std::visit calls the one
        // matching the type currently held.
        return std::visit(mxlib::visitor{[](int) { return 0; }, [](const std::string&) { return 1; }}, var);
    };
    EXPECT_EQ(which(v), 1);
    v = 3;
    EXPECT_EQ(which(v), 0);
}

// The ten integers the start-up self-test also searches.
class ReverseSearch : public ::testing::Test {
protected:
    // The repeated 4s, at 2, 7 and 8, and 5s, at 3 and 9, show that the last match is the one
    // returned.
    int arr[10] = {0, 3, 4, 5, 6, 1, 2, 4, 4, 5};
    int* begin = arr;
    int* end = arr + 10;
};

TEST_F(ReverseSearch, IteratorForms) {
    auto is2 = [](int i) { return i == 2; };
    // With no match the iterator forms return end. The last value that is not 2 is at 9, and only
    // the 0 fails i != 0, so that search returns begin.
    EXPECT_EQ(mxlib::find_last(begin, end, 10), end);
    EXPECT_EQ(mxlib::find_last(begin, end, 0), begin);
    EXPECT_EQ(mxlib::find_last(begin, end, 4), begin + 8);
    EXPECT_EQ(mxlib::find_last(begin, end, 5), begin + 9);
    EXPECT_EQ(mxlib::find_last_if(begin, end, is2), begin + 6);
    EXPECT_EQ(mxlib::find_last_if(begin, end, [](int) { return false; }), end);
    EXPECT_EQ(mxlib::find_last_if_not(begin, end, is2), begin + 9);
    EXPECT_EQ(mxlib::find_last_if_not(begin, end, [](int) { return true; }), end);
    EXPECT_EQ(mxlib::find_last_if_not(begin, end, [](int i) { return i != 0; }), begin);
}

TEST_F(ReverseSearch, IndexForms) {
    auto is4 = [](int i) { return i == 4; };
    // With no match the index forms return the length, 10.
    EXPECT_EQ(mxlib::find_in_if(begin, end, is4), 2u);
    EXPECT_EQ(mxlib::find_in_if(begin, end, [](int) { return false; }), 10u);
    EXPECT_EQ(mxlib::find_last_in_if(begin, end, is4), 8u);
    EXPECT_EQ(mxlib::find_last_in_if(begin, end, [](int) { return false; }), 10u);
}

TEST_F(ReverseSearch, EmptyRange) {
    auto any = [](int) { return true; };
    // In an empty range every form returns begin, which equals end, or the index 0.
    EXPECT_EQ(mxlib::find_last(begin, begin, 0), begin);
    EXPECT_EQ(mxlib::find_last_if(begin, begin, any), begin);
    EXPECT_EQ(mxlib::find_last_if_not(begin, begin, any), begin);
    EXPECT_EQ(mxlib::find_in_if(begin, begin, any), 0u);
    EXPECT_EQ(mxlib::find_last_in_if(begin, begin, any), 0u);
}

TEST(ReverseSearchForward, WorksWithForwardOnlyIterators) {
    // A forward_list cannot be walked backwards, yet the last 1 is still found at distance 2.
    std::forward_list<int> l{1, 2, 1, 3};
    auto it = mxlib::find_last(l.begin(), l.end(), 1);
    EXPECT_EQ(std::distance(l.begin(), it), 2);
    EXPECT_EQ(mxlib::find_last_in_if(l.begin(), l.end(), [](int i) { return i == 1; }), 2u);
}

TEST(FloatingArray, EmptyRejectsEveryIndex) {
    // With origin -3 and no elements, every index fails, including the origin itself. A
    // default-built array rejects 0 as well.
    mxlib::floating_array<std::string> a(mxlib::origin_tag(-3), {});
    for (long i : {-4L, -3L, -1L, 0L, 1L}) EXPECT_THROW(a.at(i), std::out_of_range) << i;
    mxlib::floating_array<std::string> b;
    EXPECT_THROW(b.at(0), std::out_of_range);
}

TEST(FloatingArray, OriginZeroBehavesLikeTheDeque) {
    // Built from a plain list, the origin is 0, so low is 0, high is 2, and indexing matches the
    // underlying deque.
    mxlib::floating_array<std::string> a{"a", "b", "c"};
    EXPECT_EQ(a.at(0), "a");
    EXPECT_EQ(a.at(2), "c");
    EXPECT_THROW(a.at(3), std::out_of_range);
    EXPECT_THROW(a.at(-1), std::out_of_range);
    EXPECT_EQ(a.low(), 0);
    EXPECT_EQ(a.high(), 2);
}

TEST(FloatingArray, NegativeOrigin) {
    // 15 elements from origin -12 cover -12 to 2. The unchecked operator[] is used only inside
    // that span, while at checks both ends.
    mxlib::floating_array<std::string> a(mxlib::origin_tag(-12), 15, "v");
    for (long i = -12; i <= 2; ++i) a[i] += std::to_string(i);
    EXPECT_EQ(a.at(-12), "v-12");
    EXPECT_EQ(a.at(-1), "v-1");  // the twelfth element
    EXPECT_EQ(a.at(0), "v0");    // the thirteenth
    EXPECT_EQ(a.at(2), "v2");
    EXPECT_THROW(a.at(3), std::out_of_range);
    EXPECT_THROW(a.at(-13), std::out_of_range);
    const auto& ca = a;
    EXPECT_EQ(ca.at(-5), "v-5");
    EXPECT_EQ(long(mxlib::origin_tag(-12)), -12);
}

TEST(FloatingArray, FrontOperationsKeepIndicesAndAssignSetsTheOrigin) {
    mxlib::floating_array<std::string> a(mxlib::origin_tag(1), {"x", "y"});
    // push_front lowers the origin from 1 to 0, so "x" and "y" keep indices 1 and 2. pop_front
    // raises it again, so 0 becomes invalid.
    a.push_front("w");
    EXPECT_EQ(a.low(), 0);
    EXPECT_EQ(a.at(0), "w");
    EXPECT_EQ(a.at(2), "y");
    a.pop_front();
    EXPECT_EQ(a.at(1), "x");
    EXPECT_THROW(a.at(0), std::out_of_range);
    // assign replaces both the origin and the contents, so high is -1. swap exchanges origins
    // along with the elements, which is why b then answers at -1.
    a.assign(mxlib::origin_tag(-2), {"p", "q"});
    EXPECT_EQ(a.at(-2), "p");
    EXPECT_EQ(a.high(), -1);
    mxlib::floating_array<std::string> b{"z"};
    a.swap(b);
    EXPECT_EQ(a.at(0), "z");
    EXPECT_EQ(b.at(-1), "q");
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_THROW(b.at(-2), std::out_of_range);
}

TEST(PrintableForms, Escapify) {
    // Tab, DEL and bytes above 0x7f become two-digit \xNN, while space and ~ pass through.
    EXPECT_EQ(mxlib::escapify("a\tb"), "a\\x09b");
    EXPECT_EQ(mxlib::escapify(std::string("\x7f\xc3\xa9 ~", 5)), "\\x7f\\xc3\\xa9 ~");
    EXPECT_EQ(mxlib::escapify(""), "");
}

TEST(PrintableForms, TranslatedIndexCountsEscapedWidth) {
    // In "a\tb\xc3z", the tab and the 0xc3 byte each take four columns. So b starts at 1+4=5, z
    // starts at 5+1+4=10, and the end is at 11.
    std::string s = "a\tb\xc3z";
    EXPECT_EQ(mxlib::calculate_translated_index(s, s.data()), 0u);
    EXPECT_EQ(mxlib::calculate_translated_index(s, s.data() + 1), 1u);
    EXPECT_EQ(mxlib::calculate_translated_index(s, s.data() + 2), 5u);
    EXPECT_EQ(mxlib::calculate_translated_index(s, s.data() + 4), 10u);
    EXPECT_EQ(mxlib::calculate_translated_index(s, s.data() + s.size()), 11u);
    // A column is four times the bytes before it: it must not be an int,
    // which overflows past 512 MiB of non-printable bytes.
    static_assert(std::is_same_v<decltype(mxlib::calculate_translated_index(s, s.data())), std::size_t>);
}

// Reports show characters as they are, and hide only what would garble the
// line; the caret column counts what a terminal shows.
TEST(PrintableForms, ReadableShowsCharactersAndCountsTheirColumns) {
    const struct {
        std::string in;
        std::string shown;
        std::vector<std::size_t> columns;  // readable_column at byte 0, 1, 2, ... and the end
    } cases[] = {
        {"abc", "abc", {0, 1, 2, 3}},
        // Two-byte letters: one column each; inside a character, the column
        // is that of the character.
        {"\xc4\x8d\xc5\x8b", "\xc4\x8d\xc5\x8b", {0, 0, 1, 1, 2}},
        {"\xc9\x99t", "\xc9\x99t", {0, 0, 1, 2}},
        // Controls and DEL as \xNN: four columns.
        {"a\tb\x7f", "a\\x09b\\x7f", {0, 1, 5, 6, 10}},
        // Bytes that are not UTF-8, and a truncated sequence.
        {"\xff" "a\xc3", "\\xffa\\xc3", {0, 4, 5, 9}},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", {0, 4, 8, 12}},
        // A combining mark takes no column; a wide character two.
        {"n\xcc\xa9x", "n\xcc\xa9x", {0, 1, 1, 1, 2}},
        {"\xe6\x97\xa5x", "\xe6\x97\xa5x", {0, 0, 0, 2, 3}},
        // A right-to-left override and a C1 control are hidden.
        {"\xe2\x80\xae" "a", "\\xe2\\x80\\xae" "a", {0, 4, 8, 12, 13}},
        {"\xc2\x85", "\\xc2\\x85", {0, 4, 8}},
        {"", "", {0}},
    };
    // readable_column is checked at every byte offset, including the one just past the end.
    for (const auto& c : cases) {
        EXPECT_EQ(mxlib::readable(c.in), c.shown) << c.in;
        for (std::size_t pos = 0; pos < c.columns.size(); ++pos)
            EXPECT_EQ(mxlib::readable_column(c.in, pos), c.columns[pos]) << c.in << " at " << pos;
    }
}

// quoted wraps the text in double quotes. Quote and backslash get a backslash, while newline, tab
// and DEL become two-digit \xNN. Bytes above 0x7f get eight hex digits, unlike escapify's two.
TEST(PrintableForms, Quoted) {
    EXPECT_EQ(mxlib::quoted("a"), "\"a\"");
    EXPECT_EQ(mxlib::quoted(""), "\"\"");
    EXPECT_EQ(mxlib::quoted("\t\"\\"), "\"\\x09\\\"\\\\\"");
    EXPECT_EQ(mxlib::quoted("\n\x7f"), "\"\\x0a\\x7f\"");
    EXPECT_EQ(mxlib::quoted("\xc3\xa9"), "\"\\xffffffc3\\xffffffa9\"");
    EXPECT_EQ(mxlib::quoted(" ~"), "\" ~\"");
}

}  // namespace
