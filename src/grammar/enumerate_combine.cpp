// The enumerator: combining children's distributions into their parents',
// alternative by alternative, the memo, and the listing of the root.
#include "grammar/enumerate_parts.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_set>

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

// A view's sides hold at most this much text; beyond it the node is
// written out as usual.
constexpr std::size_t view_max_text = std::size_t{16} << 20;
// The most alternatives a view has: they are told apart pair by pair.
constexpr std::size_t view_max_alternatives = 64;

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
                       bool zeros, bool memoize, std::size_t max_words, std::size_t max_bytes, bool census,
                       bool views)
    : _g(g),
      _bm(bm),
      _ev(g, bm, lim),
      _lim(lim),
      _cols(std::move(cols)),
      _zeros(zeros),
      _memoize(memoize),
      _use_census(census),
      _use_views(views),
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

void enumerator::too_deep() const {
    throw grammar_error(format_report(
        _g.file,
        {{}, "list: derivations nest deeper than " + std::to_string(_max_level) + " nodes; lower the depth limit with -d",
         false, {}, 0}));
}

void enumerator::deep(const std::function<void()>& f) {
    _max_level = max_level;
    if (!run_on_big_stack(list_stack_bytes, f)) {
        _max_level = max_level_here;
        f();
    }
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
    if (_live_bytes + d.bytes.size() > _max_bytes || _work > _max_work) list_too_much_text(_g, _max_bytes);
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
        const auto [str, chan] = column_string(_g, alt, c);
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
    c.sides.clear();
    c.side_text.clear();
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
                flatten(*c.used.back());
                slot = static_cast<std::uint32_t>(c.used.size() - 1);
                have_size = s;
            }
            const dist_t& cd = *c.used[slot];
            const double pi = c.pprob[i];
            add_cuts(d, cd, pi, s);
            step(cd.count());
            const std::uint32_t* picks = c.ppick.data() + i * stride;
            for (std::uint32_t j = 0; j < cd.count(); ++j) {
                nprob.push_back(pi * cd.prob(j));
                nsize.push_back(s + cd.size(j));
                npick.insert(npick.end(), picks, picks + stride);
                npick.push_back(slot);
                npick.push_back(j);
            }
            if (nprob.size() > _max_words) list_too_many_words(_g, _max_words);
            _work += cd.count() * (sizeof(double) + (stride + 3) * sizeof(std::uint32_t));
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
    _work += d.bytes.size() - from + sizeof(dist_entry_t);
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

// Where a walk writes the rows of a view, and what lies around them.
struct enumerator::walk_t {
    dist_builder* b = nullptr;  // the rows go through a parent's merge table; null: appended to `into`
    dist_t* into = nullptr;
    bool root = false;
    std::vector<std::string> before, after;  // per column, the texts around the hole (`after` reversed)
    std::vector<double> mult;                // the probabilities of the partials, outermost first
    std::uint64_t size = 0;                  // the expansions they took
    std::vector<std::string_view> mid;
    std::vector<std::string> leaf;
};

void enumerator::emit_rest(combo_t& c, dist_builder& b, std::uint32_t depth, long long budget, bool root) {
    const plan_t& plan = c.plan;
    dist_t& d = b.dist();
    if (plan.K == 0) {
        emit(c, b, plan.p, 1, nullptr, nullptr, 0);
        return;
    }
    const std::size_t stride = 2 * (plan.K - 1);
    const std::size_t nc = _cols.size();
    walk_t w;
    bool sided = false, walkable = false;
    for (std::size_t i = 0; i < c.pprob.size(); ++i) {
        const dist_t& cd = last_dist(c, i, d, depth, budget);
        if (i == 0) {
            // Room for the entries the last child can add, judged by the
            // first partial's choices.
            const std::size_t n = c.pprob.size() * std::max<std::size_t>(cd.rows(), 1);
            b.reserve(d.count() + std::min(n, _max_words + 1));
        }
        const double pi = c.pprob[i];
        const std::uint32_t s = c.psize[i];
        if (cd.view) {
            // An unwritten child is walked into its place when every column
            // prints it once, and written out first otherwise.
            if (!sided) {
                sided = true;
                walkable = !c.sides.empty() || make_sides(c);
                w.b = &b;
                w.root = root;
                w.before.assign(nc, {});
                w.after.assign(nc, {});
            }
            if (walkable) {
                for (std::size_t col = 0; col < nc; ++col) {
                    const combo_t::side_t& sd = c.sides[i * nc + col];
                    w.before[col].assign(c.side_text, sd.before, sd.before_len);
                    w.after[col].assign(c.side_text.rbegin() + (c.side_text.size() - sd.after - sd.after_len),
                                        c.side_text.rbegin() + (c.side_text.size() - sd.after));
                }
                w.mult.assign(1, pi);
                w.size = s;
                walk(cd, w);
                continue;
            }
            flatten(*c.used[c.plast[i]]);
        }
        const std::uint32_t* picks = c.ppick.data() + i * stride;
        if (root) {
            for (std::uint32_t j = 0; j < cd.count(); ++j) emit(c, b, pi * cd.prob(j), 0, picks, &cd, j);
        } else {
            for (std::uint32_t j = 0; j < cd.count(); ++j) emit(c, b, pi * cd.prob(j), s + cd.size(j), picks, &cd, j);
        }
    }
}

