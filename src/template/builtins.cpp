#include "template/builtins.hpp"

#include <cmath>
#include <cstddef>
#include <stack>
#include <stdexcept>

#include "base/error.hpp"
#include "base/mxlib.hpp"

arg_t Echo::operator()(argslist args) const {
    std::string out;
    for (const auto& a : args) out += stringize(a, "|");
    return out;
}
Echo::~Echo() = default;

Evaluator::Evaluator(bytecode_machine* o) : owner(o) {}

Evaluator::~Evaluator() = default;

// ---------------------------------------------------------------------------
// Builtins

namespace {

// The error for a call that cannot be carried out with the arguments given
// (wrong count, nothing to start from); the template layer adds no details.
[[noreturn]] void bad_call() { throw lexmill_error(ec::e_internal, "", "", ""); }

double read_double(const std::string& s) { return mxlib::fromStr<double>(s, "double"); }
unsigned int read_unsigned(const std::string& s) { return mxlib::fromStr<unsigned int>(s, "unsigned"); }

// The flattened elements of `args`, as a plain vector owned by the caller.
std::vector<std::string> flat_texts(argslist args) {
    return std::get<1>(flatten(std::move(args)));
}

}  // namespace

arg_t concat(argslist args) {
    std::string out;
    for (auto& a : args) out += stringize(std::move(a));
    return out;
}

arg_t repeat(argslist args) {
    if (args.size() % 2 != 0) args.emplace_back(std::in_place_index<0>, "1");
    std::string out;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const auto* count = std::get_if<std::string>(&args[i + 1]);
        if (!count) bad_call();
        const int n = mxlib::stoi10(*count);
        out += mxlib::repeat(stringize(args[i], "|"), n);
    }
    return out;
}

arg_t len(argslist args) {
    const auto* list = std::get_if<std::vector<std::string>>(&args[0]);
    return list ? std::to_string(list->size()) : std::string("1");
}

arg_t negate(argslist args) {
    return std::string(truthy(args[0]) ? "0" : "1");
}

template <typename F, int Start>
arg_t left_fold(argslist args) {
    const std::vector<std::string> elems = flat_texts(std::move(args));
    const F f{};
    double acc = static_cast<double>(Start);
    for (const auto& e : elems) acc = f(acc, read_double(e));
    return mxlib::toStr(acc);
}

template <typename F>
arg_t left_fold(argslist args) {
    const std::vector<std::string> elems = flat_texts(std::move(args));
    // Without a start value the first element is the start: there must be one.
    if (elems.empty()) bad_call();
    const F f{};
    double acc = read_double(elems.front());
    for (std::size_t i = 1; i < elems.size(); ++i) acc = f(acc, read_double(elems[i]));
    return mxlib::toStr(acc);
}

template <typename T>
T power<T>::operator()(const T& base, const T& exponent) const {
    return std::pow(base, exponent);
}

template struct power<double>;
template arg_t left_fold<std::plus<double>, 0>(argslist);
template arg_t left_fold<std::minus<double>>(argslist);
template arg_t left_fold<std::multiplies<double>, 1>(argslist);
template arg_t left_fold<std::divides<double>, 1>(argslist);
template arg_t left_fold<power<double>>(argslist);

arg_t if_(argslist args) {
    return std::move(args[truthy(args[0]) ? 1 : 2]);
}

arg_t ifn(argslist args) {
    return std::move(args[truthy(args[0]) ? 2 : 1]);
}

arg_t select_(argslist args) {
    // 32-bit wrap-around is intended: index 4294967295 selects the index itself.
    const unsigned int pos = read_unsigned(stringize(args.at(0))) + 1u;
    return std::move(args.at(pos));
}

arg_t which(argslist args) {
    const arg_t& key = args.at(0);
    return std::to_string(mxlib::find_in(args.begin() + 1, args.end(), key));
}

arg_t normalizeNum(argslist args) {
    return mxlib::toStr(read_double(stringize(std::move(args[0]))));
}

namespace {

// Shared by "gt" and "lt": reads the operands as unsigned ints, first then
// second, and returns the third argument when `holds` is true of them.
template <typename Cmp>
arg_t compare_unsigned(argslist& args, Cmp holds) {
    const unsigned int left = read_unsigned(stringize(args[0]));
    const unsigned int right = read_unsigned(stringize(args[1]));
    return std::move(args[holds(left, right) ? 2 : 3]);
}

}  // namespace

