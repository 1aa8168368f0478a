#include "grammar/inspect.hpp"

namespace grammar {

int print_nodes(const grammar_t&, std::ostream&) { return 0; }
int print_bnf(const grammar_t&, std::ostream&) { return 0; }

}  // namespace grammar
