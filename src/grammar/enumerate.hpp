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
// their expansion number as well. The memo keeps the distributions used
// last, up to a budget of bytes: a recursive node has one distribution per
// depth, and keeping them all would cost the cube of the depth.
//
// Before combining anything, a census counts: for every node it visits, how
// many derivations it has within the depth limit, how many expansions they
// take, and, where that count is over the word limit, a lower bound on the
// number of distinct words, from lengths and first bytes. A node that must
// be over the limit stops the run at once, before its words are made.
//
// When only the first rows are wanted, the root's derivations can be taken
// most probable first, each new word's probability worked out in full at
// once, until no word left could come among the first rows.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/pod_buffer.hpp"
#include "grammar/expand.hpp"

namespace grammar {

// Beyond this many distinct words (or partial words of one node) list stops.
constexpr std::size_t list_max_words = 20000000;
// Beyond this much rendered text, the words and the distributions of the
// nodes in use, list stops.
constexpr std::size_t list_max_bytes = std::size_t{2} << 30;
// "No limit" for the number of rows wanted.
constexpr std::size_t all_rows = static_cast<std::size_t>(-1);

#pragma pack(push, 4)
// An entry of a distribution: its probability and where its record starts.
struct dist_entry_t {
    double prob;
    std::uint32_t off;
};
#pragma pack(pop)
static_assert(sizeof(dist_entry_t) == 12, "entries are packed");

// A distribution of renderings. Each entry's cells lie together in `bytes`
// as one record: per column, the cell's length (a base-128 varint) and its
// bytes. Records are self-delimiting, so two records are equal exactly when
// their bytes are.
struct dist_t {
    std::size_t ncols = 0;
    pod_buffer<char> bytes;
    pod_buffer<dist_entry_t> entries;
    pod_buffer<std::uint32_t> sizes;  // expansions per entry (not kept for the root)
    double cut_depth = 0, cut_exp = 0;  // probability cut by each limit
    bool hit_depth = false, hit_exp = false;
    std::uint32_t extent = 0;  // most expansions any derivation reached, finished or cut
    std::size_t counted = 0;   // bytes the enumerator counts while the distribution lives

    std::size_t count() const { return entries.size(); }
    double prob(std::size_t e) const { return entries[e].prob; }
    std::uint32_t size(std::size_t e) const { return sizes[e]; }
    std::string_view cell(std::size_t e, std::size_t col) const { return cell_at(entries[e].off, col); }
    // The cell of column `col` of the record at `off`.
    std::string_view cell_at(std::uint32_t off, std::size_t col) const;
    // The whole record at `off`.
    std::string_view record_at(std::uint32_t off) const;
    // The probabilities added up in entry order.
    double total() const;
    // Bytes held.
    std::size_t memory() const {
        return bytes.size() + entries.size() * sizeof(dist_entry_t) + sizes.size() * sizeof(std::uint32_t);
    }
};

// Appends `v` as a base-128 varint at `p` (at most 5 bytes); returns the end.
inline char* put_varint(char* p, std::uint32_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}
inline std::uint32_t get_varint(const char*& p) {
    std::uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint32_t>(b & 0x7f) << shift;
        if (b < 0x80) return v;
    }
}

// Fills a distribution, merging entries whose records are equal (and, when
// sizes are kept, that took the same number of expansions). A new entry's
// record is written at the end of the distribution's bytes and taken back
// when it merges into an earlier one.
class dist_builder {
public:
    // Throws grammar_error (naming g's file) beyond `max_words` entries.
    dist_builder(const grammar_t& g, dist_t& d, bool keep_sizes, std::size_t max_words);

    dist_t& dist() { return _d; }
    // Room in the merge table for `n` entries in all.
    void reserve(std::size_t n);
    // Drops every entry.
    void clear();
    // Adds an entry of the cells cells[0 .. ncols).
    void add(const std::string_view* cells, double prob, std::uint32_t size = 0);
    // Adds the entry whose record was written at the end of the bytes,
    // starting at `from`.
    void finish(std::size_t from, double prob, std::uint32_t size);
    // Whether an entry has the record written at the end of the bytes,
    // starting at `from` (and the size).
    bool contains(std::size_t from, std::uint32_t size = 0) const;

private:
    static constexpr std::uint32_t none = 0;
    std::uint64_t hash(std::string_view record, std::uint32_t size) const;
    void place(pod_buffer<std::uint32_t>& slots, std::uint32_t e, std::uint64_t h) const;
    void grow(std::size_t cap);

    const grammar_t& _g;
    dist_t& _d;
    bool _keep_sizes;
    std::size_t _max_words;
    unsigned _entry_bits;  // slots hold entry + 1 in these low bits, a tag of the hash above
    pod_buffer<std::uint32_t> _slots;
};

class enumerator {
public:
    // `cols`: the printed columns (channel_names indices). `zeros`: follow
    // alternatives of weight 0 (-0). `memoize`: off only to measure what it
    // saves. `max_words`: the most distinct words (or partial words of one
    // node) before list gives up; `max_bytes`: the most rendered text held
    // at once. `census`: off only to check what it proves.
    enumerator(const grammar_t& g, const bytecode_machine& bm, limits_t lim, std::vector<idx_t> cols, bool zeros,
               bool memoize = true, std::size_t max_words = list_max_words,
               std::size_t max_bytes = list_max_bytes, bool census = true);
    ~enumerator();

