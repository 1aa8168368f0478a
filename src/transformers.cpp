/*
 * Implements the builtin function library over template values: texts and flat lists of texts.
 * stringize, truthy and flatten convert between the two forms, and each builtin takes its argslist
 * by value and returns one arg_t. Builtins that pick an argument move it out unchanged. The
 * arithmetic folds and the calculators read flattened elements as doubles and return mxlib::toStr
 * of the result. default_transformers wraps each free function with make_transformer under its
 * name and binds "invoke" to the owning machine, whose lookup the Evaluator calls at run time.
 */
#include "transformers.hpp"

#include <cmath>
#include <cstddef>
#include <stack>
#include <stdexcept>

#include "error.hpp"
#include "mxlib.hpp"
#include "tstrings.hpp"

// A list is joined with nothing between its elements: {"a","b"} gives "ab", and an empty list
// gives "".
std::string stringize(const arg_t& value) {
    return std::visit(mxlib::visitor{
                          [](const std::string& s) { return s; },
                          [](const std::vector<std::string>& l) {
                              std::string out;
                              for (const auto& e : l) out += e;
                              return out;
                          },
                      },
                      value);
}

// A text is moved out rather than copied; a list falls back to the const overload.
std::string stringize(arg_t&& value) {
    if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
    return stringize(static_cast<const arg_t&>(value));
}

// The joiner goes before every element, not between them: {"a","b"} with "|" gives "|a|b", and an
// empty list gives "" with no joiner at all.
std::string stringize(const arg_t& value, const std::string& joiner) {
    return std::visit(mxlib::visitor{
                          [](const std::string& s) { return s; },
                          [&joiner](const std::vector<std::string>& l) {
                              std::string out;
                              for (const auto& e : l) {
                                  out += joiner;
                                  out += e;
                              }
                              return out;
                          },
                      },
                      value);
}

bool truthy(const arg_t& value) {
    std::string s = stringize(value);
    if (s.empty()) return false;
    // "0" and "0.0" read as zero and are false; a text that fromStr rejects with
    // std::runtime_error counts as true.
    try {
        return mxlib::fromStr<double>(s, "double") != 0;
    } catch (const std::runtime_error&) {
        return true;
    }
}

// Elements are moved out of `args` in order, and the result is always the list alternative, even
// for a single text: ("a", {"b"}) gives {"a","b"}.
arg_t flatten(argslist args) {
    std::vector<std::string> out;
    for (auto& a : args)
        std::visit(mxlib::visitor{
                       [&out](std::string& s) { out.push_back(std::move(s)); },
                       [&out](std::vector<std::string>& l) {
                           for (auto& e : l) out.push_back(std::move(e));
                       },
                   },
                   a);
    return arg_t(std::in_place_index<1>, std::move(out));
}

transformer::~transformer() = default;

arg_t Echo::operator()(argslist args) const {
    std::string out;
    for (const auto& a : args) out += stringize(a, "|");
    return out;
}
Echo::~Echo() = default;

Evaluator::Evaluator(bytecode_machine* o) : owner(o) {}

arg_t Evaluator::operator()(argslist args) const {
    // A list is refused as the name because only a text can name a table entry.
    if (args.empty()) throw std::runtime_error("Invoke requires arguments.");
    if (args.front().index() != 0)
        throw std::runtime_error("The first argument to invoke must be a string, not a list");
    std::string name = std::get<0>(std::move(args.front()));
    args.erase(args.begin());
    // lookup uses transformers.at, so an unknown name throws std::out_of_range; the name itself is
    // not passed on, only the remaining arguments in order.
    return owner->lookup(name)(std::move(args));
}
Evaluator::~Evaluator() = default;

// ---------------------------------------------------------------------------
// Builtins

namespace {

// The error for a call that cannot be carried out with the arguments given
// (wrong count, nothing to start from); the template layer adds no details.
[[noreturn]] void bad_call() { throw lexmill_error(ec::e_internal, "", "", ""); }

void require_count(const argslist& args, std::size_t n) {
    if (args.size() != n) bad_call();
}

double read_double(const std::string& s) { return mxlib::fromStr<double>(s, "double"); }
unsigned int read_unsigned(const std::string& s) { return mxlib::fromStr<unsigned int>(s, "unsigned"); }

// The flattened elements of `args`, as a plain vector owned by the caller.
std::vector<std::string> flat_texts(argslist args) {
    // std::get<1> cannot fail, because flatten always returns the list alternative.
    return std::get<1>(flatten(std::move(args)));
}

}  // namespace

arg_t concat(argslist args) {
    std::string out;
    for (auto& a : args) out += stringize(std::move(a));
    return out;
}

