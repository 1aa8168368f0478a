// The enumerator: the first rows of any language, most probable derivations
// first, without working out the rest.
#include "grammar/enumerate_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "base/mxlib.hpp"

namespace grammar {

// ---------------------------------------------------------------------------
// The search
//
// A partial derivation has chosen alternatives from the root down, depth
// first and left to right as gen does, and holds the nodes it has still to
// expand and each column as text with holes for them. Its probability bounds
// that of every derivation that completes it, so taking the most probable
// first finds the most probable words early. A complete one is a row, and
// the row's exact probability is worked out at once by matching its cells
// against the grammar (below), so every row found is exact however many
// derivations make it.
//
// A row not found yet is made only by completions of the partial derivations
// still open, and all of those begin their first column with the text known
// before their first hole: no such row is more probable than the largest sum
// of the open probabilities along one chain of beginnings, each a beginning
// of the next. Once that bound prints below the last wanted row, the rows
// found hold the first ones, and their digits are exact.
//
// Rules that rewrite whole words can make one row of several words, and a
// row found can then gain probability from any word not found yet: each row
// is only known to within the probability still open, and the search goes
// on until that can no longer change a printed digit or the order. Rules
// that only reject leave each row its own word.

namespace {

// The steps it may take (a node matched, a cell's end tried, a size
// combined, a derivation expanded): so many for each expansion it may make,
// and at most a few seconds' worth.
constexpr std::uint64_t search_steps_per_expansion = 1024;
constexpr std::uint64_t search_max_steps = std::uint64_t{1} << 29;
// The partial derivations by size a node free in every column may have
// while a row's probability is worked out.
constexpr std::size_t free_max_sizes = std::size_t{1} << 20;
constexpr std::uint32_t no_hole = UINT32_MAX;
// Texts up to this long are matched once for every row that holds them;
// longer ones, by their place in a row.
constexpr std::uint32_t match_text_key = 48;

}  // namespace

// A partial derivation.
struct enumerator::item_t {
    double p = 0;
    std::uint64_t seq = 0;   // the order it was made in: ties go to the first made
    std::uint32_t used = 0;  // nodes expanded
    std::uint32_t ids = 0;   // holes numbered so far
    struct pending_t {
        idx_t node, ref;
        std::uint32_t depth, id;
        std::vector<std::string> args;
    };
    std::vector<pending_t> stack;  // the last is expanded next
    // Each column: pieces of text (in `text`) and holes for pending nodes.
    struct seg_t {
        std::uint32_t hole;  // no_hole: text
        std::uint32_t off, len;
    };
    std::string text;
    std::vector<seg_t> segs;
    std::vector<std::uint32_t> col_first;  // per column, its first piece; one more at the end
    std::vector<prefix_entry_t*> prefix;   // per column, its known beginning, while open

    // The probability it stands for: `p` itself, but for a group the sum
    // over the alternatives it has still to make.
    double mass = 0;
    // A node being expanded one alternative at a time, the most probable
    // first: the derivation around it (this item, without the node) and
    // the alternatives not made yet. Its `p` is that of the next one, the
    // most probable of the rest, so that each is made only when it would
    // be taken.
    struct group_t {
        pending_t top;
        double p = 0, total = 0;  // the derivation's probability; the node's total weight
        struct alt_t {
            idx_t a;
            double w, rest;  // its weight; with those after it
        };
        std::vector<alt_t> alts;
        std::size_t next = 0;
        // Per column: whether no two of its alternatives can make the same
        // row (each begins the column's known text with a text of its own,
        // none a beginning of another), so that a row gets at most the
        // probability of one of them.
        std::vector<char> apart;
        // Where not empty: what all of them begin column `known_col` with
        // after the known text.
        std::size_t known_col = 0;
        std::string known;
    };
    std::unique_ptr<group_t> group;

    // What it adds to the open probability of its known beginning in
    // column `c`: for a group whose alternatives are apart there, only the
    // most probable of the rest.
    double bound(std::size_t c) const { return (group && group->apart[c] ? p : mass) * most; }
    // At most the share of its probability that any one row can have: the
    // least likely of the nodes first in a column after its known text.
    double most = 1;