// ---------------------------------------------------------------------------
// Views
//
// A node whose last child sits once in every printed column, between texts
// that depend only on the other children's choices, wraps that child's rows:
// each of its rows is a text before, a row of the child and a text after.
// When no two of the node's rows can be equal, nothing needs merging, and
// the node is left unwritten, as a view of its children: a chain of such
// nodes (a word that grows by a letter a level) then costs one row per
// derivation at the top, not a copy of every row at every level. Two rows
// of one alternative are equal only when the texts before the last child,
// or those after it, can overlap (one a proper beginning, or end, of
// another) or two partial derivations give the same texts; two
// alternatives are apart when, in some column, their cells' lengths, or the
// bytes they can start or end with, do not meet.


bool enumerator::make_sides(combo_t& c) {
    const plan_t& plan = c.plan;
    const std::size_t nc = _cols.size();
    c.sides.clear();
    c.side_text.clear();
    if (plan.K == 0) return false;
    const int last = static_cast<int>(plan.K - 1);
    std::vector<std::uint32_t> at(nc);
    for (std::size_t col = 0; col < nc; ++col) {
        int n = 0;
        for (std::uint32_t q = plan.col_first[col]; q < plan.col_first[col + 1]; ++q)
            if (plan.pieces[q].child == last) {
                ++n;
                at[col] = q;
            }
        if (n != 1) return false;
    }
    const std::size_t stride = 2 * (plan.K - 1);
    auto piece = [&](std::size_t i, std::uint32_t q, std::size_t col) {
        const column_piece_t& pc = plan.pieces[q];
        if (pc.child < 0) return std::string_view(plan.lit.data() + pc.off, pc.len);
        const auto k = static_cast<std::size_t>(pc.child);
        return c.used[c.ppick[i * stride + 2 * k]]->cell(c.ppick[i * stride + 2 * k + 1], col);
    };
    c.sides.reserve(c.pprob.size() * nc);
    for (std::size_t i = 0; i < c.pprob.size(); ++i) {
        for (std::size_t col = 0; col < nc; ++col) {
            combo_t::side_t sd{};
            sd.before = static_cast<std::uint32_t>(c.side_text.size());
            for (std::uint32_t q = plan.col_first[col]; q < at[col]; ++q) c.side_text += piece(i, q, col);
            sd.before_len = static_cast<std::uint32_t>(c.side_text.size() - sd.before);
            sd.after = static_cast<std::uint32_t>(c.side_text.size());
            for (std::uint32_t q = at[col] + 1; q < plan.col_first[col + 1]; ++q) c.side_text += piece(i, q, col);
            sd.after_len = static_cast<std::uint32_t>(c.side_text.size() - sd.after);
            c.sides.push_back(sd);
            if (c.side_text.size() > view_max_text) {
                c.sides.clear();
                c.side_text.clear();
                return false;
            }
        }
    }
    return true;
}

