#include "template/args.hpp"

#include <cassert>

#include "base/mxlib.hpp"
#include "template/builtins.hpp"

namespace {

// The layout below writes the named references in this order.
constexpr bool named_order_is(std::initializer_list<std::string_view> want) {
    std::size_t i = 0;
    for (std::string_view w : want)
        if (i >= named_arguments.size() || named_arguments[i++] != w) return false;
    return i == named_arguments.size();
}
static_assert(named_order_is({"p", "lt", "gt", "d", "D", "e", "E", "c", "C", "a", "A", "..."}));

// Arguments `from`..`to` (1-based, both included) joined by "|"; an argument
// beyond those passed is empty text.
std::string joined(const eval_scope_t& s, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i <= to; ++i) {
        if (i > from) out += '|';
        if (i <= s.count) out += s.numbered[i - 1];
    }
    return out;
}

}  // namespace

bytecode_machine::ArgsType build_args(const eval_scope_t& s) {
    const std::size_t declared = s.declared > 0 ? static_cast<std::size_t>(s.declared) : 0;
    bytecode_machine::ArgsType args(mxlib::origin_tag(-static_cast<std::ptrdiff_t>(named_arguments.size())),
                                    {"|", "<", ">", std::to_string(s.depth), std::to_string(s.max_depth),
                                     std::to_string(s.expansion), std::to_string(s.max_expansions),
                                     std::to_string(s.count), std::to_string(s.declared), joined(s, 1, declared),
                                     joined(s, 1, s.count), joined(s, declared + 1, s.count), std::string(s.name)});
    assert(args.high() == 0);
    for (std::size_t i = 0; i < s.count; ++i) args.push_back(s.numbered[i]);
    for (std::size_t i = s.count; i < declared; ++i) args.push_back(std::string());
    return args;
}
