// Number <-> text conversions: the one way a template's text becomes a number
// and a number becomes text.
//
// Contract: fromStr reads exactly what the classic-locale stream extraction
// `in >> value` would read (leading blanks skipped, trailing text ignored) and
// toStr writes what `out << value` would write (for double: %g, six
// significant digits, inf/-inf/nan/-nan). The fast paths below return the
// stream's own answer or defer to the stream; results are byte-identical.
// Throws: fromStr, lexical_cast and coerce throw std::runtime_error
// "\"<text>\" is not a <type>" when nothing can be read.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <version>

namespace mxlib {

namespace detail {

// std::from_chars for double in the general format, written with the C
// library: the same answers wherever strtod rounds correctly (glibc, musl).
// Only a decimal number or an inf/nan form is read, as from_chars reads it:
// no leading blanks, no plus sign, no hexadecimal; an exponent without
// digits is left unread. A value too large, or too small to be anything but
// zero, is out of range and leaves `out` as it was.
inline std::from_chars_result strtod_from_chars(const char* first, const char* last, double& out) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = first;
    if (p != last && *p == '-') ++p;
    const char* const body = p;
    bool nonzero = false, digits = false;
    auto scan_digits = [&] {
        for (; p != last && is_digit(*p); ++p) {
            digits = true;
            nonzero = nonzero || *p != '0';
        }
    };
    scan_digits();
    if (p != last && *p == '.') {
        ++p;
        scan_digits();
    }
    if (digits) {
        if (p != last && (*p == 'e' || *p == 'E')) {
            const char* q = p + 1;
            if (q != last && (*q == '+' || *q == '-')) ++q;
            if (q != last && is_digit(*q)) {
                while (q != last && is_digit(*q)) ++q;
                p = q;
            }
        }
    } else {
        // inf, infinity, nan, nan(chars): strtod reads them alike.
        auto word = [&](const char* w) {
            const std::size_t n = std::strlen(w);
            if (static_cast<std::size_t>(last - body) < n) return false;
            for (std::size_t i = 0; i < n; ++i)
                if (lower(body[i]) != w[i]) return false;
            return true;
        };
        if (word("infinity"))
            p = body + 8;
        else if (word("inf"))
            p = body + 3;
        else if (word("nan")) {
            p = body + 3;
            const char* q = p;
            if (q != last && *q == '(') {
                ++q;
                while (q != last && (is_digit(*q) || *q == '_' || (lower(*q) >= 'a' && lower(*q) <= 'z'))) ++q;
                if (q != last && *q == ')') p = q + 1;
            }
        } else {
            return {first, std::errc::invalid_argument};
        }
    }
    // strtod wants a terminated string.
    char small[64];
    std::string large;
    const std::size_t n = static_cast<std::size_t>(p - first);
    const char* text = small;
    if (n < sizeof small) {
        std::memcpy(small, first, n);
        small[n] = '\0';
    } else {
        try {
            large.assign(first, n);
        } catch (...) {
            return {first, std::errc::not_enough_memory};
        }
        text = large.c_str();
    }
    char* end = nullptr;
    const double d = std::strtod(text, &end);
    if (digits && ((d == 0 && nonzero) || d == HUGE_VAL || d == -HUGE_VAL)) return {p, std::errc::result_out_of_range};
    out = d;
    return {p, std::errc()};
}

// std::to_chars for double in the general format with a precision, written
// with the C library's %.*g, which that format is defined as.
inline std::to_chars_result printf_to_chars(char* first, char* last, double value, int precision) noexcept {
    const int n = std::snprintf(first, static_cast<std::size_t>(last - first), "%.*g", precision, value);
    if (n < 0 || n >= last - first) return {last, std::errc::value_too_large};
    return {first + n, std::errc()};
}

}  // namespace detail

// The standard functions where the library has them, else the two above
// (libc++ before version 20 lacks floating-point from_chars).
inline std::from_chars_result double_from_chars(const char* first, const char* last, double& out) noexcept {
#if defined(__cpp_lib_to_chars)
    return std::from_chars(first, last, out, std::chars_format::general);
#else
    return detail::strtod_from_chars(first, last, out);
#endif
}

inline std::to_chars_result double_to_chars(char* first, char* last, double value, int precision) noexcept {
#if defined(__cpp_lib_to_chars)
    return std::to_chars(first, last, value, std::chars_format::general, precision);
#else
    return detail::printf_to_chars(first, last, value, precision);
#endif
}

