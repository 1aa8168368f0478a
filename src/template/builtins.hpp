// The builtin function library and the one table that registers it.
//
// builtin_table lists every builtin in registration order with its name, the
// argument counts it accepts and its implementation. A new machine's function
// table is filled from it (default_transformers, then "." by the machine), and
// the argument count of every call is checked in one place, before the
// function runs. Tests and tools read the names from the table.
//
// Contract: a builtin takes its arguments by value and returns one value; a
// builtin that chooses an argument returns it unchanged, so a list stays a
// list. The free functions below expect a count their entry accepts: call
// them through a table (or check_arg_count) unless the count is known.
// Throws: a call whose argument count its entry does not accept throws
// lexmill_error(ec::e_internal) whose information line says, in the user's
// terms, how many arguments the function takes and got. The free functions
// report everything else as a builtin_error; a call through the table turns
// it into the error of its kind (lexmill_error(ec::e_internal) with the
// message as its information line, std::runtime_error for a text that is
// not a number, std::invalid_argument or std::out_of_range), with the
// function's name in front. "invoke" throws the two std::runtime_error
// messages below, std::out_of_range for a name no builtin has, and whatever
// the called builtin throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "template/values.hpp"

class bytecode_machine;

// What a builtin function reports about a call it cannot carry out: the kind
// of failure and the message without the function's name ("what" follows
// the name: ": argument 2 is \"x\", not a number" or " needs ..."). The
// table's entry, which knows the name the template used, turns it into the
// error of its kind.
class builtin_error : public std::runtime_error {
public:
    enum class kind_t : unsigned char { evaluator, not_a_number, invalid_argument, out_of_range };
    kind_t kind;
    std::string rest;
    builtin_error(kind_t k, std::string rest);
};

// ".": concatenates its arguments; a list contributes |e for each element e.
class Echo : public transformer {
public:
    arg_t operator()(argslist args) const override;
    ~Echo() override;
};

// "invoke": calls the builtin named by its first argument with the rest; no
// argument throws std::runtime_error "Invoke requires arguments.", a list as
// the first one "The first argument to invoke must be a string, not a list".
// Defined with the machine, whose table it searches.
class Evaluator : public transformer {
public:
    bytecode_machine* owner;  // not owned; the machine whose table holds this
    explicit Evaluator(bytecode_machine* owner);
    arg_t operator()(argslist args) const override;
    ~Evaluator() override;
};

// ---------------------------------------------------------------------------
// Builtins backed by free functions.

// "cat": every argument stringized, concatenated.
arg_t concat(argslist args);
// ".*": piece, count, piece, count, ... (a missing last count is 1); a list
// piece is rendered |a|b. A count is the whole number its text starts with
// (2x is 2), but a list count, a count without leading digits, one outside
// int and one with a fraction or exponent (2.5, 1e3) are errors.
arg_t repeat(argslist args);
// "len": one argument; "1" for a text, the element count for a list.
arg_t len(argslist args);
// "not": one argument; "0" when it is truthy, else "1".
arg_t negate(argslist args);

// "+", "-", "*", "/", "^": reads every flattened element as a double and
// combines them left to right with F, starting from Start.
template <typename F, int Start>
arg_t left_fold(argslist args);
// As above, starting from the first element; no element at all is an evaluator error.
template <typename F>
arg_t left_fold(argslist args);
// The first number raised to the power of the second.
template <typename T>
struct power {
    T operator()(const T& base, const T& exponent) const;
};

// "if": three; the second when the first is truthy, else the third.
arg_t if_(argslist args);
// "ifn": three; the third when the first is truthy, else the second.
arg_t ifn(argslist args);
// "?": the candidate at the unsigned index given first (0 is the second
// argument); an out-of-range error when the index or the candidate is missing.
arg_t select_(argslist args);
// "which": the position among the candidates of the first one equal to the
// key given first, or the number of candidates; an out-of-range error without a key.
arg_t which(argslist args);
// "num": one; the number it reads as, rewritten with six digits.
arg_t normalizeNum(argslist args);
// "gt", "lt": four; compares the first two as unsigned ints and returns the
// third when the comparison holds, else the fourth.
arg_t greater(argslist args);
arg_t lesser(argslist args);
// "=", "eq", "!=", "ne": four; compares the first two as values (no numeric
// reading) and returns the third or the fourth.
arg_t equal(argslist args);
arg_t nequal(argslist args);