    // About what it takes in memory, by its sizes and fixed costs (not by
    // capacities or the platform's sizeof), so that the search stops at
    // the same place everywhere.
    std::size_t bytes() const {
        std::size_t b = 160 + text.size() + segs.size() * 12 + col_first.size() * 4 + prefix.size() * 8 +
                        stack.size() * 48;
        for (const pending_t& q : stack)
            for (const std::string& a : q.args) b += 32 + a.size();
        if (group) {
            b += 96 + group->alts.size() * 24 + group->apart.size() + group->known.size();
            for (const std::string& a : group->top.args) b += 32 + a.size();
        }
        return b;
    }
};

// The open derivations whose first column begins with the same known text.
struct enumerator::prefix_entry_t {
    double mass = 0;
    std::size_t count = 0;
    const std::string* key = nullptr;
};

namespace {

struct item_order {
    template <typename P>
    bool operator()(const P& a, const P& b) const {
        // A total order, so that the search takes the same path whatever
        // the standard library's heap does with equal keys (the page's
        // engine must print what the command line prints).
        return a->p < b->p || (a->p == b->p && a->seq > b->seq);
    }
};

}  // namespace

enumerator::first_rows_t enumerator::first_rows(idx_t root, std::size_t first, std::size_t printed,
                                                const rules_fn& rules, bool merging, std::uint64_t max_expansions) {
    first_rows_t res;
    deep([&] { search(root, first, printed, rules, merging, max_expansions, res); });
    _searched = res.expanded;
    return res;
}

void enumerator::search(idx_t root, std::size_t first, std::size_t printed, const rules_fn& rules, bool merging,
                        std::uint64_t max_expansions, first_rows_t& res) {
    const std::size_t nc = _cols.size();
    res.rows.ncols = printed;
    res.rejected.assign(_g.rules.size(), 0.0);
    dist_builder found(_g, res.rows, false, std::size_t{1} << 30);
    // The words found, before the rules: the row each made (its entry in
    // res.rows), or the rule that rejected it (as -1 - rule).
    std::unordered_map<std::string, long long> seen;
    std::size_t seen_bytes = 0;
    // Per row: whether its probability is worked out in full yet (else it
    // is the sum of the derivations found).
    std::vector<char> exact;
    _matches.clear();
    _row_matches.clear();
    _match_bytes = 0;

    using item_ptr = std::unique_ptr<item_t>;
    std::vector<item_ptr> open;  // a heap, the most probable on top
    // Per column, the open derivations by the text known before the first hole.
    std::vector<std::unordered_map<std::string, prefix_entry_t>> prefixes(nc);
    std::size_t open_bytes = 0;
    std::uint64_t made = 0;  // items made so far
    double open_mass = 0;

    auto forget_prefix = [&](item_t& it) {
        for (std::size_t c = 0; c < nc; ++c) {
            prefix_entry_t& e = *it.prefix[c];
            e.mass -= it.bound(c);
            if (--e.count == 0) prefixes[c].erase(*e.key);
        }
        it.prefix.clear();
    };
    std::vector<std::string> cells(nc);
    std::string record;
    // A complete derivation: its probability goes to its row (the rules
    // run once per word).
    std::vector<std::string_view> views(printed);
    auto complete = [&](const item_t& it) {
        record.clear();
        for (std::size_t c = 0; c < nc; ++c) {
            char len[5];
            std::uint32_t n = 0;
            for (std::uint32_t q = it.col_first[c]; q < it.col_first[c + 1]; ++q) n += it.segs[q].len;
            record.append(len, put_varint(len, n) - len);
            for (std::uint32_t q = it.col_first[c]; q < it.col_first[c + 1]; ++q)
                record.append(it.text, it.segs[q].off, it.segs[q].len);
        }
        auto [w, fresh] = seen.try_emplace(record, 0);
        if (fresh) {
            seen_bytes += record.size() + 64;
            const char* p = record.data();
            for (std::size_t c = 0; c < nc; ++c) {
                const std::uint32_t n = get_varint(p);
                cells[c].assign(p, n);
                p += n;
            }
            const idx_t rule = rules ? rules(cells) : no_index;
            if (rule != no_index) {
                w->second = -1 - static_cast<long long>(rule);
            } else {
                // The row: a new entry, or one the rules made before.
                for (std::size_t c = 0; c < printed; ++c) views[c] = cells[c];
                w->second = static_cast<long long>(found.add(views.data(), 0.0));
                exact.resize(res.rows.count(), 0);
            }
        }
        if (w->second < 0)
            res.rejected[static_cast<std::size_t>(-1 - w->second)] += it.p;
        else if (!exact[static_cast<std::size_t>(w->second)])  // worked out in full: it counts already
            res.rows.entries[static_cast<std::size_t>(w->second)].prob += it.p;
    };
    // Into the open derivations, under its known beginnings: the text
    // before the first hole of each column.
    auto open_item = [&](item_ptr it) {
        // Given the rest of a row, a node that a column prints fixes its own
        // cell there: no row has more of the derivation's probability than
        // the node gives its most likely cell. (In a group, the node being
        // expanded is not one of them.)
        it->most = 1;
        const std::uint32_t skip = it->group ? it->group->top.id : no_hole;
        for (std::size_t c = 0; c < nc; ++c) {
            std::uint32_t q = it->col_first[c];
            while (q < it->col_first[c + 1] && (it->segs[q].hole == no_hole || it->segs[q].hole == skip)) ++q;
            if (q == it->col_first[c + 1]) continue;
            const std::uint32_t hole = it->segs[q].hole;
            for (std::size_t k = it->stack.size(), seen = 0; k-- > 0 && seen < 8; ++seen)
                if (it->stack[k].id == hole) {
                    it->most = std::min(it->most, most(it->stack[k].node, c));
                    break;
                }
        }
        it->prefix.resize(nc);
        for (std::size_t c = 0; c < nc; ++c) {
            std::string begin;
            if (it->col_first[c] < it->col_first[c + 1] && it->segs[it->col_first[c]].hole == no_hole)
                begin.assign(it->text, it->segs[it->col_first[c]].off, it->segs[it->col_first[c]].len);
            if (it->group && it->group->known_col == c) begin += it->group->known;
            auto [pe, fresh] = prefixes[c].try_emplace(std::move(begin));
            if (fresh) pe->second.key = &pe->first;
            pe->second.mass += it->bound(c);
            ++pe->second.count;
            it->prefix[c] = &pe->second;
        }
        open_mass += it->mass;
        open_bytes += it->bytes();
        it->seq = made++;
        open.push_back(std::move(it));
        std::push_heap(open.begin(), open.end(), item_order{});
    };
    // A new partial derivation: cut, complete, or open.
    auto place = [&](item_ptr it) {
        if (it->stack.empty()) {
            complete(*it);
            return;
        }
        const item_t::pending_t& top = it->stack.back();
        if (static_cast<long long>(top.depth) > _lim.depth) {
            res.rows.cut_depth += it->p;
            res.rows.hit_depth = true;
            return;
        }
        if (it->used >= _lim.expansions) {
            res.rows.cut_exp += it->p;
            res.rows.hit_exp = true;
            return;
        }
        // One that cannot complete within the limits whatever it chooses is
        // cut too, by one limit or the other, somewhere below.
        std::uint64_t least = it->used;
        for (const item_t::pending_t& q : it->stack) least = sat_add(least, fewest(q.node, q.depth));
        if (least > static_cast<std::uint64_t>(_lim.expansions)) {
            res.pruned += it->p;
            res.was_pruned = true;
            return;
        }
        it->mass = it->p;
        open_item(std::move(it));
    };

    {
        auto it = std::make_unique<item_t>();
        it->p = 1;
        it->ids = 1;
        it->stack.push_back({root, no_index, 1, 0, {}});
        for (std::size_t c = 0; c < nc; ++c) {
            it->col_first.push_back(static_cast<std::uint32_t>(it->segs.size()));
            it->segs.push_back({0, 0, 0});
        }
        it->col_first.push_back(static_cast<std::uint32_t>(it->segs.size()));
        place(std::move(it));
    }

    // The bound on a row not found yet: in each column, the largest sum of
    // open probabilities along a chain of beginnings (a row is made only by
    // derivations whose beginnings begin its cells), the least of them. In
    // byte order a beginning comes after every beginning of it, so one pass
    // with a stack of the chain does.
    auto unseen_bound = [&] {
        double least = open_mass;
        std::vector<std::pair<const std::string*, double>> keys, chain;
        for (std::size_t c = 0; c < nc; ++c) {
            keys.clear();
            chain.clear();
            for (const auto& [k, e] : prefixes[c]) keys.emplace_back(&k, e.mass);
            std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            double most = 0;
            for (const auto& [k, m] : keys) {
                while (!chain.empty() && k->compare(0, chain.back().first->size(), *chain.back().first) != 0)
                    chain.pop_back();
                const double sum = (chain.empty() ? 0.0 : chain.back().second) + std::max(m, 0.0);
                chain.emplace_back(k, sum);
                most = std::max(most, sum);
            }
            least = std::min(least, most);
        }
        return least;
    };

    // Whether the rows found are proven to hold the first `first` rows, in
    // order, with every printed digit.
    std::vector<double> probs;
    std::vector<std::size_t> order;
    std::vector<std::string> row_cells(printed);
    auto settled = [&] {
        dist_t& d = res.rows;
        if (d.count() < first) return false;
        // The open probability, added afresh: the running sum drifts.
        open_mass = 0;
        for (const item_ptr& it : open) open_mass += it->mass;
        if (merging) {
            // Every row may gain up to the open probability: the rows that
            // may come near the last wanted one have their digits all the
            // same, and so has the share of the first rows.
            probs.resize(d.count());
            for (std::size_t i = 0; i < d.count(); ++i) probs[i] = d.prob(i);
            std::nth_element(probs.begin(), probs.begin() + static_cast<std::ptrdiff_t>(first - 1), probs.end(),
                             std::greater<double>());
            const double pk = probs[first - 1];
            const std::string tk = mxlib::toStr(pk);
            if (!(pk > 0) || !(open_mass < pk && mxlib::toStr(open_mass) != tk)) return false;
            double share = 0;
            for (std::size_t i = 0; i < first; ++i) share += probs[i];
            for (std::size_t i = 0; i < d.count(); ++i) {
                const double p = d.prob(i);
                if (p + open_mass < pk && mxlib::toStr(p + open_mass) != tk) continue;
                if (mxlib::toStr(p) != mxlib::toStr(p + open_mass)) return false;
            }
            return mxlib::toStr(share) == mxlib::toStr(share + open_mass);
        }
        // Each row lacks at most the unseen bound; the rows that may be among
        // the first are worked out in full, most promising first, until the
        // next could not be.
        const double unseen = unseen_bound();
        auto upper = [&](std::size_t i) { return exact[i] ? d.prob(i) : d.prob(i) + unseen; };
        order.resize(d.count());
        for (std::size_t i = 0; i < d.count(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return upper(a) > upper(b); });
        std::priority_queue<double, std::vector<double>, std::greater<double>> best;  // the `first` largest
        for (const std::size_t i : order) {
            const double up = upper(i);
            if (best.size() == first && up < best.top() && mxlib::toStr(up) != mxlib::toStr(best.top())) break;
            if (!exact[i]) {
                for (std::size_t c = 0; c < printed; ++c) row_cells[c].assign(d.cell(i, c));
                d.entries[i].prob = row_probability(root, row_cells);
                exact[i] = 1;
            }
            best.push(d.prob(i));
            if (best.size() > first) best.pop();
        }
        if (best.size() < first || !(best.top() > 0)) return false;
        // A row not found yet prints below the last wanted one.
        return unseen < best.top() && mxlib::toStr(unseen) != mxlib::toStr(best.top());
    };

    plan_t plan;
    std::vector<std::pair<idx_t, double>> cands;
    // The context a node is expanded in: its arguments, depth and number.
    derivation_t ctx;
    auto context = [&](const item_t::pending_t& top, std::uint32_t used) -> derivation_t& {
        ctx.clear();
        for (const std::string& a : top.args) ctx.new_arg() = a;
        ctx.nodes.push_back({top.node, 0, top.ref, no_index, 0, 0, 0, static_cast<idx_t>(top.args.size()),
                             top.depth, used + 1});
        return ctx;
    };
    // The derivation `parent`, of probability `p`, with its node `top`
    // (taken off its stack) expanded by alternative `a` of weight `w`.
    auto make_child = [&](const item_t& parent, double p, const item_t::pending_t& top, idx_t a, double w,
                          double total) {
        prepare(context(top, parent.used), a, total > 0 ? w / total : 0.0, plan);
        auto child = std::make_unique<item_t>();
        item_t& c = *child;
        c.p = p * plan.p;
        c.used = parent.used + 1;
        c.ids = parent.ids + static_cast<std::uint32_t>(plan.K);
        c.stack.reserve(parent.stack.size() + plan.K);
        c.stack = parent.stack;
        for (std::size_t k = plan.K; k-- > 0;)
            c.stack.push_back({_g.refs[plan.child_ref[k]].node, plan.child_ref[k], top.depth + 1,
                               parent.ids + static_cast<std::uint32_t>(k), plan.child_args[k]});
        // The node's holes become its alternative's pieces; neighbouring
        // texts join.
        c.text.reserve(parent.text.size() + plan.lit.size());
        auto put_text = [&](std::string_view t) {
            if (t.empty()) return;
            if (c.segs.size() > c.col_first.back() && c.segs.back().hole == no_hole &&
                c.segs.back().off + c.segs.back().len == c.text.size()) {
                c.segs.back().len += static_cast<std::uint32_t>(t.size());
            } else {
                c.segs.push_back({no_hole, static_cast<std::uint32_t>(c.text.size()),
                                  static_cast<std::uint32_t>(t.size())});
            }
            c.text += t;
        };
        for (std::size_t col = 0; col < nc; ++col) {
            c.col_first.push_back(static_cast<std::uint32_t>(c.segs.size()));
            for (std::uint32_t q = parent.col_first[col]; q < parent.col_first[col + 1]; ++q) {
                const item_t::seg_t& s = parent.segs[q];
                if (s.hole == no_hole) {
                    put_text(std::string_view(parent.text).substr(s.off, s.len));
                } else if (s.hole != top.id) {
                    c.segs.push_back(s);
                } else {
                    for (std::uint32_t r = plan.col_first[col]; r < plan.col_first[col + 1]; ++r) {
                        const column_piece_t& pc = plan.pieces[r];
                        if (pc.child < 0)
                            put_text(std::string_view(plan.lit).substr(pc.off, pc.len));
                        else
                            c.segs.push_back({parent.ids + static_cast<std::uint32_t>(pc.child), 0, 0});
                    }
                }
            }
        }
        c.col_first.push_back(static_cast<std::uint32_t>(c.segs.size()));
        place(std::move(child));
    };
    // The hole that comes first in column `c` after its known beginning
    // (no_hole: none).
    auto first_hole = [&](const item_t& it, std::size_t c) {
        std::uint32_t q = it.col_first[c];
        if (q < it.col_first[c + 1] && it.segs[q].hole == no_hole) ++q;
        return q < it.col_first[c + 1] ? it.segs[q].hole : no_hole;
    };
    // A group's next alternative made; the group open again for the rest.
    auto next_of = [&](item_ptr it) {
        item_t::group_t& g = *it->group;
        const item_t::group_t::alt_t x = g.alts[g.next++];
        make_child(*it, g.p, g.top, x.a, x.w, g.total);
        if (g.next == g.alts.size()) return;
        const double share = g.total > 0 ? g.alts[g.next].w / g.total : 0.0;
        it->p = g.p * share;
        it->mass = g.total > 0 ? g.p * (g.alts[g.next].rest / g.total) : 0.0;
        open_item(std::move(it));
    };
    // Each alternative's beginning in each column of `at` (those where the
    // node comes first after the known text): its text up to its first
    // child, and if it has none there, the text after the node as far as
    // the next hole. The derivation it makes begins the column with the
    // known text and this beginning. Per column, per alternative in order.
    std::vector<std::vector<std::string>> begins(nc);
    std::vector<std::string_view> after(nc);
    auto beginnings = [&](const std::vector<item_t::group_t::alt_t>& alts, const item_t& parent,
                          const item_t::pending_t& top, const std::vector<std::size_t>& at) {
        for (const std::size_t c : at) {
            std::uint32_t q = parent.col_first[c];
            while (parent.segs[q].hole != top.id) ++q;
            after[c] = q + 1 < parent.col_first[c + 1] && parent.segs[q + 1].hole == no_hole
                           ? std::string_view(parent.text).substr(parent.segs[q + 1].off, parent.segs[q + 1].len)
                           : std::string_view();
            begins[c].resize(alts.size());
        }
        for (std::size_t i = 0; i < alts.size(); ++i) {
            prepare(context(top, parent.used), alts[i].a, 0.0, plan);
            for (const std::size_t c : at) {
                std::string& t = begins[c][i];
                t.clear();
                std::uint32_t r = plan.col_first[c];
                for (; r < plan.col_first[c + 1] && plan.pieces[r].child < 0; ++r)
                    t.append(plan.lit, plan.pieces[r].off, plan.pieces[r].len);
                if (r == plan.col_first[c + 1]) t += after[c];
            }
        }
        step(alts.size() * at.size());
    };
    // Whether the beginnings in column `c`, none empty and none the
    // beginning of another, keep every two alternatives from making the
    // same row.
    std::vector<std::string_view> sorted;
    auto apart = [&](std::size_t c) {
        sorted.assign(begins[c].begin(), begins[c].end());
        std::sort(sorted.begin(), sorted.end());
        if (sorted.front().empty()) return false;
        for (std::size_t k = 1; k < sorted.size(); ++k)
            if (sorted[k].substr(0, sorted[k - 1].size()) == sorted[k - 1]) return false;
        return true;
    };
    // A node's alternatives made one at a time, the most probable first
    // (ties in the order written): a group around a copy of `parent`.
    // `known`, if not empty, is the beginning of column `known_col` that
    // all of them share beyond the parent's.
    auto open_group = [&](const item_t& parent, const item_t::pending_t& top, double total,
                          std::vector<item_t::group_t::alt_t> alts, std::vector<char> apart_in,
                          std::size_t known_col, std::string_view known) {
        auto g = std::make_unique<item_t::group_t>();
        g->alts = std::move(alts);
        std::stable_sort(g->alts.begin(), g->alts.end(), [](const auto& x, const auto& y) { return x.w > y.w; });
        double rest = 0;
        for (std::size_t i = g->alts.size(); i-- > 0;) g->alts[i].rest = rest += g->alts[i].w;
        g->apart = std::move(apart_in);
        g->p = parent.p;
        g->total = total;
        g->top = top;
        g->known_col = known_col;
        g->known = known;
        auto it = std::make_unique<item_t>();
        it->used = parent.used;
        it->ids = parent.ids;
        it->stack = parent.stack;
        it->text = parent.text;
        it->segs = parent.segs;
        it->col_first = parent.col_first;
        it->group = std::move(g);
        next_of(std::move(it));
    };
    std::uint64_t next_check = 0;
    // Beyond its steps or its memory, or where working out a row meets the
    // limits of words or text, the search gives up unproven.
    _steps = 0;
    _max_steps = std::min(max_expansions * search_steps_per_expansion, search_max_steps);
    std::exception_ptr failure;
    try {
        for (;;) {
            if (open.empty()) {
                res.exhausted = res.proven = true;
                break;
            }
            if (res.expanded >= next_check && res.rows.count() >= first) {
                if (settled()) {
                    res.proven = true;
                    break;
                }
                next_check = res.expanded + std::max<std::uint64_t>(64, (open.size() + res.rows.count()) / 4);
            }
            // Only derivations of probability 0 are left (-0): the rows they
            // make come last, in byte order, which takes them all.
            if (!(open.front()->p > 0)) break;
            _search_held = open_bytes + seen_bytes + res.rows.memory();
            if (res.expanded >= max_expansions || _search_held + _match_bytes > _search_max_bytes) break;
            std::pop_heap(open.begin(), open.end(), item_order{});
            item_ptr it = std::move(open.back());
            open.pop_back();
            open_bytes -= it->bytes();
            open_mass -= it->mass;
            forget_prefix(*it);
            ++res.expanded;
            if (it->group) {
                next_of(std::move(it));
                step(1);
                continue;
            }

            // Expand its next node as compute() would: every alternative that
            // can be chosen, in the context of its arguments, depth and number.
            item_t::pending_t top = std::move(it->stack.back());
            it->stack.pop_back();
            derivation_t& ctx = context(top, it->used);
            const double total = candidate_weights(_g, _ev, ctx, ctx.nodes[0], cands);
            if (!(total > 0) && !_zeros) zero_weights_failure(_g, top.node, top.ref);
            std::vector<item_t::group_t::alt_t> alts;
            for (const auto& [a, w] : cands)
                if (w > 0 || _zeros) alts.push_back({a, w, 0.0});
            if (alts.size() == 1) {
                make_child(*it, it->p, top, alts[0].a, alts[0].w, total);
            } else if (alts.size() > 1) {
                // The columns where the node comes first after the known
                // text: there its alternatives may begin apart.
                std::vector<std::size_t> at;
                for (std::size_t c = 0; c < nc; ++c)
                    if (first_hole(*it, c) == top.id) at.push_back(c);
                std::vector<char> apart_in(nc, 0);
                if (!at.empty()) beginnings(alts, *it, top, at);
                for (const std::size_t c : at) apart_in[c] = apart(c);
                if (at.empty() || std::find(apart_in.begin(), apart_in.end(), 1) != apart_in.end()) {
                    // Apart somewhere, or beginning no column with more
                    // known text: one group.
                    open_group(*it, top, total, std::move(alts), std::move(apart_in), nc, {});
                } else {
                    // Else by their beginnings in the first such column: a
                    // group for each beginning that alternatives share, each
                    // one alone at once.
                    const std::size_t first_col = at.front();
                    const std::vector<std::string>& first = begins[first_col];
                    std::vector<std::size_t> order(alts.size());
                    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
                    std::stable_sort(order.begin(), order.end(),
                                     [&](std::size_t x, std::size_t y) { return first[x] < first[y]; });
                    std::vector<std::string> known;
                    std::vector<std::vector<item_t::group_t::alt_t>> parts;
                    for (std::size_t k = 0; k < order.size(); ++k) {
                        if (k == 0 || first[order[k]] != known.back()) {
                            known.push_back(first[order[k]]);
                            parts.emplace_back();
                        }
                        parts.back().push_back(alts[order[k]]);
                    }
                    // In the order written, by each part's first alternative.
                    std::vector<std::size_t> by_first(parts.size());
                    for (std::size_t k = 0; k < parts.size(); ++k) by_first[k] = k;
                    std::stable_sort(by_first.begin(), by_first.end(), [&](std::size_t x, std::size_t y) {
                        return parts[x].front().a < parts[y].front().a;
                    });
                    for (const std::size_t k : by_first) {
                        if (parts[k].size() == 1)
                            make_child(*it, it->p, top, parts[k][0].a, parts[k][0].w, total);
                        else
                            open_group(*it, top, total, std::move(parts[k]), std::vector<char>(nc, 0), first_col,
                                       known[k]);
                    }
                }
            }
            step(1);
        }
    } catch (const gave_up_t&) {
    } catch (const word_limit_error&) {
    } catch (const text_limit_error&) {
    } catch (...) {
        // Any other failure (a template's, say) goes on once the search
        // has put its limits back.
        failure = std::current_exception();
    }
    _max_steps = UINT64_MAX;
    _search_held = 0;
    _size_pool.clear();
    if (_free) _free->_max_steps = UINT64_MAX;
    res.unexplored = 0;
    for (const item_ptr& it : open) res.unexplored += it->mass;
    _matches.clear();
    _row_matches.clear();
    _match_bytes = 0;
    if (failure) std::rethrow_exception(failure);
}

// The fewest expansions a derivation of `node` at `depth` takes within the
// depth limit, whatever the weights and arguments (sat: none there is). By
// the depth left: with more than the grammar ever needs, the fewest stop
// changing, and the last row computed stands for all.
std::uint64_t enumerator::fewest(idx_t node, std::uint32_t depth) {
    if (static_cast<long long>(depth) > _lim.depth) return sat;
    const auto left = static_cast<std::size_t>(_lim.depth - static_cast<long long>(depth));  // levels below it
    if (_fewest.empty()) {
        for (std::size_t r = 0;; ++r) {
            std::vector<std::uint64_t> row(_g.nodes.size(), sat);
            for (idx_t n = 0; n < _g.nodes.size(); ++n) {
                const node_t& nd = _g.nodes[n];
                for (idx_t a = 0; a < nd.alt_count; ++a) {
                    const cstr_t& vs = _g.strs[_g.alts[nd.alt_first + a].val];
                    std::uint64_t sum = 1;
                    for (idx_t k = 0; k < vs.ref_count; ++k)
                        sum = r == 0 ? sat : sat_add(sum, _fewest[r - 1][_g.refs[vs.ref_first + k].node]);
                    row[n] = std::min(row[n], sum);
                }
            }
            const bool same = r > 0 && row == _fewest[r - 1];
            _fewest.push_back(std::move(row));
            if (same || r >= static_cast<std::size_t>(_lim.depth)) break;
        }
    }
    return _fewest[std::min(left, _fewest.size() - 1)][node];
}

// The fewest and the most bytes a cell of `node` in column `col` can have,
// whatever the depth, arguments and weights: every alternative counted, a
// template's text of any length. The fewest settle within as many rounds
// as there are nodes; the most that still grow then grow without end.
const std::pair<std::uint64_t, std::uint64_t>& enumerator::cell_lens(idx_t node, std::size_t col) {
    if (_cell_lens.empty()) {
        constexpr std::uint64_t none = sat;
        const std::size_t n_nodes = _g.nodes.size(), nc = _cols.size();
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> v(
            n_nodes, std::vector<std::pair<std::uint64_t, std::uint64_t>>(nc, {none, 0}));
        // An alternative's cell in one column, from its pieces and its
        // children's bounds so far.
        auto alt_lens = [&](idx_t n, idx_t a, std::size_t c) {
            const node_t& nd = _g.nodes[n];
            const alt_t& alt = _g.alts[nd.alt_first + a];
            const cstr_t& vs = _g.strs[alt.val];
            std::pair<std::uint64_t, std::uint64_t> r{0, 0};
            auto child = [&](idx_t k) {
                r.first = sat_add(r.first, v[k][c].first);
                r.second = sat_add(r.second, v[k][c].second);
            };
            if (_cols[c] == path_channel) {
                std::uint64_t fixed = nd.name.size();
                if (vs.ref_count > 0) fixed += 2 + (vs.ref_count - 1);
                r = {fixed, fixed};
                for (idx_t k = 0; k < vs.ref_count; ++k) child(_g.refs[vs.ref_first + k].node);
                return r;
            }
            const auto [str, chan] = column_string(_g, alt, _cols[c]);
            const cstr_t& cs = _g.strs[str];
            for (idx_t i = 0; i < cs.seg_count; ++i) {
                const seg_t seg = _g.segs[cs.seg_first + i];
                switch (seg.kind) {
                    case seg_kind::text: {
                        const std::uint64_t len = _g.text(seg.index).size();
                        r.first = sat_add(r.first, len);
                        r.second = sat_add(r.second, len);
                        break;
                    }
                    case seg_kind::tmpl: r.second = none; break;
                    case seg_kind::ref:
                        child(chan ? _g.chan_refs[seg.index].node : _g.refs[seg.index].node);
                        break;
                }
            }
            return r;
        };
        auto round = [&](bool least) {
            bool changed = false;
            for (idx_t n = 0; n < n_nodes; ++n)
                for (std::size_t c = 0; c < nc; ++c) {
                    std::uint64_t best = least ? none : 0;
                    for (idx_t a = 0; a < _g.nodes[n].alt_count; ++a) {
                        const auto r = alt_lens(n, a, c);
                        if (least)
                            best = std::min(best, r.first);
                        else if (r.first != none)
                            best = std::max(best, r.second);
                    }
                    std::uint64_t& at = least ? v[n][c].first : v[n][c].second;
                    if (best != at) {
                        at = best;
                        changed = true;
                    }
                }
            return changed;
        };
        for (std::size_t i = 0; i <= n_nodes && round(true); ++i) {
        }
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> before;
        for (bool growing = true; growing;) {
            for (std::size_t i = 0; i <= n_nodes + 1 && growing; ++i) {
                before = v;
                growing = round(false);
            }
            if (growing)
                for (idx_t n = 0; n < n_nodes; ++n)
                    for (std::size_t c = 0; c < nc; ++c)
                        if (v[n][c].second != before[n][c].second) v[n][c].second = none;
        }
        _cell_lens = std::move(v);
    }
    return _cell_lens[node][col];
}

// At most the probability of any one cell of `node` in column `col`, over
// every depth, argument and number. A cell's probability is the sum over
// the alternatives of each one's share times the chance it gives that
// cell: an alternative all text there gives one cell (alternatives of the
// same text add up; one whose text a template makes may give any), one
// with children there at most what the least likely of them gives (the
// other children's cells and the text fix that child's). Worked out from 1
// down, each round still a bound. Where the weights are not known before
// the choice (computed, or replaced at a noderef), each alternative may
// have them all.
double enumerator::most(idx_t node, std::size_t col) {
    if (_most.empty()) {
        const std::size_t n_nodes = _g.nodes.size(), nc = _cols.size();
        std::vector<char> known(n_nodes, 0);
        for (idx_t n = 0; n < n_nodes; ++n) known[n] = _g.nodes[n].const_weights;
        for (const ref_t& r : _g.refs)
            if (r.suffix != suffix_kind::none) known[r.node] = 0;
        struct part_t {
            double share;
            std::vector<idx_t> children;  // in this column
        };
        struct cell_t {
            double text = 0;  // what the alternatives all text give at most
            std::vector<part_t> parts;
            bool any = false;  // weights unknown: the most any alternative gives
        };
        std::vector<std::vector<cell_t>> cells(n_nodes, std::vector<cell_t>(nc));
        std::unordered_map<std::string, double> same;
        for (idx_t n = 0; n < n_nodes; ++n) {
            const node_t& nd = _g.nodes[n];
            double total = 0;
            for (idx_t a = 0; a < nd.alt_count; ++a) total += _g.alts[nd.alt_first + a].weight;
            const bool weighed = known[n] && total > 0 && std::isfinite(total);
            for (std::size_t c = 0; c < nc; ++c) {
                cell_t& cell = cells[n][c];
                if (_cols[c] == path_channel) {
                    cell.text = 1;
                    continue;
                }
                cell.any = !weighed;
                same.clear();
                double made = 0;  // by templates
                for (idx_t a = 0; a < nd.alt_count; ++a) {
                    const alt_t& alt = _g.alts[nd.alt_first + a];
                    const double share = weighed ? alt.weight / total : 1.0;
                    const auto [str, chan] = column_string(_g, alt, _cols[c]);
                    const cstr_t& cs = _g.strs[str];
                    part_t part{share, {}};
                    std::string text;
                    bool tmpl = false;
                    for (idx_t i = 0; i < cs.seg_count; ++i) {
                        const seg_t seg = _g.segs[cs.seg_first + i];
                        if (seg.kind == seg_kind::text)
                            text += _g.text(seg.index);
                        else if (seg.kind == seg_kind::tmpl)
                            tmpl = true;
                        else
                            part.children.push_back(chan ? _g.chan_refs[seg.index].node : _g.refs[seg.index].node);
                    }
                    if (!part.children.empty())
                        cell.parts.push_back(std::move(part));
                    else if (tmpl)
                        made += share;
                    else
                        same[text] += share;
                }
                for (const auto& [t, w] : same) cell.text = std::max(cell.text, w);
                if (cell.any) {
                    if (made > 0 || !same.empty()) cell.text = 1;
                } else {
                    cell.text += made;
                }
            }
        }
        std::vector<std::vector<double>> m(n_nodes, std::vector<double>(nc, 1.0));
        for (int round = 0; round < 64; ++round) {
            bool changed = false;
            for (idx_t n = 0; n < n_nodes; ++n)
                for (std::size_t c = 0; c < nc; ++c) {
                    const cell_t& cell = cells[n][c];
                    double v = cell.text;
                    for (const part_t& part : cell.parts) {
                        double least = 1;
                        for (const idx_t k : part.children) least = std::min(least, m[k][c]);
                        v = cell.any ? std::max(v, least) : v + part.share * least;
                    }
                    // A little over, against rounding.
                    v = std::min(1.0, v * (1 + 1e-12));
                    if (v < m[n][c]) {
                        m[n][c] = v;
                        changed = true;
                    }
                }
            if (!changed) break;
        }
        _most = std::move(m);
    }
    return _most[node][col];
}

// ---------------------------------------------------------------------------
// The probability of one row
//
// Every derivation of a node that renders given cells: per alternative, the
// ways its pieces can be laid over the cells (texts where they stand, each
// child's cell a span, the same span wherever the child appears again), and
// per way, the children's own matches combined in expansion order, each
// called with the expansions the ones before it left. A column the parent
// does not constrain, or that does not print the child, leaves it free; a
// child free in every column counts all its derivations (the size
// distribution without columns). Results are kept by node, arguments, depth,
// the texts to match (and the expansions left, for nodes whose templates
// read d or e): a node whose templates read neither is matched once with
// the most expansions it was called with, and a call with fewer takes the
// derivations that fit.

struct enumerator::match_ctx_t {
    const plan_t* plan;
    const std::vector<target_t>* targets;  // the node's, per column
    std::vector<std::size_t> cons;         // the columns it constrains
    std::vector<target_t> bind;            // per child and column: its span
    std::uint32_t depth;
    long long budget;
    std::vector<std::pair<std::uint32_t, double>>* acc;
    bool clipped = false;
};

namespace {

// Sums the entries of equal sizes, in size order.
void merge_sizes(std::vector<std::pair<std::uint32_t, double>>& v) {
    if (v.empty()) return;
    std::uint32_t lo = v[0].first, hi = v[0].first;
    for (const auto& e : v) {
        lo = std::min(lo, e.first);
        hi = std::max(hi, e.first);
    }
    // Sizes close together (as those of one word's derivations are) are
    // added up in place, in the order they came; others, sorted.
    if (hi - lo <= 4 * v.size() + 1024) {
        thread_local std::vector<double> sum;
        thread_local std::vector<char> seen;
        const std::size_t range = std::size_t{hi} - lo + 1;
        sum.assign(range, 0.0);
        seen.assign(range, 0);
        for (const auto& e : v) {
            sum[e.first - lo] += e.second;
            seen[e.first - lo] = 1;
        }
        v.clear();
        for (std::size_t i = 0; i < range; ++i)
            if (seen[i]) v.emplace_back(static_cast<std::uint32_t>(lo + i), sum[i]);
        return;
    }
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (n > 0 && v[n - 1].first == v[i].first)
            v[n - 1].second += v[i].second;
        else
            v[n++] = v[i];
    }
    v.resize(n);
}

}  // namespace