// Whether the alternative's rows are all distinct: in every column the texts
// before the last child are none a proper beginning of another, those after
// it none a proper end of another, and no two partial derivations give the
// same texts.
bool enumerator::one_to_one(const combo_t& c) const {
    const std::size_t nc = _cols.size(), n = c.pprob.size();
    if (n <= 1) return true;
    const std::string_view text(c.side_text);
    std::vector<std::string_view> v(n);
    auto by_end = [](std::string_view x, std::string_view y) {
        return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
    };
    for (std::size_t col = 0; col < nc; ++col) {
        for (std::size_t i = 0; i < n; ++i) v[i] = text.substr(c.sides[i * nc + col].before, c.sides[i * nc + col].before_len);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        for (std::size_t k = 1; k < v.size(); ++k)
            if (v[k].substr(0, v[k - 1].size()) == v[k - 1]) return false;
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = text.substr(c.sides[i * nc + col].after, c.sides[i * nc + col].after_len);
        std::sort(v.begin(), v.end(), by_end);
        v.erase(std::unique(v.begin(), v.end()), v.end());
        for (std::size_t k = 1; k < v.size(); ++k)
            if (v[k].size() >= v[k - 1].size() && v[k].substr(v[k].size() - v[k - 1].size()) == v[k - 1]) return false;
        v.resize(n);
    }
    std::unordered_set<std::string> seen;
    std::string key;
    for (std::size_t i = 0; i < n; ++i) {
        key.clear();
        for (std::size_t col = 0; col < nc; ++col) {
            const combo_t::side_t& sd = c.sides[i * nc + col];
            char len[10];
            char* p = put_varint(put_varint(len, sd.before_len), sd.after_len);
            key.append(len, p);
            key.append(text.substr(sd.before, sd.before_len));
            key.append(text.substr(sd.after, sd.after_len));
        }
        if (!seen.insert(key).second) return false;
    }
    return true;
}

namespace {

void bound_cell(cell_bounds_t& b, std::string_view cell) {
    b.least = std::min<std::uint64_t>(b.least, cell.size());
    b.most = std::max<std::uint64_t>(b.most, cell.size());
    b.firsts.set(cell.empty() ? 256 : static_cast<unsigned char>(cell.front()));
    b.lasts.set(cell.empty() ? 256 : static_cast<unsigned char>(cell.back()));
}

// Whether no cell of one column can be a cell of the other.
bool apart(const cell_bounds_t& a, const cell_bounds_t& b) {
    return a.most < b.least || b.most < a.least || (a.firsts & b.firsts).none() || (a.lasts & b.lasts).none();
}

}  // namespace

const std::vector<cell_bounds_t>& enumerator::bounds(dist_t& d) {
    if (!d.bounds.empty() || d.view) return d.bounds;
    d.bounds.assign(_cols.size(), {});
    for (std::size_t e = 0; e < d.count(); ++e)
        for (std::size_t col = 0; col < _cols.size(); ++col) bound_cell(d.bounds[col], d.cell(e, col));
    return d.bounds;
}

std::vector<cell_bounds_t> enumerator::combo_bounds(combo_t& c) {
    const plan_t& plan = c.plan;
    const std::size_t nc = _cols.size();
    std::vector<cell_bounds_t> out(nc);
    if (plan.K == 0) {
        std::string cell;
        for (std::size_t col = 0; col < nc; ++col) {
            cell.clear();
            for (std::uint32_t q = plan.col_first[col]; q < plan.col_first[col + 1]; ++q)
                cell.append(plan.lit, plan.pieces[q].off, plan.pieces[q].len);
            bound_cell(out[col], cell);
        }
        return out;
    }
    const std::string_view text(c.side_text);
    for (std::size_t i = 0; i < c.pprob.size(); ++i) {
        dist_t& last = *c.used[c.plast[i]];
        if (last.rows() == 0) continue;
        const std::vector<cell_bounds_t>& lb = bounds(last);
        for (std::size_t col = 0; col < nc; ++col) {
            const combo_t::side_t& sd = c.sides[i * nc + col];
            const std::string_view before = text.substr(sd.before, sd.before_len);
            const std::string_view after = text.substr(sd.after, sd.after_len);
            const cell_bounds_t& m = lb[col];
            cell_bounds_t& o = out[col];
            const std::uint64_t fixed = before.size() + after.size();
            o.least = std::min(o.least, sat_add(fixed, m.least));
            o.most = std::max(o.most, sat_add(fixed, m.most));
            // The byte a cell starts with: the text before's first, else the
            // child's, else (an empty child) the text after's; and the same
            // from the end.
            auto edge = [](std::bitset<257>& out_bits, const std::bitset<257>& child, unsigned near, unsigned far) {
                if (near < 256) {
                    out_bits.set(near);
                    return;
                }
                std::bitset<257> inner = child;
                inner.reset(256);
                out_bits |= inner;
                if (child[256]) out_bits.set(far);
            };
            auto front = [](std::string_view t) { return t.empty() ? 256u : static_cast<unsigned char>(t.front()); };
            auto back = [](std::string_view t) { return t.empty() ? 256u : static_cast<unsigned char>(t.back()); };
            edge(o.firsts, m.firsts, front(before), front(after));
            edge(o.lasts, m.lasts, back(after), back(before));
        }
    }
    return out;
}

