/*
 * Checks the error model: format_err turns each ec code into one fixed header line, and err_strs
 * has one entry for each code in the table below. lexmill_error builds what() by joining that
 * header with three detail strings, keeping all four as shared strings l1 to l4. An unlisted code
 * makes both format_err and the constructor throw std::out_of_range. Copying an error shares the
 * same four string objects.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

// Pairs a code with the exact header format_err must return for it, trailing newline included.
struct code_case {
    ec code;
    const char* header;
};

const code_case kCodes[] = {
    {ec::unknown, "E000: Unknown error\n"},
    {ec::internal, "E001: Internal error\n"},
    {ec::p_internal, "E400: Internal error in parser\n"},
    {ec::bad_format, "E401: Invalid argref\n"},
    {ec::blank_fname, "E402: Function names cannot be blank\n"},
    {ec::invalid_fname, "E403: Invalid character in function name\n"},
    {ec::call_arg, "E404: Arguments cannot be used as functions\n"},
    {ec::eos, "E405: Unexpected end-of-input\n"},
    {ec::extra_rp, "E406: Unmatched )\n"},
    {ec::extra_lp, "E407: Unmatched (; or unexpected >\n"},
    {ec::extra_p, "E408: Unexpected top-level |\n"},
    {ec::extra_ab, "E409: unescaped < in template context\n"},
    {ec::extra_h, "E410: encountered unexpected # in argument context\n"},
    {ec::extra_h_t, "E411: encountered unexpected # in top-level context\n"},
    {ec::early_close, "E412: blank argref is invalid\n"},
    {ec::escape_nostr, "E413: escape sequence outside of string context\n"},
    {ec::overmarked_arg, "E414: Argrefs at topmost level do not need #\n"},
    {ec::e_internal, "E500: Internal error in template evaluator\n"},
};

TEST(ErrorModel, EveryCodeHasItsHeaderLine) {
    EXPECT_EQ(err_strs.size(), std::size(kCodes));
    for (const auto& c : kCodes) EXPECT_EQ(format_err(c.code), c.header) << static_cast<int>(c.code);
}

TEST(ErrorModel, UnknownCodeValueIsRejected) {
    // Neither value is a listed code, so both calls must throw rather than produce a header.
    EXPECT_THROW(format_err(static_cast<ec>(402 + 1000)), std::out_of_range);
    EXPECT_THROW(lexmill_error(static_cast<ec>(2), "", "", ""), std::out_of_range);
}

TEST(ErrorModel, ErrorWithoutDetailsIsTheHeaderAlone) {
    lexmill_error e(ec::e_internal, "", "", "");
    EXPECT_STREQ(e.what(), "E500: Internal error in template evaluator\n");
    // l1 holds the header itself, so with empty details what() equals l1 alone.
    EXPECT_EQ(*e.l1, "E500: Internal error in template evaluator\n");
    EXPECT_EQ(*e.l2, "");
    EXPECT_EQ(*e.l3, "");
    EXPECT_EQ(*e.l4, "");
}

TEST(ErrorModel, WhatJoinsTheFourStrings) {
    lexmill_error e(ec::early_close, "\"<>\"\n", " ^\n", "more");
    EXPECT_STREQ(e.what(), "E412: blank argref is invalid\n\"<>\"\n ^\nmore");
    EXPECT_EQ(*e.l2, "\"<>\"\n");
    EXPECT_EQ(*e.l3, " ^\n");
    EXPECT_EQ(*e.l4, "more");
    // Catchable as the standard base.
    try {
        // Thrown by value and caught as std::runtime_error, so lexmill_error derives from it and
        // keeps the joined text through the base.
        throw e;
    } catch (const std::runtime_error& r) {
        EXPECT_STREQ(r.what(), e.what());
    }
}

TEST(ErrorModel, CopiesShareTheirStrings) {
    lexmill_error e(ec::bad_format, "ctx", "loc", "info");
    lexmill_error copy = e;
    EXPECT_STREQ(copy.what(), e.what());
    // Compares pointers, not text: the copy holds the same string objects as the original.
    EXPECT_EQ(copy.l1.get(), e.l1.get());
    EXPECT_EQ(copy.l2.get(), e.l2.get());
    EXPECT_EQ(copy.l3.get(), e.l3.get());
    EXPECT_EQ(copy.l4.get(), e.l4.get());
}

}  // namespace