arg_t repeat(argslist args) {
    // An odd count means the last piece has no count, so "1" is supplied: ("ab","3","c") becomes
    // "ababab" followed by "c".
    if (args.size() % 2 != 0) args.emplace_back(std::in_place_index<0>, "1");
    std::string out;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const auto* count = std::get_if<std::string>(&args[i + 1]);
        // Only a text count is accepted; a list in a count position gives bad_call.
        if (!count) bad_call();
        std::string piece = stringize(args[i], "|");
        // std::stoi reads a leading integer and ignores what follows it, so "3x" counts as 3.
        const int n = std::stoi(*count, nullptr, 10);
        // An empty piece adds nothing however large the count: skip the
        // count-long loop (a count near 2^31 would take seconds).
        if (!piece.empty()) out += mxlib::repeat(std::move(piece), n);
    }
    return out;
}

arg_t len(argslist args) {
    require_count(args, 1);
    const auto* list = std::get_if<std::vector<std::string>>(&args[0]);
    // A text counts as one element, whatever its length.
    return list ? std::to_string(list->size()) : std::string("1");
}

arg_t negate(argslist args) {
    require_count(args, 1);
    return std::string(truthy(args[0]) ? "0" : "1");
}

template <typename F, int Start>
arg_t left_fold(argslist args) {
    // Flattening first lets list arguments take part element by element.
    const std::vector<std::string> elems = flat_texts(std::move(args));
    const F f{};
    // With no elements the result is Start itself: "+" with no arguments gives toStr(0). The start
    // is combined with the first element too, so "/" of "8","2" computes 1/8/2 = 0.0625.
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
    // "-" of "10","3","2" gives 10-3-2 = 5; "^" of "2","3","2" gives (2^3)^2 = 64.
    double acc = read_double(elems.front());
    for (std::size_t i = 1; i < elems.size(); ++i) acc = f(acc, read_double(elems[i]));
    return mxlib::toStr(acc);
}

template <typename T>
T power<T>::operator()(const T& base, const T& exponent) const {
    return std::pow(base, exponent);
}

// The templates are defined only in this file, so the instantiations used by the table are spelled
// out here.
template struct power<double>;
template arg_t left_fold<std::plus<double>, 0>(argslist);
template arg_t left_fold<std::minus<double>>(argslist);
template arg_t left_fold<std::multiplies<double>, 1>(argslist);
template arg_t left_fold<std::divides<double>, 1>(argslist);
template arg_t left_fold<power<double>>(argslist);

arg_t if_(argslist args) {
    require_count(args, 3);
    // truthy is evaluated before the move, and only the chosen argument is moved out.
    return std::move(args[truthy(args[0]) ? 1 : 2]);
}

arg_t ifn(argslist args) {
    require_count(args, 3);
    return std::move(args[truthy(args[0]) ? 2 : 1]);
}

arg_t select_(argslist args) {
    // 32-bit wrap-around is intended: index 4294967295 selects the index itself.
    const unsigned int pos = read_unsigned(stringize(args.at(0))) + 1u;
    return std::move(args.at(pos));
}

arg_t which(argslist args) {
    const arg_t& key = args.at(0);
    // Candidates start after the key, so the position counts from 0 at the second argument.
    return std::to_string(mxlib::find_in(args.begin() + 1, args.end(), key));
}

arg_t normalizeNum(argslist args) {
    require_count(args, 1);
    // A value that does not read as a double throws from fromStr rather than coming back
    // unchanged.
    return mxlib::toStr(read_double(stringize(std::move(args[0]))));
}

namespace {

// Shared by "gt" and "lt": reads the operands as unsigned ints, first then
// second, and returns the third argument when `holds` is true of them.
template <typename Cmp>
arg_t compare_unsigned(argslist& args, Cmp holds) {
    require_count(args, 4);
    // The count is checked before anything is read, and the left operand is read before the right
    // one, so the first unreadable operand is the one reported.
    const unsigned int left = read_unsigned(stringize(args[0]));
    const unsigned int right = read_unsigned(stringize(args[1]));
    return std::move(args[holds(left, right) ? 2 : 3]);
}

}  // namespace

arg_t greater(argslist args) { return compare_unsigned(args, std::greater<unsigned int>{}); }
arg_t lesser(argslist args) { return compare_unsigned(args, std::less<unsigned int>{}); }

arg_t equal(argslist args) {
    require_count(args, 4);
    // std::variant equality compares the alternative first, so the text "a" never equals the list
    // {"a"}; texts compare byte by byte, so "1" and "1.0" differ.
    return std::move(args[args[0] == args[1] ? 2 : 3]);
}

arg_t nequal(argslist args) {
    require_count(args, 4);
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
    // Only single-character tokens are tested against this set (see operator_token), so a text
    // such as "+1" stays a value.
    static const std::string operators = "+-*/^.";
    return operators.find(c) != std::string::npos;
}

