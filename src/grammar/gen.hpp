// The commands that run a loaded grammar word by word: gen writes words,
// --retest puts lines of its own through the rules.
#pragma once

#include <cstdint>
#include <string>

#include "grammar/expand.hpp"
#include "grammar/io.hpp"
#include "grammar/writer.hpp"

namespace grammar {

// The seed of a run: from -r's text, or one from the system when it is empty.
std::uint64_t run_seed(const std::string& seed);

// gen: writes `count` words of node `root` (none for a count below 1), word
// i drawn from the stream `i` of `seed`. Returns the exit status; a problem
// with a word throws grammar_error after the words before it are written.
// When the limits cut draws, which were drawn again, adds a note saying how
// many to `note`.
int run_gen(const grammar_t& g, const bytecode_machine& bm, idx_t root, long long count, std::uint64_t seed,
            const limits_t& lim, const columns_t& cols, const format_t& form, sink& out, std::string& note);

// --retest: each line of `in` transformed by the rules of the printed
// columns' channels, one row per line. Returns the exit status.
int run_retest(const grammar_t& g, const columns_t& cols, const format_t& form, source& in, sink& out);

}  // namespace grammar
