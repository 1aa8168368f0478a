#include "grammar/expand.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "base/error.hpp"
#include "grammar/report.hpp"
#include "grammar/strings.hpp"

namespace grammar {

void template_failure(const grammar_t& g, idx_t t, const std::string& what, const std::string& where) {
    const tmpl_origin_t& o = g.template_origins[g.templates[t].origin];
    std::string label = g.nodes[o.node].name + "[" + std::to_string(o.alt) + "]." + g.channel_names[o.channel];
    if (!where.empty()) label = where + ": " + label;
    throw grammar_error(format_report(
        g.file, {o.mark, label + ": " + what, true, std::string(g.source(o.src_first, o.src_len)), o.offset}));
}

std::string node_chain(const grammar_t& g, const derivation_t& tree, const dnode_t& d) {
    std::vector<idx_t> chain{d.node};
    for (idx_t at = d.parent; at != no_index; at = tree.nodes[at].parent) chain.push_back(tree.nodes[at].node);
    std::reverse(chain.begin(), chain.end());
    std::string path;
    constexpr std::size_t keep = 4;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain.size() > 2 * keep + 1 && i == keep) {
            path += " > ...";
            i = chain.size() - keep - 1;
            continue;
        }
        if (i) path += " > ";
        path += g.nodes[chain[i]].name;
    }
    return path;
}

namespace {

// A template error as the report shows it: the code and, where the error
// says what went wrong, that instead of the code's general message.
std::string template_message(const lexmill_error& e) {
    std::string head = *e.l1;
    if (!head.empty() && head.back() == '\n') head.pop_back();
    std::string info = *e.l4;
    while (!info.empty() && info.back() == '\n') info.pop_back();
    if (info.empty() || !e.l2->empty() || !e.l3->empty()) return head;
    const std::size_t colon = head.find(": ");
    return (colon == std::string::npos ? head : head.substr(0, colon)) + ": " + info;
}

}  // namespace

std::string evaluator::where(const derivation_t& tree, const dnode_t& d) const {
    return _word ? "word " + std::to_string(_word) + " (" + node_chain(_g, tree, d) + ")" : std::string();
}

void evaluator::fail(idx_t t, const derivation_t& tree, const dnode_t& d, const std::string& what) const {
    template_failure(_g, t, what, where(tree, d));
}

std::string evaluator::eval(idx_t t, const derivation_t& tree, const dnode_t& d) const {
    const node_t& n = _g.nodes[d.node];
    eval_scope_t scope;
    scope.name = n.name;
    scope.numbered = tree.args(d);
    scope.count = d.arg_count;
    scope.declared = n.declared;
    scope.depth = d.depth;
    scope.max_depth = _lim.depth;
    scope.expansion = d.expansion;
    scope.max_expansions = _lim.expansions;
    try {
        return _bm.eval(_g.templates[t].code, scope_arguments(scope));
    } catch (const lexmill_error& e) {
        fail(t, tree, d, template_message(e));
    } catch (const grammar_error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;  // not the template's fault: the command reports it
    } catch (const std::exception& e) {
        fail(t, tree, d, e.what());
    }
}

double evaluator::eval_weight(idx_t t, const derivation_t& tree, const dnode_t& d) const {
    const std::string text = eval(t, tree, d);
    double w;
    if (!read_weight(text, w)) fail(t, tree, d, "freq gave \"" + text + "\", not a number >= 0");
    return w;
}

double candidate_weights(const grammar_t& g, const evaluator& ev, const derivation_t& tree, const dnode_t& d,
                         std::vector<std::pair<idx_t, double>>& cands) {
    const node_t& n = g.nodes[d.node];
    const ref_t* ref = d.ref == no_index ? nullptr : &g.refs[d.ref];
    auto own = [&](idx_t a) {
        const alt_t& alt = g.alts[n.alt_first + a];
        return alt.freq_tmpl == no_index ? alt.weight : ev.eval_weight(alt.freq_tmpl, tree, d);
    };
    choice_candidates(g, n, ref, own, cands);
    double total = 0;
    for (const auto& c : cands) total += c.second;
    if (std::isinf(total)) {
        // Weights near the largest double: scale them all by one power of
        // two, which keeps every ratio exact.
        total = 0;
        for (auto& c : cands) total += (c.second *= 0x1.0p-64);
    } else if (total > 0 && !std::isnormal(total)) {
        // Weights so small that their total is subnormal: a draw scaled to it
        // would round to a few steps of the smallest double and favour the
        // later candidates. Scaled up, they are exact and the draw is fine.
        total = 0;
        for (auto& c : cands) total += (c.second *= 0x1.0p+64);
    }
    return total;
}