double enumerator::row_probability(idx_t root, const std::vector<std::string>& cells) {
    // What matched a long text is kept by its place in the row's cells, for
    // this row alone, so that a key costs nothing however long the row;
    // what matched short texts, by the texts, for the rows that share them.
    _row_matches.clear();
    if (_match_bytes > _search_max_bytes / 4) {
        _matches.clear();
        _match_bytes = 0;
    }
    // The columns after the cells given (not printed) may hold anything.
    std::vector<target_t> targets(_cols.size());
    _match_base.assign(_cols.size(), nullptr);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        targets[c] = target_t{cells[c].data(), static_cast<std::uint32_t>(cells[c].size())};
        _match_base[c] = cells[c].data();
    }
    const sized_t& r = match(root, no_index, {}, 1, _lim.expansions, targets);
    double p = 0;
    for (const auto& e : r.v) p += e.second;
    return p;
}

const enumerator::sized_t& enumerator::match(idx_t node, idx_t ref, const std::vector<std::string>& args,
                                               std::uint32_t depth, long long budget,
                                               const std::vector<target_t>& targets) {
    static const sized_t none;
    static const sized_t cut = [] {
        sized_t s;
        s.clipped = true;
        return s;
    }();
    if (depth > _lim.depth) return none;
    if (budget < 1) return cut;
    // A node whose templates read neither d nor e is matched once, with the
    // most expansions any call at its depth can have: the callers take the
    // derivations that fit theirs.
    if (_memo_ok[node]) budget = std::max<long long>(budget, _lim.expansions - static_cast<long long>(depth) + 1);
    std::string key = memo_key(node, ref, args, depth, _g);
    bool all_free = true, by_place = false;
    for (const target_t& t : targets) by_place = by_place || (t.p && t.len > match_text_key);
    for (std::size_t c = 0; c < targets.size(); ++c) {
        const target_t& t = targets[c];
        if (!t.p) {
            key += '\xff';
            continue;
        }
        all_free = false;
        if (by_place) {
            const std::uint32_t span[2] = {static_cast<std::uint32_t>(t.p - _match_base[c]), t.len};
            key.append(reinterpret_cast<const char*>(span), sizeof span);
            continue;
        }
        char len[5];
        key.append(len, put_varint(len, t.len) - len);
        key.append(t.p, t.len);
    }
    auto& matches = by_place ? _row_matches : _matches;
    if (!_memo_ok[node]) {
        const auto b = static_cast<std::uint64_t>(budget);
        key.append(reinterpret_cast<const char*>(&b), sizeof b);
    }
    step(1);
    // Kept by address: what the match below adds to the table may move its
    // entries' places but not the entries.
    sized_t* slot = nullptr;
    if (auto found = matches.find(key); found != matches.end()) {
        slot = &found->second;
        if (slot->budget >= budget || !slot->clipped) return *slot;
    }

    sized_t out;
    out.budget = budget;
    if (all_free) {
        // Every derivation counts: the distribution of sizes alone.
        if (!_free) {
            _free = std::make_unique<enumerator>(_g, _bm, _lim, std::vector<idx_t>{}, _zeros, _memoize,
                                                 free_max_sizes, _search_max_bytes / 4, false);
            _free->_max_level = _max_level;
        }
        _free->_steps = _steps;
        _free->_max_steps = _max_steps;
        struct steps_back_t {
            enumerator& e;
            ~steps_back_t() { e._steps = e._free->_steps; }
        } steps_back{*this};
        try {
            const dist_ptr d = _free->get(node, ref, args, depth, budget);
            for (std::size_t e = 0; e < d->count(); ++e) out.v.emplace_back(d->size(e), d->prob(e));
            merge_sizes(out.v);
            out.clipped = d->hit_exp;
        } catch (const word_limit_error&) {
            throw;
        } catch (const text_limit_error&) {
            throw;
        } catch (const grammar_error&) {
            // Worked out with more expansions than it may ever be called
            // with, a node can fail where no derivation takes it: what
            // fails makes no row here (where the search meets it, it fails).
            out.v.clear();
        }
    } else {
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
        double total = 0;
        try {
            total = candidate_weights(_g, _ev, ctx, ctx.nodes[0], cands);
        } catch (const grammar_error&) {
            cands.clear();  // as below
        }
        if (!(total > 0) && !_zeros) cands.clear();
        plan_t plan;
        for (const auto& [a, w] : cands) {
            if (!(w > 0) && !_zeros) continue;
            try {
                prepare(ctx, a, total > 0 ? w / total : 0.0, plan);
            } catch (const grammar_error&) {
                // With more expansions than it may be called with, or in a
                // place the search never takes, a node can fail where no
                // derivation of the row goes: what fails makes no row here
                // (where the search meets it, it fails).
                continue;
            }
            // Children beyond the depth limit never complete.
            if (plan.K > 0 && depth + 1 > _lim.depth) continue;
            match_ctx_t m{&plan, &targets, {}, std::vector<target_t>(plan.K * _cols.size()), depth, budget, &out.v};
            for (std::size_t c = 0; c < _cols.size(); ++c)
                if (targets[c].p) m.cons.push_back(c);
            lay(m, 0, plan.col_first[m.cons[0]], 0);
            out.clipped |= m.clipped;
        }
        merge_sizes(out.v);
    }
    _match_bytes += key.size() + out.v.size() * 16 + 128;
    if (_search_held + _match_bytes + (_free ? _free->_memo_bytes : 0) > _search_max_bytes) throw gave_up_t{};
    if (slot) {
        *slot = std::move(out);
        return *slot;
    }
    return matches.emplace(std::move(key), std::move(out)).first->second;
}

