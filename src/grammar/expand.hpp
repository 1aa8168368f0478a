// Expanding one word: choosing alternatives from the root down.
//
// The expander writes a derivation tree; renderers, writers and the
// enumerator read it. Expansion is depth-first and left to right, every
// expansion of a node takes exactly one draw from the word's stream, and a
// word that crosses the depth or expansion limit is drawn again from the
// start, continuing the same stream. After 100 abandoned attempts the run
// stops with a grammar_error that names the limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "grammar/model.hpp"
#include "grammar/rng.hpp"
#include "template/args.hpp"

namespace grammar {

// One expanded node of a derivation.
struct dnode_t {
    idx_t node;
    idx_t alt;                        // alts index of the chosen alternative
    idx_t ref;                        // refs index of the noderef that called it; no_index for the root
    idx_t parent;
    idx_t first_child, child_count;   // children, contiguous, in val order
    idx_t arg_first, arg_count;       // derivation_t::args
    std::uint32_t depth;              // the root is 1
    std::uint32_t expansion;          // expansion number in the word, from 1
};

// A derivation tree. Cleared between words, never freed, so that a run
// allocates only while words keep growing.
class derivation_t {
public:
    std::vector<dnode_t> nodes;  // nodes[0] is the root

    void clear() {
        nodes.clear();
        _arg_used = 0;
    }
    // The arguments of `d`.
    const std::string* args(const dnode_t& d) const { return _args.data() + d.arg_first; }
    // A new argument slot at the end, emptied.
    std::string& new_arg() {
        if (_arg_used == _args.size()) _args.emplace_back();
        std::string& s = _args[_arg_used++];
        s.clear();
        return s;
    }
    std::size_t arg_count() const { return _arg_used; }

private:
    std::vector<std::string> _args;
    std::size_t _arg_used = 0;
};

struct limits_t {
    long long depth = 24;       // D
    long long expansions = 576; // E
};

// Evaluates templates of a grammar in the context of a derivation node.
class evaluator {
public:
    evaluator(const grammar_t& g, const bytecode_machine& bm, limits_t lim) : _g(g), _bm(bm), _lim(lim) {}

    // The text of template `t` for node `d` of `tree`. Failures throw grammar_error.
    std::string eval(idx_t t, const derivation_t& tree, const dnode_t& d) const;
    // The weight a freq template gives; throws grammar_error unless it is a number >= 0.
    double eval_weight(idx_t t, const derivation_t& tree, const dnode_t& d) const;

    const grammar_t& grammar() const { return _g; }
    limits_t limits() const { return _lim; }

    // Failures from now on name word `word_no` (from 0) and the chain of
    // nodes that led to the template.
    void set_word(std::uint64_t word_no) { _word = word_no + 1; }
    // Where a run-time failure at `d` happened, for its report: "word N
    // (Root > ... > Node)"; empty outside gen.
    std::string where(const derivation_t& tree, const dnode_t& d) const;

private:
    [[noreturn]] void fail(idx_t t, const derivation_t& tree, const dnode_t& d, const std::string& what) const;

    const grammar_t& _g;
    const bytecode_machine& _bm;
    limits_t _lim;
    std::uint64_t _word = 0;  // the word being made, from 1; 0 for none
};

// Reports a failure at the place of template `t`; `where`, when not empty,
// comes first (the word and its chain of nodes).
[[noreturn]] void template_failure(const grammar_t& g, idx_t t, const std::string& what,
                                   const std::string& where = {});

// The nodes from the root to `d` of `tree`: "Word > Syllable > Onset", the
// middle of a long chain cut to " > ... > ".
std::string node_chain(const grammar_t& g, const derivation_t& tree, const dnode_t& d);

// The candidates of a choice at `d` of `tree`: (alternative number in the
// node, weight) in candidate order, weighted as a draw weighs them (constant
// or freq template, then the noderef's flist or ilist), all scaled by one
// power of two when their sum overflows. Returns the sum.
double candidate_weights(const grammar_t& g, const evaluator& ev, const derivation_t& tree, const dnode_t& d,
                         std::vector<std::pair<idx_t, double>>& cands);

// Evaluates the arguments that noderef `ref` passes from its caller `caller`
// of `tree`, in order, handing each to `put` as a const std::string&: text
// as written, templates evaluated in the caller's context, and an argument
// written exactly <...>, <a> or <A> spread into one argument per element of
// the caller's varargs, declared or passed arguments (a declared argument
// not passed is empty).
template <typename Put>
void call_arguments(const grammar_t& g, const evaluator& ev, const ref_t& ref, const derivation_t& tree,
                    const dnode_t& caller, Put&& put) {
    for (idx_t j = 0; j < ref.arg_count; ++j) {
        const call_arg_t& ca = g.call_args[ref.arg_first + j];
        const auto C = [&] { return static_cast<std::size_t>(std::max(g.nodes[caller.node].declared, 0)); };
        std::size_t from = 0, to = 0;
        switch (ca.kind) {
            case arg_kind::text: put(std::string(g.text(ca.index))); continue;
            case arg_kind::tmpl: put(ev.eval(ca.index, tree, caller)); continue;
            case arg_kind::spread_dots: from = C(); to = caller.arg_count; break;
            case arg_kind::spread_a: from = 0; to = C(); break;
            case arg_kind::spread_A: from = 0; to = caller.arg_count; break;
        }
        for (std::size_t i = from; i < to; ++i) {
            // A copy: `put` may grow the pool that holds the caller's arguments.
            const std::string v = i < caller.arg_count ? tree.args(caller)[i] : std::string();
            put(v);
        }
    }
}

// Reports a choice at a node whose candidates all weigh 0: at the noderef
// `ref` when its flist or ilist made them so, else at the node; `where`
// (evaluator::where) starts the message when not empty.
[[noreturn]] void zero_weights_failure(const grammar_t& g, idx_t node, idx_t ref = no_index,
                                       const std::string& where = {});

class expander {
public:
    static constexpr int max_attempts = 100;

    expander(const grammar_t& g, const bytecode_machine& bm, limits_t lim) : _g(g), _ev(g, bm, lim), _lim(lim) {}

    // Expands word `word_no` (from 0, for reports) from node `root` into `tree`.
    void expand(idx_t root, xoshiro256ss& rng, derivation_t& tree, std::uint64_t word_no);

    const evaluator& eval() const { return _ev; }

    // Attempts made so far, and those the depth and the expansion limit cut
    // (each of those was drawn again).
    struct draws_t {
        std::uint64_t made = 0, cut_depth = 0, cut_exp = 0;
    };
    const draws_t& draws() const { return _draws; }

private:
    enum class stop { none, depth, expansions };
    stop attempt(idx_t root, xoshiro256ss& rng, derivation_t& tree, idx_t& where);
    stop visit(idx_t at, xoshiro256ss& rng, derivation_t& tree, std::uint32_t& expansions);
    idx_t choose(const dnode_t& d, const derivation_t& tree, xoshiro256ss& rng);
    // Weights from templates, overflowing sums, zero totals: the slow path.
    [[gnu::noinline]] idx_t choose_general(const dnode_t& d, const derivation_t& tree, xoshiro256ss& rng);
    idx_t choose_by_scan(const node_t& n, const ref_t& ref, double total, xoshiro256ss& rng) const;

    const grammar_t& _g;
    evaluator _ev;
    limits_t _lim;
    std::vector<idx_t> _pending;
    std::vector<std::pair<idx_t, double>> _cands;
    std::vector<double> _cum;  // their running sums
    std::vector<double> _flist_totals;  // per noderef, once needed; -1 until then
    draws_t _draws;
};

}  // namespace grammar
