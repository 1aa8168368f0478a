// UTF-8 checks shared by the datafile reader, the loader and the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes available),
// 0 when it is not valid, -1 when it may continue past `n`.
inline int utf8_sequence(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    if (c < 0x80) return c == 0 ? 0 : 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (int k = 1; k < len; ++k) {
        if (static_cast<std::size_t>(k) >= n) return -1;
        const unsigned char b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

// The offset of the first byte of `text` that is not part of valid UTF-8,
// or std::string::npos when it is all valid (NUL bytes are valid here).
inline std::size_t invalid_utf8_at(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // ASCII, eight bytes at a time where it can.
        std::uint64_t eight;
        if (i + 8 <= text.size() && (std::memcpy(&eight, p + i, 8), (eight & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8_sequence(p + i, text.size() - i);
        if (len <= 0) return i;
        i += static_cast<std::size_t>(len);
    }
    return std::string::npos;
}

// The offset of the first control character of `text` (below U+0020, or
// U+007F), or std::string::npos. A name with one (a tab, a line feed)
// would break the tab-separated lines it is printed in.
inline std::size_t control_character_at(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7F) return i;
    }
    return std::string::npos;
}
