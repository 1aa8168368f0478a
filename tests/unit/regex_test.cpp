// The PCRE2 wrapper: compile errors with their offset, matching from an
// offset, groups by number and by name (duplicate names told apart), the
// first byte a match must start at, a UTF pattern refusing bad input, match
// options that the JIT entry cannot take, and matchers under limits.
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using mxlib::regex;
using mxlib::regex_compile_error_t;
using mxlib::regex_limits_t;
using mxlib::regex_matcher;

regex compiled(const std::string& pattern, std::uint32_t options = 0) {
    regex_compile_error_t err;
    std::optional<regex> re = regex::compile(pattern, options, err);
    EXPECT_TRUE(re) << pattern << ": " << err.message;
    return re ? std::move(*re) : regex::fixed("(*FAIL)", 0);
}

TEST(Regex, CompileErrorGivesMessageAndOffset) {
    regex_compile_error_t err;
    EXPECT_FALSE(regex::compile("ab(c", 0, err));
    EXPECT_EQ(err.message, "missing closing parenthesis");
    EXPECT_EQ(err.offset, 4u);
    EXPECT_FALSE(regex::compile("a{2,1}", 0, err));
    EXPECT_EQ(err.offset, 5u);
}

TEST(Regex, MatchesFromAnOffsetWithGroups) {
    regex_compile_error_t err;
    const auto re = regex::compile("(?<cons>k)(?=[ei])", 0, err);
    ASSERT_TRUE(re) << err.message;
    EXPECT_EQ(re->capture_count(), 1);
    EXPECT_EQ(re->group_number("cons"), 1);
    EXPECT_EQ(re->group_number("none"), -1);

    regex_matcher& m = regex_matcher::this_thread();
    const std::string subject = "kakiko";
    const int rc = m.match(*re, subject, 1);
    ASSERT_EQ(rc, 2);
    EXPECT_EQ(m.ovector()[0], 2u);  // the k of "ki", not the one at 0
    EXPECT_EQ(m.group(subject, rc, 1), "k");
    EXPECT_EQ(m.group(subject, rc, 2), "");  // beyond the groups set
    EXPECT_EQ(m.match(*re, subject, 3), PCRE2_ERROR_NOMATCH);
}

TEST(Regex, UtfPatternRefusesInvalidInput) {
    regex_compile_error_t err;
    const auto re = regex::compile("\\x{e9}", PCRE2_UTF, err);
    ASSERT_TRUE(re) << err.message;
    regex_matcher& m = regex_matcher::this_thread();
    EXPECT_EQ(m.match(*re, "caf\xc3\xa9"), 1);
    const int rc = m.match(*re, "caf\xc3");
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, PCRE2_ERROR_NOMATCH);
    EXPECT_FALSE(regex_matcher::message(rc).empty());
}

TEST(Regex, DuplicateGroupNamesAreToldApart) {
    for (const auto& [pattern, options] : {std::pair<const char*, std::uint32_t>{"(?J)(?<v>a)|(?<v>b)(?<w>c)", 0},
                                           {"(?<v>a)|(?<v>b)(?<w>c)", PCRE2_DUPNAMES}}) {
        const regex re = compiled(pattern, options);
        EXPECT_EQ(re.group_number("v"), -2) << pattern;
        EXPECT_EQ(re.group_number("w"), 3) << pattern;
        EXPECT_EQ(re.group_number("x"), -1) << pattern;
    }
}

TEST(Regex, FirstByteOnlyWhenEveryMatchStartsThereInThatCase) {
    struct first_case {
        const char* pattern;
        std::uint32_t options;
        int expected;
    };
    const first_case cases[] = {
        {"k(?=[ei])", 0, 'k'},
        {"(?<=[aeiou])t", 0, 't'},  // a lookbehind reads before the start
        {"(cat|cow)", 0, 'c'},
        {"\\x{e9}", PCRE2_UTF, 0xC3},  // the first byte of its UTF-8 form
        {"[ab]c", 0, -1},
        {"a|b", 0, -1},
        {"x?y", 0, -1},
        {"", 0, -1},
        {"k", PCRE2_CASELESS, -1},
        {"(?i)k", 0, -1},
        {"(?^i)k", 0, -1},
        {"x(?xi:k)", 0, -1},  // caseless anywhere: no first byte at all
        {"x(?-i)k", 0, -1},   // an option that turns it off counts too
        {"a\\(?i", 0, 'a'},  // an escaped "(" sets no option
        {"k(?=i)", 0, 'k'},   // groups that set no option
        {"k(?<first>i)", 0, 'k'},
        {"k(?#i)", 0, 'k'},
    };
    for (const first_case& c : cases) EXPECT_EQ(compiled(c.pattern, c.options).first_byte(), c.expected) << c.pattern;
}

