// fromStr and toStr read and write numbers without building a stream where
// they can. Their results must stay byte-identical to the stream-based
// definition, checked here against a plain std::stringstream over a large
// generated set of inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/mxlib.hpp"

namespace {

// What a read gave: failure, or the exact bits of the value read.
struct read_result {
    // The struct is compared with the defaulted ==, so a match needs the same outcome, the same
    // bits and, on failure, the same message text, which fromStr has to build as "\"text\" is not
    // a type".
    bool failed = false;
    std::uint64_t bits = 0;
    std::string message;
    bool operator==(const read_result&) const = default;
};

template <typename T>
std::uint64_t bits_of(T v) {
    // The 64 bits start at zero, so for a 4-byte unsigned int the upper bytes stay 0. Comparing
    // bits rather than values lets two NaN results match and tells -0 from +0.
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

template <typename T>
read_result stream_read(const std::string& s, const char* type) {
    std::stringstream in(s, std::ios::in | std::ios::out);
    // The classic locale fixes the decimal point and turns off digit grouping, so the reference
    // reading does not depend on the machine's locale.
    in.imbue(std::locale::classic());
    T v{};
    in >> v;
    // On failure the value bits are set to 0, so only the flag and the message are compared; a
    // text such as "3 apples" is not a failure, because the stream stops at the first character
    // that cannot continue the number and keeps the 3.
    if (in.fail() || in.bad()) return {true, 0, "\"" + s + "\" is not a " + type};
    return {false, bits_of(v), ""};
}

template <typename T>
read_result mx_read(const std::string& s, const char* type) {
    // Only std::runtime_error counts as a failed read; any other exception leaves this function
    // and fails the test.
    try {
        return {false, bits_of(mxlib::fromStr<T>(s, type)), ""};
    } catch (const std::runtime_error& e) {
        return {true, 0, e.what()};
    }
}

// This uses the stream's default formatting of six significant digits, which switches between
// fixed and exponent notation; toStr has to reproduce it byte for byte.
std::string stream_write(double d) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << d;
    return out.str();
}

// Hand-picked texts at the edges of the number syntax.
const std::vector<std::string> edge_texts = {
    "", " ", "\t\n\v\f\r5", "\x1c" "5", "+", "-", ".", "+.", "-.", "5.", ".5", "-.5", "+.5", "1e", "1e+", "1e-",
    "1E5", "1e5", "1e+5", "1e-5", "1.e", "1.e5", ".e3", "e3", "5.e3", "0e0", "00.00e-00", "0x1p3", "0x10", "0X1",
    "inf", "-inf", "+inf", "nan", "-nan", "NaN", "infinity", "1e999", "-1e999", "1e-999", "-1e-999",
    "4.9e-324", "2.4e-324", "2.5e-324", "1e-320", "2.2250738585072011e-308", "1.7976931348623157e308",
    "1.7976931348623158e308", "1.7976931348623159e308", "-1", "-0", "+0", "-0.0", "00012", "000", "0.",
    "1.2.3", "1e5e3", "1e5.3", "1 2", "7 8", "3 apples", "3apples", "12abc", "1,5", "1_000", "\xff", "\xff" "1",
    "--1", "+-1", "-+1", " -1", " +1", "1-", "1+", "4294967295", "4294967296", "-4294967295", "-4294967296",
    "+4294967295", "04294967295", "18446744073709551616", "99999999999999999999", "0.1", "0.2", "1.5", "1e+",
    "9007199254740993", "9007199254740992.5", "0.30000000000000004", "123456789012345678901234567890",
    std::string("5\0" "6", 3), std::string(400, '9'), "0." + std::string(400, '0') + "1",
    "1" + std::string(330, '0'), "1." + std::string(800, '1') + "e-10",
};

TEST(NumberConversions, FromStrMatchesTheStreamOnEdgeTexts) {
    for (const auto& s : edge_texts) {
        // Each text is read both as a double and as an unsigned int, because the two number
        // syntaxes accept and reject different texts.
        EXPECT_EQ(mx_read<double>(s, "double"), stream_read<double>(s, "double")) << '"' << s << '"';
        EXPECT_EQ(mx_read<unsigned int>(s, "unsigned"), stream_read<unsigned int>(s, "unsigned")) << '"' << s << '"';
    }
}

TEST(NumberConversions, FromStrMatchesTheStreamOnRandomTexts) {
    // The seed is fixed so that a failing text recurs on every run. The cap of 20 mismatches ends
    // the loop early, so that a broken reader does not report 100000 failures.
    std::mt19937_64 rng(20240611);
    // Characters that can start, continue or break a number.
    const std::string alphabet = " \t\n+-..eeE00123456789xXpPinfaN,_";
    // The alphabet is picked uniformly, so the characters it lists twice ('.', 'e', '0') come up
    // twice as often.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // A length of 0 is included, so the empty text is tried as well.
    std::uniform_int_distribution<int> length(0, 14);
    int mismatches = 0;
    for (int i = 0; i < 100000 && mismatches < 20; ++i) {
        std::string s;
        for (int n = length(rng); n > 0; --n) s += alphabet[pick(rng)];
        const bool same = mx_read<double>(s, "double") == stream_read<double>(s, "double") &&
                          mx_read<unsigned int>(s, "unsigned") == stream_read<unsigned int>(s, "unsigned");
        if (!same) ++mismatches;
        EXPECT_TRUE(same) << '"' << s << '"';
    }
}

TEST(NumberConversions, FromStrMatchesTheStreamOnFormattedNumbers) {
    std::mt19937_64 rng(77);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    std::uniform_int_distribution<int> digits(1, 40);
    std::uniform_int_distribution<int> exponent(-340, 320);
    std::uniform_int_distribution<int> digit(0, 9);
    // The random bits include infinities and NaNs, which printf writes as words. "%a" gives hex
    // floats, "%+" forces a sign and the leading spaces test skipping.
    const char* formats[] = {"%.17g", "%.6g", "%.3f", "%.0e", "%.25e", "%a", "%+.12g", "  %.9g"};
    int mismatches = 0;
    for (int i = 0; i < 30000 && mismatches < 20; ++i) {
        std::vector<std::string> texts;
        double d;
        const std::uint64_t b = any_bits(rng);
        std::memcpy(&d, &b, sizeof d);
        char buf[512];
        for (const char* f : formats) {
            std::snprintf(buf, sizeof buf, f, d);
            texts.emplace_back(buf);
        }
        // Long mantissas around every exponent: the hard cases for rounding,
        // including exact halfway points between two doubles.
        std::string m;
        for (int n = digits(rng); n > 0; --n) m += static_cast<char>('0' + digit(rng));
        texts.push_back(m + "e" + std::to_string(exponent(rng)));
        texts.push_back(std::string("-").append(m, 0, 1).append(".").append(m, 1).append("E").append(std::to_string(exponent(rng))));
        // Each value is halved before adding so that the sum cannot overflow at the largest
        // doubles. Printed with 40 digits after the point, the text carries more precision than a
        // double holds.
        std::snprintf(buf, sizeof buf, "%.40e", std::nextafter(d, 0.0) / 2 + d / 2);
        texts.emplace_back(buf);
        // With the mask the values run from 0 to 8589934591, so about half of them pass 4294967295
        // and test the overflow path of a 32-bit unsigned read.
        texts.push_back(std::to_string(b & 0x1FFFFFFFFull));
        texts.push_back(std::string("-").append(std::to_string(b & 0x1FFFFFFFFull)));
        for (const auto& s : texts) {
            const bool same = mx_read<double>(s, "double") == stream_read<double>(s, "double") &&
                              mx_read<unsigned int>(s, "unsigned") == stream_read<unsigned int>(s, "unsigned");
            if (!same) ++mismatches;
            EXPECT_TRUE(same) << '"' << s << '"';
        }
    }
}

TEST(NumberConversions, ToStrMatchesTheStream) {
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 3.0, 0.1 + 0.2, 1.0 / 3, 123456, 1234567, 1000000, 999999.5, 999999.4,
        99999.95, 0.0001, 0.00001, 9.999995e-5, 9.9999949e-5, 100000, -2.5, 1e300, 1e-300, 5e-324,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::signaling_NaN(), 0.5, 2.5, 0.125, 1e21, 1e22, 123456.5, 1234565,
    };
    std::mt19937_64 rng(4242);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::uniform_int_distribution<int> mantissa(0, 9999999);
    for (int i = 0; i < 100000; ++i) {
        double d;
        const std::uint64_t b = any_bits(rng);
        std::memcpy(&d, &b, sizeof d);
        values.push_back(d);
        // Values near the six-digit rounding points and the notation switch.
        const double near = mantissa(rng) * std::pow(10.0, exponent(rng));
        values.push_back(near);
        // The neighbours one step below and above catch rounding that depends on the last bit of
        // the value.
        values.push_back(std::nextafter(near, 0.0));
        values.push_back(std::nextafter(near, 1e300));
        // Adding 0.5 puts a half just past the mantissa's last digit, which tests how ties are
        // rounded.
        values.push_back((mantissa(rng) + 0.5) * std::pow(10.0, exponent(rng)));
    }
    int mismatches = 0;
    for (double d : values) {
        const std::string want = stream_write(d);
        const std::string got = mxlib::toStr(d);
        // The check stops after the 20th mismatch, so at most 20 are reported.
        if (got != want && ++mismatches > 20) break;
        // A hexfloat prints d exactly, so the failing value can be rebuilt bit for bit.
        EXPECT_EQ(got, want) << std::hexfloat << d;
    }
}

}  // namespace
