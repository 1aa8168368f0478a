// mxlib: the program's small generic utilities.
//
//  - fromStr / toStr / lexical_cast / coerce: the one way text becomes a number
//    and a number becomes text (classic locale, six significant digits).
//  - repeat, pop, find_in, visitor, etoi: small algorithms.
//  - floating_array: a deque whose first index may be any integer.
//  - find_last, find_last_if, find_last_if_not, find_in_if, find_last_in_if:
//    last-match and index searches over forward ranges.
//  - escapify, calculate_translated_index, quoted: printable forms of bytes.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>
#include <stack>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "error.hpp"

namespace mxlib {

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
    const auto r = std::from_chars(start, p, d, std::chars_format::general);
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
        const auto r = std::to_chars(buf, buf + sizeof buf, val, std::chars_format::general, 6);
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

// `count` copies of `val`; nothing for a count of 0 or less.
inline std::string repeat(std::string val, int count) {
    std::string out;
    if (val.empty()) return out;  // a huge count of nothing is still nothing, at once
    if (count > 0) out.reserve(val.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out += val;
    return out;
}

// `count` copies of the character `val`; count must not be negative.
inline std::string repeat(char val, int count) {
    return std::string(static_cast<std::size_t>(count < 0 ? 0 : count), val);
}

// Removes and returns the top of `s`. An empty stack is an evaluator error,
// never a read of missing storage.
template <typename T, typename C>
T pop(std::stack<T, C>& s) {
    if (s.empty()) throw lexmill_error(ec::e_internal, "", "", "");
    T out = std::move(s.top());
    s.pop();
    return out;
}

// Position of the first element equal to `v`, or the length of the range.
template <typename It, typename V>
std::size_t find_in(It begin, It end, const V& v) {
    return static_cast<std::size_t>(std::distance(begin, std::find(begin, end, v)));
}

// An overload set of lambdas, for std::visit.
template <typename... Ts>
struct visitor : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
visitor(Ts...) -> visitor<Ts...>;

// An enumerator's underlying integer.
template <typename E>
constexpr std::underlying_type_t<E> etoi(E e) noexcept {
    return static_cast<std::underlying_type_t<E>>(e);
}

// ---------------------------------------------------------------------------
// Reverse search helpers. Forward iterators suffice; nothing allocates.

namespace detail {
// Repeats a forward search from just past each match; the last match wins.
// Every element is looked at once, so forward iterators suffice.
template <typename It, typename Find>
It find_last_by(It begin, It end, Find find) {
    It result = end;
    for (;;) {
        It found = find(begin, end);
        if (found == end) return result;
        result = found;
        begin = std::next(found);
    }
}
}  // namespace detail

// The last element equal to `v`, or `end`.
template <typename It, typename V>
It find_last(It begin, It end, const V& v) {
    return detail::find_last_by(begin, end, [&v](It b, It e) { return std::find(b, e, v); });
}

// The last element for which `p` holds, or `end`.
template <typename It, typename P>
It find_last_if(It begin, It end, P p) {
    return detail::find_last_by(begin, end, [&p](It b, It e) { return std::find_if(b, e, p); });
}

// The last element for which `p` does not hold, or `end`.
template <typename It, typename P>
It find_last_if_not(It begin, It end, P p) {
    return detail::find_last_by(begin, end, [&p](It b, It e) { return std::find_if_not(b, e, p); });
}

// Index of the first element for which `p` holds, or the length of the range.
template <typename It, typename P>
std::size_t find_in_if(It begin, It end, P p) {
    return static_cast<std::size_t>(std::distance(begin, std::find_if(begin, end, p)));
}

// Index of the last element for which `p` holds, or the length of the range.
template <typename It, typename P>
std::size_t find_last_in_if(It begin, It end, P p) {
    return static_cast<std::size_t>(std::distance(begin, find_last_if(begin, end, p)));
}

// ---------------------------------------------------------------------------
// Printable forms of byte strings.

// Printable ASCII (0x20-0x7E) as is; every other byte as \xNN (lowercase hex).
inline std::string escapify(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Width in escapify's output of the bytes of `data` before `pos`.
inline int calculate_translated_index(const std::string& data, const char* pos) {
    int col = 0;
    for (const char* p = data.data(); p < pos; ++p) {
        auto c = static_cast<unsigned char>(*p);
        col += (c >= 0x20 && c <= 0x7E) ? 1 : 4;
    }
    return col;
}

// `s` in double quotes with C-like escapes. Bytes are taken as signed, so a
// byte from 0x80 up is written with its sign-extended 32-bit value
// (0xC3 becomes \xffffffc3).
inline std::string quoted(const std::string& s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (char c : s) {
        auto sc = static_cast<signed char>(c);
        if (sc < 0x20 || sc == 0x7F) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned int>(static_cast<int>(sc)));
            out += buf;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------------------------
// floating_array: a deque whose valid indices run from `offset` to
// `offset + size - 1`; `offset` may be any integer, negative included.

// Names the index of the first element when an array is built or re-filled.
struct origin_tag {
    std::ptrdiff_t value = 0;
    constexpr explicit origin_tag(std::ptrdiff_t v = 0) noexcept : value(v) {}
    constexpr operator long() const noexcept { return static_cast<long>(value); }
};

template <typename T, typename Allocator = std::allocator<T>>
class floating_array : private std::deque<T, Allocator> {
    using base = std::deque<T, Allocator>;

public:
    using value_type = T;
    using allocator_type = Allocator;
    using size_type = typename base::size_type;
    using difference_type = std::ptrdiff_t;
    using index_type = std::ptrdiff_t;
    using reference = typename base::reference;
    using const_reference = typename base::const_reference;

    // Arrays built without an origin start at index 0.
    floating_array() = default;
    explicit floating_array(const Allocator& a) : base(a) {}
    floating_array(size_type count, const T& value, const Allocator& a = Allocator()) : base(count, value, a) {}
    explicit floating_array(size_type count, const Allocator& a = Allocator()) : base(count, a) {}
    floating_array(const floating_array&) = default;
    floating_array(floating_array&&) noexcept = default;
    floating_array(const floating_array& o, const Allocator& a) : base(o, a), offset(o.offset) {}
    floating_array(floating_array&& o, const Allocator& a) : base(std::move(o), a), offset(o.offset) {}
    floating_array(std::initializer_list<T> init, const Allocator& a = Allocator()) : base(init, a) {}
    floating_array(origin_tag o, size_type count, const T& value, const Allocator& a = Allocator())
        : base(count, value, a), offset(o.value) {}
    floating_array(origin_tag o, size_type count, const Allocator& a = Allocator())
        : base(count, a), offset(o.value) {}
    floating_array(origin_tag o, std::initializer_list<T> init, const Allocator& a = Allocator())
        : base(init, a), offset(o.value) {}

    floating_array& operator=(const floating_array&) = default;
    floating_array& operator=(floating_array&&) noexcept = default;
    // Keeps the current origin.
    floating_array& operator=(std::initializer_list<T> init) {
        base::operator=(init);
        return *this;
    }

    // The assign forms without a tag keep the current origin.
    void assign(size_type count, const T& value) { base::assign(count, value); }
    void assign(std::initializer_list<T> init) { base::assign(init); }
    void assign(origin_tag o, size_type count, const T& value) {
        base::assign(count, value);
        offset = o.value;
    }
    void assign(origin_tag o, std::initializer_list<T> init) {
        base::assign(init);
        offset = o.value;
    }

    // Bounds-tested access; an index outside [low(), high()] throws std::out_of_range.
    reference at(index_type i) { return base::at(static_cast<size_type>(i - offset)); }
    const_reference at(index_type i) const { return base::at(static_cast<size_type>(i - offset)); }
    // Unchecked access.
    reference operator[](index_type i) { return base::operator[](static_cast<size_type>(i - offset)); }
    const_reference operator[](index_type i) const {
        return base::operator[](static_cast<size_type>(i - offset));
    }

    // First valid index, and the last valid index (low() - 1 when empty).
    index_type low() const noexcept { return offset; }
    index_type high() const noexcept { return offset + static_cast<index_type>(base::size()) - 1; }

    using base::empty;
    using base::size;

    // Empties the array; the origin stays.
    void clear() noexcept { base::clear(); }
    // Adds an element before the first; existing elements keep their indices.
    void push_front(const T& v) {
        base::push_front(v);
        --offset;
    }
    void push_front(T&& v) {
        base::push_front(std::move(v));
        --offset;
    }
    // Removes the first element; the others keep their indices.
    void pop_front() {
        base::pop_front();
        ++offset;
    }
    void swap(floating_array& o) noexcept {
        base::swap(o);
        std::swap(offset, o.offset);
    }

private:
    difference_type offset = 0;
};

}  // namespace mxlib
