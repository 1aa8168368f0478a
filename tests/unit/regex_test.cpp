// The PCRE2 wrapper: compile errors with their offset, matching from an
// offset, groups by number and by name, and a UTF pattern refusing bad input.
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mxlib::regex;
using mxlib::regex_compile_error_t;
using mxlib::regex_matcher;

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

}  // namespace
