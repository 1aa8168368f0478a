// A list of compiled rules applied to a text: each rule rewrites the text
// the rules before it left, or rejects it; the stages show what each
// change made.
//
// Matching runs under limits (match, depth, heap and JIT stack), so a rule
// that backtracks catastrophically on some text stops with a rule_failure
// naming the text instead of hanging.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rules/compile.hpp"

namespace rules {

// A rule that failed on a text (a matching limit), or a text that is not
// UTF-8. The message says what happened to which text; the caller names
// the rule.
class rule_failure : public std::runtime_error {
public:
    static constexpr std::size_t no_rule = static_cast<std::size_t>(-1);
    rule_failure(std::size_t which, const std::string& message) : std::runtime_error(message), rule(which) {}
    std::size_t rule;  // the rule's place in the list run, or no_rule for the text
};

// Applies rules to texts. Holds the match state and buffers of one thread,
// reused from text to text.
class rewriter {
public:
    rewriter();
    ~rewriter();
    rewriter(const rewriter&) = delete;
    rewriter& operator=(const rewriter&) = delete;

    // Runs `list` on `text` in order. With `stages`, `text` becomes the
    // stages instead: the text as it was after the first `quiet` rules,
    // then after every later rule that changed it, each followed by
    // " (NAME)" when the rule has a name, joined by *stages. Returns the
    // place in `list` of the rule that rejected the text, or npos; a
    // rejected text is left as it was when the rule rejected it (the stages
    // up to then). Throws rule_failure.
    std::size_t run(std::span<const rule_t* const> list, std::size_t quiet, std::string& text,
                    const std::string* stages);

    // Writes `in` rewritten by `r` (a rule that replaces) to `out`, again
    // and again while it changes when the rule repeats; returns whether it
    // changed. Throws rule_failure with rule 0.
    bool apply(const rule_t& r, const std::string& in, std::string& out);
    // Whether `r` (a rejection) matches `text` anywhere. Throws rule_failure
    // with rule 0.
    bool rejects(const rule_t& r, std::string_view text);

    // Throws rule_failure (no_rule) when `text` is not UTF-8.
    static void check_utf8(std::string_view text);

private:
    bool apply_once(const rule_t& r, const std::string& in, std::string& out);

    struct state_t;
    std::unique_ptr<state_t> _st;
    std::string _tmp, _pass, _history;
};

}  // namespace rules