    // The words of `root`: distinct column tuples and their probabilities,
    // in the order they were first made. With `first` below all_rows, may
    // leave out words that cannot be among the first `first` rows in
    // printed order, when it can prove which those are (every other word
    // is then less probable, and printed so); the words it keeps have their
    // exact probabilities all the same. Pass `first` only where nothing
    // rewrites the rows afterwards (rewriting can merge or drop rows).
    // Throws grammar_error for template failures, a choice of total weight
    // 0 (without -0) and beyond the limits of words and text.
    dist_t rows(idx_t root, std::size_t first = all_rows);
    // rows(), then sort_rows().
    dist_t list(idx_t root, std::size_t first = all_rows);

    // Puts the rows in printed order: most probable first, words whose
    // probabilities print the same in byte order of their columns. Keeps
    // only the first `first` (all of them with all_rows).
    static void sort_rows(dist_t& d, std::size_t first = all_rows);

    // How many root derivations the last early-stopping search looked at
    // before it could prove the first rows (0: it did not run or gave up).
    std::size_t searched() const { return _searched; }
    // Whether the last rows() stopped at the word limit before making any
    // row, on the census's proof.
    bool proven_over() const { return _proven_over; }
    // How many distributions the memo has forgotten.
    std::size_t forgotten() const { return _forgotten; }

private:
    using dist_ptr = std::shared_ptr<dist_t>;
    struct plan_t;
    struct combo_t;
    struct census_t;
    struct hist_t;
    struct memo_val_t;

    dist_ptr get(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth, long long budget);
    dist_ptr compute(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                     long long budget, bool root, std::size_t first);
    dist_ptr make_dist();
    void remember(std::string key, const dist_ptr& d);
    void hold(memo_val_t& v, const std::string& key);
    dist_ptr recall(const std::string& key);
    void check_text(const dist_t& d) const;

    // Building a distribution, alternative by alternative.
    void prepare(derivation_t& ctx, idx_t a, double p, plan_t& plan);
    void choose_prefix(combo_t& c, dist_t& d, std::uint32_t depth, long long budget);
    const dist_t& last_dist(combo_t& c, std::size_t i, dist_t& d, std::uint32_t depth, long long budget);
    void emit_rest(combo_t& c, dist_builder& b, std::uint32_t depth, long long budget, bool root);
    void write_record(const combo_t& c, const std::uint32_t* picks, const dist_t* last, std::uint32_t j,
                      pod_buffer<char>& out);
    void emit(const combo_t& c, dist_builder& b, double prob, std::uint32_t size, const std::uint32_t* picks,
              const dist_t* last, std::uint32_t j);
    bool search_first(std::vector<combo_t>& combos, dist_builder& b, std::size_t first, std::uint64_t derivs);

    // The census.
    void census_root(idx_t root);
    census_t* census(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                     long long budget, bool proven);
    const hist_t& lower_bound(census_t& c, std::uint64_t allowed);
    static bool allot(std::uint64_t slack, const std::vector<census_t*>& kids, std::vector<std::uint64_t>& out);
    void check_census(census_t& c);

    static std::string memo_key(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                                const grammar_t& g);

    const grammar_t& _g;
    evaluator _ev;
    limits_t _lim;
    std::vector<idx_t> _cols;
    bool _zeros, _memoize, _use_census;
    std::size_t _max_words, _max_bytes;
    std::size_t _live_bytes = 0;   // text of the distributions alive (memo and in use)
    std::size_t _memo_floor;       // the memo keeps this many bytes of distributions, or twice the largest
    std::size_t _memo_bytes = 0;
    std::vector<bool> _memo_ok;  // per node: nothing it can reach reads d or e
    // A memo entry holds its distribution, or, once forgotten while
    // something else still used it, a weak reference that finds it again
    // for as long as it lives.
    struct memo_val_t {
        dist_ptr d;
        std::weak_ptr<dist_t> w;
        std::list<const std::string*>::iterator pos;  // with d: its place in _lru
        std::size_t bytes = 0;
    };
    std::unordered_map<std::string, memo_val_t> _memo;
    std::list<const std::string*> _lru;  // keys of the entries holding theirs, the one used last first
    std::size_t _weak = 0;               // entries holding only a weak reference
    std::size_t _largest = 0;            // bytes of the largest distribution remembered
    dist_ptr _depth_cut, _exp_cut;
    std::size_t _level = 0;      // nesting of compute(), against running out of stack
    std::size_t _max_level = 0;  // the most nesting the stack in use allows
    std::unordered_map<std::string, std::unique_ptr<census_t>> _census;
    std::vector<census_t*> _census_over;  // visited, proven reached, possibly over the word limit
    std::size_t _census_visits = 0;
    std::size_t _census_level = 0;
    std::unique_ptr<census_t> _census_cut;  // beyond the depth limit
    std::size_t _searched = 0;
    bool _proven_over = false;
    std::size_t _forgotten = 0;
    std::vector<std::string_view> _views;  // write_record(): a column's pieces
};

}  // namespace grammar
