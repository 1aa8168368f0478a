#include "template/builtins.hpp"

#include <charconv>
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

using fault = builtin_error::kind_t;

// A value quoted for a message: in double quotes, cut after 40 bytes (at a
// character boundary) so that a long text does not drown the report.
std::string shown(const std::string& s) {
    constexpr std::size_t keep = 40;
    std::size_t cut = s.size();
    if (cut > keep) {
        cut = keep;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string out(1, '"');
    out.append(s, 0, cut);
    if (cut < s.size()) out += "...";
    out += '"';
    return out;
}

// "argument 2", or "element 3 of argument 1" for an element of a list (both from 1).
std::string position(std::size_t arg, std::size_t element = 0) {
    std::string p = "argument " + std::to_string(arg + 1);
    return element ? "element " + std::to_string(element) + " of " + p : p;
}

std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Reads a number or reports which argument it was (from 0; `element` from
// 1 within a list, 0 for a text) and what it held.
double read_double(const std::string& s, std::size_t arg, std::size_t element = 0) {
    try {
        return mxlib::fromStr<double>(s, "double");
    } catch (const std::runtime_error&) {
        throw builtin_error(fault::not_a_number, ": " + position(arg, element) + " is " + shown(s) + ", not a number");
    }
}
unsigned int read_unsigned(const std::string& s, const char* where) {
    try {
        return mxlib::fromStr<unsigned int>(s, "unsigned");
    } catch (const std::runtime_error&) {
        throw builtin_error(fault::not_a_number,
                            std::string(": ") + where + " is " + shown(s) + ", not a whole number");
    }
}

// Calls `f` with every flattened element and its place in the arguments:
// the argument (from 0) and, for a list, the element (from 1; 0 for a text).
template <typename F>
void each_element(const argslist& args, F&& f) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const auto* text = std::get_if<std::string>(&args[i])) {
            f(*text, i, std::size_t{0});
            continue;
        }
        const auto& list = std::get<std::vector<std::string>>(args[i]);
        for (std::size_t k = 0; k < list.size(); ++k) f(list[k], i, k + 1);
    }
}

// The flattened elements of `args`, as a plain vector owned by the caller.
std::vector<std::string> flat_texts(argslist args) {
    return std::get<1>(flatten(std::move(args)));
}

// A repeat count: the leading whole number of the text, as the standard
// string-to-int conversion reads it (what follows the digits is ignored),
// except that a number with a fraction or an exponent (2.5, 1e3) is refused
// rather than cut to its leading digits.
int read_count(const std::string& s, std::size_t arg) {
    const auto where = [&] { return "the count (" + position(arg) + ") is " + shown(s); };
    std::size_t used = 0;
    int n;
    try {
        n = std::stoi(s, &used, 10);
    } catch (const std::out_of_range&) {
        throw builtin_error(fault::out_of_range, ": " + where() + ", out of range (at most 2147483647)");
    } catch (const std::invalid_argument&) {
        throw builtin_error(fault::invalid_argument, ": " + where() + ", not a whole number");
    }
    if (used < s.size() && (s[used] == '.' || s[used] == 'e' || s[used] == 'E')) {
        const char* p = s.data();
        const char* const end = p + s.size();
        while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        double d;
        auto r = mxlib::double_from_chars(p, end, d);
        while (r.ec == std::errc() && r.ptr != end && (*r.ptr == ' ' || (*r.ptr >= '\t' && *r.ptr <= '\r'))) ++r.ptr;
        if (r.ec == std::errc() && r.ptr == end)
            throw builtin_error(fault::invalid_argument, ": " + where() + ", not a whole number");
    }
    return n;
}

}  // namespace

builtin_error::builtin_error(kind_t k, std::string rest) : std::runtime_error(rest), kind(k), rest(std::move(rest)) {}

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
        if (!count)
            throw builtin_error(fault::evaluator, ": the count (" + position(i + 1) + ") is a list, not a number");
        const int n = read_count(*count, i + 1);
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
    const F f{};
    double acc = static_cast<double>(Start);
    each_element(args, [&](const std::string& e, std::size_t arg, std::size_t element) {
        acc = f(acc, read_double(e, arg, element));
    });
    return mxlib::toStr(acc);
}

template <typename F>
arg_t left_fold(argslist args) {
    const F f{};
    double acc = 0;
    bool first = true;
    each_element(args, [&](const std::string& e, std::size_t arg, std::size_t element) {
        const double x = read_double(e, arg, element);
        acc = first ? x : f(acc, x);
        first = false;
    });
    // Without a start value the first element is the start: there must be one.
    if (first) throw builtin_error(fault::evaluator, " needs at least one number to start from, got none");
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
    if (args.empty()) throw builtin_error(fault::out_of_range, " needs an index and the choices, got nothing");
    // 32-bit wrap-around is intended: index 4294967295 selects the index itself.
    const unsigned int index = read_unsigned(stringize(args[0]), "the index (argument 1)");
    const unsigned int pos = index + 1u;
    if (pos >= args.size()) {
        const std::size_t choices = args.size() - 1;
        throw builtin_error(fault::out_of_range,
                            ": index " + std::to_string(index) +
                                (choices == 0   ? ", but there are no choices after it"
                                 : choices == 1 ? " is past the last choice: there is 1 choice, numbered 0"
                                                : " is past the last choice: there are " + std::to_string(choices) +
                                                      " choices, numbered from 0 to " + std::to_string(choices - 1)));
    }
    return std::move(args[pos]);
}

