// The enumerator: the census, which proves a list over the word limit before
// any word is made.
#include "grammar/enumerate_parts.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "grammar/report.hpp"

namespace grammar {

// ---------------------------------------------------------------------------
// The census
//
// A derivation count says nothing certain about the number of distinct
// words: derivations merge when they print the same columns. What is
// certain: two derivations of one alternative whose children's cells have
// the same lengths print the same first column only when every child that
// appears in that column printed the same cell there, since the cells then
// sit at the same offsets. So, for one tuple of lengths, an alternative
// makes at least the product of its children's distinct cells of those
// lengths. Cells of different lengths, or of the same length starting with
// different bytes, differ. The lower bound of a node, class by class
// (length, first byte), is the largest such product any alternative and
// tuple of lengths gives. When the bound is over the word limit, and list
// is certain to work the node out in full (called with expansions to spare
// for its longest derivation), list would fail there: the census fails
// first, before a word is made.

namespace {

// Nodes the census visits at most; beyond, it leaves the rest unknown.
constexpr std::size_t census_max_visits = std::size_t{1} << 18;
// A node with at most this many derivations is worked out rather than bounded.
constexpr std::uint64_t census_exact = std::uint64_t{1} << 20;
// Class pairs one step of a lower bound may combine before giving up on it.
constexpr std::size_t census_max_work = std::size_t{1} << 22;

}  // namespace

enumerator::census_t* enumerator::census_start(idx_t root) {
    _census.clear();
    _census_over.clear();
    _census_visits = 0;
    _census_cut = std::make_unique<census_t>();
    _census_cut->evaluated = _census_cut->known = true;
    _census_cut->min_size = sat;
    return census(root, no_index, {}, 1, _lim.expansions, true);
}

std::uint64_t enumerator::derivations(idx_t root) {
    std::uint64_t n = sat;
    deep([&] {
        const census_t* c = census_start(root);
        if (c->known) n = c->upper;
    });
    _census.clear();
    _census_over.clear();
    return n;
}

void enumerator::census_root(idx_t root) {
    census_start(root);
    try {
        for (std::size_t i = 0; i < _census_over.size(); ++i) check_census(*_census_over[i]);
    } catch (const word_limit_error&) {
        _proven_over = true;
        throw;
    }
    _census.clear();
    _census_over.clear();
}

enumerator::census_t* enumerator::census(idx_t node, idx_t ref, const std::vector<std::string>& args,
                                         std::uint32_t depth, long long budget, bool proven) {
    if (depth > _lim.depth) return _census_cut.get();
    if (budget < 1) proven = false;
    auto [it, fresh] = _census.try_emplace(memo_key(node, ref, args, depth, _g));
    if (!fresh && !(proven && budget > it->second->reach)) return it->second.get();
    if (fresh) it->second = std::make_unique<census_t>();
    census_t& c = *it->second;
    if (fresh) {
        c.node = node;
        c.ref = ref;
        c.args = args;
        c.depth = depth;
        c.upper = sat;
        c.max_size = sat;
        c.min_size = sat;
    }
    if (proven) c.reach = budget;
    if (!fresh && !c.evaluated) return &c;
    if (fresh && (!_memo_ok[node] || ++_census_visits > census_max_visits || _census_level >= _max_level))
        return &c;

    struct level_guard {
        std::size_t& l;
        explicit level_guard(std::size_t& x) : l(x) { ++l; }
        ~level_guard() { --l; }
    } guard(_census_level);

    derivation_t ctx;
    for (const std::string& a : args) ctx.new_arg() = a;
    const std::uint32_t e = static_cast<std::uint32_t>(std::max(_lim.expansions - budget + 1, 1LL));
    ctx.nodes.push_back({node, 0, ref, no_index, 0, 0, 0, static_cast<idx_t>(args.size()), depth, e});
    std::vector<std::pair<idx_t, double>> cands;
    std::vector<std::vector<std::string>> child_args;
    const node_t& n = _g.nodes[node];
    // Weights and arguments first: where they fail, list fails too, and
    // the census leaves the node unknown.
    std::vector<std::vector<std::vector<std::string>>> all_args;
    try {
        const double total = candidate_weights(_g, _ev, ctx, ctx.nodes[0], cands);
        if (!(total > 0) && !_zeros) return &c;
        for (const auto& [a, w] : cands) {
            all_args.emplace_back();
            if (!(w > 0) && !_zeros) continue;
            const alt_t& alt = _g.alts[n.alt_first + a];
            ctx.nodes[0].alt = n.alt_first + a;
            const cstr_t& vs = _g.strs[alt.val];
            all_args.back().resize(vs.ref_count);
            for (idx_t k = 0; k < vs.ref_count; ++k)
                call_arguments(_g, _ev, _g.refs[vs.ref_first + k], ctx, ctx.nodes[0],
                               [&](const std::string& v) { all_args.back()[k].push_back(v); });
        }
    } catch (const grammar_error&) {
        return &c;
    }
    if (fresh) {
        c.evaluated = c.known = true;
        c.upper = 0;
        c.max_size = 0;
    }
    bool partial_over = false;
    for (std::size_t ci = 0; ci < cands.size(); ++ci) {
        const auto [a, w] = cands[ci];
        if (!(w > 0) && !_zeros) continue;
        const cstr_t& vs = _g.strs[_g.alts[n.alt_first + a].val];
        std::uint64_t prod = 1, msz = 1, mnsz = 1;
        bool ex = true, kn = true, prov = proven;
        long long b = budget - 1;  // the most expansions left for child k
        for (idx_t k = 0; k < vs.ref_count; ++k) {
            const idx_t r = vs.ref_first + k;
            census_t* ck = census(_g.refs[r].node, r, all_args[ci][k], depth + 1, b, prov);
            kn = kn && ck->known;
            ex = ex && ck->exists;
            prod = sat_mul(prod, ck->upper);
            msz = sat_add(msz, ck->max_size);
            mnsz = sat_add(mnsz, ck->min_size);
            if (k >= 1 && k + 1 < vs.ref_count && prod > _max_words) partial_over = true;
            // The next child is called with what the smallest certain
            // derivation of this one leaves.
            prov = prov && ck->exists && b >= 0 && ck->min_size <= static_cast<std::uint64_t>(b);
            b = prov ? b - static_cast<long long>(ck->min_size) : -1;
        }
        if (fresh) {
            c.upper = sat_add(c.upper, prod);
            c.known = c.known && kn;
            c.max_size = std::max(c.max_size, msz);
            if (ex) {
                c.exists = true;
                c.min_size = std::min(c.min_size, mnsz);
            }
        }
    }
    if (proven && !c.queued && (c.upper > _max_words || partial_over)) {
        c.queued = true;
        _census_over.push_back(&c);
    }
    return &c;
}

bool enumerator::allot(std::uint64_t slack, const std::vector<census_t*>& kids, std::vector<std::uint64_t>& out) {
    const std::size_t K = kids.size();
    out.assign(K, 0);
    std::uint64_t lo_sum = 0, hi_sum = 0;
    for (const census_t* k : kids) {
        if (!k->exists) return false;
        lo_sum = sat_add(lo_sum, k->min_size);
        hi_sum = sat_add(hi_sum, std::min(std::max(k->max_size, k->min_size), slack));
    }
    if (lo_sum > slack) return false;
    for (std::size_t k = 0; k < K; ++k) {
        const std::uint64_t lo = kids[k]->min_size;
        const std::uint64_t hi = std::min(std::max(kids[k]->max_size, lo), slack);
        if (hi_sum <= slack) {
            out[k] = hi;
            continue;
        }
        // Each child its smallest certain derivation, and the rest of the
        // expansions in proportion to what more it can use.
        const auto extra = static_cast<unsigned __int128>(slack - lo_sum);
        out[k] = lo + static_cast<std::uint64_t>(extra * (hi - lo) / (hi_sum - lo_sum));
    }
    return true;
}

const enumerator::hist_t& enumerator::lower_bound(census_t& c, std::uint64_t allowed) {
    static const hist_t empty;
    if (!c.evaluated) return empty;
    const std::uint64_t limit = std::min(allowed, c.max_size);
    auto [slot, fresh] = c.hists.try_emplace(limit);
    hist_t& out = slot->second;
    if (!fresh || limit < 1) return out;
    if (c.known && c.upper <= census_exact && c.depth > 1) {
        // Few enough to work out: the distribution itself (which list
        // needs anyway), its distinct first cells counted by class. Where
        // working it out fails for another reason than the word limit,
        // the bound stays empty and list meets the failure itself.
        dist_ptr d;
        try {
            d = get(c.node, c.ref, c.args, c.depth, static_cast<long long>(limit));
            flatten(*d);
        } catch (const word_limit_error&) {
            throw;
        } catch (const grammar_error&) {
            return out;
        }
        std::vector<std::string_view> cells(d->count());
        for (std::size_t e = 0; e < d->count(); ++e) cells[e] = d->cell(e, 0);
        std::sort(cells.begin(), cells.end(), [](std::string_view x, std::string_view y) {
            if (x.size() != y.size()) return x.size() < y.size();
            const std::uint32_t fx = x.empty() ? 256 : static_cast<unsigned char>(x[0]);
            const std::uint32_t fy = y.empty() ? 256 : static_cast<unsigned char>(y[0]);
            if (fx != fy) return fx < fy;
            return x < y;
        });
        for (std::size_t e = 0; e < cells.size(); ++e) {
            if (e > 0 && cells[e] == cells[e - 1]) continue;
            const std::uint32_t f = cells[e].empty() ? 256 : static_cast<unsigned char>(cells[e][0]);
            if (out.v.empty() || out.v.back().len != cells[e].size() || out.v.back().first != f)
                out.v.push_back({cells[e].size(), f, 0});
            ++out.v.back().n;
            if (f < 256) out.firsts.set(f);
            for (const char ch : cells[e]) out.bytes.set(static_cast<unsigned char>(ch));
        }
        out.exact = true;
        out.has_empty = !cells.empty() && cells[0].empty();
        // In byte order a cell that is a prefix of others comes just before
        // the first of them.
        std::sort(cells.begin(), cells.end());
        out.prefix_free = true;
        for (std::size_t e = 1; e < cells.size() && out.prefix_free; ++e)
            out.prefix_free = cells[e] == cells[e - 1] || cells[e].substr(0, cells[e - 1].size()) != cells[e - 1];
        return out;
    }
    derivation_t ctx;
    for (const std::string& a : c.args) ctx.new_arg() = a;
    ctx.nodes.push_back({c.node, 0, c.ref, no_index, 0, 0, 0, static_cast<idx_t>(c.args.size()), c.depth, 1});
    std::vector<std::pair<idx_t, double>> cands;
    double total = 0;
    try {
        total = candidate_weights(_g, _ev, ctx, ctx.nodes[0], cands);
    } catch (const grammar_error&) {
        return out;
    }
    using cls_t = hist_t::cls_t;
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint64_t> best;
    plan_t plan;
    std::vector<cls_t> states, next;
    std::unordered_map<std::uint64_t, std::size_t> at;  // next: index by class
    std::vector<std::uint64_t> allow;
    for (const auto& [a, w] : cands) {
        if (!(w > 0) && !_zeros) continue;
        try {
            prepare(ctx, a, total > 0 ? w / total : 0.0, plan);
        } catch (const grammar_error&) {
            continue;
        }
        const std::size_t K = plan.K;
        std::vector<census_t*> kids(K);
        std::vector<std::uint64_t> times(K, 0);
        for (std::size_t k = 0; k < K; ++k) {
            const idx_t r = plan.child_ref[k];
            kids[k] = census(_g.refs[r].node, r, plan.child_args[k], c.depth + 1, 0, false);
        }
        if (!allot(limit - 1, kids, allow)) continue;
        for (std::uint32_t q = plan.col_first[0]; q < plan.col_first[1]; ++q)
            if (plan.pieces[q].child >= 0) ++times[static_cast<std::size_t>(plan.pieces[q].child)];
        // A child missing from the column adds nothing to tell words apart,
        // but must have a derivation.
        bool none = false;
        for (std::size_t k = 0; k < K && !none; ++k)
            if (times[k] == 0 && lower_bound(*kids[k], allow[k]).total() == 0) none = true;
        if (none) continue;
        // Whether the column tells the children's cells apart: each child
        // but the last it prints ends where a byte that cannot be in it
        // starts what follows, or no cell of it is a prefix of another. Then
        // every choice of cells makes its own word, and words of one class
        // add up instead of only the largest counting.
        bool distinct = true;
        {
            std::vector<bool> met(K, false);
            std::size_t last_new = plan.col_first[1];
            for (std::uint32_t q = plan.col_first[0]; q < plan.col_first[1]; ++q) {
                const int ch = plan.pieces[q].child;
                if (ch >= 0 && !met[static_cast<std::size_t>(ch)]) {
                    met[static_cast<std::size_t>(ch)] = true;
                    last_new = q;
                }
            }
            met.assign(K, false);
            for (std::uint32_t q = plan.col_first[0]; q < last_new && distinct; ++q) {
                const int ch = plan.pieces[q].child;
                if (ch < 0 || met[static_cast<std::size_t>(ch)]) continue;
                met[static_cast<std::size_t>(ch)] = true;
                const hist_t& h = lower_bound(*kids[static_cast<std::size_t>(ch)], allow[static_cast<std::size_t>(ch)]);
                if (!h.exact) {
                    distinct = false;
                    break;
                }
                if (h.prefix_free) continue;
                // The bytes that can start what follows it.
                std::bitset<256> follow;
                bool known = true;
                for (std::uint32_t r = q + 1; r < plan.col_first[1]; ++r) {
                    const column_piece_t& next = plan.pieces[r];
                    if (next.child < 0) {
                        follow.set(static_cast<unsigned char>(plan.lit[next.off]));
                        break;
                    }
                    const std::size_t nk = static_cast<std::size_t>(next.child);
                    const hist_t& nh = lower_bound(*kids[nk], allow[nk]);
                    if (!nh.exact) {
                        known = false;
                        break;
                    }
                    follow |= nh.firsts;
                    if (!nh.has_empty) break;
                }
                distinct = known && (h.bytes & follow).none();
            }
        }
        states.assign(1, {0, 256, 1});
        std::vector<bool> seen(K, false);
        bool gave_up = false;
        for (std::uint32_t q = plan.col_first[0]; q < plan.col_first[1] && !gave_up; ++q) {
            const column_piece_t& pc = plan.pieces[q];
            if (pc.child < 0) {
                const auto first = static_cast<unsigned char>(plan.lit[pc.off]);
                for (cls_t& st : states) {
                    st.len = sat_add(st.len, pc.len);
                    if (st.first == 256) st.first = first;
                }
                continue;
            }
            const auto k = static_cast<std::size_t>(pc.child);
            if (seen[k]) continue;  // its length counted at its first place
            seen[k] = true;
            const hist_t& h = lower_bound(*kids[k], allow[k]);
            if (h.v.empty()) {
                states.clear();
                break;
            }
            std::size_t groups = 1;
            for (std::size_t i = 1; i < h.v.size(); ++i) groups += h.v[i].len != h.v[i - 1].len;
            if (states.size() * groups > census_max_work || states.size() * h.v.size() > 4 * census_max_work) {
                gave_up = true;
                break;
            }
            next.clear();
            at.clear();
            auto put = [&](std::uint64_t len, std::uint32_t first, std::uint64_t n) {
                const std::uint64_t id = std::min(len, sat >> 9) * 257 + first;
                auto [p, added] = at.try_emplace(id, next.size());
                if (added)
                    next.push_back({len, first, n});
                else if (distinct)
                    next[p->second].n = sat_add(next[p->second].n, n);
                else
                    next[p->second].n = std::max(next[p->second].n, n);
            };
            for (const cls_t& st : states) {
                // The child's classes, a length at a time.
                for (std::size_t g0 = 0; g0 < h.v.size();) {
                    std::size_t g1 = g0;
                    std::uint64_t all = 0;
                    while (g1 < h.v.size() && h.v[g1].len == h.v[g0].len) all = sat_add(all, h.v[g1++].n);
                    const std::uint64_t l = h.v[g0].len;
                    const std::uint64_t len = sat_add(st.len, sat_mul(times[k], l));
                    if (st.first != 256 || l == 0) {
                        // The first byte is settled: cells of one length
                        // starting with any byte make distinct words.
                        put(len, st.first, sat_mul(st.n, all));
                    } else {
                        for (std::size_t i = g0; i < g1; ++i) put(len, h.v[i].first, sat_mul(st.n, h.v[i].n));
                    }
                    g0 = g1;
                }
            }
            states.swap(next);
        }
        if (gave_up) continue;
        for (const cls_t& st : states) {
            std::uint64_t& n = best[{st.len, st.first}];
            n = std::max(n, st.n);
        }
    }
    for (const auto& [k, n] : best)
        if (n > 0) out.v.push_back({k.first, k.second, n});
    return out;
}

void enumerator::check_census(census_t& c) {
    const auto budget = static_cast<std::uint64_t>(c.reach);
    if (lower_bound(c, budget).total() > _max_words) list_too_many_words(_g, _max_words);
    // Partial derivations: the first children of an alternative, combined
    // before its last.
    derivation_t ctx;
    for (const std::string& a : c.args) ctx.new_arg() = a;
    ctx.nodes.push_back({c.node, 0, c.ref, no_index, 0, 0, 0, static_cast<idx_t>(c.args.size()), c.depth, 1});
    std::vector<std::pair<idx_t, double>> cands;
    try {
        candidate_weights(_g, _ev, ctx, ctx.nodes[0], cands);
    } catch (const grammar_error&) {
        return;
    }
    const node_t& n = _g.nodes[c.node];
    std::vector<std::string> args;
    std::vector<census_t*> kids;
    std::vector<std::uint64_t> allow;
    for (const auto& [a, w] : cands) {
        if (!(w > 0) && !_zeros) continue;
        const cstr_t& vs = _g.strs[_g.alts[n.alt_first + a].val];
        if (vs.ref_count < 3) continue;
        ctx.nodes[0].alt = n.alt_first + a;
        kids.clear();
        try {
            for (idx_t k = 0; k + 1 < vs.ref_count; ++k) {
                const idx_t r = vs.ref_first + k;
                args.clear();
                call_arguments(_g, _ev, _g.refs[r], ctx, ctx.nodes[0],
                               [&](const std::string& v) { args.push_back(v); });
                kids.push_back(census(_g.refs[r].node, r, args, c.depth + 1, 0, false));
            }
        } catch (const grammar_error&) {
            continue;
        }
        if (!allot(budget - 1, kids, allow)) continue;
        std::uint64_t prod = 1;
        for (std::size_t k = 0; k < kids.size(); ++k) {
            prod = sat_mul(prod, lower_bound(*kids[k], allow[k]).total());
            if (prod > _max_words) list_too_many_words(_g, _max_words);
        }
    }
}

}  // namespace grammar
