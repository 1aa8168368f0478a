// The template language: tokens, bytecode, and the machine that compiles and
// evaluates templates.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

// An instruction's payload.
using op_data = std::variant<std::monostate, int, std::string, const transformer*>;

// One instruction of compiled template.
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
