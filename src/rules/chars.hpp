// The characters rules tell apart: white space (the edge of a word) and
// combining marks (which a segment never ends before), read exactly as
// PCRE2 reads \s and \p{M} in the patterns, so that the rewriter's own
// tests and the patterns agree on every character.
#pragma once

#include <cstddef>
#include <string_view>

namespace rules {

// The code point at `text[p]`, which starts a valid UTF-8 sequence.
char32_t code_point_at(std::string_view text, std::size_t p);

bool is_space(char32_t c);
bool is_mark(char32_t c);

// What a text holds, for choosing a pattern: bit 0 set when it has no white
// space, bit 1 when it has no combining mark (valid UTF-8).
constexpr unsigned no_space = 1, no_mark = 2;
unsigned kind_of(std::string_view text);
// The offset of the first byte of `text` that is not valid UTF-8, or npos
// with the text's kind in `kind`: one pass for both.
std::size_t check_and_kind(std::string_view text, unsigned& kind);

}  // namespace rules
