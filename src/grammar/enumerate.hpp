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
// A node whose rows can none be equal (each of its alternatives wraps its
// last child's rows in texts that tell them apart, and the alternatives'
// cells cannot meet) is left unwritten, a view of its children: a chain of
// such nodes is written once, by its first written parent, so a list costs
// the rows it makes rather than a copy of every row at every level.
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
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grammar/dist.hpp"
#include "grammar/expand.hpp"

namespace grammar {

class enumerator {
public:
    // `cols`: the printed columns (channel_names indices). `zeros`: follow
    // alternatives of weight 0 (-0). `memoize`: off only to measure what it
    // saves. `max_words`: the most distinct words (or partial words of one
    // node) before list gives up; `max_bytes`: the most rendered text held
    // at once. `census`: off only to check what it proves. `views`: off
    // only to check that leaving nodes unwritten changes no row.
    enumerator(const grammar_t& g, const bytecode_machine& bm, limits_t lim, std::vector<idx_t> cols, bool zeros,
               bool memoize = true, std::size_t max_words = list_max_words,
               std::size_t max_bytes = list_max_bytes, bool census = true, bool views = true);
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
    // rows(), then sort_rows() (dist.hpp).
    dist_t list(idx_t root, std::size_t first = all_rows);

    // What a search for the first rows found.
    struct first_rows_t {
        // The rows found, after the rules, unsorted, with the probability
        // the limits cut among the derivations looked at. Without rules each
        // has its exact probability; with rules, what the words found so far
        // give it.
        dist_t rows;
        bool proven = false;     // they hold the first rows, in order, each printed digit certain
        bool exhausted = false;  // every derivation was looked at: they are the whole list, exact
        double unexplored = 0;   // the probability of the derivations not looked at
        std::vector<double> rejected;  // per rule: the words found that it rejected
        std::uint64_t expanded = 0;    // partial derivations expanded
        // Derivations left out as certain to be cut, by a limit not known:
        // their probability, and whether there were any.
        double pruned = 0;
        bool was_pruned = false;
    };
    // The rules, on a new row's cells (one per column): returns the rule
    // that rejects it, or no_index, and leaves the printed cells as the
    // rules make them.
    using rules_fn = std::function<idx_t(std::vector<std::string>& cells)>;
    // The first `first` rows (at least 1) of `root` in printed order,
    // derivations taken most probable first, each row found worked out in
    // full, until what is not looked at can change neither which rows come
    // first nor a printed digit, or the search reaches its own limit of
    // memory or `max_expansions` (then not proven). The first `printed`
    // columns are printed; `rules` (may be empty) decides the rows, and
    // `merging` says whether two words can make one row through them (the
    // rules rewrite a printed column, or reject on a column not printed).
    // Throws grammar_error for template failures and a choice of total
    // weight 0 (without -0) that the search meets.
    first_rows_t first_rows(idx_t root, std::size_t first, std::size_t printed, const rules_fn& rules, bool merging,
                            std::uint64_t max_expansions = search_expansions);
    // The expansions a search for the first rows makes at most by default,
    // and when nothing else can list them.
    static constexpr std::uint64_t search_expansions = std::uint64_t{1} << 20;
    static constexpr std::uint64_t long_search_expansions = std::uint64_t{1} << 24;

    // Gives up, as beyond the text limit, once rows() has written about
    // `bytes` of rows and partial rows in all (rendered again and again, a
    // long word costs more than the text it holds).
    void limit_work(std::size_t bytes) { _max_work = bytes; }

    // What a search for the first rows may hold at once (open derivations,
    // the rows met and the matches worked out), counted the same way on
    // every platform so that the page's engine stops where the command
    // line does.
    static constexpr std::size_t default_search_bytes = std::size_t{128} << 20;
    void limit_search(std::size_t bytes) { _search_max_bytes = bytes; }

    // At most how many derivations `root` has within the depth limit, as
    // far as can be told without making them (else very many).
    std::uint64_t derivations(idx_t root);

    // How many root derivations the last early-stopping search looked at
    // before it could prove the first rows (0: it did not run or gave up).
    std::size_t searched() const { return _searched; }
    // Whether the last rows() stopped at the word limit before making any
    // row, on the census's proof.
    bool proven_over() const { return _proven_over; }
    // How many distributions the memo has forgotten.
    std::size_t forgotten() const { return _forgotten; }
    // How many distributions were left unwritten, as views of their children.
    std::size_t unwritten() const { return _unwritten; }

private:
    using dist_ptr = std::shared_ptr<dist_t>;
    struct item_t;
    struct prefix_entry_t;
    struct match_ctx_t;
    // A text to match (null: any), within a row being worked out.
    struct target_t {
        const char* p = nullptr;
        std::uint32_t len = 0;
    };
    // The derivations that match: probability by expansions taken.
    struct sized_t {
        std::vector<std::pair<std::uint32_t, double>> v;  // by expansions
        long long budget = 0;  // worked out with these expansions
        bool clipped = false;  // some derivation did not fit them
    };
    struct plan_t;
    struct combo_t;
    struct census_t;
    struct hist_t;
    struct memo_val_t;
    struct walk_t;
    friend struct dist_view;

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
    void emit_sizes(combo_t& c, dist_t& d, std::vector<double>& acc, std::vector<char>& seen, std::uint32_t depth,
                    long long budget, bool root);
    dist_ptr fewer(const dist_t& d, long long budget);

