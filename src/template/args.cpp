/*
 * Lays out the arguments of one evaluation. scope_arguments::at turns one index into text only
 * when it is read: a positive index is a numbered argument, 0 is the node's name, and -12..-1 are
 * the named references, worked out from the scope's counters. build_args calls at for every index
 * from -12 up to max(C, c) to fill a whole array. The static_assert ties the switch cases in at to
 * the order of named_arguments.
 */
#include "template/args.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "base/mxlib.hpp"
#include "template/builtins.hpp"

namespace {

// The layout below writes the named references in this order.
constexpr bool named_order_is(std::initializer_list<std::string_view> want) {
    std::size_t i = 0;
    for (std::string_view w : want)
        if (i >= named_arguments.size() || named_arguments[i++] != w) return false;
    // This also fails when named_arguments has more entries than want, so a new name cannot slip
    // past the switch in at.
    return i == named_arguments.size();
}
static_assert(named_order_is({"p", "lt", "gt", "d", "D", "e", "E", "c", "C", "a", "A", "..."}));

// Arguments `from`..`to` (1-based, both included) joined by "|"; an argument
// beyond those passed is empty text.
std::string joined(const eval_scope_t& s, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i <= to; ++i) {
        if (i > from) out += '|';
        // Past count the separator is still written: joined over 1..3 with count 1 gives "x||".
        if (i <= s.count) out += s.numbered[i - 1];
    }
    return out;
}

}  // namespace

std::string scope_arguments::at(std::ptrdiff_t index) const {
    // A negative declared counts as zero.
    const std::size_t declared = _s.declared > 0 ? static_cast<std::size_t>(_s.declared) : 0;
    const auto named = static_cast<std::ptrdiff_t>(named_arguments.size());
    if (index > 0) {
        const auto i = static_cast<std::size_t>(index);
        if (i <= _s.count) return _s.numbered[i - 1];
        // Between count and declared an argument is empty text; past both, the index falls through
        // to the throw.
        if (i <= declared) return std::string();
    } else if (index == 0) {
        return std::string(_s.name);
    } else if (index >= -named) {
        // Shifts -12..-1 to cases 0..11: -12 gives "|" and -1 gives the ... text.
        switch (index + named) {
            case 0: return "|";
            case 1: return "<";
            case 2: return ">";
            case 3: return std::to_string(_s.depth);
            case 4: return std::to_string(_s.max_depth);
            case 5: return std::to_string(_s.expansion);
            case 6: return std::to_string(_s.max_expansions);
            case 7: return std::to_string(_s.count);
            case 8: return std::to_string(_s.declared);
            case 9: return joined(_s, 1, declared);
            case 10: return joined(_s, 1, _s.count);
            // When count is below declared+1, joined runs no steps and returns empty text.
            case 11: return joined(_s, declared + 1, _s.count);
        }
    }
    throw std::out_of_range("argument " + std::to_string(index) + " is not defined here");
}

bytecode_machine::ArgsType build_args(const eval_scope_t& s) {
    const std::size_t declared = s.declared > 0 ? static_cast<std::size_t>(s.declared) : 0;
    const auto named = static_cast<std::ptrdiff_t>(named_arguments.size());
    const scope_arguments source(s);
    // The origin -named makes the first push_back land at -12, so the last one lands at last, as
    // the assert checks.
    bytecode_machine::ArgsType args(mxlib::origin_tag(-named), std::size_t{0});
    const auto last = static_cast<std::ptrdiff_t>(std::max(declared, s.count));
    for (std::ptrdiff_t i = -named; i <= last; ++i) args.push_back(source.at(i));
    assert(args.high() == last);
    return args;
}