void zero_weights_failure(const grammar_t& g, idx_t node, idx_t ref, const std::string& where) {
    const node_t& n = g.nodes[node];
    const std::string at = where.empty() ? where : where + ": ";
    // A noderef whose flist or ilist left nothing to choose is at fault, not the node.
    const auto p = std::lower_bound(g.suffix_places.begin(), g.suffix_places.end(), ref,
                                    [](const suffix_place_t& s, idx_t r) { return s.ref < r; });
    if (ref != no_index && p != g.suffix_places.end() && p->ref == ref) {
        const cstr_t& str = g.strs[p->str];
        const std::string label = g.nodes[p->node].name + "[" + std::to_string(p->alt) + "]." + g.channel_names[val_channel];
        throw grammar_error(format_report(g.file, {p->mark,
                                                   at + label + ": " + n.name +
                                                       ": every alternative that can be chosen here has weight 0",
                                                   true, g.sources.substr(str.src_first, str.src_len), p->at}));
    }
    throw grammar_error(
        format_report(g.file, {n.mark, at + n.name + ": every alternative that can be chosen here has weight 0", false, {}, 0}));
}

namespace {

// The first running sum above x (zero weights never are); when rounding
// leaves none, the last candidate with a positive weight. Short lists are
// counted without branches, which beats a binary search that mispredicts.
inline idx_t pick_cum(const double* cum, idx_t n, double x) {
    idx_t hit;
    if (n <= 16) {
        hit = 0;
        for (idx_t i = 0; i < n; ++i) hit += cum[i] <= x;
    } else {
        hit = static_cast<idx_t>(std::upper_bound(cum, cum + n, x) - cum);
    }
    if (hit != n) return hit;
    idx_t k = n - 1;
    while (k > 0 && cum[k] == cum[k - 1]) --k;
    return k;
}

}  // namespace

[[gnu::always_inline]] inline idx_t expander::choose(const dnode_t& d, const derivation_t& tree, xoshiro256ss& rng) {
    const node_t& n = _g.nodes[d.node];
    const ref_t* ref = d.ref == no_index ? nullptr : &_g.refs[d.ref];
    if (ref && ref->cand_first != no_index) {
        const double* cum = _g.cand_cum.data() + ref->cand_first;
        const double x = rng.draw(cum[ref->cand_count - 1]);
        const idx_t k = pick_cum(cum, ref->cand_count, x);
        // An flist's candidates are the node's alternatives in order; an ilist's, its entries.
        return n.alt_first + (ref->suffix == suffix_kind::ilist ? _g.ilists[ref->suf_first + k].alt : k);
    }
    if (n.cum_ready && (!ref || ref->suffix == suffix_kind::none)) {
        const double* cum = _g.cum.data() + n.cum_first;
        return n.alt_first + pick_cum(cum, n.alt_count, rng.draw(cum[n.alt_count - 1]));
    }
    return choose_general(d, tree, rng);
}

// The choice of an flist over constant weights whose running sums are not
// kept: the same sums, added as the draw needs them. `total` is their last.
idx_t expander::choose_by_scan(const node_t& n, const ref_t& ref, double total, xoshiro256ss& rng) const {
    const double x = rng.draw(total);
    double sum = 0;
    idx_t last = 0;  // the last candidate that moved the sum, should rounding leave none above x
    for (idx_t a = 0; a < n.alt_count; ++a) {
        const double before = sum;
        sum += a < ref.suf_count ? _g.flists[ref.suf_first + a] : _g.alts[n.alt_first + a].weight;
        if (sum > x) return a;
        if (a && sum != before) last = a;
    }
    return last;
}

idx_t expander::choose_general(const dnode_t& d, const derivation_t& tree, xoshiro256ss& rng) {
    const node_t& n = _g.nodes[d.node];
    if (d.ref != no_index && _g.refs[d.ref].suffix == suffix_kind::flist && n.const_weights) {
        // An flist whose running sums were not kept: its total, once per run.
        if (_flist_totals.empty()) _flist_totals.assign(_g.refs.size(), -1);
        double& total = _flist_totals[d.ref];
        const ref_t& ref = _g.refs[d.ref];
        if (total < 0) {
            total = 0;
            for (idx_t a = 0; a < n.alt_count; ++a)
                total += a < ref.suf_count ? _g.flists[ref.suf_first + a] : _g.alts[n.alt_first + a].weight;
        }
        if (std::isnormal(total)) return n.alt_first + choose_by_scan(n, ref, total, rng);
    }
    // The general case: weights from templates, an flist or an ilist.
    const double total = candidate_weights(_g, _ev, tree, d, _cands);
    if (!(total > 0)) zero_weights_failure(_g, d.node, d.ref, _ev.where(tree, d));
    double sum = 0;
    _cum.clear();
    for (const auto& c : _cands) _cum.push_back(sum += c.second);
    const idx_t i = pick_cum(_cum.data(), static_cast<idx_t>(_cum.size()), rng.draw(total));
    return n.alt_first + _cands[i].first;
}

