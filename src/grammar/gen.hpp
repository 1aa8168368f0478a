// The commands that run a loaded grammar word by word: gen writes words,
// --retest puts lines of its own through the rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/expand.hpp"
#include "grammar/io.hpp"
#include "grammar/writer.hpp"

namespace grammar {

// What gen draws again instead of printing: a row already printed
// (--unique), a word whose first column is a word of a lexicon (--exclude).
struct draw_filter_t {
    bool unique = false;
    std::vector<std::string> exclude;  // the lexicon's words
    std::string exclude_name;          // the lexicon, for reports
};

// The words of a lexicon: the first tab-separated field of each line, a CR
// before the line feed dropped; blank lines hold no word.
std::vector<std::string> lexicon_words(std::string_view text);

// The seed of a run: from -r's text, or one from the system when it is empty.
std::uint64_t run_seed(const std::string& seed);

// gen: writes `count` words of node `root` (none for a count below 1), word
// i drawn from the stream `i` of `seed`. Returns the exit status; a problem
// with a word throws grammar_error after the words before it are written.
// When the limits cut draws, which were drawn again, adds a note saying how
// many to `note`. A row that `filter` leaves out is drawn again on the same
// stream; 100,000 such draws in a row end the run.
int run_gen(const grammar_t& g, const bytecode_machine& bm, idx_t root, long long count, std::uint64_t seed,
            const limits_t& lim, const columns_t& cols, const format_t& form, sink& out, std::string& note,
            const draw_filter_t& filter = {});

// --retest: each line of `in` transformed by the rules of the printed
// columns' channels, one row per line. Returns the exit status.
int run_retest(const grammar_t& g, const columns_t& cols, const format_t& form, source& in, sink& out);

}  // namespace grammar
