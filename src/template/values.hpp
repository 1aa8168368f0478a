// Template values and the callable objects that compute them.
//
// A value is a text or a flat list of texts (arg_t). Every builtin is a
// transformer: it takes the evaluated arguments of one call as an argslist
// and returns one arg_t. A function table maps names to owned transformers.
//
// Contract: stringize, truthy and flatten never fail on any value; a
// transformer holds no mutable state, so calling one never changes a table.
// Throws: std::bad_alloc only; transformers throw what their builtin
// documents (see template/builtins.hpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// Function table: name to owned builtin, searchable by string_view.
using transformer_table = std::map<std::string, std::unique_ptr<transformer>, std::less<>>;
// Argument-name table: name to index in the argument array.
using arg_name_table = std::vector<std::pair<std::string, int>>;
