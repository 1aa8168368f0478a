// What a rule compiles to, shared by the compiler (compile.cpp) and the
// rewriter (rewrite.cpp) and by nothing else: the PCRE2 pattern, what
// PCRE2 knows of where a match can start, and the replacement in pieces.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.hpp"

namespace rules {

// Limits on one match. Sound changes on words need a tiny fraction of the
// match, depth and heap limits; a pattern that needs more is backtracking
// out of control. The JIT stack is another matter: a repeated group such as
// (?:a|b)+ keeps a frame per repetition, so a linear pattern on a long line
// needs a stack in proportion to the line. The matcher grows it with the
// subject (32 bytes a byte), up to what a line of 16 MiB needs.
constexpr mxlib::regex_limits_t rule_limits{
    .match = 1'000'000,
    .depth = 10'000,
    .heap_kib = 64 * 1024,
    .jit_stack = (std::size_t{16} << 20) * 32 + (std::size_t{1} << 20),
};

// One piece of a parsed replacement: text, a group (0: the whole match), or
// a segment mapping: the segment of `to` at the index that the group's text
// has in `from`.
struct repl_piece_t {
    int group;  // -1: text
    std::string text;
    std::vector<std::string> from, to;  // a mapping when `to` is not empty
    // A mapping from segments of one byte each: the segment's index per
    // byte (-1: none), so that the common case needs no search.
    std::vector<std::int16_t> by_byte;

    bool maps() const { return !to.empty(); }
};

// A left environment that the pattern cannot hold as a lookbehind (one with
// a stretch, or too many lengths to spell out): the rewriter tests it where
// the pattern calls out with (?Cn), n its place in compiled_rule::checks
// from 1.
struct env_item_t {
    enum class kind : std::uint8_t {
        literal,  // texts[0]
        set,      // one of texts
        edge,     // the edge of a word: only first
        stretch,  // any run of characters that are not white space
    } what;
    std::vector<std::string> texts;
};
struct left_check_t {
    std::vector<env_item_t> items;  // in order, ending where the target starts
    bool negate = false;            // the call fails where the items match (an exception)
};

// A mapping piece from segments `from` to `to` through group `group`.
inline repl_piece_t make_mapping(int group, const std::vector<std::string>& from, const std::vector<std::string>& to) {
    repl_piece_t p{group, {}, from, to, {}};
    bool bytes = from.size() < 256;
    for (const std::string& seg : from) bytes = bytes && seg.size() == 1;
    if (bytes) {
        p.by_byte.assign(256, -1);
        for (std::size_t j = 0; j < from.size(); ++j)
            p.by_byte[static_cast<unsigned char>(from[j][0])] = static_cast<std::int16_t>(j);
    }
    return p;
}

class compiled_rule {
public:
    explicit compiled_rule(mxlib::regex r) : re(std::move(r)) {
        // What PCRE2 knows of where a match can start, to pass over a word
        // that cannot match without a call into the matcher.
        first = re.first_byte();
        std::uint32_t options = 0, length = 0;
        const std::uint8_t* bits = nullptr;
        if (pcre2_pattern_info(re.code(), PCRE2_INFO_ALLOPTIONS, &options) != 0 ||
            (options & PCRE2_NO_START_OPTIMIZE))
            return;  // (*NO_START_OPT): every start is tried, as written
        anchored = (options & PCRE2_ANCHORED) != 0;
        if (pcre2_pattern_info(re.code(), PCRE2_INFO_MINLENGTH, &length) == 0) min_length = length;
        if (first < 0 && pcre2_pattern_info(re.code(), PCRE2_INFO_FIRSTBITMAP, &bits) == 0 && bits) {
            has_start_bits = true;
            std::memcpy(start_bits, bits, sizeof start_bits);
        }
    }

    // Whether a match of the pattern in `in` is possible at all: a match
    // needs min_length bytes at least (characters, each a byte or more)
    // and starts with the first byte or, when the pattern is anchored, a
    // byte of the start set at the very start.
    bool may_match(std::string_view in) const {
        if (in.size() < min_length) return false;
        if (first >= 0) {
            if (anchored) return !in.empty() && static_cast<unsigned char>(in[0]) == first;
            return std::memchr(in.data(), first, in.size()) != nullptr;
        }
        // A set of start bytes is tested only where the match must start:
        // most sets (a class of vowels or consonants) turn up in most
        // words, so looking for them everywhere costs more than it saves.
        if (!has_start_bits || !anchored) return true;
        const auto u = static_cast<unsigned char>(in.empty() ? 0 : in[0]);
        return !in.empty() && ((start_bits[u >> 3] >> (u & 7)) & 1);
    }

    mxlib::regex re;
    std::vector<repl_piece_t> pieces;
    std::vector<left_check_t> checks;  // what the pattern's callouts test
    int first = -1;
    bool anchored = false;
    std::size_t min_length = 0;
    bool has_start_bits = false;
    std::uint8_t start_bits[32] = {};
};

}  // namespace rules
