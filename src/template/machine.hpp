// The template machine: compiles templates to bytecode and evaluates it.
//
// A bytecode_machine owns the function table (name to builtin) and the
// argument-name table. to_bytes compiles a template (tokenizer, then one
// instruction per token, wrapped in a call of "."); eval runs the instructions
// against an argument array whose named references sit at negative indices
// (see template/args.hpp for the builder).
//
// Contract: compiled bytecode points into the function table (its push_func
// payloads are the table's transformer objects), so the table must not lose
// or replace an entry while bytecode compiled from it lives. The machine is
// never copied or moved: its "invoke" entry points back at it.
// Length: a template holds at most max_template_length bytes (16 MiB). Below
// it every template compiles in time linear in its length, whatever its
// content.
// Throws: to_bytes throws std::length_error for a longer template,
// lexmill_error for a syntax error, std::out_of_range
// when the machine has no "." entry, argument_number_error (a kind of
// std::out_of_range) when an argument number does not fit an int,
// std::runtime_error when the tokenizer cannot complete a match. eval
// throws std::out_of_range for an argument index the arguments do not hold or
// a call of an unknown function, std::runtime_error for an unknown named
// reference, std::invalid_argument for ill-formed bytecode, and whatever a
// builtin throws.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/floating_array.hpp"
#include "template/token.hpp"
#include "template/values.hpp"

// The longest template the machine compiles: 16 MiB.
inline constexpr std::size_t max_template_length = std::size_t{16} << 20;

// The largest argument number a template may read: <2147483647>.
inline constexpr int max_argument_number = 2147483647;

// An argument number larger than max_argument_number. `digits` is the number
// as written.
class argument_number_error : public std::out_of_range {
public:
    explicit argument_number_error(std::string digits);
    std::string digits;
};

// What an evaluation reads its argument references from: index 0 and up the
// numbered arguments, negative indices the named references (at the index the
// machine's argument-name table gives each name). A source may work each
// text out when it is read, so an argument that is never read costs nothing.
class argument_source {
public:
    // The text at `index`; std::out_of_range when the source holds none there.
    virtual std::string at(std::ptrdiff_t index) const = 0;

protected:
    argument_source() = default;
    argument_source(const argument_source&) = default;
    argument_source& operator=(const argument_source&) = default;
    ~argument_source() = default;
};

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

    // Compiles a template of at most max_template_length bytes; syntax errors
    // throw lexmill_error.
    std::vector<bytecode_op> to_bytes(const std::string& s) const;
    // Runs compiled bytecode against an argument array; returns the text.
    std::string eval(const std::vector<bytecode_op>& in, const ArgsType& args) const;
    // The same against arguments read only when an instruction asks for them.
    std::string eval(const std::vector<bytecode_op>& in, const argument_source& args) const;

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

// ---------------------------------------------------------------------------
// Compiler and printed forms

// The instruction for one token (never a null token). A function name missing
// from `m` gives a null function; an argument number beyond
// max_argument_number throws argument_number_error.
bytecode_op token_to_bytecode(token in, const bytecode_machine& m);

// Diagnostic form, e.g. {type: 2, data: "len("} or {type: 4, data: 1}.
std::string to_string(const bytecode_op& op, const bytecode_machine& m);
// Diagnostic form of a payload: NULL, a number, a quoted string, "name(" or INVALID.
std::string to_string(const op_data& d, const bytecode_machine& m);
// Line form used by template test files: kind word, tab, payload (e.g. "arg \t1").
std::string serialize(const bytecode_op& op, const bytecode_machine& m);