void enumerator::make_view(dist_t& d, std::vector<combo_t>& combos, std::vector<cell_bounds_t> all) {
    auto v = std::make_shared<dist_view>();
    // What it takes, by its sizes and fixed costs (not capacities or the
    // platform's sizeof), so that a list stops at the same place everywhere.
    std::size_t rows = 0, bytes = 64;
    for (const combo_t& c : combos) {
        bytes += 400 + c.side_text.size() + c.sides.size() * 16 + c.pprob.size() * 8 +
                 (c.psize.size() + c.ppick.size() + c.plast.size()) * 4 + c.used.size() * 16 + c.plan.lit.size() +
                 c.plan.pieces.size() * 12;
        if (c.plan.K == 0) {
            ++rows;
            d.extent = std::max<std::uint32_t>(d.extent, 1);
            continue;
        }
        for (std::size_t i = 0; i < c.pprob.size(); ++i) rows += c.used[c.plast[i]]->rows();
    }
    if (rows > _max_words) list_too_many_words(_g, _max_words);
    v->combos = std::move(combos);
    d.view = std::move(v);
    ++_unwritten;
    d.view_rows = rows;
    d.view_bytes = bytes;
    d.bounds = std::move(all);
}

// Writes out the rows of a view in place, in the order list makes them.
void enumerator::flatten(dist_t& d) {
    if (!d.view) return;
    const std::shared_ptr<dist_view> v = std::move(d.view);
    d.view.reset();
    d.entries.reserve(d.view_rows);
    d.sizes.reserve(d.view_rows);
    d.view_rows = 0;
    d.view_bytes = 0;
    walk_t w;
    w.into = &d;
    w.before.assign(_cols.size(), {});
    w.after.assign(_cols.size(), {});
    dist_t whole;
    whole.ncols = d.ncols;
    whole.view = v;
    walk(whole, w);
    d.bytes.shrink_to_fit();
    _live_bytes -= d.counted;
    d.counted = d.bytes.size();
    _live_bytes += d.counted;
}

