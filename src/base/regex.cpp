#include "base/regex.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

namespace mxlib {

namespace {

// A repeated group such as (?:[^<>\\]|<<|>>|\\.)+ needs about 24 bytes of JIT
// stack per repetition, so one run of plain text needs stack in proportion to
// its length. A small stack serves ordinary subjects; a longer one gets a
// stack sized for it, for that one match only.
constexpr std::size_t small_jit_stack = std::size_t{1} << 20;
constexpr std::size_t jit_stack_per_byte = 32;
constexpr std::size_t max_jit_stack = std::size_t{1} << 30;
// A grown stack up to this size is kept for the next long subject.
constexpr std::size_t kept_jit_stack = std::size_t{64} << 20;

}  // namespace

regex::regex(pcre2_code* code, std::uint32_t options) : _code(code) {
    // Without JIT support the interpreter still gives the same matches.
    _jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    _checks_utf = (options & PCRE2_UTF) != 0;
    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    _captures = static_cast<int>(captures);
}

std::optional<regex> regex::compile(std::string_view pattern, std::uint32_t options, regex_compile_error_t& error) {
    int errcode = 0;
    PCRE2_SIZE erroffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &errcode, &erroffset, nullptr);
    if (!code) {
        error = {regex_matcher::message(errcode), erroffset};
        return std::nullopt;
    }
    return regex(code, options);
}

regex regex::fixed(std::string_view pattern, std::uint32_t options) {
    regex_compile_error_t error;
    std::optional<regex> re = compile(pattern, options, error);
    if (!re) {
        std::cerr << "built-in pattern does not compile at offset " << error.offset << ": " << error.message
                  << '\n';
        std::abort();
    }
    return std::move(*re);
}

int regex::group_number(const std::string& name) const {
    const int n = pcre2_substring_number_from_name(_code.get(), reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n < 0 ? -1 : n;
}

regex_matcher::regex_matcher()
    : _md(pcre2_match_data_create(4, nullptr)),
      _pairs(4),
      _mc(pcre2_match_context_create(nullptr)),
      _stack(pcre2_jit_stack_create(32 * 1024, small_jit_stack, nullptr)),
      _stack_size(0),
      _peak_stack(0) {
    if (!_md || !_mc) {
        pcre2_jit_stack_free(_stack);
        pcre2_match_context_free(_mc);
        pcre2_match_data_free(_md);
        throw std::bad_alloc();
    }
    if (_stack) {
        pcre2_jit_stack_assign(_mc, nullptr, _stack);
        _stack_size = small_jit_stack;
        _peak_stack = small_jit_stack;
    }
}

regex_matcher::~regex_matcher() {
    pcre2_jit_stack_free(_stack);
    pcre2_match_context_free(_mc);
    pcre2_match_data_free(_md);
}

regex_matcher& regex_matcher::this_thread() {
    thread_local regex_matcher m;
    return m;
}

int regex_matcher::match(const regex& re, std::string_view subject, std::size_t offset, std::uint32_t options) {
    const auto want_pairs = static_cast<std::uint32_t>(re.capture_count() + 1);
    if (want_pairs > _pairs) {
        pcre2_match_data* bigger = pcre2_match_data_create(want_pairs, nullptr);
        if (!bigger) throw std::bad_alloc();
        pcre2_match_data_free(_md);
        _md = bigger;
        _pairs = want_pairs;
    }
    int rc = run(re, subject, offset, options);
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
    const std::size_t want = std::min(max_jit_stack, (subject.size() - offset) * jit_stack_per_byte + small_jit_stack);
    if (want <= _stack_size) return rc;
    pcre2_jit_stack* big = pcre2_jit_stack_create(32 * 1024, want, nullptr);
    if (!big) return rc;
    pcre2_jit_stack_assign(_mc, nullptr, big);
    _peak_stack = std::max(_peak_stack, want);
    rc = run(re, subject, offset, options);
    if (want <= kept_jit_stack) {
        pcre2_jit_stack_free(_stack);
        _stack = big;
        _stack_size = want;
    } else {
        pcre2_jit_stack_assign(_mc, nullptr, _stack);
        pcre2_jit_stack_free(big);
    }
    return rc;
}

int regex_matcher::run(const regex& re, std::string_view subject, std::size_t offset, std::uint32_t options) {
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The JIT entry skips the general entry's checks, most of the cost of a
    // short failed match; a UTF pattern keeps them so invalid input is refused.
    return re.jit() && !re._checks_utf
               ? pcre2_jit_match(re.code(), s, subject.size(), offset, options, _md, _mc)
               : pcre2_match(re.code(), s, subject.size(), offset, options, _md, _mc);
}

std::string_view regex_matcher::group(std::string_view subject, int rc, int i) const noexcept {
    const PCRE2_SIZE* ov = ovector();
    if (i < 0 || i >= rc || ov[2 * i] == PCRE2_UNSET) return {};
    return subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
}

std::string regex_matcher::message(int code) {
    PCRE2_UCHAR msg[256];
    if (pcre2_get_error_message(code, msg, sizeof msg) < 0) return "unknown error " + std::to_string(code);
    return reinterpret_cast<const char*>(msg);
}

}  // namespace mxlib
