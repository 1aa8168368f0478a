// The template language: tokens, bytecode, and the machine that compiles and
// evaluates templates.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "mxlib.hpp"
#include "transformers.hpp"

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

// An instruction's payload.
using op_data = std::variant<std::monostate, int, std::string, const transformer*>;

// One instruction of a compiled template.
struct bytecode_op {
    op type = op::null;
    op_data data;
};

// Owns the function table and the argument-name table; compiles and
// evaluates templates. Never copied or moved: "invoke" points back at it.
class bytecode_machine {
public:
    using ArgsType = mxlib::floating_array<std::string>;

    transformer_table transformers;
    arg_name_table arg_names;

    // Every builtin, "." and the default argument names.
    bytecode_machine();
    bytecode_machine(transformer_table t, arg_name_table names);
    ~bytecode_machine();
    bytecode_machine(const bytecode_machine&) = delete;
    bytecode_machine& operator=(const bytecode_machine&) = delete;

    // Compiles a template; syntax errors throw lexmill_error.
    std::vector<bytecode_op> to_bytes(const std::string& s) const;
    // Runs compiled bytecode against an argument array; returns the text.
    std::string eval(const std::vector<bytecode_op>& in, const ArgsType& args) const;

    // The builtin registered under `name`; std::out_of_range when none is.
    const transformer& lookup(const std::string& name) const;
    // The name under which `t` itself is registered; std::out_of_range when none.
    const std::string& reverse_lookup(const transformer& t) const;

    // Adds `t` under `name` unless the name is taken; returns whether it was added.
    bool set(std::string name, std::unique_ptr<transformer> t);
    // Adds or replaces the entry `name`.
    void reset(const std::string& name, std::unique_ptr<transformer> t);
    // Removes the entry `name`, if present.
    void unset(const std::string& name);

    // The argument-array index of a named reference; std::runtime_error
    // "invalid argref '#<name>'" when the name is unknown.
    int special_argument(std::string_view name) const;
};

// The instruction for one token (never a null token). A function name missing
// from `m` gives a null function; an argument number beyond int throws
// std::out_of_range.
bytecode_op token_to_bytecode(token in, const bytecode_machine& m);

// Diagnostic form, e.g. {type: 2, data: "len("} or {type: 4, data: 1}.
std::string to_string(const bytecode_op& op, const bytecode_machine& m);
// Diagnostic form of a payload: NULL, a number, a quoted string, "name(" or INVALID.
std::string to_string(const op_data& d, const bytecode_machine& m);
// Line form used by template test files: kind word, tab, payload (e.g. "arg \t1").
std::string serialize(const bytecode_op& op, const bytecode_machine& m);
