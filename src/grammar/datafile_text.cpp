/*
 * Checks that a datafile's text is UTF-8 without NUL bytes and at most max_file_bytes long, and
 * throws the matching messages. A text_check is used around chunked reading: before_adding is
 * called before each append, added after it, and end once at the end of the text. added moves
 * _checked over complete sequences only, so a sequence split between two chunks is judged when its
 * rest arrives. check_datafile_text does the same for text already in memory in one pass.
 */
#include "grammar/datafile_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/mxlib.hpp"
#include "base/utf8.hpp"

namespace grammar {

namespace {

std::string quote_name(const std::string& s) { return mxlib::quoted(s, mxlib::quote_style::name); }

}  // namespace

void text_check::too_large() const {
    // max_file_bytes >> 20 is the limit in MiB: 1 << 30 gives 1024.
    throw std::runtime_error(_what + " " + quote_name(_name) + " is larger than " +
                             std::to_string(max_file_bytes >> 20) + " MiB");
}

void text_check::not_utf8(const std::string& text, std::size_t at) const {
    // "0x" plus two hex digits and the terminating NUL take 5 bytes, so 8 is enough.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(text[at]));
    throw std::runtime_error(_what + " " + quote_name(_name) + " is not UTF-8 text: byte " + hex + " at offset " +
                             std::to_string(at));
}

void text_check::before_adding(const std::string& text, std::size_t more) const {
    if (text.size() + more > max_file_bytes) too_large();
}

void text_check::added(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    while (_checked < text.size()) {
        const int len = utf8_sequence(p + _checked, text.size() - _checked);
        // -1 means the sequence may go on past the text's end; _checked stays on its lead byte so
        // the next call to added tries it again with the longer text.
        if (len < 0) break;
        // utf8_sequence returns 0 for a NUL byte too, so NUL is refused here like invalid UTF-8.
        if (len == 0) not_utf8(text, _checked);
        _checked += static_cast<std::size_t>(len);
    }
}

void text_check::end(const std::string& text) const {
    // Bytes still unchecked at the end can only be a sequence cut by the end of the text.
    if (_checked < text.size()) not_utf8(text, _checked);
}

void check_datafile_text(const std::string& name, const std::string& text) {
    text_check check(name);
    const std::size_t n = std::min(text.size(), max_file_bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // The first byte that is not valid UTF-8 or is NUL, or a sequence cut
    // at n.
    const std::string_view head(text.data(), n);
    // invalid_utf8_at gives npos when everything is valid; min caps that at n. A sequence cut at n
    // also stops it there, since utf8_sequence returns -1 for it.
    std::size_t at = std::min(invalid_utf8_at(head), n);
    // invalid_utf8_at accepts NUL, so an earlier NUL byte takes the place of the first fault.
    if (const void* nul = std::memchr(text.data(), 0, at))
        at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    // A fault is named when the byte is invalid or NUL (utf8_sequence gives 0), or when a cut
    // sequence is cut by the real end of the text: for "a\xC3", at is 1 and n equals the size, so
    // byte 1 is named. A sequence cut only at max_file_bytes in a longer text is left to the size
    // error.
    if (at < n && (utf8_sequence(p + at, n - at) == 0 || n == text.size())) check.not_utf8(text, at);
    if (text.size() > max_file_bytes) check.too_large();
}

}  // namespace grammar
