// Template values and the builtin function library.
//
// Every builtin takes its arguments as an argslist and returns one arg_t: a
// text or a flat list of texts. A bytecode_machine owns one transformer per
// builtin name; default_transformers() and default_names() fill its tables.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class bytecode_machine;

// A template value: a text (alternative 0) or a flat list of texts (alternative 1).
using arg_t = std::variant<std::string, std::vector<std::string>>;
// The arguments of one call, in call order.
using argslist = std::vector<arg_t>;

// A text as is; a list concatenated with nothing between elements.
std::string stringize(const arg_t& value);
std::string stringize(arg_t&& value);
// A text as is; a list with `joiner` before every element (|a|b for a, b).
std::string stringize(const arg_t& value, const std::string& joiner);
// False for a value that stringizes to empty or to a number equal to 0.
bool truthy(const arg_t& value);
// All arguments merged into one flat list.
arg_t flatten(argslist args);

// Base of every builtin.
class transformer {
public:
    transformer() = default;
    virtual arg_t operator()(argslist args) const = 0;
    virtual ~transformer();
};

// A builtin backed by a free function.
template <typename F>
class dynamic_transformer : public transformer {
public:
    F c;
    explicit dynamic_transformer(F f) : c(f) {}
    arg_t operator()(argslist args) const override { return c(std::move(args)); }
    ~dynamic_transformer() override = default;
};

// Wraps a free function in a new, owned dynamic_transformer.
template <typename F>
std::unique_ptr<transformer> make_transformer(F& f) {
    return std::make_unique<dynamic_transformer<std::decay_t<F>>>(f);
}

// ".": concatenates its arguments; a list contributes |e for each element e.
class Echo : public transformer {
public:
    arg_t operator()(argslist args) const override;
    ~Echo() override;
};

// "invoke": calls the builtin named by its first argument with the rest.
class Evaluator : public transformer {
public:
    bytecode_machine* owner;  // not owned; the machine whose table holds this
    explicit Evaluator(bytecode_machine* owner);
    arg_t operator()(argslist args) const override;
    ~Evaluator() override;
};

// Function table: name to owned builtin, searchable by string_view.
using transformer_table = std::map<std::string, std::unique_ptr<transformer>, std::less<>>;
// Argument-name table: name to index in the argument array.
using arg_name_table = std::vector<std::pair<std::string, int>>;

// A new table with the 26 builtins ("." is added by the machine); "invoke" is bound to `owner`.
transformer_table default_transformers(bytecode_machine* owner);
// The 12 named argument references and their indices (-12 to -1).
arg_name_table default_names();
