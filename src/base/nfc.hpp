// Unicode normalisation form C: text compared as it looks, however it was
// typed. `ã` as one code point and as a + U+0303 are the same text after
// nfc(); both become the precomposed form where Unicode has one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// `text` in NFC. Text that is not valid UTF-8 is returned as it is (the
// callers report such text themselves, at its own bytes).
std::string nfc(std::string_view text);

// Whether nfc(text) may differ from `text`: false for pure ASCII, which
// never changes.
bool nfc_may_change(std::string_view text);

// For a byte offset `at` into nfc(original): the offset in `original` where
// the same character starts, so that a report can point into the text as
// it was written. Offsets past the end map to original.size().
std::size_t nfc_original_offset(std::string_view original, std::size_t at);

}  // namespace base
