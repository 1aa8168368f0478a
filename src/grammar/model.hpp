// The compiled grammar: what a datafile becomes once it is loaded.
//
// Everything lives in flat arrays indexed by number, and names are resolved
// at load, so generating a word only follows indices. Strings of the datafile
// (val-strings, channel strings, freq templates) are compiled once into runs
// of segments: plain text, a compiled template, or a noderef. Pure text costs
// nothing per word. The grammar is read-only after loading; the expander, the
// renderers, the writers and the enumerator all read it and nothing else.
//
// Compiled templates hold pointers into the machine's function table, so the
// machine a grammar was compiled with must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/pod_vector.hpp"
#include "rules/classes.hpp"
#include "rules/compile.hpp"
#include "template/machine.hpp"

namespace grammar {

using idx_t = std::uint32_t;
constexpr idx_t no_index = UINT32_MAX;

// A place in the datafile: 1-based line and column of a scalar.
struct mark_t {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// One piece of a compiled string.
enum class seg_kind : std::uint8_t {
    text,  // grammar_t::text(index)
    tmpl,  // templates[index]
    ref,   // val-string: refs[index]; channel string: chan_refs[index]
};
struct seg_t {
    seg_kind kind;
    idx_t index;
};

// One argument of a noderef, evaluated in the caller's context.
enum class arg_kind : std::uint8_t {
    text,         // grammar_t::text(index)
    tmpl,         // templates[index]
    spread_dots,  // written exactly <...>: each vararg becomes an argument
    spread_a,     // <a>: each declared argument
    spread_A,     // <A>: each passed argument
};
struct call_arg_t {
    arg_kind kind;
    idx_t index;
};

enum class suffix_kind : std::uint8_t { none, flist, ilist };

// An ilist entry: an alternative number and, when written, its weight.
struct ilist_entry_t {
    idx_t alt;
    double weight;  // negative: the alternative's own weight
};

// A noderef of a val-string: {Name|arg|...:flist} or {Name!ilist}.
struct ref_t {
    idx_t node;
    idx_t arg_first = 0, arg_count = 0;  // call_args
    suffix_kind suffix = suffix_kind::none;
    idx_t suf_first = 0, suf_count = 0;  // flist (doubles) or ilist entries
    // With a suffix over constant weights: the running sums of the
    // candidates, ready for choosing (cand_cum), shared by every noderef
    // that makes the same choice; no_index otherwise. The candidates are the
    // node's alternatives in order (flist) or the ilist's entries.
    idx_t cand_first = no_index, cand_count = 0;
};

// A noderef of a channel string: the k-th {Name} names the k-th child called
// Name among the alternative's val noderefs.
struct chan_ref_t {
    idx_t node;
    idx_t occurrence;  // k, from 0
};

// A compiled val-string or channel string.
struct cstr_t {
    idx_t seg_first = 0, seg_count = 0;
    idx_t ref_first = 0, ref_count = 0;  // val: its noderefs in order (refs); channel: chan_refs
    int max_arg = 0;                     // highest numbered argument any template reads
    bool reads_depth = false;            // some template reads d or e
    bool pure_text = true;               // no template, no noderef
    std::uint32_t src_first = 0, src_len = 0;  // val: the string as written, in grammar_t::sources
};

// Where a template came from, for error reports while generating.
struct tmpl_origin_t {
    std::uint32_t src_first, src_len;  // the whole scalar as written, in grammar_t::sources
    mark_t mark;          // the scalar's place
    std::uint32_t offset; // the template's first byte in the scalar
    idx_t node, alt;      // alt: index within the node
    idx_t channel;        // channel_names index; freq uses freq_channel
};

// A compiled template and its origin.
struct tmpl_t {
    std::vector<bytecode_op> code;
    idx_t origin;              // template_origins
    int max_arg = 0;           // highest numbered argument it reads
    bool reads_depth = false;  // it reads d or e
};

// A text: bytes of grammar_t::sources. A text that is a piece of a
// val-string as written shares that string's bytes.
struct text_span_t {
    std::uint32_t first, len;
};

// A channel of an alternative other than val and freq.
struct alt_chan_t {
    idx_t channel;  // channel_names index
    idx_t str;      // strs index (a channel string)
};

struct alt_t {
    double weight = 1;           // constant weight, when freq_tmpl is no_index
    idx_t freq_tmpl = no_index;  // templates index of a computed freq
    idx_t val = 0;               // strs index
    idx_t chan_first = 0, chan_count = 0;  // alt_chans
};

struct node_t {
    std::string name;
    mark_t mark;                  // where the name is defined
    idx_t alt_first = 0, alt_count = 0;  // alts
    int declared = 0;             // C: highest argument number read anywhere in the node
    bool const_weights = true;    // every freq is a number
    bool reads_depth = false;     // some template of the node reads d or e
    bool leaf = true;             // no alternative refers to a node
    idx_t cum_first = 0;          // cumulative constant weights (cum), alt_count of them
    bool cum_ready = false;       // constant weights with a normal total: cum chooses alone
    bool defined = false;
};

// A transformation rule of a channel: every match of `match` in the
// channel's rendering is replaced by `replace`, or, for a rejection, a match
// rejects the word (rules/compile.hpp).
struct rule_t : rules::rule_t {
    idx_t channel;      // channel_names index
    idx_t number;       // within its channel, from 0
    mark_t mark;        // where `match` is written
};

// Where a noderef with a suffix is written, for a report of the choice it
// makes while generating.
struct suffix_place_t {
    idx_t ref;           // refs index
    idx_t str;           // the val-string, whose text is kept in grammar_t::sources
    mark_t mark;         // the string's place
    idx_t node, alt;     // whose val it is: node and index within the node
    std::uint32_t at;    // the noderef's "{" in the string
};

// Numbers by name, for node names: an open-addressing table over one block of
// name bytes, a few bytes a name beyond the name itself (a hash map of
// strings takes some seventy).
class name_index {
public:
    // The number stored under `name`; std::out_of_range when there is none.
    idx_t at(std::string_view name) const;
    // The number stored under `name`, or no_index.
    idx_t find(std::string_view name) const;
    // Stores `number` under `name` unless the name is there: the number
    // stored under it, and whether it was added.
    std::pair<idx_t, bool> try_emplace(std::string_view name, idx_t number);
    std::size_t size() const { return _entries.size(); }
    // Room for `n` names without growing.
    void reserve(std::size_t n);

private:
    struct entry_t {
        std::uint32_t first, len;  // the name in _bytes
        idx_t number;
    };
    std::string_view name_of(const entry_t& e) const { return std::string_view(_bytes).substr(e.first, e.len); }
    // The slot holding `name`, or the empty slot where it would go.
    std::size_t slot(std::string_view name, std::size_t hash) const;
    void grow();
    void rehash(std::size_t slots);

