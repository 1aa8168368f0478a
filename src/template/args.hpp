// Argument array of one evaluation (stand-in until the template layer's own builder lands).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "template/machine.hpp"

struct eval_scope_t {
    std::string_view name;
    const std::string* numbered = nullptr;
    std::size_t count = 0;
    int declared = 0;
    long long depth = 0, max_depth = 0, expansion = 0, max_expansions = 0;
};

inline bytecode_machine::ArgsType build_args(const eval_scope_t& s) {
    const std::size_t C = s.declared > 0 ? static_cast<std::size_t>(s.declared) : 0;
    const std::size_t n = std::max(C, s.count);
    auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) out += '|';
            if (i < s.count) out += s.numbered[i];
        }
        return out;
    };
    bytecode_machine::ArgsType a;
    a.assign(mxlib::origin_tag(-12), 13 + n, std::string());
    const std::string named[] = {"|", "<", ">", std::to_string(s.depth), std::to_string(s.max_depth),
                                 std::to_string(s.expansion), std::to_string(s.max_expansions),
                                 std::to_string(s.count), std::to_string(C), join(0, C), join(0, s.count),
                                 C < s.count ? join(C, s.count) : std::string(), std::string(s.name)};
    for (int i = 0; i < 13; ++i) a[i - 12] = named[i];
    for (std::size_t i = 0; i < n; ++i) a[static_cast<std::ptrdiff_t>(i) + 1] = i < s.count ? s.numbered[i] : std::string();
    return a;
}