// Lays the pieces of the constrained column m.cons[ci] from piece q over its
// target from byte `pos`, then the next columns; each complete way is
// combined.
void enumerator::lay(match_ctx_t& m, std::size_t ci, std::uint32_t q, std::uint32_t pos) {
    const plan_t& plan = *m.plan;
    const std::size_t c = m.cons[ci];
    const target_t& t = (*m.targets)[c];
    const std::string_view target(t.p, t.len);
    if (q == plan.col_first[c + 1]) {
        if (pos != t.len) return;
        if (ci + 1 < m.cons.size())
            lay(m, ci + 1, plan.col_first[m.cons[ci + 1]], 0);
        else
            combine(m);
        return;
    }
    const column_piece_t& pc = plan.pieces[q];
    if (pc.child < 0) {
        const std::string_view lit(plan.lit.data() + pc.off, pc.len);
        if (target.substr(pos, lit.size()) == lit) lay(m, ci, q + 1, pos + pc.len);
        return;
    }
    const auto k = static_cast<std::size_t>(pc.child);
    target_t& b = m.bind[k * _cols.size() + c];
    if (b.p) {
        // Printed again: the same text.
        if (target.substr(pos, b.len) == std::string_view(b.p, b.len)) lay(m, ci, q + 1, pos + b.len);
        return;
    }
    // Where the child's cell can end: the end of the column for the last
    // piece, before each place the next text stands, or anywhere; within
    // what the lengths of its cells and of the pieces after it allow.
    const bool last = q + 1 == plan.col_first[c + 1];
    const column_piece_t* next = last ? nullptr : &plan.pieces[q + 1];
    const idx_t r = plan.child_ref[k];
    const idx_t child = _g.refs[r].node;
    std::uint64_t rest_least = 0, rest_most = 0;
    for (std::uint32_t x = q + 1; x < plan.col_first[c + 1]; ++x) {
        const column_piece_t& pc2 = plan.pieces[x];
        if (pc2.child < 0) {
            rest_least += pc2.len;
            rest_most = sat_add(rest_most, pc2.len);
            continue;
        }
        const target_t& b2 = m.bind[static_cast<std::size_t>(pc2.child) * _cols.size() + c];
        if (b2.p && static_cast<std::size_t>(pc2.child) != k) {
            rest_least += b2.len;
            rest_most = sat_add(rest_most, b2.len);
            continue;
        }
        const auto& [lo, hi] = cell_lens(_g.refs[plan.child_ref[static_cast<std::size_t>(pc2.child)]].node, c);
        rest_least = sat_add(rest_least, lo);
        rest_most = sat_add(rest_most, hi);
    }
    const auto& [own_least, own_most] = cell_lens(child, c);
    if (rest_least > t.len - pos || own_least > t.len - pos - rest_least) return;
    const std::uint64_t first_end = std::max<std::uint64_t>(
        pos + own_least, rest_most >= t.len ? 0 : t.len - rest_most);
    const std::uint64_t last_end = std::min<std::uint64_t>(
        t.len - rest_least, own_most >= t.len - pos ? t.len : pos + own_most);
    if (first_end > last_end) return;
    auto try_end = [&](std::uint32_t end) {
        step(1);
        b = target_t{target.data() + pos, end - pos};
        // A node whose templates read neither d nor e renders alike with any
        // expansions: with the most it can have, a cell it cannot make
        // ends this way here.
        if (_memo_ok[child]) {
            std::vector<target_t> only(_cols.size());
            only[c] = b;
            const sized_t& f = match(child, r, plan.child_args[k], m.depth + 1, m.budget - 1, only);
            m.clipped |= f.clipped;
            if (f.v.empty()) {
                b = target_t{};
                return;
            }
        }
        lay(m, ci, q + 1, end);
        b = target_t{};
    };
    if (last) {
        if (last_end == t.len) try_end(t.len);
    } else if (next->child < 0) {
        const std::string_view lit(plan.lit.data() + next->off, next->len);
        for (std::size_t at = target.find(lit, first_end); at != std::string_view::npos && at <= last_end;
             at = target.find(lit, at + 1))
            try_end(static_cast<std::uint32_t>(at));
    } else {
        for (auto end = static_cast<std::uint32_t>(first_end); end <= last_end; ++end) try_end(end);
    }
}

