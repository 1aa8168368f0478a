// Rules in the notation of the field, compiled to a PCRE2 pattern.
//
//   TARGET > REPLACEMENT [/ ENV, ENV ...] [// EXCEPTION, EXCEPTION ...]
//   ! TARGET [/ ENV ...] [// EXCEPTION ...]        (a rejection)
//
// Blanks are ignored and `\` makes the next character literal. A target, a
// replacement and an environment are sequences of literal characters,
// classes `{Name}` and sets `[p t tʃ]` (one of the segments, longest
// first); `Ø`, `∅` or nothing is the empty target (an insertion) or
// replacement (a deletion). An environment holds `_` once, where the target
// stands; `#` first or last is the edge of a word (the start or end of the
// text, or white space beside it); `( … )` is optional; `...` or `…` is any
// stretch of the word. A place is a match of the target with at least one
// environment around it and no exception, all read on the text as it
// stands before the rule, so environments may overlap other places'
// targets. The k-th class or set of the replacement takes the segment at
// the index of the one the k-th class or set of the target matched.
//
// Whole segments: a segment never ends where a combining mark follows that
// the rule does not match itself, so `a` does not match the first part of
// ã written as a + U+0303.
//
// The pattern holds the target in groups for the mappings, the right
// environments as lookaheads and the left ones as lookbehinds, spelled out
// as one branch per combination of segment lengths (PCRE2 wants each branch
// of a lookbehind to have one length). A left environment that cannot be
// spelled so (one with a stretch) is tested by the rewriter where the
// pattern calls out, as is the left side of an exception that has both.
#pragma once

#include <string>
#include <vector>

#include "rules/classes.hpp"
#include "rules/compiled.hpp"
#include "rules/fault.hpp"

namespace rules {

// What a rule in the notation compiles to.
struct notation_t {
    bool reject = false;
    std::string pattern;               // what PCRE2 compiles
    std::string replacement;           // the replacement as written, blanks trimmed
    std::vector<repl_piece_t> pieces;  // the replacement: text and mappings from groups 1, 2, ...
    std::vector<left_check_t> checks;  // the pattern's callouts
};

// Reads `rule`; on a fault returns false and fills `fault` (a place in the
// rule, never in the replacement part).
bool compile_notation(const std::string& rule, const class_table& classes, notation_t& out, rule_fault_t& fault);

}  // namespace rules