    // Views: distributions below the root left unwritten where no two of
    // their rows can be equal, so that a chain of nodes each wrapping the
    // next costs the rows it makes, not every level's copy of them.
    bool make_sides(combo_t& c);
    bool one_to_one(const combo_t& c) const;
    const std::vector<cell_bounds_t>& bounds(dist_t& d);
    std::vector<cell_bounds_t> combo_bounds(combo_t& c);
    void make_view(dist_t& d, std::vector<combo_t>& combos, std::vector<cell_bounds_t> all);
    void flatten(dist_t& d);
    void walk(const dist_t& d, walk_t& w);
    void walk_rows(combo_t& c, std::size_t i, const dist_t& last, walk_t& w);
    bool search_first(std::vector<combo_t>& combos, dist_builder& b, std::size_t first, std::uint64_t derivs);

    // The first rows alone.
    void search(idx_t root, std::size_t first, std::size_t printed, const rules_fn& rules, bool merging,
                std::uint64_t max_expansions, first_rows_t& res);
    double row_probability(idx_t root, const std::vector<std::string>& cells);
    const sized_t& match(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                         long long budget, const std::vector<target_t>& targets);
    void lay(match_ctx_t& m, std::size_t ci, std::uint32_t q, std::uint32_t pos);
    std::uint64_t fewest(idx_t node, std::uint32_t depth);
    void combine(match_ctx_t& m);

    // Runs `f` where nesting as deep as the depth limit allows has stack.
    void deep(const std::function<void()>& f);
    [[noreturn]] void too_deep() const;

    // The census.
    void census_root(idx_t root);
    census_t* census_start(idx_t root);
    census_t* census(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                     long long budget, bool proven);
    const hist_t& lower_bound(census_t& c, std::uint64_t allowed);
    static bool allot(std::uint64_t slack, const std::vector<census_t*>& kids, std::vector<std::uint64_t>& out);
    void check_census(census_t& c);

    static std::string memo_key(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                                const grammar_t& g);

    const grammar_t& _g;
    const bytecode_machine& _bm;
    evaluator _ev;
    limits_t _lim;
    std::vector<idx_t> _cols;
    bool _zeros, _memoize, _use_census, _use_views;
    std::size_t _max_words, _max_bytes;
    std::size_t _live_bytes = 0;   // text of the distributions alive (memo and in use)
    std::size_t _work = 0, _max_work = SIZE_MAX;  // bytes of rows and partial rows written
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
    std::size_t _unwritten = 0;
    // The steps a search for the first rows may take (matching, combining,
    // expanding), beyond which it gives up; and those taken.
    struct gave_up_t {};
    std::uint64_t _steps = 0, _max_steps = UINT64_MAX;
    std::size_t _search_held = 0;  // what the search holds besides the rows' matches
    std::vector<std::vector<std::pair<std::uint32_t, double>>> _size_pool;  // combine()'s lists of sizes
    void step(std::uint64_t n) {
        _steps += n;
        if (_steps > _max_steps) throw gave_up_t{};
    }
    std::vector<std::string_view> _views;  // write_record(): a column's pieces
    // row_probability(): what matched, by the texts matched, kept across
    // rows; and, where a text is long, by its place, for the row alone.
    std::unordered_map<std::string, sized_t> _matches, _row_matches;
    std::size_t _match_bytes = 0;
    std::size_t _search_max_bytes = default_search_bytes;
    std::vector<const char*> _match_base;  // row_probability(): where each cell of the row starts
    // Per node and column, the fewest and the most bytes a cell can have,
    // whatever the depth and arguments (sat: no bound; fewest sat: no cell).
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> _cell_lens;
    const std::pair<std::uint64_t, std::uint64_t>& cell_lens(idx_t node, std::size_t col);
    // Per node and column, at most the probability that a derivation of
    // the node gives any one cell (1 where nothing better is known).
    std::vector<std::vector<double>> _most;
    double most(idx_t node, std::size_t col);
    std::unique_ptr<enumerator> _free;  // without columns: all the derivations of a node free in every column
    // fewest(): per levels left below a node (0, 1, ...), per node; the
    // last row stands for more.
    std::vector<std::vector<std::uint64_t>> _fewest;
};

}  // namespace grammar
