#include "rules/chars.hpp"

#include <cstdint>
#include <cstring>

#include "base/regex.hpp"
#include "base/utf8.hpp"

namespace rules {

char32_t code_point_at(std::string_view text, std::size_t p) {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data()) + p;
    if (u[0] < 0x80) return u[0];
    if (u[0] < 0xE0) return (char32_t{u[0]} & 0x1F) << 6 | (u[1] & 0x3F);
    if (u[0] < 0xF0) return (char32_t{u[0]} & 0x0F) << 12 | (char32_t{u[1]} & 0x3F) << 6 | (u[2] & 0x3F);
    return (char32_t{u[0]} & 0x07) << 18 | (char32_t{u[1]} & 0x3F) << 12 | (char32_t{u[2]} & 0x3F) << 6 |
           (u[3] & 0x3F);
}

bool is_space(char32_t c) {
    // PCRE2's \s with Unicode properties: the separators (Z) and the
    // spaces and line breaks of both its space lists.
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_mark(char32_t c) {
    // The combining diacritical marks, and the letters up to the next
    // marks (Greek, most of Cyrillic), without asking PCRE2: IPA lives there.
    if (c < 0x300) return false;
    if (c <= 0x36F) return true;
    if (c < 0x483) return false;
    char buf[4];
    std::size_t n;
    if (c < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    static const mxlib::regex mark = mxlib::regex::fixed("\\p{M}", PCRE2_UTF | PCRE2_UCP);
    return mxlib::regex_matcher::this_thread().match(mark, std::string_view(buf, n), 0,
                                                     PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK) > 0;
}

namespace {

// What a byte of UTF-8 says of the character it starts: nothing to see
// (ASCII other than white space, a continuation byte, or the lead byte of
// letters with neither marks nor white space among them: U+00C0 to
// U+02FF, IPA included, and U+0380 to U+047F, Greek and Cyrillic), white
// space, or a character to look at.
enum : unsigned char { plain = 0, blank = 1, look = 2 };
struct byte_table {
    unsigned char at[256];
    constexpr byte_table() : at() {
        for (int b = 0; b < 256; ++b) {
            at[b] = b == ' ' || (b >= 9 && b <= 13) ? blank
                    : b < 0xC2 || (b >= 0xC3 && b <= 0xCB) || (b >= 0xCE && b <= 0xD1) ? plain
                                                                                       : look;
        }
    }
};
constexpr byte_table bytes;

}  // namespace

namespace {

// The kind of a text, given what its bytes said (bytes.at, gathered).
unsigned kind_from(std::string_view text, unsigned seen) {
    unsigned kind = no_space | no_mark;
    if (seen & blank) kind &= ~no_space;
    if (!(seen & look)) return kind;
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size() && kind; ++i) {
        if (bytes.at[u[i]] != look) continue;
        const char32_t c = code_point_at(text, i);
        if (is_space(c)) kind &= ~no_space;
        if (is_mark(c)) kind &= ~no_mark;
    }
    return kind;
}

}  // namespace

unsigned kind_of(std::string_view text) {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    // Most texts hold nothing to look at: one pass that only gathers.
    unsigned seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) seen |= bytes.at[u[i]];
    return kind_from(text, seen);
}

std::size_t check_and_kind(std::string_view text, unsigned& kind) {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned seen = 0;
    for (std::size_t i = 0; i < n;) {
        // ASCII, eight bytes at a time where it can: white space shows as a
        // byte below 0x21 (a control byte too, which the table tells apart).
        std::uint64_t eight;
        if (i + 8 <= n && (std::memcpy(&eight, u + i, 8), (eight & 0x8080808080808080ULL) == 0)) {
            if (((eight - 0x2121212121212121ULL) & ~eight & 0x8080808080808080ULL) != 0)
                for (int k = 0; k < 8; ++k) seen |= bytes.at[u[i + k]];
            i += 8;
            continue;
        }
        if (u[i] < 0x80) {
            seen |= bytes.at[u[i]];
            ++i;
            continue;
        }
        const int len = utf8_sequence(u + i, n - i);
        if (len <= 0) return i;
        seen |= bytes.at[u[i]];
        i += static_cast<std::size_t>(len);
    }
    kind = kind_from(text, seen);
    return std::string_view::npos;
}

}  // namespace rules