void enumerator::walk(const dist_t& d, walk_t& w) {
    const std::size_t nc = _cols.size();
    dist_t& out = w.b ? w.b->dist() : *w.into;
    // One row: the texts before, the middle cells, the texts after; its
    // probability multiplied out from the innermost partial, as the
    // written-out levels would have.
    auto row = [&](double p, std::uint64_t size) {
        const std::size_t from = out.bytes.size();
        for (std::size_t col = 0; col < nc; ++col) {
            const std::size_t len = w.before[col].size() + w.mid[col].size() + w.after[col].size();
            char* const start = out.bytes.extend(len + 5);
            char* q = put_varint(start, static_cast<std::uint32_t>(len));
            std::memcpy(q, w.before[col].data(), w.before[col].size());
            q += w.before[col].size();
            if (!w.mid[col].empty()) std::memcpy(q, w.mid[col].data(), w.mid[col].size());
            q += w.mid[col].size();
            q = std::reverse_copy(w.after[col].begin(), w.after[col].end(), q);
            out.bytes.commit(static_cast<std::size_t>(q - start));
        }
        for (std::size_t k = w.mult.size(); k-- > 0;) p = w.mult[k] * p;
        const auto sz = static_cast<std::uint32_t>(w.root ? 0 : w.size + size);
        _work += out.bytes.size() - from + sizeof(dist_entry_t);
        if (w.b) {
            out.extent = std::max(out.extent, sz);
            w.b->finish(from, p, sz);
        } else {
            if (out.bytes.size() > max_record_bytes) list_too_much_text(_g, max_record_bytes);
            out.entries.push_back({p, static_cast<std::uint32_t>(from)});
            out.sizes.push_back(sz);
        }
        check_text(out);
    };
    w.mid.resize(nc);
    if (!d.view) {
        for (std::size_t e = 0; e < d.count(); ++e) {
            for (std::size_t col = 0; col < nc; ++col) w.mid[col] = d.cell(e, col);
            row(d.prob(e), d.size(e));
        }
        return;
    }
    for (combo_t& c : d.view->combos) {
        const plan_t& plan = c.plan;
        if (plan.K == 0) {
            w.leaf.resize(nc);
            for (std::size_t col = 0; col < nc; ++col) {
                w.leaf[col].clear();
                for (std::uint32_t q = plan.col_first[col]; q < plan.col_first[col + 1]; ++q)
                    w.leaf[col].append(plan.lit, plan.pieces[q].off, plan.pieces[q].len);
                w.mid[col] = w.leaf[col];
            }
            row(plan.p, 1);
            continue;
        }
        for (std::size_t i = 0; i < c.pprob.size(); ++i) {
            const dist_t& last = *c.used[c.plast[i]];
            if (last.rows() == 0) continue;
            std::vector<std::size_t> mark(2 * nc);
            for (std::size_t col = 0; col < nc; ++col) {
                const combo_t::side_t& sd = c.sides[i * nc + col];
                mark[2 * col] = w.before[col].size();
                mark[2 * col + 1] = w.after[col].size();
                w.before[col].append(c.side_text, sd.before, sd.before_len);
                w.after[col].append(c.side_text.rbegin() + (c.side_text.size() - sd.after - sd.after_len),
                                    c.side_text.rbegin() + (c.side_text.size() - sd.after));
            }
            w.mult.push_back(c.pprob[i]);
            w.size += c.psize[i];
            walk(last, w);
            w.size -= c.psize[i];
            w.mult.pop_back();
            for (std::size_t col = 0; col < nc; ++col) {
                w.before[col].resize(mark[2 * col]);
                w.after[col].resize(mark[2 * col + 1]);
            }
            w.mid.resize(nc);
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
        step(cd.count());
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
    if (_level > _max_level) too_deep();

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
    // Below the root, the alternatives are kept while the node can be left
    // unwritten: each one-to-one and apart from those before it.
    bool viewing = !root && _use_views;
    std::vector<std::vector<cell_bounds_t>> kept_bounds;
    for (const auto& [a, w] : cands) {
        if (!(w > 0) && !_zeros) continue;
        const double p = total > 0 ? w / total : 0.0;
        if (viewing) {
            combo_t& k = kept.emplace_back();
            prepare(ctx, a, p, k.plan);
            choose_prefix(k, d, depth, budget);
            for (std::size_t i = 0; i < k.pprob.size() && k.plan.K > 0; ++i) last_dist(k, i, d, depth, budget);
            bool fits = kept.size() <= view_max_alternatives && (k.plan.K == 0 || (make_sides(k) && one_to_one(k)));
            if (fits) {
                std::vector<cell_bounds_t> kb = combo_bounds(k);
                for (const std::vector<cell_bounds_t>& other : kept_bounds) {
                    bool told = false;
                    for (std::size_t col = 0; col < kb.size() && !told; ++col) told = apart(kb[col], other[col]);
                    fits = fits && told;
                }
                kept_bounds.push_back(std::move(kb));
            }
            if (!fits) {
                viewing = false;
                for (combo_t& x : kept) emit_rest(x, b, depth, budget, root);
                kept.clear();
                kept_bounds.clear();
            }
            continue;
        }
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
            last_dist(k, i, d, depth, budget);
            flatten(*k.used[k.plast[i]]);
            const dist_t& cd = *k.used[k.plast[i]];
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
    if (viewing) {
        bool children = false;
        for (const combo_t& x : kept) children = children || x.plan.K > 0;
        if (children) {
            std::vector<cell_bounds_t> all(_cols.size());
            for (const std::vector<cell_bounds_t>& kb : kept_bounds)
                for (std::size_t col = 0; col < all.size(); ++col) {
                    all[col].least = std::min(all[col].least, kb[col].least);
                    all[col].most = std::max(all[col].most, kb[col].most);
                    all[col].firsts |= kb[col].firsts;
                    all[col].lasts |= kb[col].lasts;
                }
            make_view(d, kept, std::move(all));
        } else {
            for (combo_t& x : kept) emit_rest(x, b, depth, budget, root);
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
        // The memo goes here, on the large stack: a chain of views
        // thousands deep is taken apart one level inside the next.
        struct forget_t {
            enumerator& e;
            ~forget_t() {
                e._memo.clear();
                e._lru.clear();
                e._memo_bytes = 0;
                e._weak = 0;
            }
        } forget{*this};
        // Without a printed column every node has one row per number of
        // expansions: nothing for the census to bound.
        if (_use_census && !_cols.empty()) census_root(root);
        r = compute(root, no_index, {}, 1, _lim.expansions, true, first);
    };
    deep(work);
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
