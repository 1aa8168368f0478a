// Printing a loaded grammar instead of running a command: --nodes lists
// every node with its alternatives, --bnf writes the val grammar in W3C EBNF.
#pragma once

#include <ostream>

#include "grammar/model.hpp"

namespace grammar {

// --nodes: every node in file order, its declared argument count, then one
// line per alternative: number, weight (number or template source), val
// source. Returns the exit status.
int print_nodes(const grammar_t& g, std::ostream& out);

// --bnf: the val grammar as W3C EBNF. Returns the exit status.
int print_bnf(const grammar_t& g, std::ostream& out);

}  // namespace grammar