// One way of laying an alternative over the cells: its children's matches,
// combined in expansion order.
void enumerator::combine(match_ctx_t& m) {
    const plan_t& plan = *m.plan;
    const std::size_t nc = _cols.size();
    // Two lists of sizes from the pool, given back with what they hold: a
    // row's matching combines millions, and a fresh list each time costs
    // the system's memory going and coming.
    using sizes_t = std::vector<std::pair<std::uint32_t, double>>;
    struct lent_t {
        std::vector<sizes_t>& pool;
        sizes_t v;
        explicit lent_t(std::vector<sizes_t>& p) : pool(p) {
            if (!pool.empty()) {
                v.swap(pool.back());
                pool.pop_back();
            }
            v.clear();
        }
        ~lent_t() {
            if (pool.size() < 256 && v.capacity() <= (std::size_t{1} << 16)) pool.push_back(std::move(v));
        }
    } lent_part(_size_pool), lent_next(_size_pool);
    sizes_t& part = lent_part.v;
    sizes_t& next = lent_next.v;
    part.emplace_back(1u, plan.p);
    std::vector<target_t> targets(nc);
    for (std::size_t k = 0; k < plan.K && !part.empty(); ++k) {
        for (std::size_t c = 0; c < nc; ++c) targets[c] = m.bind[k * nc + c];
        const idx_t r = plan.child_ref[k];
        const idx_t child = _g.refs[r].node;
        next.clear();
        // With templates that read neither d nor e, one match with the most
        // expansions any partial leaves serves them all.
        const sized_t* once = nullptr;
        if (_memo_ok[child]) once = &match(child, r, plan.child_args[k], m.depth + 1, m.budget - part[0].first, targets);
        for (const auto& [s, q] : part) {
            const long long left = m.budget - s;
            const sized_t& cr = once ? *once : match(child, r, plan.child_args[k], m.depth + 1, left, targets);
            m.clipped |= cr.clipped;
            step(cr.v.size());
            if ((next.size() + cr.v.size()) * 16 > _search_max_bytes / 4) throw gave_up_t{};
            for (const auto& [size, pr] : cr.v) {
                if (size > left) {
                    m.clipped = true;
                    break;
                }
                next.emplace_back(s + size, q * pr);
            }
        }
        merge_sizes(next);
        part.swap(next);
    }
    m.acc->insert(m.acc->end(), part.begin(), part.end());
}

}  // namespace grammar
