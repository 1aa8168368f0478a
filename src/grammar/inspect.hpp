// Showing a loaded grammar to its author instead of generating from it:
// --nodes as a plain listing, --bnf as rules a railroad-diagram tool can draw.
#pragma once

#include "grammar/io.hpp"
#include "grammar/model.hpp"

namespace grammar {

// --nodes. For each node, in the order the file defines them:
//   Name (N arguments)
//     i<TAB>weight<TAB>val-string as written
// where the weight is the number or the freq template. Returns the exit status.
int print_nodes(const grammar_t& g, sink& out);

// --bnf: one `Name ::= ...` rule per node, alternatives after `|`, in the
// EBNF notation of the W3C; weights, flists and templates as comments, each
// ilist a rule of its own. Returns the exit status.
int print_bnf(const grammar_t& g, sink& out);

}  // namespace grammar