arg_t greater(argslist args) { return compare_unsigned(args, std::greater<unsigned int>{}); }
arg_t lesser(argslist args) { return compare_unsigned(args, std::less<unsigned int>{}); }

arg_t equal(argslist args) {
    return std::move(args[args[0] == args[1] ? 2 : 3]);
}

arg_t nequal(argslist args) {
    return std::move(args[args[0] != args[1] ? 2 : 3]);
}

// ---------------------------------------------------------------------------
// Prefix and postfix calculators

namespace {

// A calculator value: a number (operation results) or a text (tokens, and
// concatenation results).
using math_type = std::variant<double, std::string>;

template <typename T>
using vstack = std::stack<T, std::vector<T>>;

bool is_operator(char c) {
    static const std::string operators = "+-*/^.";
    return operators.find(c) != std::string::npos;
}

// The numeric operations take the left operand first and are the functors of
// the folds. The left operand is converted before the right one, so of two
// unreadable operands the left one is named.
template <typename F>
math_type numeric(math_type l, math_type r) {
    const double a = mxlib::coerce<double>(l);
    return F{}(a, mxlib::coerce<double>(r));
}

math_type cat(math_type l, math_type r) {
    return mxlib::coerce<std::string>(l) + mxlib::coerce<std::string>(r);
}

math_type apply(char o, math_type l, math_type r) {
    switch (o) {
        case '+': return numeric<std::plus<double>>(std::move(l), std::move(r));
        case '-': return numeric<std::minus<double>>(std::move(l), std::move(r));
        case '*': return numeric<std::multiplies<double>>(std::move(l), std::move(r));
        case '/': return numeric<std::divides<double>>(std::move(l), std::move(r));
        case '^': return numeric<power<double>>(std::move(l), std::move(r));
        case '.': return cat(std::move(l), std::move(r));
    }
    bad_call();
}

bool operator_token(const std::string& t) { return t.size() == 1 && is_operator(t[0]); }

// Pops the left operand (top), then the right one, and pushes the result.
// mxlib::pop refuses an empty stack with lexmill_error.
void reduce(vstack<math_type>& valstack, char o) {
    math_type left = mxlib::pop(valstack);
    math_type right = mxlib::pop(valstack);
    valstack.push(apply(o, std::move(left), std::move(right)));
}

}  // namespace

arg_t rpn(argslist args) {
    const std::vector<std::string> tokens = flat_texts(std::move(args));
    vstack<math_type> valstack;
    for (const auto& t : tokens) {
        if (operator_token(t))
            reduce(valstack, t[0]);
        else
            valstack.emplace(std::in_place_index<1>, t);
    }
    return mxlib::coerce<std::string>(mxlib::pop(valstack));
}

arg_t pn(argslist args) {
    const std::vector<std::string> tokens = flat_texts(std::move(args));
    vstack<math_type> valstack;
    vstack<char> opstack;
    bool pending = false;  // the previous token was a value
    for (const auto& t : tokens) {
        if (operator_token(t)) {
            opstack.push(t[0]);
            pending = false;
            continue;
        }
        valstack.emplace(std::in_place_index<1>, t);
        // A value after a value completes the innermost pending operators;
        // stop before a reduction could run short of values or operators.
        if (pending)
            while (valstack.size() >= 2 && !opstack.empty()) reduce(valstack, mxlib::pop(opstack));
        pending = true;
    }
    return mxlib::coerce<std::string>(mxlib::pop(valstack));
}

// ---------------------------------------------------------------------------
// Tables

void check_arg_count(const builtin_t& entry, const argslist& args) {
    if (args.size() < entry.accepts.min || args.size() > entry.accepts.max) bad_call();
}

arg_t builtin_transformer::operator()(argslist args) const {
    check_arg_count(entry, args);
    return c(std::move(args));
}

transformer_table default_transformers(bytecode_machine* owner) {
    transformer_table t;
    for (const builtin_t& b : builtin_table) {
        switch (b.kind) {
            case builtin_kind::function: t.emplace(b.name, std::make_unique<builtin_transformer>(b)); break;
            case builtin_kind::invoke: t.emplace(b.name, std::make_unique<Evaluator>(owner)); break;
            case builtin_kind::echo: break;  // the machine adds it
        }
    }
    return t;
}

arg_name_table default_names() {
    arg_name_table names;
    names.reserve(named_arguments.size());
    int index = -static_cast<int>(named_arguments.size());
    for (std::string_view n : named_arguments) names.emplace_back(std::string(n), index++);
    return names;
}
