#include "tstrings.hpp"

#include <stdexcept>

bytecode_machine::bytecode_machine() : transformers(default_transformers(this)), arg_names(default_names()) {
    transformers["."] = std::make_unique<Echo>();
}

bytecode_machine::bytecode_machine(transformer_table t, arg_name_table names)
    : transformers(std::move(t)), arg_names(std::move(names)) {}

bytecode_machine::~bytecode_machine() = default;

std::vector<bytecode_op> bytecode_machine::to_bytes(const std::string& s) const {
    (void)s;
    throw std::logic_error("template compiler not built yet");
}

std::string bytecode_machine::eval(const std::vector<bytecode_op>& in, const ArgsType& args) const {
    (void)in;
    (void)args;
    throw std::logic_error("template evaluator not built yet");
}

const transformer& bytecode_machine::lookup(const std::string& name) const { return *transformers.at(name); }

const std::string& bytecode_machine::reverse_lookup(const transformer& t) const {
    for (const auto& [name, fn] : transformers)
        if (fn.get() == &t) return name;
    throw std::out_of_range("");
}

bool bytecode_machine::set(std::string name, std::unique_ptr<transformer> t) {
    return transformers.emplace(std::move(name), std::move(t)).second;
}

void bytecode_machine::reset(const std::string& name, std::unique_ptr<transformer> t) {
    transformers[name] = std::move(t);
}

void bytecode_machine::unset(const std::string& name) {
    auto it = transformers.find(name);
    if (it != transformers.end()) transformers.erase(it);
}

int bytecode_machine::special_argument(std::string_view name) const {
    for (const auto& [n, idx] : arg_names)
        if (n == name) return idx;
    throw std::runtime_error("invalid argref '#" + std::string(name) + "'");
}
