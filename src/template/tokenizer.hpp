// The tokenizer: splits a template into tokens.
//
// Three ordered rule tables (template text, the top level of an argref, the
// inside of a call) drive a small state machine; the first rule whose pattern
// matches a prefix of the unconsumed rest wins and its action sets the token
// and the state.
//
// Contract: tokens come one per increment, never a null token; the end is a
// default-constructed iterator. The iterator owns a copy of the template.
// Throws: a syntax error throws lexmill_error with the template in double
// quotes (escapify) and a caret under the failing byte; a match the regular
// expression engine cannot complete throws std::runtime_error "cannot
// tokenize template at byte N of M: <reason>".
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "template/token.hpp"

// Splits a template into tokens, one per increment. A default-constructed
// iterator is the end. Syntax errors throw lexmill_error with the template and
// a caret under the failing byte.
class token_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = token;
    using difference_type = std::ptrdiff_t;
    using pointer = const token*;
    using reference = const token&;

    std::string data;          // own copy of the whole template
    std::ptrdiff_t cpos = 0;   // offset of the first byte not yet consumed
    token curr;                // the current token
    int parenDepth = -1;       // calls open inside the argref; -1 before any argref
    int state = 0;             // 0: template text, 1: inside an argref
    std::ptrdiff_t last_gt = -1;  // offset of the last '>' in data, -1 when none
    std::ptrdiff_t last_rp = -1;  // offset of the last ')' in data, -1 when none

    // The end iterator.
    token_iterator() = default;
    // Copies `s` and reads up to its first token.
    explicit token_iterator(std::string_view s);

    const token& operator*() const { return curr; }
    const token* operator->() const { return &curr; }
    // Reads the next token, skipping context switches.
    token_iterator& operator++();
    token_iterator operator++(int) {
        token_iterator old = *this;
        ++*this;
        return old;
    }

    // Equal when the template text and the offset are equal.
    friend bool operator==(const token_iterator& a, const token_iterator& b) {
        return a.cpos == b.cpos && a.data == b.data;
    }

    // One step of the state machine; may leave a null token (a context switch).
    void extract_next();
    // Throws the syntax error `code` with the caret at the current position.
    [[noreturn]] void error(ec code) const;
    // Throws the syntax error `code` with the caret under `pos`, a byte of `data`.
    [[noreturn]] void error(ec code, const char* pos) const;
};

// The tokens of a template, for range-for.
struct tokenize {
    std::string_view data;

    explicit tokenize(std::string_view s) : data(s) {}
    token_iterator begin() const { return token_iterator(data); }
    token_iterator end() const { return token_iterator(); }
};

// Removes template escapes: "<<" becomes "<", then ">>" becomes ">", then a
// backslash and the following byte become that byte (not before a line break).
std::string strip_escapes(std::string s);
