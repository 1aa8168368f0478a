// Sound-change rules compiled from the text they are written in.
//
// A rule is a regular expression and a replacement (PCRE2, UTF-8 mode,
// Unicode properties for \w \d \b and POSIX classes): every match of the
// pattern in a text is replaced, left to right; or a pattern alone, which
// rejects a text it matches. Patterns are compiled (and JIT compiled)
// once; replacements are parsed once into text, group and mapping pieces.
//
// Replacement syntax: $1 .. $9 (one digit) and ${N} insert a numbered group,
// ${name} a named group, $0 and ${0} the whole match, $$ a dollar sign. Any
// other use of `$`, and a group the pattern does not have, is a fault. A
// group that did not take part in the match inserts nothing. With classes
// (classes.hpp), {Name} in the replacement is a segment mapping.
//
// Nothing here knows where a rule came from: a fault says which part of the
// rule and which byte of it, and the caller says where that is.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "rules/classes.hpp"
#include "rules/fault.hpp"

namespace rules {

class compiled_rule;

// A rule as written.
struct rule_source_t {
    std::string match;    // the pattern (for a rejection, what it rejects), or the rule in the notation
    std::string replace;  // the regex form's replacement
    std::string name;     // may be empty
    bool reject = false;  // the regex form's {reject: ...}; the notation says so itself (!)
    bool notation = false;  // `match` is a rule in the notation (notation.hpp)
    bool repeat = false;  // applied again while it changes the text
};

// A compiled rule, with what it was written as.
struct rule_t {
    std::string name;
    std::string match;     // as written: the pattern, or the rule in the notation
    std::string replace;   // as written: the replacement (of a rule in the notation, its part after >)
    std::string compiled;  // the pattern as PCRE2 runs it, when that differs from `match`
    bool reject = false;
    bool repeat = false;
    bool notation = false;
    std::shared_ptr<const compiled_rule> code;
    // What compiles but is most likely a slip ($10 for group 1 and a 0), for
    // the loader to warn of.
    std::vector<rule_fault_t> warnings;
};

// How many times a repeating rule applies to one text at most: one that
// still changes it then is a run-time failure.
constexpr int max_passes = 1000;

// Compiles `src` with the classes `classes`; on a fault returns nothing and
// fills `fault`.
std::optional<rule_t> compile_rule(const rule_source_t& src, const class_table& classes, rule_fault_t& fault);

}  // namespace rules
