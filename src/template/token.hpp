// Tokens of the template language: what the tokenizer yields and the
// compiler turns into instructions. Pure data; nothing here throws.
#pragma once

#include <string>

// Token and instruction kinds.
enum class op : unsigned char {
    null = 0,              // no token / no instruction
    text = 1,              // literal text            payload: std::string
    push_func = 2,         // open a call             payload: const transformer* (null if unknown)
    call_func = 3,         // close and run a call    payload: none
    argument = 4,          // numbered argument       payload: int
    special_argument = 5,  // named argument          payload: std::string
    ellipsis = 6,          // all varargs             payload: std::string "..."
};

// One token of a template: its kind and its text (the literal, the function
// name, the digits of an argument number, a name, ")" or "...").
struct token {
    op type = op::null;
    std::string o_val;

    friend bool operator==(const token& a, const token& b) = default;
    friend bool operator<(const token& a, const token& b) {
        return a.type != b.type ? a.type < b.type : a.o_val < b.o_val;
    }
};