// Chooses an alternative for node `at` and adds its children, arguments
// evaluated, without expanding them.
inline expander::stop expander::visit(idx_t at, xoshiro256ss& rng, derivation_t& tree, std::uint32_t& expansions) {
    if (tree.nodes[at].depth > _lim.depth) return stop::depth;
    if (static_cast<long long>(expansions) + 1 > _lim.expansions) return stop::expansions;
    tree.nodes[at].expansion = ++expansions;
    const idx_t alt = choose(tree.nodes[at], tree, rng);
    const cstr_t& vs = _g.strs[_g.alts[alt].val];
    const idx_t first = static_cast<idx_t>(tree.nodes.size());
    dnode_t& self = tree.nodes[at];
    self.alt = alt;
    self.first_child = first;
    self.child_count = vs.ref_count;
    if (vs.ref_count == 0) return stop::none;
    const dnode_t parent = self;  // tree.nodes grows below
    for (idx_t k = 0; k < vs.ref_count; ++k) {
        const idx_t r = vs.ref_first + k;
        const ref_t& ref = _g.refs[r];
        dnode_t child{ref.node, 0, r, at, 0, 0, static_cast<idx_t>(tree.arg_count()), 0, parent.depth + 1, 0};
        // Most noderefs pass nothing: keep the call out of the common path.
        if (ref.arg_count) call_arguments(_g, _ev, ref, tree, parent, [&](const std::string& v) { tree.new_arg() = v; });
        child.arg_count = static_cast<idx_t>(tree.arg_count() - child.arg_first);
        tree.nodes.push_back(child);
    }
    return stop::none;
}

expander::stop expander::attempt(idx_t root, xoshiro256ss& rng, derivation_t& tree, idx_t& where) {
    tree.clear();
    tree.nodes.push_back({root, 0, no_index, no_index, 0, 0, 0, 0, 1, 0});
    _pending.clear();
    _pending.push_back(0);
    std::uint32_t expansions = 0;
    while (!_pending.empty()) {
        const idx_t at = _pending.back();
        _pending.pop_back();
        if (const stop s = visit(at, rng, tree, expansions); s != stop::none) {
            where = at;
            return s;
        }
        // Leading children that are leaves expand at once: nothing of theirs
        // could come between them in depth-first order.
        idx_t k = tree.nodes[at].first_child;
        const idx_t end = k + tree.nodes[at].child_count;
        for (; k < end && _g.nodes[tree.nodes[k].node].leaf; ++k) {
            if (const stop s = visit(k, rng, tree, expansions); s != stop::none) {
                where = k;
                return s;
            }
        }
        for (idx_t j = end; j-- > k;) _pending.push_back(j);
    }
    return stop::none;
}

void expander::expand(idx_t root, xoshiro256ss& rng, derivation_t& tree, std::uint64_t word_no) {
    _ev.set_word(word_no);
    stop why = stop::none;
    idx_t where = 0;
    for (int i = 0; i < max_attempts; ++i) {
        why = attempt(root, rng, tree, where);
        ++_draws.made;
        if (why == stop::none) return;
        ++(why == stop::depth ? _draws.cut_depth : _draws.cut_exp);
    }
    // The chain of nodes from the root to where the last attempt stopped.
    const std::string path = node_chain(_g, tree, tree.nodes[where]);
    const bool depth = why == stop::depth;
    const std::string msg = "word " + std::to_string(word_no + 1) + ": " + std::to_string(max_attempts) +
                            " attempts in a row crossed the " + (depth ? "depth" : "expansion") + " limit " +
                            std::to_string(depth ? _lim.depth : _lim.expansions) + "; the last one at " + path +
                            " (raise the limit with " + (depth ? "-d" : "-e") + ")";
    throw grammar_error(format_report(_g.file, {{}, msg, false, {}, 0}));
}

}  // namespace grammar
