// A small wrapper over PCRE2 (8-bit, with JIT): a compiled pattern and the
// per-thread match state that runs it.
//
// Contract
//  - regex owns one compiled pattern. It is immutable once built and may be
//    matched from any number of threads at once, each through its own
//    regex_matcher. Patterns are JIT-compiled when the library supports it; the
//    interpreter gives the same matches otherwise.
//  - regex_matcher holds the match data, a match context and the JIT stack of
//    one thread (regex_matcher::this_thread()). A match whose JIT stack runs
//    out is retried once with a stack sized for the subject, so a long subject
//    does not fail where a larger stack would do. The ovector and the groups
//    refer to the last match run through that matcher.
//  - Subjects are byte strings; ^ anchors at the start offset only when the
//    subject view starts there (pass the rest of a string to anchor "here").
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
    // Number of the group called `name`, or -1 when there is none.
    int group_number(const std::string& name) const;
    const pcre2_code* code() const noexcept { return _code.get(); }

private:
    friend class regex_matcher;
    struct code_deleter {
        void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
    };
    regex(pcre2_code* code, std::uint32_t options);

    std::unique_ptr<pcre2_code, code_deleter> _code;
    bool _jit = false;
    bool _checks_utf = false;  // UTF patterns take the checked entry point
    int _captures = 0;
};

// Per-thread match state; not copyable. Use this_thread() unless a thread
// needs two matches alive at once.
class regex_matcher {
public:
    regex_matcher();
    ~regex_matcher();
    regex_matcher(const regex_matcher&) = delete;
    regex_matcher& operator=(const regex_matcher&) = delete;

    // The calling thread's matcher.
    static regex_matcher& this_thread();

    // Runs `re` on `subject` from byte `offset`. Returns PCRE2's result: the
    // number of group pairs set (> 0), PCRE2_ERROR_NOMATCH, or another
    // negative error code (see message()).
    int match(const regex& re, std::string_view subject, std::size_t offset = 0, std::uint32_t options = 0);

    // Start and end offsets of the groups of the last match: pair i at
    // [2i], [2i+1]; PCRE2_UNSET for a group that did not take part.
    const PCRE2_SIZE* ovector() const noexcept { return pcre2_get_ovector_pointer(_md); }
    // Group `i` of the last match on `subject`; empty when it did not take part
    // or `i` is beyond the pairs set (`rc` is what match() returned).
    std::string_view group(std::string_view subject, int rc, int i) const noexcept;

    // PCRE2's text for a result or compile error code.
    static std::string message(int code);

    // The largest JIT stack this matcher has used, in bytes: a subject that
    // needed a grown stack shows here even after the stack shrank back.
    std::size_t peak_jit_stack() const noexcept { return _peak_stack; }

private:
    int run(const regex& re, std::string_view subject, std::size_t offset, std::uint32_t options);

    pcre2_match_data* _md;
    std::uint32_t _pairs;  // group pairs _md can hold
    pcre2_match_context* _mc;
    pcre2_jit_stack* _stack;
    std::size_t _stack_size;
    std::size_t _peak_stack;
};

}  // namespace mxlib
