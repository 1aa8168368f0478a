// The enumerator: combining children's distributions into their parents',
// alternative by alternative, the memo, and the listing of the root.
#include "grammar/enumerate_parts.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include <pthread.h>

#include "grammar/report.hpp"

namespace grammar {

namespace {

// Nested node computations allowed before list gives up. Each takes stack:
// list runs on a thread of its own with a large one (kilobytes a level, more
// under sanitizers), or, when no such thread can be made, with a lower limit
// on the caller's.
constexpr std::size_t max_level = 8000;
constexpr std::size_t max_level_here = 1000;
constexpr std::size_t list_stack_bytes = std::size_t{1} << 30;

// Runs `f` on a thread with a stack of `bytes` and waits for it, passing on
// what it throws. Returns false, without running `f`, when no such thread
// can be made.
bool run_on_big_stack(std::size_t bytes, const std::function<void()>& f) {
    struct job_t {
        const std::function<void()>* f;
        std::exception_ptr error;
    } job{&f, nullptr};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool made = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                      pthread_create(
                          &thread, &attr,
                          [](void* p) -> void* {
                              auto* j = static_cast<job_t*>(p);
                              try {
                                  (*j->f)();
                              } catch (...) {
                                  j->error = std::current_exception();
                              }
                              return nullptr;
                          },
                          &job) == 0;
    pthread_attr_destroy(&attr);
    if (!made) return false;
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

// What the limits cut below a child's distribution `cd`, reached with
// probability `p` after `size` expansions, counted in its parent's `d`.
void add_cuts(dist_t& d, const dist_t& cd, double p, std::uint32_t size) {
    d.cut_depth += p * cd.cut_depth;
    d.cut_exp += p * cd.cut_exp;
    d.hit_depth |= cd.hit_depth;
    d.hit_exp |= cd.hit_exp;
    d.extent = std::max<std::uint32_t>(d.extent, size + cd.extent);
    if (d.ncols > 0 || cd.first_depth_cut == dist_t::no_depth_cut) return;
    d.first_depth_cut = std::min(d.first_depth_cut, size + cd.first_depth_cut);
    if (d.depth_cut_at.size() < size + cd.depth_cut_at.size()) d.depth_cut_at.resize(size + cd.depth_cut_at.size());
    for (std::size_t t = 0; t < cd.depth_cut_at.size(); ++t) d.depth_cut_at[size + t] += p * cd.depth_cut_at[t];
}

}  // namespace

enumerator::enumerator(const grammar_t& g, const bytecode_machine& bm, limits_t lim, std::vector<idx_t> cols,
                       bool zeros, bool memoize, std::size_t max_words, std::size_t max_bytes, bool census)
    : _g(g),
      _ev(g, bm, lim),
      _lim(lim),
      _cols(std::move(cols)),
      _zeros(zeros),
      _memoize(memoize),
      _use_census(census),
      _max_words(std::min<std::size_t>(max_words, (std::size_t{1} << 30) - 2)),
      _max_bytes(std::min(max_bytes, max_record_bytes)) {
    _memo_floor = _max_bytes / 256;
    // A node can be memoized when neither it nor anything it reaches reads d or e.
    _memo_ok.assign(g.nodes.size(), true);
    for (idx_t n = 0; n < g.nodes.size(); ++n) _memo_ok[n] = !g.nodes[n].reads_depth;
    for (bool changed = true; changed;) {
        changed = false;
        for (idx_t n = 0; n < g.nodes.size(); ++n) {
            if (!_memo_ok[n]) continue;
            const node_t& nd = g.nodes[n];
            for (idx_t a = 0; a < nd.alt_count && _memo_ok[n]; ++a) {
                const cstr_t& vs = g.strs[g.alts[nd.alt_first + a].val];
                for (idx_t k = 0; k < vs.ref_count; ++k)
                    if (!_memo_ok[g.refs[vs.ref_first + k].node]) {
                        _memo_ok[n] = false;
                        changed = true;
                        break;
                    }
            }
        }
    }
    auto depth_cut = std::make_shared<dist_t>();
    depth_cut->ncols = _cols.size();
    depth_cut->cut_depth = 1;
    depth_cut->hit_depth = true;
    depth_cut->depth_cut_at.assign(1, 1.0);
    depth_cut->first_depth_cut = 0;
    _depth_cut = depth_cut;
    auto exp_cut = std::make_shared<dist_t>();
    exp_cut->ncols = _cols.size();
    exp_cut->cut_exp = 1;
    exp_cut->hit_exp = true;
    _exp_cut = exp_cut;
}

enumerator::~enumerator() {
    _memo.clear();
    _lru.clear();
}

enumerator::dist_ptr enumerator::make_dist() {
    auto* d = new dist_t;
    d->ncols = _cols.size();
    return dist_ptr(d, [this](dist_t* p) {
        _live_bytes -= p->counted;
        delete p;
    });
}

void enumerator::check_text(const dist_t& d) const {
    if (_live_bytes + d.bytes.size() > _max_bytes) list_too_much_text(_g, _max_bytes);
}

std::string enumerator::memo_key(idx_t node, idx_t ref, const std::vector<std::string>& args, std::uint32_t depth,
                                 const grammar_t& g) {
    const idx_t key_ref = ref != no_index && g.refs[ref].suffix != suffix_kind::none ? ref : no_index;
    std::string key;
    auto put = [&](std::uint64_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(node);
    put(key_ref);
    put(depth);
    put(args.size());
    for (const std::string& a : args) {
        put(a.size());
        key += a;
    }
    return key;
}

// Makes `v` hold its distribution again and forgets the distributions used
// longest ago beyond the budget. One that something else still uses stays
// reachable through a weak reference and costs nothing more while it lives.
void enumerator::hold(memo_val_t& v, const std::string& key) {
    v.bytes = v.d->memory() + key.size() + 96;
    _lru.push_front(&key);
    v.pos = _lru.begin();
    _memo_bytes += v.bytes;
    _largest = std::max(_largest, v.d->memory());
    const std::size_t budget = std::max(_memo_floor, 2 * _largest);
    while (_memo_bytes > budget && _lru.size() > 1) {
        auto old = _memo.find(*_lru.back());
        _lru.pop_back();
        memo_val_t& o = old->second;
        _memo_bytes -= o.bytes;
        ++_forgotten;
        if (o.d.use_count() == 1) {
            _memo.erase(old);
            continue;
        }
        o.w = o.d;
        o.d.reset();
        ++_weak;
    }
    if (_weak > 2 * _lru.size() + 1024) {
        // Drop the weak references whose distributions are gone.
        for (auto it = _memo.begin(); it != _memo.end();)
            if (!it->second.d && it->second.w.expired())
                it = _memo.erase(it);
            else
                ++it;
        _weak = _memo.size() - _lru.size();
    }
}

void enumerator::remember(std::string key, const dist_ptr& d) {
    auto [it, fresh] = _memo.try_emplace(std::move(key));
    memo_val_t& v = it->second;
    if (!fresh) {
        if (v.d) {
            _memo_bytes -= v.bytes;
            _lru.erase(v.pos);
        } else {
            --_weak;
        }
    }
    v.d = d;
    v.w.reset();
    hold(v, it->first);
}

// The memo's distribution for `key`, or none.
enumerator::dist_ptr enumerator::recall(const std::string& key) {
    auto it = _memo.find(key);
    if (it == _memo.end()) return nullptr;
    memo_val_t& v = it->second;
    if (v.d) {
        _lru.splice(_lru.begin(), _lru, v.pos);
        return v.d;
    }
    dist_ptr d = v.w.lock();
    --_weak;
    if (!d) {
        _memo.erase(it);
        return nullptr;
    }
    v.d = d;
    v.w.reset();
    hold(v, it->first);
    return d;
}

enumerator::dist_ptr enumerator::get(idx_t node, idx_t ref, const std::vector<std::string>& args,
                                     std::uint32_t depth, long long budget) {
    if (depth > _lim.depth) return _depth_cut;
    if (budget < 1) return _exp_cut;
    if (!_memoize) return compute(node, ref, args, depth, budget, false, all_rows);
    std::string key = memo_key(node, ref, args, depth, _g);
    const std::size_t base = key.size();
    if (_cols.empty() && _memo_ok[node]) {
        // Without printed columns a distribution holds its derivations by
        // size: the one worked out with the most expansions so far gives
        // those of every smaller number.
        key += 'Z';
        dist_ptr d = recall(key);
        if (d && ((!d->hit_exp && d->extent <= budget) || budget == d->budget)) return d;
        if (d && budget < d->budget) return fewer(*d, budget);
        d = compute(node, ref, args, depth, budget, false, all_rows);
        remember(std::move(key), d);
        return d;
    }
    if (_memo_ok[node]) {
        // Computed without reaching the expansion limit: the same wherever
        // the expansions left cover its longest derivation.
        key += 'F';
        dist_ptr d = recall(key);
        if (d && d->extent <= budget) return d;
        key.resize(base);
    }
    key += 'B';
    const auto b = static_cast<std::uint64_t>(budget);
    key.append(reinterpret_cast<const char*>(&b), sizeof b);
    if (dist_ptr d = recall(key)) return d;
    dist_ptr d = compute(node, ref, args, depth, budget, false, all_rows);
    if (_memo_ok[node] && !d->hit_exp) {
        key.resize(base);
        key += 'F';
    }
    remember(std::move(key), d);
    return d;
}

void enumerator::prepare(derivation_t& ctx, idx_t a, double p, plan_t& plan) {
    const node_t& n = _g.nodes[ctx.nodes[0].node];
    const alt_t& alt = _g.alts[n.alt_first + a];
    ctx.nodes[0].alt = n.alt_first + a;
    const cstr_t& vs = _g.strs[alt.val];
    const std::size_t K = vs.ref_count;
    plan.alt = a;
    plan.p = p;
    plan.K = K;

    // The children's arguments, evaluated in this node's context.
    plan.child_args.resize(K);
    plan.child_ref.resize(K);
    for (std::size_t k = 0; k < K; ++k) {
        plan.child_args[k].clear();
        plan.child_ref[k] = vs.ref_first + static_cast<idx_t>(k);
        const ref_t& r = _g.refs[vs.ref_first + k];
        call_arguments(_g, _ev, r, ctx, ctx.nodes[0], [&](const std::string& v) { plan.child_args[k].push_back(v); });
    }

    // Each column as pieces: text (templates evaluated here) and children.
    plan.lit.clear();
    plan.pieces.clear();
    plan.col_first.clear();
    auto text = [&](std::string_view t) {
        if (t.empty()) return;
        plan.pieces.push_back(
            {-1, static_cast<std::uint32_t>(plan.lit.size()), static_cast<std::uint32_t>(t.size())});
        plan.lit += t;
    };
    for (const idx_t c : _cols) {
        plan.col_first.push_back(static_cast<std::uint32_t>(plan.pieces.size()));
        if (c == path_channel) {
            text(n.name);
            if (K) {
                text("(");
                for (std::size_t k = 0; k < K; ++k) {
                    if (k) text(" ");
                    plan.pieces.push_back({static_cast<int>(k), 0, 0});
                }
                text(")");
            }
            continue;
        }
        idx_t str = alt.val;
        bool chan = false;
        if (c != val_channel)
            for (idx_t i = 0; i < alt.chan_count; ++i) {
                const alt_chan_t& ac = _g.alt_chans[alt.chan_first + i];
                if (ac.channel == c) {
                    str = ac.str;
                    chan = true;
                }
            }
        const cstr_t& s = _g.strs[str];
        for (idx_t i = 0; i < s.seg_count; ++i) {
            const seg_t seg = _g.segs[s.seg_first + i];
            switch (seg.kind) {
                case seg_kind::text: text(_g.text(seg.index)); break;
                case seg_kind::tmpl: text(_ev.eval(seg.index, ctx, ctx.nodes[0])); break;
                case seg_kind::ref: {
                    std::size_t k = 0;
                    if (!chan) {
                        k = seg.index - vs.ref_first;
                    } else {
                        // The k-th child called Name.
                        const chan_ref_t& cr = _g.chan_refs[seg.index];
                        idx_t seen = 0;
                        for (std::size_t j = 0; j < K; ++j) {
                            if (_g.refs[vs.ref_first + j].node != cr.node) continue;
                            if (seen++ == cr.occurrence) {
                                k = j;
                                break;
                            }
                        }
                    }
                    plan.pieces.push_back({static_cast<int>(k), 0, 0});
                    break;
                }
            }
        }
    }
    plan.col_first.push_back(static_cast<std::uint32_t>(plan.pieces.size()));
}

namespace {

// Without a printed column the picks print nothing: partials that took the
// same number of expansions are one, their probabilities summed (the picks
// of the first kept), so that they number at most the expansion limit.
void merge_partials(std::vector<double>& prob, std::vector<std::uint32_t>& size, std::vector<std::uint32_t>& pick,
                    std::size_t stride) {
    std::unordered_map<std::uint32_t, std::size_t> at;
    std::size_t n = 0;
    for (std::size_t i = 0; i < prob.size(); ++i) {
        auto [it, fresh] = at.try_emplace(size[i], n);
        if (!fresh) {
            prob[it->second] += prob[i];
            continue;
        }
        prob[n] = prob[i];
        size[n] = size[i];
        std::copy_n(pick.begin() + static_cast<std::ptrdiff_t>(i * stride), stride,
                    pick.begin() + static_cast<std::ptrdiff_t>(n * stride));
        ++n;
    }
    prob.resize(n);
    size.resize(n);
    pick.resize(n * stride);
}

}  // namespace

void enumerator::choose_prefix(combo_t& c, dist_t& d, std::uint32_t depth, long long budget) {
    const plan_t& plan = c.plan;
    c.used.clear();
    c.plast.clear();
    c.pprob.assign(1, plan.p);
    c.psize.assign(1, 1);
    c.ppick.clear();
    if (plan.K < 2) return;
    std::vector<double> nprob;
    std::vector<std::uint32_t> nsize, npick;
    for (std::size_t k = 0; k + 1 < plan.K; ++k) {
        const std::size_t stride = 2 * k;
        nprob.clear();
        nsize.clear();
        npick.clear();
        const idx_t r = plan.child_ref[k];
        std::uint32_t have_size = UINT32_MAX;
        std::uint32_t slot = 0;
        for (std::size_t i = 0; i < c.pprob.size(); ++i) {
            const std::uint32_t s = c.psize[i];
            if (s != have_size) {
                c.used.push_back(get(_g.refs[r].node, r, plan.child_args[k], depth + 1, budget - s));
                slot = static_cast<std::uint32_t>(c.used.size() - 1);
                have_size = s;
            }
            const dist_t& cd = *c.used[slot];
            const double pi = c.pprob[i];
            add_cuts(d, cd, pi, s);
            const std::uint32_t* picks = c.ppick.data() + i * stride;
            for (std::uint32_t j = 0; j < cd.count(); ++j) {
                nprob.push_back(pi * cd.prob(j));
                nsize.push_back(s + cd.size(j));
                npick.insert(npick.end(), picks, picks + stride);
                npick.push_back(slot);
                npick.push_back(j);
            }
            if (nprob.size() > _max_words) list_too_many_words(_g, _max_words);
            check_text(d);
        }
        if (_cols.empty()) merge_partials(nprob, nsize, npick, stride + 2);
        c.pprob.swap(nprob);
        c.psize.swap(nsize);
        c.ppick.swap(npick);
    }
}

void enumerator::write_record(const combo_t& c, const std::uint32_t* picks, const dist_t* last, std::uint32_t j,
                              pod_buffer<char>& out) {
    const plan_t& plan = c.plan;
    const std::size_t nc = _cols.size();
    std::vector<std::string_view>& views = _views;
    for (std::size_t col = 0; col < nc; ++col) {
        views.clear();
        std::size_t len = 0;
        for (std::uint32_t q = plan.col_first[col]; q < plan.col_first[col + 1]; ++q) {
            const column_piece_t& pc = plan.pieces[q];
            std::string_view v;
            if (pc.child < 0) {
                v = std::string_view(plan.lit.data() + pc.off, pc.len);
            } else {
                const std::size_t k = static_cast<std::size_t>(pc.child);
                if (k + 1 == plan.K)
                    v = last->cell(j, col);
                else
                    v = c.used[picks[2 * k]]->cell(picks[2 * k + 1], col);
            }
            views.push_back(v);
            len += v.size();
        }
        char* const start = out.extend(len + 5);
        char* p = put_varint(start, static_cast<std::uint32_t>(len));
        for (const std::string_view v : views) {
            if (v.empty()) continue;
            std::memcpy(p, v.data(), v.size());
            p += v.size();
        }
        out.commit(static_cast<std::size_t>(p - start));
    }
}

void enumerator::emit(const combo_t& c, dist_builder& b, double prob, std::uint32_t size,
                      const std::uint32_t* picks, const dist_t* last, std::uint32_t j) {
    dist_t& d = b.dist();
    const std::size_t from = d.bytes.size();
    write_record(c, picks, last, j, d.bytes);
    d.extent = std::max(d.extent, size);
    b.finish(from, prob, size);
    check_text(d);
}

// The last child's distribution for partial `i`: fetched already (below
// c.plast.size()), or now, once per run of partials of one size.
const dist_t& enumerator::last_dist(combo_t& c, std::size_t i, dist_t& d, std::uint32_t depth, long long budget) {
    if (i < c.plast.size()) return *c.used[c.plast[i]];
    const plan_t& plan = c.plan;
    const idx_t r = plan.child_ref[plan.K - 1];
    const std::uint32_t s = c.psize[i];
    if (i == 0 || s != c.psize[i - 1] || c.used.empty())
        c.used.push_back(get(_g.refs[r].node, r, plan.child_args[plan.K - 1], depth + 1, budget - s));
    c.plast.push_back(static_cast<std::uint32_t>(c.used.size() - 1));
    const dist_t& cd = *c.used.back();
    add_cuts(d, cd, c.pprob[i], s);
    return cd;
}

void enumerator::emit_rest(combo_t& c, dist_builder& b, std::uint32_t depth, long long budget, bool root) {
    const plan_t& plan = c.plan;
    dist_t& d = b.dist();
    if (plan.K == 0) {
        emit(c, b, plan.p, 1, nullptr, nullptr, 0);
        return;
    }
    const std::size_t stride = 2 * (plan.K - 1);
    for (std::size_t i = 0; i < c.pprob.size(); ++i) {
        const dist_t& cd = last_dist(c, i, d, depth, budget);
        if (i == 0) {
            // Room for the entries the last child can add, judged by the
            // first partial's choices.
            const std::size_t n = c.pprob.size() * std::max<std::size_t>(cd.count(), 1);
            b.reserve(d.count() + std::min(n, _max_words + 1));
        }
        const double pi = c.pprob[i];
        const std::uint32_t s = c.psize[i];
        const std::uint32_t* picks = c.ppick.data() + i * stride;
        if (root) {
            for (std::uint32_t j = 0; j < cd.count(); ++j) emit(c, b, pi * cd.prob(j), 0, picks, &cd, j);
        } else {
            for (std::uint32_t j = 0; j < cd.count(); ++j) emit(c, b, pi * cd.prob(j), s + cd.size(j), picks, &cd, j);
        }
    }
}

// What `d` holds of derivations that take at most `budget` expansions: the
// others, and the cuts that came after more, are cut by the expansion
// limit.
enumerator::dist_ptr enumerator::fewer(const dist_t& d, long long budget) {
    dist_ptr out = make_dist();
    dist_t& r = *out;
    const auto b = static_cast<std::uint64_t>(budget);
    r.cut_exp = d.cut_exp;
    // Its entries are of distinct sizes already: nothing to merge.
    for (std::size_t e = 0; e < d.count(); ++e) {
        if (d.size(e) <= b) {
            r.entries.push_back(d.entries[e]);
            r.sizes.push_back(d.size(e));
        } else {
            r.cut_exp += d.prob(e);
        }
    }
    for (std::size_t t = 0; t < d.depth_cut_at.size(); ++t) {
        if (t <= b) {
            r.cut_depth += d.depth_cut_at[t];
            if (r.depth_cut_at.size() <= t) r.depth_cut_at.resize(t + 1);
            r.depth_cut_at[t] = d.depth_cut_at[t];
        } else {
            r.cut_exp += d.depth_cut_at[t];
        }
    }
    r.first_depth_cut = d.first_depth_cut <= b ? d.first_depth_cut : dist_t::no_depth_cut;
    r.hit_depth = r.first_depth_cut != dist_t::no_depth_cut;
    r.hit_exp = d.hit_exp || d.extent > b;
    r.extent = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.extent, b));
    r.budget = budget;
    return out;
}

// Without printed columns: the alternative's derivations summed by size
// into `acc` (and `seen`, for those of probability 0), none of them written.
void enumerator::emit_sizes(combo_t& c, dist_t& d, std::vector<double>& acc, std::vector<char>& seen,
                            std::uint32_t depth, long long budget, bool root) {
    auto add = [&](std::uint32_t size, double p) {
        d.extent = std::max(d.extent, size);
        const std::size_t at = root ? 0 : size;
        if (acc.size() <= at) {
            acc.resize(at + 1, 0.0);
            seen.resize(at + 1, 0);
        }
        acc[at] += p;
        seen[at] = 1;
    };
    if (c.plan.K == 0) {
        add(root ? 0 : 1, c.plan.p);
        return;
    }
    for (std::size_t i = 0; i < c.pprob.size(); ++i) {
        const dist_t& cd = last_dist(c, i, d, depth, budget);
        for (std::uint32_t j = 0; j < cd.count(); ++j)
            add(root ? 0 : c.psize[i] + cd.size(j), c.pprob[i] * cd.prob(j));
    }
}

enumerator::dist_ptr enumerator::compute(idx_t node, idx_t ref, const std::vector<std::string>& args,
                                         std::uint32_t depth, long long budget, bool root, std::size_t first) {
    if (depth > _lim.depth) return _depth_cut;
    if (budget < 1) return _exp_cut;
    struct level_guard {
        std::size_t& l;
        explicit level_guard(std::size_t& x) : l(x) { ++l; }
        ~level_guard() { --l; }
    } guard(_level);
    if (_level > _max_level)
        throw grammar_error(format_report(_g.file, {{},
                                                    "list: derivations nest deeper than " +
                                                        std::to_string(_max_level) +
                                                        " nodes; lower the depth limit with -d",
                                                    false,
                                                    {},
                                                    0}));

    const std::uint32_t e = static_cast<std::uint32_t>(_lim.expansions - budget + 1);
    derivation_t ctx;
    for (const std::string& a : args) ctx.new_arg() = a;
    ctx.nodes.push_back({node, 0, ref, no_index, 0, 0, 0, static_cast<idx_t>(args.size()), depth, e});
    std::vector<std::pair<idx_t, double>> cands;
    const double total = candidate_weights(_g, _ev, ctx, ctx.nodes[0], cands);
    if (!(total > 0) && !_zeros) zero_weights_failure(_g, node, ref);

    dist_ptr out = root ? std::make_shared<dist_t>() : make_dist();
    dist_t& d = *out;
    d.ncols = _cols.size();
    dist_builder b(_g, d, !root, _max_words);

    // With `first`, the root's alternatives are kept, their last children
    // fetched, for a search of the first rows. That makes nothing list
    // would not make, in the same order, as long as making the rows could
    // not fail: beyond the limits, the rows are made as usual.
    d.budget = budget;
    combo_t c;
    if (_cols.empty()) {
        std::vector<double> acc;
        std::vector<char> seen;
        for (const auto& [a, w] : cands) {
            if (!(w > 0) && !_zeros) continue;
            prepare(ctx, a, total > 0 ? w / total : 0.0, c.plan);
            choose_prefix(c, d, depth, budget);
            emit_sizes(c, d, acc, seen, depth, budget, root);
        }
        for (std::size_t size = 0; size < acc.size(); ++size)
            if (seen[size]) b.finish(0, acc[size], static_cast<std::uint32_t>(size));
        if (!root) {
            d.entries.shrink_to_fit();
            d.sizes.shrink_to_fit();
        }
        return out;
    }
    std::vector<combo_t> kept;
    bool keep = root && first != all_rows;
    std::uint64_t derivs = 0, text = 0;
    for (const auto& [a, w] : cands) {
        if (!(w > 0) && !_zeros) continue;
        const double p = total > 0 ? w / total : 0.0;
        if (!keep) {
            prepare(ctx, a, p, c.plan);
            choose_prefix(c, d, depth, budget);
            emit_rest(c, b, depth, budget, root);
            continue;
        }
        combo_t& k = kept.emplace_back();
        prepare(ctx, a, p, k.plan);
        choose_prefix(k, d, depth, budget);
        const std::uint64_t fixed = k.plan.lit.size() + 5 * _cols.size();
        if (k.plan.K == 0) {
            ++derivs;
            text += fixed;
        }
        // Per child, the most times one column prints it: a row is at most
        // the text, and each child's record that many times.
        std::vector<std::uint64_t> times(k.plan.K, 0);
        for (std::size_t col = 0; col < _cols.size(); ++col) {
            std::vector<std::uint64_t> t(k.plan.K, 0);
            for (std::uint32_t q = k.plan.col_first[col]; q < k.plan.col_first[col + 1]; ++q)
                if (k.plan.pieces[q].child >= 0) ++t[static_cast<std::size_t>(k.plan.pieces[q].child)];
            for (std::size_t x = 0; x < k.plan.K; ++x) times[x] = std::max(times[x], t[x]);
        }
        bool fits = true;
        const std::size_t stride = k.plan.K > 0 ? 2 * (k.plan.K - 1) : 0;
        for (std::size_t i = 0; i < k.pprob.size() && k.plan.K > 0 && fits; ++i) {
            const dist_t& cd = last_dist(k, i, d, depth, budget);
            std::uint64_t before = fixed;
            for (std::size_t x = 0; x + 1 < k.plan.K; ++x) {
                const dist_t& xd = *k.used[k.ppick[i * stride + 2 * x]];
                before += times[x] * xd.record_at(xd.entries[k.ppick[i * stride + 2 * x + 1]].off).size();
            }
            derivs += cd.count();
            text += cd.count() * before + times[k.plan.K - 1] * cd.bytes.size();
            fits = derivs <= _max_words && _live_bytes + text <= _max_bytes / 2;
        }
        if (k.plan.K == 0) fits = derivs <= _max_words && _live_bytes + text <= _max_bytes / 2;
        if (!fits) {
            for (combo_t& x : kept) emit_rest(x, b, depth, budget, root);
            kept.clear();
            keep = false;
        }
    }
    if (keep) {
        const bool cut = d.hit_depth || d.hit_exp;  // the note needs every word
        if (cut || !search_first(kept, b, first, derivs))
            for (combo_t& x : kept) emit_rest(x, b, depth, budget, root);
    }
    check_text(d);
    if (!root) {
        d.bytes.shrink_to_fit();
        d.entries.shrink_to_fit();
        d.sizes.shrink_to_fit();
        d.counted = d.bytes.size();
        _live_bytes += d.counted;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Listing

dist_t enumerator::rows(idx_t root, std::size_t first) {
    _searched = 0;
    _proven_over = false;
    dist_ptr r;
    auto work = [&] {
        // Without a printed column every node has one row per number of
        // expansions: nothing for the census to bound.
        if (_use_census && !_cols.empty()) census_root(root);
        r = compute(root, no_index, {}, 1, _lim.expansions, true, first);
    };
    _max_level = max_level;
    if (!run_on_big_stack(list_stack_bytes, work)) {
        _max_level = max_level_here;
        work();
    }
    _memo.clear();
    _lru.clear();
    _memo_bytes = 0;
    _weak = 0;
    dist_t d;
    if (r != _depth_cut && r != _exp_cut)
        d = std::move(*r);
    else
        d = *r;
    return d;
}

dist_t enumerator::list(idx_t root, std::size_t first) {
    dist_t d = rows(root, first);
    sort_rows(d, first);
    return d;
}

}  // namespace grammar
