// Printable forms of byte strings: escaped copies for reports, and the caret
// column under a byte of such a copy.
//
// Contract: escapify and calculate_translated_index agree byte for byte (a
// printable ASCII byte is one column, any other byte four: \xNN), so a caret
// placed at calculate_translated_index(s, p) stands under the byte at p in
// escapify(s). readable and readable_column agree the same way for text
// that is mostly UTF-8: characters are shown as they are and take the
// columns a terminal gives them. quoted writes a string in double quotes,
// either with C-like escapes (the printed forms of compiled templates) or
// with only the quote and backslash escaped (names of files in messages).
// Throws: nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace mxlib {

// Appends escapify(s) to `out`.
inline void escapify_to(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

// Printable ASCII (0x20-0x7E) as is; every other byte as \xNN (lowercase hex).
inline std::string escapify(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    escapify_to(out, s);
    return out;
}

// Width in escapify's output of the bytes of `data` before `pos`. Counted in
// std::size_t: four columns a byte would overflow an int past 512 MiB.
inline std::size_t calculate_translated_index(const std::string& data, const char* pos) {
    std::size_t col = 0;
    for (const char* p = data.data(); p < pos; ++p) {
        auto c = static_cast<unsigned char>(*p);
        col += (c >= 0x20 && c <= 0x7E) ? 1 : 4;
    }
    return col;
}

namespace detail {

// Length of the valid UTF-8 sequence at `p` (of `n` bytes available) and
// its code point, or 0 when the bytes there are not valid UTF-8.
inline std::size_t utf8_at(const unsigned char* p, std::size_t n, char32_t& cp) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

// Characters readable() writes as the \xNN of their bytes: controls, and
// the invisible ones that reorder or break the line they stand in.
constexpr bool hidden(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Terminal columns of a shown character: none for combining marks and
// zero-width characters, two for wide East Asian characters, else one.
constexpr std::size_t columns(char32_t cp) {
    if ((cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
        (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x200B && cp <= 0x200D))
        return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
        (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
        (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
}

// Walks `s` as readable() shows it: f(offset, length, shown) for every
// character (shown false: its bytes are written as \xNN) until `end`.
template <typename F>
void each_shown(const std::string& s, std::size_t end, F&& f) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < end;) {
        char32_t cp = 0;
        const std::size_t len = utf8_at(p + i, s.size() - i, cp);
        if (len == 0 || hidden(cp)) {
            f(i, std::size_t{1}, false, cp);
            ++i;
        } else {
            f(i, len, true, cp);
            i += len;
        }
    }
}

}  // namespace detail

// `s` for a report: valid UTF-8 as it is (IPA, č, ŋ); control characters,
// characters that reorder or break a line, and bytes that are not valid
// UTF-8 as \xNN (lowercase hex), byte by byte.
inline std::string readable(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    detail::each_shown(s, s.size(), [&](std::size_t at, std::size_t len, bool shown, char32_t) {
        if (shown) {
            out.append(s, at, len);
            return;
        }
        const auto c = static_cast<unsigned char>(s[at]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    });
    return out;
}

// Terminal columns that readable(s) takes for the characters before the one
// at byte `pos`, so a caret at that column stands under that character (a
// byte inside a character counts as the character).
inline std::size_t readable_column(const std::string& s, std::size_t pos) {
    std::size_t col = 0;
    detail::each_shown(s, pos < s.size() ? pos : s.size(), [&](std::size_t at, std::size_t len, bool shown, char32_t cp) {
        if (at + len <= pos) col += shown ? detail::columns(cp) : 4;
    });
    if (pos > s.size()) col += pos - s.size();
    return col;
}

// What quoted() escapes besides the double quote and the backslash.
enum class quote_style {
    c_escapes,  // control bytes and DEL as \xNN (the printed forms of templates)
    name,       // nothing else: a file name appears as the user typed it
};

// `s` in double quotes, with a backslash before every double quote and
// backslash. With c_escapes, bytes are taken as signed, so a byte from 0x80 up
// is written with its sign-extended 32-bit value (0xC3 becomes \xffffffc3).
inline std::string quoted(const std::string& s, quote_style style = quote_style::c_escapes) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (char c : s) {
        auto sc = static_cast<signed char>(c);
        if (style == quote_style::c_escapes && (sc < 0x20 || sc == 0x7F)) {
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

}  // namespace mxlib
