// list: every word a grammar can make within the limits, with its exact
// probability.
//
// The enumerator computes, for a node called with given arguments, weights
// override and depth, the distribution of its renderings: every distinct
// tuple of printed columns, with the probability of the derivations that
// print it and the number of expansions they took. A parent's distribution
// combines its children's: each printed column of the parent is its own
// string (val, a channel string, or the path) with the children's cells put
// in. Derivations that cross the depth limit or the expansion limit are cut,
// and their probability is counted per limit.
//
// Memoization: a node none of whose reachable templates reads d or e has a
// distribution that depends only on its arguments, its weights override and
// its depth, so it is computed once. The expansion limit counts across the
// whole word, so each distribution carries the expansion counts of its
// entries, and one computed without reaching the limit is reused wherever
// the expansions left cover its longest derivation. Other nodes are keyed by
// their expansion number as well.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grammar/expand.hpp"

namespace grammar {

struct run_options_t;

// Beyond this many distinct words (or partial words of one node) list stops.
constexpr std::size_t list_max_words = 20000000;
// Beyond this much rendered text, the words and the distributions of the
// nodes they are made of together, list stops.
constexpr std::size_t list_max_bytes = std::size_t{2} << 30;

// A distribution of renderings. An entry's cells lie together in `bytes`,
// column after column.
struct dist_t {
    std::size_t ncols = 0;
    std::string bytes;
    std::vector<std::uint64_t> start{0};  // entry i: bytes[start[i], start[i + 1])
    std::vector<std::uint32_t> lens;      // with several columns: each cell's length
    std::vector<double> prob;             // per entry
    std::vector<std::uint32_t> size;      // expansions per entry (not kept for the root)
    std::vector<std::uint32_t> order;     // list(): the entries in printed order
    double cut_depth = 0, cut_exp = 0;    // probability cut by each limit
    bool hit_depth = false, hit_exp = false;
    std::uint32_t extent = 0;  // most expansions any derivation reached, finished or cut

    std::size_t count() const { return prob.size(); }
    std::string_view cell(std::size_t entry, std::size_t col) const {
        std::uint64_t off = start[entry];
        if (ncols == 1) return {bytes.data() + off, static_cast<std::size_t>(start[entry + 1] - off)};
        const std::uint32_t* l = lens.data() + entry * ncols;
        for (std::size_t c = 0; c < col; ++c) off += l[c];
        return {bytes.data() + off, l[col]};
    }
};

class enumerator {
public:
    // `cols`: the printed columns (channel_names indices). `zeros`: follow
    // alternatives of weight 0 (-0). `memoize`: off only to measure what it
    // saves. `max_words`: the most distinct words (or partial words of one
    // node) before list gives up; `max_bytes`: the most rendered text.
    enumerator(const grammar_t& g, const bytecode_machine& bm, limits_t lim, std::vector<idx_t> cols, bool zeros,
               bool memoize = true, std::size_t max_words = list_max_words,
               std::size_t max_bytes = list_max_bytes);

    // The words of `root`: distinct column tuples and their probabilities,
    // most probable first, ties in byte order of the columns (unless not
    // `sorted`: then d.order is empty). Throws grammar_error for template
    // failures, a choice of total weight 0 (without -0) and more than
    // list_max_words words.
    dist_t list(idx_t root, bool sorted = true);

    // Puts `d`'s entries in list order (d.order): most probable first, ties
    // in byte order of the columns.
    static void sort_words(dist_t& d);

private:
    using dist_ptr = std::shared_ptr<dist_t>;
    dist_ptr get(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth, long long budget);
    dist_ptr compute(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                     long long budget, bool root);

    const grammar_t& _g;
    evaluator _ev;
    limits_t _lim;
    std::vector<idx_t> _cols;
    bool _zeros, _memoize;
    std::size_t _max_words, _max_bytes;
    std::size_t _bytes_made = 0;  // text of the distributions finished so far
    std::vector<bool> _memo_ok;  // per node: nothing it can reach reads d or e
    std::unordered_map<std::string, dist_ptr> _memo;
    dist_ptr _depth_cut, _exp_cut;
    std::size_t _level = 0;      // nesting of compute(), against running out of stack
    std::size_t _max_level = 0;  // the most nesting the stack in use allows
};

// list: writes the words of a loaded grammar to `out` and, when the limits cut
// derivations, a note to `err`. Returns the exit status.
int run_list(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out,
             std::ostream& err);
// The same, with the note on standard error.
int run_list(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out);

}  // namespace grammar