// The operations take the left operand first. The left operand is converted
// before the right one, so of two unreadable operands the left one is named.
math_type plus(math_type l, math_type r) {
    const double a = mxlib::coerce<double>(l);
    return a + mxlib::coerce<double>(r);
}
math_type minus(math_type l, math_type r) {
    const double a = mxlib::coerce<double>(l);
    return a - mxlib::coerce<double>(r);
}
math_type mul(math_type l, math_type r) {
    const double a = mxlib::coerce<double>(l);
    return a * mxlib::coerce<double>(r);
}
math_type div(math_type l, math_type r) {
    const double a = mxlib::coerce<double>(l);
    return a / mxlib::coerce<double>(r);
}
math_type pow(math_type l, math_type r) {
    const double a = mxlib::coerce<double>(l);
    return std::pow(a, mxlib::coerce<double>(r));
}
math_type cat(math_type l, math_type r) {
    return mxlib::coerce<std::string>(l) + mxlib::coerce<std::string>(r);
}

math_type apply(char o, math_type l, math_type r) {
    switch (o) {
        case '+': return plus(std::move(l), std::move(r));
        case '-': return minus(std::move(l), std::move(r));
        case '*': return mul(std::move(l), std::move(r));
        case '/': return div(std::move(l), std::move(r));
        case '^': return pow(std::move(l), std::move(r));
        case '.': return cat(std::move(l), std::move(r));
    }
    // Reached only for a character outside the switch; is_operator admits none.
    bad_call();
}

bool operator_token(const std::string& t) { return t.size() == 1 && is_operator(t[0]); }

// Pops the left operand (top), then the right one, and pushes the result.
// mxlib::pop refuses an empty stack with lexmill_error.
void reduce(vstack<math_type>& valstack, char o) {
    // The top of the stack is the left operand: with 5 then 3 pushed, "-" computes 3 - 5.
    math_type left = mxlib::pop(valstack);
    math_type right = mxlib::pop(valstack);
    valstack.push(apply(o, std::move(left), std::move(right)));
}

}  // namespace

arg_t rpn(argslist args) {
    const std::vector<std::string> tokens = flat_texts(std::move(args));
    vstack<math_type> valstack;
    for (const auto& t : tokens) {
        // Tokens are values until an operator arrives, so a lone number comes back exactly as
        // written.
        if (operator_token(t))
            reduce(valstack, t[0]);
        else
            valstack.emplace(std::in_place_index<1>, t);
    }
    // Only the top value is returned; values left below it are dropped.
    return mxlib::coerce<std::string>(mxlib::pop(valstack));
}

arg_t pn(argslist args) {
    const std::vector<std::string> tokens = flat_texts(std::move(args));
    vstack<math_type> valstack;
    vstack<char> opstack;
    // Starts false, so the first value after an operator never triggers a reduction.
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
    // Operators still pending at the end are ignored; an empty value stack throws from mxlib::pop.
    return mxlib::coerce<std::string>(mxlib::pop(valstack));
}

// ---------------------------------------------------------------------------
// Tables

transformer_table default_transformers(bytecode_machine* owner) {
    transformer_table t;
    // Registration order is part of the table's definition; every name gets
    // its own object, also where names share a function.
    t.emplace("cat", make_transformer(concat));
    // std::map::emplace keeps the first entry for a name, so each name may appear only once here.
    t.emplace(".*", make_transformer(repeat));
    t.emplace("flatten", make_transformer(flatten));
    t.emplace("len", make_transformer(len));
    // make_transformer takes the function by reference, and std::decay_t stores it as a function
    // pointer.
    t.emplace("+", make_transformer(left_fold<std::plus<double>, 0>));
    t.emplace("-", make_transformer(left_fold<std::minus<double>>));
    t.emplace("*", make_transformer(left_fold<std::multiplies<double>, 1>));
    t.emplace("/", make_transformer(left_fold<std::divides<double>, 1>));
    t.emplace("^", make_transformer(left_fold<power<double>>));
    t.emplace("not", make_transformer(negate));
    t.emplace("if", make_transformer(if_));
    t.emplace("ifn", make_transformer(ifn));
    t.emplace("?", make_transformer(select_));
    t.emplace("which", make_transformer(which));
    t.emplace("num", make_transformer(normalizeNum));
    t.emplace("gt", make_transformer(greater));
    t.emplace("lt", make_transformer(lesser));
    t.emplace("=", make_transformer(equal));
    t.emplace("eq", make_transformer(equal));
    t.emplace("!=", make_transformer(nequal));
    t.emplace("ne", make_transformer(nequal));
    t.emplace("math", make_transformer(pn));
    t.emplace("calc", make_transformer(pn));
    t.emplace("pn", make_transformer(pn));
    t.emplace("rpn", make_transformer(rpn));
    // "invoke" holds the raw owner pointer, so this table should live no longer than the machine
    // it names.
    t.emplace("invoke", std::make_unique<Evaluator>(owner));
    return t;
}

arg_name_table default_names() {
    // The indices are negative, with "..." at -1; bytecode_machine::special_argument returns them
    // by linear search, and the first matching name wins.
    return {{"p", -12}, {"lt", -11}, {"gt", -10}, {"d", -9}, {"D", -8}, {"e", -7},
            {"E", -6},  {"c", -5},   {"C", -4},   {"a", -3}, {"A", -2}, {"...", -1}};
}
