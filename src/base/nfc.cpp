#include "base/nfc.hpp"

#include <cstdlib>
#include <utf8proc.h>

namespace base {

namespace {

bool ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The length of the UTF-8 sequence that starts at text[i] (1 for a byte
// that starts none).
std::size_t char_length(std::string_view text, std::size_t i) {
    utf8proc_int32_t cp;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

bool starter(std::string_view text, std::size_t i) {
    utf8proc_int32_t cp;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    return n <= 0 || utf8proc_get_property(cp)->combining_class == 0;
}

}  // namespace

std::string nfc(std::string_view text) {
    if (ascii(text)) return std::string(text);
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                static_cast<utf8proc_ssize_t>(text.size()), &out,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return std::string(text);  // not UTF-8, or out of memory: as it is
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

bool nfc_may_change(std::string_view text) { return !ascii(text); }

std::size_t nfc_original_offset(std::string_view original, std::size_t at) {
    // Piece by piece, each a character with no combining class followed by
    // the marks that combine with it: normalisation rarely joins pieces, so
    // their normal forms laid end to end find the piece `at` falls in.
    std::size_t done = 0;  // normalised bytes of the pieces before
    for (std::size_t i = 0; i < original.size();) {
        std::size_t j = i + char_length(original, i);
        while (j < original.size() && !starter(original, j)) j += char_length(original, j);
        const std::string_view piece = original.substr(i, j - i);
        const std::string normal = nfc(piece);
        if (at < done + normal.size()) {
            // Inside a piece that did not change, the byte itself; inside
            // one that did, where it starts.
            return normal == piece ? i + (at - done) : i;
        }
        done += normal.size();
        i = j;
    }
    return original.size();
}

}  // namespace base