// "math", "calc", "pn": evaluates prefix tokens; "rpn": postfix tokens. The
// operators are the one-character tokens + - * / ^ . (concatenation); the
// value on top of the stack is the LEFT operand, so rpn 5 3 - is -2. A value
// that took part in no operation comes back as written. No value at all, or
// an rpn operator with fewer than two values, is an evaluator error.
arg_t pn(argslist args);
arg_t rpn(argslist args);

extern template arg_t left_fold<std::plus<double>, 0>(argslist);
extern template arg_t left_fold<std::minus<double>>(argslist);
extern template arg_t left_fold<std::multiplies<double>, 1>(argslist);
extern template arg_t left_fold<std::divides<double>, 1>(argslist);
extern template arg_t left_fold<power<double>>(argslist);

// ---------------------------------------------------------------------------
// The table

// The argument counts a builtin accepts, both ends included.
struct arg_count_t {
    static constexpr std::size_t any = SIZE_MAX;
    std::size_t min = 0;
    std::size_t max = any;
};
constexpr arg_count_t any_count{};
constexpr arg_count_t exactly(std::size_t n) { return {n, n}; }

using builtin_fn = arg_t (*)(argslist);

// What implements an entry: its free function, or one of the two classes.
enum class builtin_kind : unsigned char { function, invoke, echo };

struct builtin_t {
    std::string_view name;
    arg_count_t accepts;
    builtin_fn fn;  // the implementation of a function entry; null otherwise
    builtin_kind kind = builtin_kind::function;
};

// Every builtin, in registration order. Every name gets its own table object,
// also where names share a function. "?" and "which" accept any count: a
// missing index or key is reported like a missing candidate, by the function.
inline constexpr std::array<builtin_t, 27> builtin_table = {{
    {"cat", any_count, concat},
    {".*", any_count, repeat},
    {"flatten", any_count, flatten},
    {"len", exactly(1), len},
    {"+", any_count, left_fold<std::plus<double>, 0>},
    {"-", any_count, left_fold<std::minus<double>>},
    {"*", any_count, left_fold<std::multiplies<double>, 1>},
    {"/", any_count, left_fold<std::divides<double>, 1>},
    {"^", any_count, left_fold<power<double>>},
    {"not", exactly(1), negate},
    {"if", exactly(3), if_},
    {"ifn", exactly(3), ifn},
    {"?", any_count, select_},
    {"which", any_count, which},
    {"num", exactly(1), normalizeNum},
    {"gt", exactly(4), greater},
    {"lt", exactly(4), lesser},
    {"=", exactly(4), equal},
    {"eq", exactly(4), equal},
    {"!=", exactly(4), nequal},
    {"ne", exactly(4), nequal},
    {"math", any_count, pn},
    {"calc", any_count, pn},
    {"pn", any_count, pn},
    {"rpn", any_count, rpn},
    {"invoke", any_count, nullptr, builtin_kind::invoke},
    // Added by the machine itself, after the others.
    {".", any_count, nullptr, builtin_kind::echo},
}};
static_assert(builtin_table.size() == 27);
static_assert(builtin_table.back().kind == builtin_kind::echo && builtin_table.back().name == ".");

// Throws lexmill_error(ec::e_internal) when `entry` does not accept the
// number of arguments in `args`; its information line is arg_count_message.
void check_arg_count(const builtin_t& entry, const argslist& args);
// "\"eq\" takes 4 arguments, got 3", with a hint about the trailing | for
// the functions of four arguments.
std::string arg_count_message(const builtin_t& entry, std::size_t got);

// A function entry of builtin_table: checks the count, then calls the
// function, naming itself in what the function reports.
class builtin_transformer : public dynamic_transformer<builtin_fn> {
public:
    const builtin_t& entry;
    explicit builtin_transformer(const builtin_t& e) : dynamic_transformer(e.fn), entry(e) {}
    arg_t operator()(argslist args) const override;
};

// The named argument references, in argument-array order from -12 to -1.
inline constexpr std::array<std::string_view, 12> named_arguments = {"p", "lt", "gt", "d", "D", "e",
                                                                     "E", "c",  "C",  "a", "A", "..."};

// A new table with the 26 builtins before "."; "invoke" is bound to `owner`.
transformer_table default_transformers(bytecode_machine* owner);
// The 12 named argument references and their indices (-12 to -1).
arg_name_table default_names();