TEST(Regex, OptionsTheJitEntryCannotTakeStillApply) {
    const regex re = compiled("b");
    ASSERT_TRUE(re.jit());
    regex_matcher& m = regex_matcher::this_thread();
    EXPECT_EQ(m.match(re, "ab"), 1);
    EXPECT_EQ(m.match(re, "ab", 0, PCRE2_ANCHORED), PCRE2_ERROR_NOMATCH);
    EXPECT_EQ(m.match(re, "ab", 1, PCRE2_ANCHORED), 1);
    EXPECT_EQ(m.match(re, "abc", 0, PCRE2_ENDANCHORED), PCRE2_ERROR_NOMATCH);
    EXPECT_EQ(m.match(re, "ab", 0, PCRE2_NO_JIT), 1);
    EXPECT_EQ(m.ovector()[0], 1u);
    // A UTF pattern whose caller vouches for the subject still matches.
    const regex utf = compiled("\\x{e9}+", PCRE2_UTF);
    EXPECT_EQ(m.match(utf, "caf\xc3\xa9\xc3\xa9", 0, PCRE2_NO_UTF_CHECK), 1);
    EXPECT_EQ(m.ovector()[0], 3u);
    EXPECT_EQ(m.ovector()[1], 7u);
}

TEST(Regex, LimitsStopAMatchWithTheirErrorCode) {
    struct limit_case {
        const char* what;
        regex_limits_t limits;
        const char* pattern;
        std::string subject;
        std::uint32_t options;
        int limited;    // what the limited matcher returns
        int unlimited;  // what this_thread() returns on the same match
    };
    // A group of alternatives takes a backtracking frame per repetition.
    const std::string ab = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "ab";
        return s + "cx";
    }();
    const limit_case cases[] = {
        {"match limit", {.match = 1000}, "(a+)+$", std::string(16, 'a') + "b", 0, PCRE2_ERROR_MATCHLIMIT,
         PCRE2_ERROR_NOMATCH},
        {"match limit, interpreter", {.match = 1000}, "(a+)+$", std::string(16, 'a') + "b", PCRE2_NO_JIT,
         PCRE2_ERROR_MATCHLIMIT, PCRE2_ERROR_NOMATCH},
        {"depth limit", {.depth = 100}, "^(?:a|b)*c$", ab, PCRE2_NO_JIT, PCRE2_ERROR_DEPTHLIMIT,
         PCRE2_ERROR_NOMATCH},
        {"heap limit", {.heap_kib = 100}, "^(?:a|b)*c$", ab, PCRE2_NO_JIT, PCRE2_ERROR_HEAPLIMIT,
         PCRE2_ERROR_NOMATCH},
        // The default matcher grows its stack for a long subject; a limited one does not.
        {"JIT stack limit", {.jit_stack = 64 * 1024}, "(?:[^<>]|<<)+$", std::string(100000, 'x'), 0,
         PCRE2_ERROR_JIT_STACKLIMIT, 1},
        // Within the limits a match runs as usual.
        {"within the limits", {.match = 1000, .depth = 100, .heap_kib = 100, .jit_stack = 64 * 1024}, "(a+)+$",
         "xaa", 0, 2, 2},
    };
    for (const limit_case& c : cases) {
        const regex re = compiled(c.pattern);
        ASSERT_TRUE(re.jit()) << c.what;
        regex_matcher limited(c.limits);
        EXPECT_EQ(limited.match(re, c.subject, 0, c.options), c.limited) << c.what;
        EXPECT_EQ(regex_matcher::this_thread().match(re, c.subject, 0, c.options), c.unlimited) << c.what;
    }
    // The limits stay with the matcher: a second match stops the same way.
    regex_matcher limited({.match = 1000});
    const regex re = compiled("(a+)+$");
    const std::string subject = std::string(16, 'a') + "b";
    EXPECT_EQ(limited.match(re, "aab"), PCRE2_ERROR_NOMATCH);
    EXPECT_EQ(limited.match(re, subject), PCRE2_ERROR_MATCHLIMIT);
    EXPECT_EQ(limited.match(re, subject), PCRE2_ERROR_MATCHLIMIT);
}

}  // namespace
