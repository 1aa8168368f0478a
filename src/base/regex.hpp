// A small wrapper over PCRE2 (8-bit, with JIT): a compiled pattern and the
// match state that runs it.
//
// Contract
//  - regex owns one compiled pattern. It is immutable once built and may be
//    matched from any number of threads at once, each through its own
//    regex_matcher. Patterns are JIT-compiled when the library supports it; the
//    interpreter gives the same matches otherwise.
//  - regex_matcher holds the match data, a match context and the JIT stack of
//    one thread: regex_matcher::this_thread(), or a matcher of its own built
//    with regex_limits_t for patterns that come from outside the program.
//    Without a JIT stack limit, a match whose JIT stack runs out is retried
//    once with a stack sized for the subject, so a long subject does not fail
//    where a larger stack would do. The ovector and the groups refer to the
//    last match run through that matcher.
//  - A matcher's limits stop a match that runs past them with PCRE2's error
//    code for that limit (PCRE2_ERROR_MATCHLIMIT, _DEPTHLIMIT, _HEAPLIMIT,
//    _JIT_STACKLIMIT); the depth and heap limits bind the interpreter only.
//  - Subjects are byte strings; ^ anchors at the start offset only when the
//    subject view starts there (pass the rest of a string to anchor "here").
//    A UTF pattern checks its subject unless the caller passes
//    PCRE2_NO_UTF_CHECK, vouching for it (invalid UTF-8 is then undefined
//    behaviour in PCRE2).
// Throws: regex::compile reports a bad pattern through its result, never by
// exception; regex::fixed ends the process on a bad pattern (those patterns
// are part of the program). Allocation failures throw std::bad_alloc.
// match() returns PCRE2's result code; it throws nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace mxlib {

// Why a pattern did not compile: PCRE2's message and the offset of the byte
// in the pattern where it stopped.
struct regex_compile_error_t {
    std::string message;
    std::size_t offset = 0;
};

// Limits on one match, so that a pattern which backtracks out of control on
// some subject stops with an error instead of running on. 0 leaves PCRE2's
// default (for jit_stack: a stack grown for long subjects, up to 1 GiB).
struct regex_limits_t {
    std::uint32_t match = 0;     // steps of the matcher (pcre2_set_match_limit)
    std::uint32_t depth = 0;     // backtracking depth (pcre2_set_depth_limit)
    std::uint32_t heap_kib = 0;  // backtracking memory in KiB (pcre2_set_heap_limit)
    std::size_t jit_stack = 0;   // the largest JIT stack, in bytes
};

// One compiled pattern.
class regex {
public:
    // Compiles `pattern` with PCRE2 compile `options`; on failure returns
    // nothing and fills `error`.
    static std::optional<regex> compile(std::string_view pattern, std::uint32_t options,
                                        regex_compile_error_t& error);
    // Compiles a pattern written into the program; a rejection is a program
    // fault: the message goes to standard error and the process aborts.
    static regex fixed(std::string_view pattern, std::uint32_t options);

    // Whether matching runs as JIT-compiled machine code.
    bool jit() const noexcept { return _jit; }
    // Number of capture groups (group 0 not counted).
    int capture_count() const noexcept { return _captures; }
    // Number of the group called `name`; -1 when there is none, -2 when
    // several groups have that name (PCRE2_DUPNAMES or (?J)).
    int group_number(const std::string& name) const;
    // A byte that every match attempt starts at, case included, or -1 when
    // the pattern has none or may match it in another case (a caseless
    // option anywhere in the pattern counts). A subject without that byte
    // from the start offset on has no match.
    int first_byte() const noexcept { return _first; }
    const pcre2_code* code() const noexcept { return _code.get(); }

private:
    friend class regex_matcher;
    struct code_deleter {
        void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
    };
    regex(pcre2_code* code, std::uint32_t options, std::string_view pattern);

    std::unique_ptr<pcre2_code, code_deleter> _code;
    bool _jit = false;
    bool _checks_utf = false;  // UTF patterns take the checked entry point unless vouched for
    int _captures = 0;
    int _first = -1;
};