    std::string _bytes;               // every name, end to end
    std::vector<entry_t> _entries;    // in the order added
    std::vector<std::uint32_t> _slots;  // entry + 1, 0 for empty; a power of two long
};

// Reserved channel indices in channel_names.
constexpr idx_t val_channel = 0;
constexpr idx_t path_channel = 1;
constexpr idx_t freq_channel = 2;

struct grammar_t {
    std::vector<node_t> nodes;
    name_index node_index;  // every node by name, defined or only referred to

    mxlib::pod_vector<alt_t> alts;
    std::vector<alt_chan_t> alt_chans;
    mxlib::pod_vector<double> cum;  // running sums of constant weights, per node

    mxlib::pod_vector<cstr_t> strs;
    mxlib::pod_vector<seg_t> segs;
    mxlib::pod_vector<text_span_t> text_spans;  // see text()
    std::vector<tmpl_t> templates;
    std::vector<tmpl_origin_t> template_origins;

    std::vector<ref_t> refs;
    std::vector<call_arg_t> call_args;
    std::vector<double> flists;
    std::vector<ilist_entry_t> ilists;
    std::vector<chan_ref_t> chan_refs;
    std::vector<double> cand_cum;
    std::vector<suffix_place_t> suffix_places;  // in refs order
    // Every val-string as written, end to end (for --nodes and --bnf), each
    // other string that holds a template (for reports), each once, and the
    // bytes of every text that is not a piece of those.
    std::string sources;

    // "val", "path", "freq", then every channel named in the datafile.
    std::vector<std::string> channel_names{"val", "path", "freq"};
    std::unordered_map<std::string, idx_t> channel_index{{"val", 0}, {"path", 1}, {"freq", 2}};

    // The transform rules, grouped by channel, each channel's in datafile order.
    std::vector<rule_t> rules;
    // Per channel: the channel whose text, after that channel's rules, it
    // starts from (a chain), or no_index. Empty when there are no chains.
    std::vector<idx_t> chain_from;
    // The classes, in datafile order; `present` when the datafile has a
    // classes structure (even an empty one). A datafile without them reads
    // braces in patterns as PCRE2 does.
    rules::class_table classes;
    std::vector<mark_t> class_marks;  // where each class is defined

    std::string file;  // the datafile's name as given, for reports

    // Text number `i` (a seg_kind::text or arg_kind::text index).
    std::string_view text(idx_t i) const {
        const text_span_t t = text_spans[i];
        return {sources.data() + t.first, t.len};
    }
    // A string kept in `sources`.
    std::string_view source(std::uint32_t first, std::uint32_t len) const {
        return std::string_view(sources).substr(first, len);
    }
    const node_t* find(std::string_view name) const {
        const idx_t n = node_index.find(name);
        return n == no_index || !nodes[n].defined ? nullptr : &nodes[n];
    }
    // The channel called `name`, or no_index when the datafile never names it.
    idx_t channel(const std::string& name) const {
        auto it = channel_index.find(name);
        return it == channel_index.end() || it->second == freq_channel ? no_index : it->second;
    }
};

// A defined node that `name`, which is not defined, most likely meant: one
// that differs only in case, else one edit away (the first in file order;
// names of three letters or more); empty when there is none.
std::string near_node(const grammar_t& g, std::string_view name);

// The report's text for a root `root` that is not defined: a node one
// slip away, or, for a datafile of only classes and rules (no nodes),
// that it has none to draw words from.
std::string undefined_root_message(const grammar_t& g, const std::string& root);

// The candidates of a choice at node `n` called through `ref` (nullptr for
// the root): (alternative number, weight) in candidate order. An flist
// replaces the weights in order (missing ones keep theirs, surplus ones are
// ignored); an ilist keeps only its alternatives, in its order, with the
// weight written there. `own(a)` gives alternative a's own weight otherwise.
// An ilist's alternative numbers must be in range.
template <typename Own>
void choice_candidates(const grammar_t& g, const node_t& n, const ref_t* ref, Own&& own,
                       std::vector<std::pair<idx_t, double>>& cands) {
    cands.clear();
    if (ref && ref->suffix == suffix_kind::ilist) {
        for (idx_t k = 0; k < ref->suf_count; ++k) {
            const ilist_entry_t& e = g.ilists[ref->suf_first + k];
            cands.emplace_back(e.alt, e.weight >= 0 ? e.weight : own(e.alt));
        }
        return;
    }
    for (idx_t a = 0; a < n.alt_count; ++a) {
        const bool over = ref && ref->suffix == suffix_kind::flist && a < ref->suf_count;
        cands.emplace_back(a, over ? g.flists[ref->suf_first + a] : own(a));
    }
}

}  // namespace grammar