arg_t which(argslist args) {
    if (args.empty()) throw builtin_error(fault::out_of_range, " needs a key and the candidates, got nothing");
    const arg_t& key = args[0];
    return std::to_string(mxlib::find_in(args.begin() + 1, args.end(), key));
}

arg_t normalizeNum(argslist args) {
    return mxlib::toStr(read_double(stringize(std::move(args[0])), 0));
}

namespace {

// Shared by "gt" and "lt": reads the operands as unsigned ints, first then
// second, and returns the third argument when `holds` is true of them.
template <typename Cmp>
arg_t compare_unsigned(argslist& args, Cmp holds) {
    const unsigned int left = read_unsigned(stringize(args[0]), "argument 1");
    const unsigned int right = read_unsigned(stringize(args[1]), "argument 2");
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

// An operand of an arithmetic operator as a number.
double operand(const math_type& v, char o) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    const std::string& t = std::get<std::string>(v);
    try {
        return mxlib::fromStr<double>(t, "double");
    } catch (const std::runtime_error&) {
        throw builtin_error(fault::not_a_number,
                            ": the operand " + shown(t) + " of " + std::string(1, o) + " is not a number");
    }
}

// The numeric operations take the left operand first and are the functors of
// the folds. The left operand is converted before the right one, so of two
// unreadable operands the left one is named.
template <typename F>
math_type numeric(char o, math_type l, math_type r) {
    const double a = operand(l, o);
    return F{}(a, operand(r, o));
}

math_type cat(math_type l, math_type r) {
    return mxlib::coerce<std::string>(l) + mxlib::coerce<std::string>(r);
}

math_type apply(char o, math_type l, math_type r) {
    switch (o) {
        case '+': return numeric<std::plus<double>>(o, std::move(l), std::move(r));
        case '-': return numeric<std::minus<double>>(o, std::move(l), std::move(r));
        case '*': return numeric<std::multiplies<double>>(o, std::move(l), std::move(r));
        case '/': return numeric<std::divides<double>>(o, std::move(l), std::move(r));
        case '^': return numeric<power<double>>(o, std::move(l), std::move(r));
        case '.': return cat(std::move(l), std::move(r));
    }
    throw builtin_error(fault::evaluator, ": " + shown(std::string(1, o)) + " is not an operator");
}

bool operator_token(const std::string& t) { return t.size() == 1 && is_operator(t[0]); }

// Pops the left operand (top), then the right one, and pushes the result.
void reduce(vstack<math_type>& valstack, char o) {
    if (valstack.size() < 2)
        throw builtin_error(fault::evaluator, ": the operator " + std::string(1, o) +
                                                  " needs two values before it, found " +
                                                  std::to_string(valstack.size()));
    math_type left = mxlib::pop(valstack);
    math_type right = mxlib::pop(valstack);
    valstack.push(apply(o, std::move(left), std::move(right)));
}

// The value on top at the end, as text.
std::string result(vstack<math_type>& valstack) {
    if (valstack.empty()) throw builtin_error(fault::evaluator, " needs at least one value, got none");
    return mxlib::coerce<std::string>(mxlib::pop(valstack));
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
    return result(valstack);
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
    return result(valstack);
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// A function's name in double quotes. (Built by appending: GCC 12 misreads
// "\"" + std::string(...) as an overlapping copy.)
std::string quoted_name(std::string_view name) {
    std::string out(1, '"');
    out += name;
    out += '"';
    return out;
}

}  // namespace

std::string arg_count_message(const builtin_t& entry, std::size_t got) {
    const arg_count_t& a = entry.accepts;
    std::string m = quoted_name(entry.name) + " takes ";
    if (a.min == a.max)
        m += plural(a.min, "argument");
    else if (a.max == arg_count_t::any)
        m += "at least " + plural(a.min, "argument");
    else
        m += std::to_string(a.min) + " to " + plural(a.max, "argument");
    m += ", got " + std::to_string(got);
    // A | just before ) ends the argument before it: f(a|b|c|) passes three.
    if (a.min == 4 && a.max == 4)
        m += "; a | just before ) does not start another argument, so an empty last argument is written ||)";
    return m;
}

void check_arg_count(const builtin_t& entry, const argslist& args) {
    if (args.size() < entry.accepts.min || args.size() > entry.accepts.max)
        throw lexmill_error(ec::e_internal, "", "", arg_count_message(entry, args.size()) + "\n");
}

arg_t builtin_transformer::operator()(argslist args) const {
    check_arg_count(entry, args);
    try {
        return c(std::move(args));
    } catch (const builtin_error& e) {
        // The function said what went wrong; the entry knows its own name.
        std::string m = quoted_name(entry.name) + e.rest;
        switch (e.kind) {
            case fault::evaluator: throw lexmill_error(ec::e_internal, "", "", m + "\n");
            case fault::not_a_number: throw std::runtime_error(m);
            case fault::invalid_argument: throw std::invalid_argument(m);
            case fault::out_of_range: throw std::out_of_range(m);
        }
        throw;
    }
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