// Match state of one thread; not copyable. Use this_thread() unless a thread
// needs two matches alive at once or matches under limits.
class regex_matcher {
public:
    regex_matcher() : regex_matcher(regex_limits_t{}) {}
    explicit regex_matcher(const regex_limits_t& limits);
    ~regex_matcher();
    regex_matcher(const regex_matcher&) = delete;
    regex_matcher& operator=(const regex_matcher&) = delete;

    // The calling thread's matcher, without limits.
    static regex_matcher& this_thread();

    // Runs `re` on `subject` from byte `offset`. Returns PCRE2's result: the
    // number of group pairs set (> 0), PCRE2_ERROR_NOMATCH, or another
    // negative error code (see message()).
    int match(const regex& re, std::string_view subject, std::size_t offset = 0, std::uint32_t options = 0);

    // Start and end offsets of the groups of the last match: pair i at
    // [2i], [2i+1]; PCRE2_UNSET for a group that did not take part.
    const PCRE2_SIZE* ovector() const noexcept { return _ov; }
    // Group `i` of the last match on `subject`; empty when it did not take part
    // or `i` is beyond the pairs set (`rc` is what match() returned).
    std::string_view group(std::string_view subject, int rc, int i) const noexcept;

    // PCRE2's text for a result or compile error code.
    static std::string message(int code);

    // Calls `fn(block, data)` at each callout of a pattern ((?C1) ...): it
    // returns 0 to go on, > 0 to fail at that point, < 0 to end the match
    // with that result. Set once, it holds for every later match.
    void set_callout(int (*fn)(pcre2_callout_block*, void*), void* data) { pcre2_set_callout(_mc, fn, data); }

    // The largest JIT stack this matcher has used, in bytes: a subject that
    // needed a grown stack shows here even after the stack shrank back.
    std::size_t peak_jit_stack() const noexcept { return _peak_stack; }

private:
    int run(const regex& re, std::string_view subject, std::size_t offset, std::uint32_t options);
    void fit(std::uint32_t pairs);
    int rerun_with_larger_stack(const regex& re, std::string_view subject, std::size_t offset,
                                std::uint32_t options, int rc);

    pcre2_match_data* _md;
    PCRE2_SIZE* _ov;       // _md's ovector
    std::uint32_t _pairs;  // group pairs _md can hold
    pcre2_match_context* _mc;
    pcre2_jit_stack* _stack;
    std::size_t _stack_size;
    std::size_t _max_stack;  // how far a stack may grow for a long subject
    std::size_t _peak_stack;
};

// Matching runs at a few calls per word or token, so the common path stays
// inline: a match data already large enough, a JIT stack that does not run out.
inline int regex_matcher::match(const regex& re, std::string_view subject, std::size_t offset,
                                std::uint32_t options) {
    const auto want_pairs = static_cast<std::uint32_t>(re._captures) + 1;
    if (want_pairs > _pairs) [[unlikely]]
        fit(want_pairs);
    const int rc = run(re, subject, offset, options);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) [[unlikely]]
        return rerun_with_larger_stack(re, subject, offset, options, rc);
    return rc;
}

inline int regex_matcher::run(const regex& re, std::string_view subject, std::size_t offset,
                              std::uint32_t options) {
    // The JIT entry skips the general entry's checks, most of the cost of a
    // short failed match. It takes no anchoring, partial or no-JIT option and
    // checks no UTF, so those matches, and a UTF pattern's unless the caller
    // vouches for the subject, go through the general entry.
    constexpr std::uint32_t general_only =
        PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_NO_JIT | PCRE2_PARTIAL_HARD | PCRE2_PARTIAL_SOFT;
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    if (re._jit && !(options & general_only) && (!re._checks_utf || (options & PCRE2_NO_UTF_CHECK)))
        return pcre2_jit_match(re._code.get(), s, subject.size(), offset, options & ~PCRE2_NO_UTF_CHECK, _md,
                               _mc);
    return pcre2_match(re._code.get(), s, subject.size(), offset, options, _md, _mc);
}

}  // namespace mxlib
