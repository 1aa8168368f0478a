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

// ---------------------------------------------------------------------------
// Builtins backed by free functions. Each takes its arguments by value and
// returns one value; a function that chooses an argument returns it unchanged,
// so a list stays a list. A wrong argument count for the functions that take
// a fixed number throws lexmill_error(ec::e_internal) with empty details.

// "cat": every argument stringized, concatenated.
arg_t concat(argslist args);
// ".*": piece, count, piece, count, ... (a missing last count is 1); a list
// piece is rendered |a|b. A list count throws lexmill_error; a count that is
// not an int throws std::invalid_argument or std::out_of_range.
arg_t repeat(argslist args);
// "len": exactly one argument; "1" for a text, the element count for a list.
arg_t len(argslist args);
// "not": exactly one argument; "0" when it is truthy, else "1".
arg_t negate(argslist args);

// "+", "-", "*", "/", "^": reads every flattened element as a double and
// combines them left to right with F, starting from Start.
template <typename F, int Start>
arg_t left_fold(argslist args);
// As above, starting from the first element; no element throws lexmill_error.
template <typename F>
arg_t left_fold(argslist args);
// The first number raised to the power of the second.
template <typename T>
struct power {
    T operator()(const T& base, const T& exponent) const;
};

// "if": exactly three; the second when the first is truthy, else the third.
arg_t if_(argslist args);
// "ifn": exactly three; the third when the first is truthy, else the second.
arg_t ifn(argslist args);
// "?": the candidate at the unsigned index given first (0 is the second
// argument); std::out_of_range past the last candidate.
arg_t select_(argslist args);
// "which": the position among the candidates of the first one equal to the
// key given first, or the number of candidates.
arg_t which(argslist args);
// "num": exactly one; the number it reads as, rewritten with six digits.
arg_t normalizeNum(argslist args);
// "gt", "lt": exactly four; compares the first two as unsigned ints and
// returns the third when the comparison holds, else the fourth.
arg_t greater(argslist args);
arg_t lesser(argslist args);
// "=", "eq", "!=", "ne": exactly four; compares the first two as values
// (no numeric reading) and returns the third or the fourth.
arg_t equal(argslist args);
arg_t nequal(argslist args);

// "math", "calc", "pn": evaluates prefix tokens; "rpn": postfix tokens. The
// operators are the one-character tokens + - * / ^ . (concatenation); the
// value on top of the stack is the LEFT operand, so rpn 5 3 - is -2. A value
// that took part in no operation comes back as written. No value at all, or
// an rpn operator with fewer than two values, throws lexmill_error.
arg_t pn(argslist args);
arg_t rpn(argslist args);

// A new table with the 26 builtins ("." is added by the machine); "invoke" is bound to `owner`.
transformer_table default_transformers(bytecode_machine* owner);
// The 12 named argument references and their indices (-12 to -1).
arg_name_table default_names();
