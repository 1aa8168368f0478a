// Printable forms of byte strings: escaped copies for reports, and the caret
// column under a byte of such a copy.
//
// Contract: escapify and calculate_translated_index agree byte for byte (a
// printable ASCII byte is one column, any other byte four: \xNN), so a caret
// placed at calculate_translated_index(s, p) stands under the byte at p in
// escapify(s). quoted writes a string in double quotes, either with C-like
// escapes (the printed forms of compiled templates) or with only the quote
// and backslash escaped (names of files in messages).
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
