#include "base/regex.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <new>

namespace mxlib {

namespace {

// A repeated group such as (?:[^<>\\]|<<|>>|\\.)+ needs about 24 bytes of JIT
// stack per repetition, so one run of plain text needs stack in proportion to
// its length. A small stack serves ordinary subjects; a longer one gets a
// stack sized for it, for that one match only.
constexpr std::size_t first_jit_stack = 32 * 1024;
constexpr std::size_t small_jit_stack = std::size_t{1} << 20;
constexpr std::size_t jit_stack_per_byte = 32;
constexpr std::size_t max_jit_stack = std::size_t{1} << 30;
// A grown stack up to this size is kept for the next long subject.
constexpr std::size_t kept_jit_stack = std::size_t{64} << 20;

// Whether the pattern may set a caseless option anywhere: (?i), (?xi:...),
// (?^i), (?-i) too. Only option settings count: "(?" then option letters
// up to ")" or ":", so a group such as (?=[ei]) or (?<first>...) does not.
bool sets_caseless(std::string_view p) {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
            continue;
        }
        if (p[i] != '(' || p[i + 1] != '?') continue;
        bool caseless = false;
        std::size_t k = i + 2;
        for (; k < p.size() && (std::isalpha(static_cast<unsigned char>(p[k])) || p[k] == '^' || p[k] == '-'); ++k)
            caseless = caseless || p[k] == 'i';
        if (caseless && k < p.size() && (p[k] == ')' || p[k] == ':')) return true;
    }
    return false;
}

}  // namespace

regex::regex(pcre2_code* code, std::uint32_t options, std::string_view pattern) : _code(code) {
    // Without JIT support the interpreter still gives the same matches. A
    // pattern that starts with (*NO_JIT) "compiles" without machine code:
    // only the interpreter can run it.
    std::size_t jit_size = 0;
    _jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0 &&
           pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
    _checks_utf = (options & PCRE2_UTF) != 0;
    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    _captures = static_cast<int>(captures);
    // PCRE2 reports a first code unit for a caseless start too; only one
    // whose case matters can pass a subject over.
    std::uint32_t first_type = 0, first_unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &first_unit);
    if (first_type == 1 && !(options & PCRE2_CASELESS) && !sets_caseless(pattern))
        _first = static_cast<int>(first_unit);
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
    return regex(code, options, pattern);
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
    if (n == PCRE2_ERROR_NOUNIQUESUBSTRING) return -2;
    return n < 0 ? -1 : n;
}

regex_matcher::regex_matcher(const regex_limits_t& limits)
    : _md(pcre2_match_data_create(4, nullptr)),
      _ov(nullptr),
      _pairs(4),
      _mc(pcre2_match_context_create(nullptr)),
      _stack(nullptr),
      _stack_size(0),
      _max_stack(limits.jit_stack ? limits.jit_stack : max_jit_stack),
      _peak_stack(0) {
    if (!_md || !_mc) {
        pcre2_match_context_free(_mc);
        pcre2_match_data_free(_md);
        throw std::bad_alloc();
    }
    _ov = pcre2_get_ovector_pointer(_md);
    if (limits.match) pcre2_set_match_limit(_mc, limits.match);
    if (limits.depth) pcre2_set_depth_limit(_mc, limits.depth);
    if (limits.heap_kib) pcre2_set_heap_limit(_mc, limits.heap_kib);
    const std::size_t size = std::min(small_jit_stack, _max_stack);
    _stack = pcre2_jit_stack_create(std::min(first_jit_stack, size), size, nullptr);
    if (_stack) {
        pcre2_jit_stack_assign(_mc, nullptr, _stack);
        _stack_size = size;
        _peak_stack = size;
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

void regex_matcher::fit(std::uint32_t pairs) {
    pcre2_match_data* bigger = pcre2_match_data_create(pairs, nullptr);
    if (!bigger) throw std::bad_alloc();
    pcre2_match_data_free(_md);
    _md = bigger;
    _ov = pcre2_get_ovector_pointer(_md);
    _pairs = pairs;
}

int regex_matcher::rerun_with_larger_stack(const regex& re, std::string_view subject, std::size_t offset,
                                           std::uint32_t options, int rc) {
    const std::size_t want = std::min(_max_stack, (subject.size() - offset) * jit_stack_per_byte + small_jit_stack);
    if (want <= _stack_size) return rc;
    pcre2_jit_stack* big = pcre2_jit_stack_create(first_jit_stack, want, nullptr);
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
