// The loader's reader of what a datafile means: the top mapping of names,
// nodes and their alternatives, the channels of each alternative compiled
// into the grammar, aliased alternatives and nodes shared rather than
// copied, and warnings on likely mistakes (a channel named frq).
//
// The walk (load.cpp) hands it the events inside the top mapping, a node's
// list and an alternative's mapping (see load_parts.hpp for the calls); when
// the top mapping opens transform or classes it answers with that kind, and
// the walk gives what is inside to the readers of load_rules.hpp. The walk
// keeps the anchors in an anchor_table and records the scalars there; this
// reader records alternatives and nodes, and what each anchored scalar
// compiled to, so that every alias of it shares the result.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <yaml-cpp/anchor.h>

#include "grammar/load_parts.hpp"
#include "grammar/model.hpp"
#include "grammar/report.hpp"
#include "grammar/strings.hpp"

namespace grammar {

// A scalar compiled in one role (val-string, channel string or freq), kept
// so that every alias of it shares the result, a failure included: an alias
// costs the same whatever the scalar's length, and a faulty scalar is
// reported once, at its place.
struct compiled_t {
    bool done = false;
    bool ok = false;
    idx_t index = no_index;  // strs (val, channel) or templates (freq)
    double weight = 1;       // freq: the constant weight, when index is no_index
};

// What an anchor stands for, so that an alias reuses it without copying.
struct anchored_t {
    enum class kind { none, scalar, alt, node, segments } what = kind::none;
    std::string value;  // scalar
    mark_t mark;
    compiled_t val, chan, freq;  // scalar compiled in each role
    idx_t alt = no_index;        // an alternative
    idx_t node = no_index;       // a node whose alternatives are shared
    idx_t cls = no_index;        // a class's list of segments
};

using anchor_table = std::unordered_map<YAML::anchor_t, anchored_t>;

// A channel of an alternative whose mapping has not ended yet.
struct pending_chan_t {
    std::string key;
    mark_t key_mark;
    std::string value;  // unless `shared` holds it
    mark_t mark;
    YAML::anchor_t alias = 0;  // the value was an alias of this anchor
    const std::string* shared = nullptr;  // the value where it already is (an anchor's, the event's)

    const std::string& text() const { return shared ? *shared : value; }
};

// Reads the top mapping (ctx::top), nodes (ctx::node) and alternatives
// (ctx::alt) into the grammar.
class node_reader {
public:
    // `root` is the node asked for; whether the top mapping names it is kept in root_named.
    node_reader(grammar_t& g, const bytecode_machine& bm, report_list& reports, anchor_table& anchors,
                std::string root)
        : root(std::move(root)), _g(g), _reports(reports), _sc(g, bm, reports, warnings), _anchors(anchors) {}

    // A scalar; `anchor` is the one it defines, if any.
    void scalar(ctx at, bool key, mark_t mark, YAML::anchor_t anchor, const std::string& value, bool null);
    // An alias of `anchor`, which stands for `a` (null: nothing kept).
    void alias(ctx at, bool key, mark_t mark, YAML::anchor_t anchor, const anchored_t* a);
    ctx nested(ctx at, bool key, mark_t mark, bool seq);
    // The end of a node's list or an alternative's mapping, with the anchor it defines.
    void closed(ctx what, YAML::anchor_t anchor);
    // Makes a node of every class that is referred to as one (or is the
    // root) and that no node defines, then checks the noderefs once every
    // node is known.
    void finish();

    // The names written at the top that did not become nodes: their own
    // reports say what is wrong, and their noderefs get none.
    std::unordered_set<std::string> keys;
    // Warnings, in the order found: likely mistakes that are not errors.
    std::vector<report_t> warnings;
    // The root's name, and whether the top mapping holds it (valid or not).
    const std::string root;
    bool root_named = false;

private:
    void error(mark_t m, std::string msg) { _reports.add({m, std::move(msg), false, {}, 0}); }
    // "NAME" is defined twice, with a note where it was first.
    void twice(mark_t m, const std::string& name, mark_t first) {
        report_t r{m, "\"" + name + "\" is defined twice", false, {}, 0};
        if (first.line) r.notes.push_back({first, "\"" + name + "\" is first defined here"});
        _reports.add(std::move(r));
    }
    ctx top_nested(bool key, mark_t mark, bool seq);
    void begin_node(const std::string& name, mark_t mark);
    void end_node(YAML::anchor_t anchor);
    void share_alts(idx_t from);
    // The alternatives of a node made from class `cls`: its segments, each as text, alike in weight.
    void class_alts(idx_t cls, mark_t mark);
    void add_alt(std::vector<pending_chan_t>& chans, mark_t mark, YAML::anchor_t anchor);
    void warn_near_misses(const std::vector<pending_chan_t>& chans, const std::string& label);
    // The empty val-string, compiled once and shared by every alternative
    // without a val (it holds no template, so its place never shows).
    idx_t empty_val(mark_t mark) {
        if (_empty_val == no_index) _empty_val = _sc.compile(std::string(), {mark, _node, 0, val_channel}, false);
        return _empty_val;
    }
    // Stands in for an alternative that was reported, so the rest keep their numbers.
    void add_placeholder(mark_t mark) {
        alt_t alt;
        alt.val = empty_val(mark);
        _g.alts.push_back(alt);
    }
    std::string node_label() const { return _g.nodes[_node].name; }
    // The alternative being read: Name[3].
    std::string alt_label() const {
        return node_label() + "[" + std::to_string(_g.alts.size() - _g.nodes[_node].alt_first) + "]";
    }

    grammar_t& _g;
    report_list& _reports;
    string_compiler _sc;
    anchor_table& _anchors;

    // The top mapping's pending key.
    std::string _key;
    mark_t _key_mark;
    bool _key_ok = false;
    // The special structures met so far.
    bool _seen_transform = false;
    mark_t _transform_mark;
    bool _seen_classes = false;
    // The node being read.
    idx_t _node = no_index;
    bool _node_shared = false;  // its alternatives come from an alias
    // The alternative being read.
    std::vector<pending_chan_t> _chans;
    mark_t _alt_mark;
    std::string _chan_key;
    mark_t _chan_key_mark;
    idx_t _empty_val = no_index;
    // Channel names already warned about, and each name met with the special one it resembles.
    std::unordered_set<std::string> _warned_keys;
    std::unordered_map<std::string, std::string_view> _near_miss;
};

}  // namespace grammar