// std::stoi in base 10, failing the same way with every C++ library:
// std::invalid_argument or std::out_of_range with the text "stoi" (the
// libraries word their own exceptions differently, and the text reaches
// reports).
inline int stoi10(const std::string& text) {
    try {
        return std::stoi(text, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("stoi");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi");
    }
}

namespace detail {

// White space as the classic locale's stream sentry skips it.
constexpr bool classic_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Skips leading blanks and an optional sign; returns whether it was a minus.
inline bool skip_blanks_and_sign(const char*& p, const char* end) noexcept {
    while (p != end && classic_space(*p)) ++p;
    return p != end && (*p == '+' || *p == '-') && *p++ == '-';
}

// The common shapes of numeric text, read without building a stream. Each
// takes exactly the characters the stream's extraction would take and
// returns false whenever it is not certain of the stream's answer (nothing
// to read, an exponent without digits, a value out of range, ...): the
// caller then asks the stream itself. Results are identical because both
// the stream (through strtod) and from_chars round correctly.
inline bool quick_read(const std::string& val, double& out) noexcept {
    const char* p = val.data();
    const char* const end = p + val.size();
    const bool negative = skip_blanks_and_sign(p, end);
    const char* const start = p;
    bool digits = false, point = false;
    for (; p != end; ++p) {
        if (digit(*p))
            digits = true;
        else if (*p == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        const char* const exp_digits = q;
        while (q != end && digit(*q)) ++q;
        if (q == exp_digits) return false;
        p = q;
    }
    double d;
    const auto r = double_from_chars(start, p, d);
    if (r.ec != std::errc() || r.ptr != p) return false;
    out = negative ? -d : d;
    return true;
}

inline bool quick_read(const std::string& val, unsigned int& out) noexcept {
    const char* p = val.data();
    const char* const end = p + val.size();
    const bool negative = skip_blanks_and_sign(p, end);
    const char* const start = p;
    unsigned long long v = 0;
    for (; p != end && digit(*p); ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    if (p == start) return false;
    // A minus sign negates modulo 2^32, as the stream's unsigned input does.
    out = negative ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
    return true;
}

}  // namespace detail

// Reads one value of T from the front of `val` with the standard formatted
// extraction (leading blanks skipped; whatever follows the number is ignored).
// Throws std::runtime_error "\"<val>\" is not a <type>" when nothing is read.
template <typename T>
T fromStr(const std::string& val, const char* type) {
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, unsigned int>) {
        T quick;
        if (detail::quick_read(val, quick)) return quick;
    }
    std::stringstream in(val, std::ios::in | std::ios::out);
    in.imbue(std::locale::classic());
    T out{};
    in >> out;
    if (in.fail() || in.bad())
        throw std::runtime_error("\"" + val + "\" is not a " + type);
    return out;
}

// Writes `val` with the stream's default formatting (for double: %g, six
// significant digits; inf, -inf, nan, -nan).
template <typename T>
std::string toStr(T val) {
    if constexpr (std::is_same_v<T, double>) {
        // to_chars with a precision is defined as printf's %.6g in the C
        // locale: the stream's default output, without building a stream.
        char buf[32];
        const auto r = double_to_chars(buf, buf + sizeof buf, val, 6);
        if (r.ec == std::errc()) return std::string(buf, r.ptr);
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << val;
    return out.str();
}

// Converts between numbers and text; same-type casts copy.
template <typename To, typename From>
To lexical_cast(const From& val, const char* type) {
    if constexpr (std::is_same_v<To, From>) {
        (void)type;
        return val;
    } else if constexpr (std::is_same_v<From, std::string>) {
        return fromStr<To>(val, type);
    } else if constexpr (std::is_same_v<To, std::string>) {
        (void)type;
        return toStr(val);
    } else {
        static_assert(std::is_same_v<To, From>, "unsupported lexical_cast");
    }
}

// Converts whichever alternative `v` holds to To; errors name To by its
// run-time type name (for double on this platform: "d").
template <typename To, typename Variant>
To coerce(const Variant& v) {
    return std::visit([](const auto& alt) -> To { return lexical_cast<To>(alt, typeid(To).name()); }, v);
}

}  // namespace mxlib
