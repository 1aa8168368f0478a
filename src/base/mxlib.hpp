// mxlib: the program's small generic utilities, in one include.
//
//  - base/convert.hpp: fromStr / toStr / lexical_cast / coerce, the one way
//    text becomes a number and a number becomes text (classic locale, six
//    significant digits).
//  - base/search.hpp: find_in and the last-match and index searches
//    (find_last, find_last_if, find_last_if_not, find_in_if, find_last_in_if).
//  - base/quote.hpp: escapify, calculate_translated_index, quoted.
//  - base/floating_array.hpp: a deque whose first index may be any integer.
//  - here: repeat, pop, visitor, etoi.
//
// Throws: pop throws lexmill_error(ec::e_internal) on an empty stack; the
// others as their headers say.
#pragma once

#include <cstddef>
#include <stack>
#include <string>
#include <type_traits>
#include <utility>

#include "base/convert.hpp"
#include "base/error.hpp"
#include "base/floating_array.hpp"
#include "base/quote.hpp"
#include "base/search.hpp"

namespace mxlib {

// `count` copies of `val`; nothing for a count of 0 or less.
inline std::string repeat(std::string val, int count) {
    std::string out;
    if (val.empty()) return out;  // a huge count of nothing is still nothing, at once
    if (count > 0) out.reserve(val.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out += val;
    return out;
}

// `count` copies of the character `val`; count must not be negative.
inline std::string repeat(char val, int count) {
    return std::string(static_cast<std::size_t>(count < 0 ? 0 : count), val);
}

// Removes and returns the top of `s`. An empty stack is an evaluator error,
// never a read of missing storage.
template <typename T, typename C>
T pop(std::stack<T, C>& s) {
    if (s.empty()) throw lexmill_error(ec::e_internal, "", "", "");
    T out = std::move(s.top());
    s.pop();
    return out;
}

// An overload set of lambdas, for std::visit.
template <typename... Ts>
struct visitor : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
visitor(Ts...) -> visitor<Ts...>;

// An enumerator's underlying integer.
template <typename E>
constexpr std::underlying_type_t<E> etoi(E e) noexcept {
    return static_cast<std::underlying_type_t<E>>(e);
}

}  // namespace mxlib
