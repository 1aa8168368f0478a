// The enumerator's private structures, shared by its parts: combining
// distributions (enumerate_combine.cpp), the first rows without the rest
// (enumerate_first.cpp) and the census (enumerate_census.cpp). Nothing
// outside the enumerator includes this.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "grammar/enumerate.hpp"

namespace grammar {

// One piece of a column of an alternative: fixed text or a child's cell.
struct column_piece_t {
    int child;  // -1: text
    std::uint32_t off, len;
};

// An alternative ready to combine: its probability, its children's
// arguments and each printed column as pieces.
struct enumerator::plan_t {
    idx_t alt = 0;
    double p = 0;
    std::size_t K = 0;
    std::vector<std::vector<std::string>> child_args;
    std::vector<idx_t> child_ref;
    std::string lit;
    std::vector<column_piece_t> pieces;
    std::vector<std::uint32_t> col_first;  // per column, its first piece; one more at the end
};

// An alternative with every child but the last chosen: its partial
// derivations, each with its probability, expansions and picks (per
// child: slot in `used`, entry).
struct enumerator::combo_t {
    plan_t plan;
    std::vector<dist_ptr> used;
    std::vector<double> pprob;
    std::vector<std::uint32_t> psize, ppick;
    std::vector<std::uint32_t> plast;  // once fetched: per partial, the slot of its last child's distribution
    // Where every column prints the last child once: per partial and
    // column, the text before it and the text after it (in side_text).
    struct side_t {
        std::uint32_t before, before_len, after, after_len;
    };
    std::vector<side_t> sides;
    std::string side_text;
};

// A distribution left unwritten: its alternatives in the order list makes
// them, every child but the last chosen and the last child's distributions
// fetched, each alternative with its sides. No two of its rows are equal
// (proven when it was made), so it is written out, or into a parent, by a
// walk that writes each row once, however deep views nest.
struct dist_view {
    std::vector<enumerator::combo_t> combos;
};

// The string an alternative prints in column `c` (a channel, or val): its
// own string for that channel, else val; and whether it was its own (then
// its noderefs name the k-th child of a node, not a child by place).
inline std::pair<idx_t, bool> column_string(const grammar_t& g, const alt_t& alt, idx_t c) {
    std::pair<idx_t, bool> r{alt.val, false};
    if (c != val_channel)
        for (idx_t i = 0; i < alt.chan_count; ++i) {
            const alt_chan_t& ac = g.alt_chans[alt.chan_first + i];
            if (ac.channel == c) r = {ac.str, true};
        }
    return r;
}

// Counts of the census saturate here: anything beyond is "very many".
inline constexpr std::uint64_t sat = std::uint64_t{1} << 62;
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a + b >= sat ? sat : a + b; }
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    return a > sat / b ? sat : std::min(a * b, sat);
}

// A lower bound on the number of distinct cells of the first printed column,
// by class: the cell's length and its first byte (256: the empty cell).
// Sorted by length, then byte.
struct enumerator::hist_t {
    struct cls_t {
        std::uint64_t len;
        std::uint32_t first;
        std::uint64_t n;
    };
    std::vector<cls_t> v;
    // Where the cells are known one by one (a node worked out in full): no
    // cell is a proper prefix of another, one is empty, the bytes that occur
    // in them and those they start with. A parent's words can then be told
    // apart by where this child's cell ends.
    bool exact = false, prefix_free = false, has_empty = false;
    std::bitset<256> bytes, firsts;
    std::uint64_t total() const {
        std::uint64_t t = 0;
        for (const cls_t& c : v) t = sat_add(t, c.n);
        return t;
    }
};

// What the census knows of a node called with given arguments, weights
// override and depth (derivations within the depth limit, whatever the
// expansion limit cuts).
struct enumerator::census_t {
    idx_t node = 0, ref = no_index;
    std::vector<std::string> args;
    std::uint32_t depth = 0;
    bool evaluated = false;  // its weights and its children's arguments could be worked out
    bool known = false;      // evaluated, and so was everything below it
    bool exists = false;     // some derivation is certain to exist
    std::uint64_t upper = 0;     // derivations at most (sat when not known)
    std::uint64_t max_size = 0;  // expansions at most a derivation takes (sat when not known)
    std::uint64_t min_size = 0;  // expansions at least the fewest take (sat when none exists)
    long long reach = -1;        // the most expansions list is certain to call it with (-1: not certain)
    bool queued = false;         // in _census_over
    // Lower bounds of the derivations that take at most so many expansions
    // (at most max_size: all of them).
    std::map<std::uint64_t, hist_t> hists;
};

}  // namespace grammar
