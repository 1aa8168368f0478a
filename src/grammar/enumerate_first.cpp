// The enumerator: the first rows of the root without the rest.
#include "grammar/enumerate_parts.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <queue>
#include <tuple>

#include "base/bits.hpp"
#include "base/mxlib.hpp"

namespace grammar {

// ---------------------------------------------------------------------------
// The first rows without the rest
//
// The root's derivations are taken most probable first: per alternative and
// last child's distribution, partials and the last child's entries each in
// order of probability, so that their products come out in order from a
// heap. Each new word gets its exact probability at once: every derivation
// that makes it is found through indexes (the partials by the text they put
// before the last child, the last child's entries by their cell) and the
// probabilities are added up in the order list would add them. An unseen
// word is made only of derivations not taken yet; one alternative makes a
// word at most m ways (the partials that can precede a given word, times the
// entries that can follow each), so no unseen word is more probable than the
// sum over alternatives of m times its next derivation's probability. Once
// that bound prints below the last wanted row's probability, the rows found
// hold the first ones, ties included.

namespace {

std::string_view record_cell(std::string_view rec, std::size_t col) {
    const char* p = rec.data();
    for (std::size_t c = 0;; ++c) {
        const std::uint32_t len = get_varint(p);
        if (c == col) return {p, len};
        p += len;
    }
}

std::uint64_t text_key(std::string_view t) { return hash_mix(std::hash<std::string_view>{}(t) ^ (t.size() * 0x9E3779B97F4A7C15ULL)); }

}  // namespace

bool enumerator::search_first(std::vector<combo_t>& combos, dist_builder& b, std::size_t first,
                              std::uint64_t derivs) {
    if (first == 0) return true;
    if (static_cast<std::uint64_t>(first) * 4 > derivs) return false;
    const std::uint64_t max_taken = derivs / 4;
    const std::size_t nc = _cols.size();

    // An alternative's derivations, grouped by the last child's distribution.
    struct source_t {
        std::size_t combo;
        const dist_t* last;
        std::vector<std::uint32_t> parts;  // partials, most probable first
        const std::vector<std::uint32_t>* order;  // the last child's entries, most probable first
    };
    struct index_t {
        std::size_t col = 0;    // the column found by: the first that prints the last child
        std::uint64_t times = 0;  // how often that column prints it (0: no column does)
        std::vector<std::pair<std::uint64_t, std::uint32_t>> by_prefix;  // (text before it, partial)
        std::vector<std::uint32_t> lens;   // the lengths of those texts, each once
        std::vector<std::uint32_t> fixed;  // per partial: the column's length without the last child
        std::uint64_t ways = 1;  // the most derivations here that make one word
        std::string leaf;        // without children: the record
    };
    struct cell_index_t {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> by_cell;  // (cell, entry)
        std::uint64_t most = 0;  // the most entries one cell has
    };
    std::vector<source_t> sources;
    std::vector<index_t> ix(combos.size());
    std::map<const dist_t*, std::vector<std::uint32_t>> orders;
    std::map<std::pair<const dist_t*, std::size_t>, cell_index_t> cells;
    pod_buffer<char> scratch;

    for (std::size_t ci = 0; ci < combos.size(); ++ci) {
        combo_t& c = combos[ci];
        index_t& x = ix[ci];
        const std::size_t K = c.plan.K;
        if (K == 0) {
            write_record(c, nullptr, nullptr, 0, scratch);
            x.leaf.assign(scratch.data(), scratch.size());
            scratch.clear();
            sources.push_back({ci, nullptr, {0}, nullptr});
            continue;
        }
        x.times = 0;
        for (std::size_t col = 0; col < nc && x.times == 0; ++col) {
            for (std::uint32_t q = c.plan.col_first[col]; q < c.plan.col_first[col + 1]; ++q)
                x.times += c.plan.pieces[q].child >= 0 && static_cast<std::size_t>(c.plan.pieces[q].child) + 1 == K;
            if (x.times) x.col = col;
        }
        // Each partial's text before the last child in that column, and the
        // column's length without the last child.
        const std::size_t stride = 2 * (K - 1);
        std::string before;
        std::map<const dist_t*, std::size_t> source_of;
        std::uint64_t most_partials = 0, most_entries = 0;
        x.fixed.resize(c.pprob.size());
        for (std::size_t i = 0; i < c.pprob.size(); ++i) {
            before.clear();
            std::uint32_t fixed = 0;
            bool seen_last = false;
            for (std::uint32_t q = c.plan.col_first[x.col]; q < c.plan.col_first[x.col + 1]; ++q) {
                const column_piece_t& pc = c.plan.pieces[q];
                std::string_view v;
                if (pc.child < 0) {
                    v = std::string_view(c.plan.lit.data() + pc.off, pc.len);
                } else if (static_cast<std::size_t>(pc.child) + 1 == K) {
                    seen_last = true;
                    continue;
                } else {
                    const std::size_t k = static_cast<std::size_t>(pc.child);
                    v = c.used[c.ppick[i * stride + 2 * k]]->cell(c.ppick[i * stride + 2 * k + 1], x.col);
                }
                fixed += static_cast<std::uint32_t>(v.size());
                if (!seen_last) before += v;
            }
            x.fixed[i] = fixed;
            x.by_prefix.emplace_back(text_key(before), static_cast<std::uint32_t>(i));
            x.lens.push_back(static_cast<std::uint32_t>(before.size()));
            const dist_t* last = c.used[c.plast[i]].get();
            auto [it, fresh] = source_of.try_emplace(last, sources.size());
            if (fresh) sources.push_back({ci, last, {}, nullptr});
            sources[it->second].parts.push_back(static_cast<std::uint32_t>(i));
            auto [o, ofresh] = orders.try_emplace(last);
            if (ofresh) {
                o->second.resize(last->count());
                std::iota(o->second.begin(), o->second.end(), 0u);
                std::stable_sort(o->second.begin(), o->second.end(),
                                 [&](std::uint32_t a, std::uint32_t b2) { return last->prob(a) > last->prob(b2); });
            }
            sources[it->second].order = &o->second;
            if (x.times == 0) {
                most_entries = std::max<std::uint64_t>(most_entries, last->count());
                continue;
            }
            auto [ce, cfresh] = cells.try_emplace({last, x.col});
            if (cfresh) {
                cell_index_t& ci2 = ce->second;
                for (std::uint32_t j = 0; j < last->count(); ++j)
                    ci2.by_cell.emplace_back(text_key(last->cell(j, x.col)), j);
                std::sort(ci2.by_cell.begin(), ci2.by_cell.end());
                for (std::size_t a = 0; a < ci2.by_cell.size();) {
                    std::size_t e = a;
                    while (e < ci2.by_cell.size() && ci2.by_cell[e].first == ci2.by_cell[a].first) ++e;
                    ci2.most = std::max<std::uint64_t>(ci2.most, e - a);
                    a = e;
                }
            }
            most_entries = std::max(most_entries, ce->second.most);
        }
        std::sort(x.by_prefix.begin(), x.by_prefix.end());
        for (std::size_t a = 0; a < x.by_prefix.size();) {
            std::size_t e = a;
            while (e < x.by_prefix.size() && x.by_prefix[e].first == x.by_prefix[a].first) ++e;
            most_partials = std::max<std::uint64_t>(most_partials, e - a);
            a = e;
        }
        std::sort(x.lens.begin(), x.lens.end());
        x.lens.erase(std::unique(x.lens.begin(), x.lens.end()), x.lens.end());
        x.ways = sat_mul(sat_mul(x.lens.size(), most_partials), most_entries);
    }
    for (source_t& src : sources) {
        const combo_t& c = combos[src.combo];
        std::stable_sort(src.parts.begin(), src.parts.end(),
                         [&](std::uint32_t a, std::uint32_t b2) { return c.pprob[a] > c.pprob[b2]; });
    }

    // How many derivations are at least `t` probable: per source, the
    // entries that reach `t` with each partial, fewer as partials get less
    // probable.
    auto at_least = [&](double t) {
        std::uint64_t n = 0;
        for (const source_t& src : sources) {
            const combo_t& c = combos[src.combo];
            if (!src.last) {
                n += c.plan.p >= t;
                continue;
            }
            std::size_t e = src.last->count();
            for (const std::uint32_t i : src.parts) {
                const double pi = c.pprob[i];
                while (e > 0 && pi * src.last->prob((*src.order)[e - 1]) < t) --e;
                if (e == 0) break;
                n += e;
            }
        }
        return n;
    };
    // Whether the search is worth it: it must take about every derivation
    // more probable than the `first`-th most probable derivation divided by
    // the most ways a word can be made. The bisection runs on the bits of
    // positive doubles, which order as the numbers do.
    std::uint64_t ways = 0;
    for (const index_t& x : ix) ways = sat_add(ways, x.ways);
    {
        std::uint64_t lo = 0, hi = bit_copy<std::uint64_t>(std::numeric_limits<double>::max());
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo + 1) / 2;
            if (at_least(bit_copy<double>(mid)) >= first)
                lo = mid;
            else
                hi = mid - 1;
        }
        const double kth = bit_copy<double>(lo);
        if (!(kth > 0) || at_least(kth / static_cast<double>(std::max<std::uint64_t>(ways, 1))) > max_taken)
            return false;
    }

    // The derivations not taken yet, per alternative: a heap of the next
    // cell of each started row of each source's table of products.
    struct cell_t {
        double p;
        std::uint32_t source, r, e;
        bool operator<(const cell_t& o) const { return p < o.p; }
    };
    std::vector<std::vector<cell_t>> heaps(combos.size());
    auto product = [&](const source_t& src, std::uint32_t r, std::uint32_t e) {
        const combo_t& c = combos[src.combo];
        if (!src.last) return c.plan.p;
        return c.pprob[src.parts[r]] * src.last->prob((*src.order)[e]);
    };
    auto push = [&](std::uint32_t si, std::uint32_t r, std::uint32_t e) {
        std::vector<cell_t>& h = heaps[sources[si].combo];
        h.push_back({product(sources[si], r, e), si, r, e});
        std::push_heap(h.begin(), h.end());
    };
    for (std::uint32_t si = 0; si < sources.size(); ++si)
        if (!sources[si].parts.empty() && (!sources[si].last || sources[si].last->count() > 0)) push(si, 0, 0);

    // The probability of a word, added up as list adds it: derivations in
    // the order list makes them.
    struct match_t {
        std::size_t combo, part;
        std::uint32_t entry;
        bool operator<(const match_t& o) const {
            return std::tie(combo, part, entry) < std::tie(o.combo, o.part, o.entry);
        }
    };
    std::vector<match_t> matches;
    auto exact = [&](std::string_view rec) {
        matches.clear();
        for (std::size_t ci = 0; ci < combos.size(); ++ci) {
            combo_t& c = combos[ci];
            const index_t& x = ix[ci];
            if (c.plan.K == 0) {
                if (rec == x.leaf) matches.push_back({ci, 0, 0});
                continue;
            }
            const std::string_view wc = record_cell(rec, x.col);
            const std::size_t stride = 2 * (c.plan.K - 1);
            for (const std::uint32_t len : x.lens) {
                if (len > wc.size()) break;
                const std::uint64_t key = text_key(wc.substr(0, len));
                auto range = std::equal_range(
                    x.by_prefix.begin(), x.by_prefix.end(), std::pair<std::uint64_t, std::uint32_t>(key, 0),
                    [](const auto& a, const auto& b2) { return a.first < b2.first; });
                for (auto it = range.first; it != range.second; ++it) {
                    const std::uint32_t i = it->second;
                    const dist_t& last = *c.used[c.plast[i]];
                    auto check = [&](std::uint32_t j) {
                        scratch.clear();
                        write_record(c, c.ppick.data() + i * stride, &last, j, scratch);
                        if (std::string_view(scratch.data(), scratch.size()) == rec) matches.push_back({ci, i, j});
                    };
                    if (x.times == 0) {
                        for (std::uint32_t j = 0; j < last.count(); ++j) check(j);
                        continue;
                    }
                    if (wc.size() < x.fixed[i] || (wc.size() - x.fixed[i]) % x.times) continue;
                    const std::string_view cell = wc.substr(len, (wc.size() - x.fixed[i]) / x.times);
                    const cell_index_t& ce = cells.at({&last, x.col});
                    auto cr = std::equal_range(
                        ce.by_cell.begin(), ce.by_cell.end(),
                        std::pair<std::uint64_t, std::uint32_t>(text_key(cell), 0),
                        [](const auto& a, const auto& b2) { return a.first < b2.first; });
                    for (auto jt = cr.first; jt != cr.second; ++jt) check(jt->second);
                }
            }
        }
        std::sort(matches.begin(), matches.end());
        double p = 0;
        for (const match_t& m : matches) {
            const combo_t& c = combos[m.combo];
            p += c.plan.K == 0 ? c.plan.p : c.pprob[m.part] * c.used[c.plast[m.part]]->prob(m.entry);
        }
        return p;
    };

    std::priority_queue<double, std::vector<double>, std::greater<double>> best;  // the `first` largest found
    dist_t& d = b.dist();
    // The bound's own rounding: a sum of `ways` products, each rounded.
    const double slack = 1 + 4e-16 * static_cast<double>(std::min<std::uint64_t>(ways, 1u << 30) + 4);
    for (std::uint64_t taken = 0;; ++taken) {
        double bound = 0;
        std::size_t next = combos.size();
        for (std::size_t ci = 0; ci < combos.size(); ++ci) {
            if (heaps[ci].empty()) continue;
            bound += static_cast<double>(ix[ci].ways) * heaps[ci].front().p;
            if (next == combos.size() || heaps[ci].front().p > heaps[next].front().p) next = ci;
        }
        if (next == combos.size()) {  // every derivation taken
            _searched = taken;
            return true;
        }
        bound *= slack;
        if (best.size() == first) {
            const double pk = best.top();
            if (bound < pk && mxlib::toStr(bound) != mxlib::toStr(pk)) {
                _searched = taken;
                return true;
            }
        }
        if (taken >= max_taken) {
            // Rows made so far are dropped: list makes them all again.
            b.clear();
            return false;
        }
        std::vector<cell_t>& h = heaps[next];
        std::pop_heap(h.begin(), h.end());
        const cell_t top = h.back();
        h.pop_back();
        const source_t& src = sources[top.source];
        if (src.last) {
            if (top.e + 1 < src.last->count()) push(top.source, top.r, top.e + 1);
            if (top.e == 0 && top.r + 1 < src.parts.size()) push(top.source, top.r + 1, 0);
        }
        const combo_t& c = combos[src.combo];
        const std::size_t from = d.bytes.size();
        if (src.last) {
            const std::uint32_t i = src.parts[top.r];
            write_record(c, c.ppick.data() + i * 2 * (c.plan.K - 1), src.last, (*src.order)[top.e], d.bytes);
        } else {
            d.bytes.append(ix[src.combo].leaf.data(), ix[src.combo].leaf.size());
        }
        if (b.contains(from)) {
            d.bytes.resize(from);
            continue;
        }
        const std::string rec(d.bytes.data() + from, d.bytes.size() - from);
        const double p = exact(rec);
        b.finish(from, p, 0);
        best.push(p);
        if (best.size() > first) best.pop();
    }
}

}  // namespace grammar
