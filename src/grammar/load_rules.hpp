// The loader's readers of the two special structures of a datafile:
//
//   transform:                          classes:
//     val:                                V: [a, e, i]
//       - "k > č / _{Front}"              C: [p, t, k]
//       - {rule: ..., name: ..., repeat: true}
//       - {match: ..., replace: ...}
//       - {reject: ..., name: ...}
//       - [match, replace]
//     middle:
//       from: val                       (a chain)
//       rules: [...]
//
// The walk (load.cpp) hands them the events inside each structure once the
// top mapping has opened it (see load_parts.hpp for the calls): scalars come
// already read, an alias of a scalar as its text, so neither reader sees the
// YAML library, the anchors or the stack. Rules are collected as written
// and compiled by finish(), once every channel is known; classes go
// straight into the grammar.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "grammar/load_parts.hpp"
#include "grammar/model.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"

namespace grammar {

// transform: channel names to lists of rules.
class transform_reader {
public:
    explicit transform_reader(report_list& reports) : _reports(reports) {}

    void scalar(ctx at, bool key, mark_t mark, const std::string& value);
    void alias(ctx at, bool key, mark_t mark);
    ctx nested(ctx at, bool key, mark_t mark, bool seq);
    void closed(ctx what);
    // Defines the channels no alternative named, ties chained channels to
    // the channels they start from, and compiles the rules into `g`.
    // Warnings of likely slips (vla for val) go to `warnings`.
    void finish(grammar_t& g, std::vector<report_t>& warnings);

private:
    void error(mark_t m, std::string msg) { _reports.add({m, std::move(msg), false, {}, 0}); }
    std::string rule_label() const {
        return "transform." + _rule.channel + "[" + std::to_string(_rule.number) + "]";
    }
    // A channel's rules or chain begins: false when it was given before.
    bool begin_channel();
    void chain_scalar(bool key, mark_t mark, const std::string& value);
    void rule_scalar(bool key, mark_t mark, const std::string& value);
    // `first_own`: the first channel the transform defined; those before
    // it are written by the alternatives.
    void finish_chains(grammar_t& g, idx_t first_own);

    // A chain as written: the channel starts from `from`.
    struct chain_t {
        std::string channel, from;
        mark_t channel_mark, from_mark;
    };

    report_list& _reports;
    std::vector<std::string> _channels;  // in the order written
    std::vector<mark_t> _channel_marks;
    std::vector<raw_rule_t> _rules;
    std::vector<chain_t> _chains;
    raw_rule_t _rule;              // the rule being read
    mark_t _rule_mark;             // where the rule starts
    bool _rule_bad = false;        // already reported
    bool _have_match = false, _have_replace = false, _have_name = false, _have_reject = false,
         _have_rule = false, _have_repeat = false;
    int _short_items = 0;
    std::string _rule_key;
    mark_t _rule_key_mark;
    // The chain being read.
    chain_t _chain;
    bool _have_from = false, _have_rules = false, _chain_reported = false;
    std::string _chain_key;
    mark_t _chain_key_mark;
};

// classes: class names to lists of segments, into grammar_t::classes.
class classes_reader {
public:
    classes_reader(grammar_t& g, report_list& reports) : _g(g), _reports(reports) {}

    void scalar(ctx at, bool key, mark_t mark, const std::string& value, bool null);
    // An alias of something other than a scalar; `cls` is the class whose
    // list it stands for, or no_index.
    void alias(ctx at, bool key, mark_t mark, idx_t cls);
    ctx nested(ctx at, bool key, mark_t mark, bool seq);
    void closed(ctx what);

private:
    void error(mark_t m, std::string msg) { _reports.add({m, std::move(msg), false, {}, 0}); }
    // A class of the name being read: false (after a report) when the name cannot be one.
    bool add_class();
    std::string class_label() const { return "classes." + _class_name; }
    std::string next_segment_label() { return class_label() + "[" + std::to_string(_segment++) + "]"; }

    grammar_t& _g;
    report_list& _reports;
    std::string _class_name;  // the class being read
    mark_t _class_mark;
    bool _class_null = false;  // the name was null (reported as not text)
    std::unordered_set<std::string> _seen;  // the segments of the class being read
    idx_t _segment = 0;  // number of the next segment of the class being read
};

}  // namespace grammar
