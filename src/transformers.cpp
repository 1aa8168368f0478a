#include "transformers.hpp"

#include <stdexcept>

#include "mxlib.hpp"
#include "tstrings.hpp"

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
    if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
    return stringize(static_cast<const arg_t&>(value));
}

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
    try {
        return mxlib::fromStr<double>(s, "double") != 0;
    } catch (const std::runtime_error&) {
        return true;
    }
}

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
    if (args.empty()) throw std::runtime_error("Invoke requires arguments.");
    if (args.front().index() != 0)
        throw std::runtime_error("The first argument to invoke must be a string, not a list");
    std::string name = std::get<0>(std::move(args.front()));
    args.erase(args.begin());
    return owner->lookup(name)(std::move(args));
}
Evaluator::~Evaluator() = default;

transformer_table default_transformers(bytecode_machine* owner) {
    transformer_table t;
    t.emplace("invoke", std::make_unique<Evaluator>(owner));
    return t;
}

arg_name_table default_names() {
    return {{"p", -12}, {"lt", -11}, {"gt", -10}, {"d", -9}, {"D", -8}, {"e", -7},
            {"E", -6},  {"c", -5},   {"C", -4},   {"a", -3}, {"A", -2}, {"...", -1}};
}
