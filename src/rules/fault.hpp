// Why a rule does not compile, for the compiler and the notation's reader.
#pragma once

#include <cstddef>
#include <string>

namespace rules {

// The part at fault, the byte of that part where the fault is, and what is
// wrong.
struct rule_fault_t {
    bool in_replace = false;  // the replacement, else the pattern (or the whole rule in the notation)
    std::size_t at = 0;
    std::string message;
};

}  // namespace rules
