/*
 * Converts template values. Both stringize forms build one string from a text or a list, either
 * concatenated or with a joiner before each element; truthy judges a value by that string, and
 * flatten merges a call's arguments into one list.
 */
#include "template/values.hpp"

#include <stdexcept>

#include "base/mxlib.hpp"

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

std::string stringize(arg_t&& value) {
    // A text is moved out; a list goes to the const overload.
    if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
    return stringize(static_cast<const arg_t&>(value));
}

std::string stringize(const arg_t& value, const std::string& joiner) {
    return std::visit(mxlib::visitor{
                          [](const std::string& s) { return s; },
                          [&joiner](const std::vector<std::string>& l) {
                              std::string out;
                              for (const auto& e : l) {
                                  // An empty list gives an empty string.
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
    // Text that fromStr rejects with std::runtime_error counts as true; only a parsed number equal
    // to 0 is false.
    try {
        return mxlib::fromStr<double>(s, "double") != 0;
    } catch (const std::runtime_error&) {
        return true;
    }
}

arg_t flatten(argslist args) {
    std::vector<std::string> out;
    // A text becomes one element and a list's elements follow in order, so ("a", ["b","c"]) gives
    // ["a","b","c"].
    for (auto& a : args)
        std::visit(mxlib::visitor{
                       [&out](std::string& s) { out.push_back(std::move(s)); },
                       [&out](std::vector<std::string>& l) {
                           for (auto& e : l) out.push_back(std::move(e));
                       },
                   },
                   a);
    // Index 1 selects the list alternative.
    return arg_t(std::in_place_index<1>, std::move(out));
}

transformer::~transformer() = default;
