// The arguments of one evaluation, laid out in one place.
//
// bytecode_machine::eval reads numbered references at their own index and
// named references at the index the machine's argument-name table gives them
// (-12..-1, in the order of named_arguments in template/builtins.hpp). This
// layout follows from what a caller knows about one node call.
//
// Contract: the arguments hold index -12 to max(C, c): -12..-1 the named
// references, 0 the node's name, 1..max(C, c) the numbered arguments, those
// not passed as empty text. c and C are written as decimal text; a, A and ...
// are their arguments joined by "|" (a: 1..C, A: 1..c, ...: C+1..c, empty
// when there are none); d, D, e, E as decimal text.
// scope_arguments works out each text only when it is read, so a call costs
// the same whatever C is, until a template reads a (whose text grows with C).
// Throws: std::bad_alloc; scope_arguments::at throws std::out_of_range for an
// index outside the layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "template/machine.hpp"

// Argument array of one evaluation: index 0 the node's name, 1..n the numbered arguments,
// -12..-1 the named references in the machine's order (p "|", lt "<", gt ">", d, D, e, E, c, C, a, A, ...).
struct eval_scope_t {
    std::string_view name;                 // argument 0
    const std::string* numbered = nullptr; // arguments 1..count (may be null when count is 0)
    std::size_t count = 0;                 // c: how many were passed
    int declared = 0;                      // C: highest argument number the node reads
    long long depth = 0, max_depth = 0, expansion = 0, max_expansions = 0;  // d D e E
};

// The arguments of `s`, each worked out when it is read. `s` and what it
// points to must outlive the source.
class scope_arguments final : public argument_source {
public:
    explicit scope_arguments(const eval_scope_t& s) : _s(s) {}
    std::string at(std::ptrdiff_t index) const override;

private:
    const eval_scope_t& _s;
};

// The whole argument array for `s`, every text worked out (its size grows
// with C: for tests and tools, not for expansion).
bytecode_machine::ArgsType build_args(const eval_scope_t& s);
