// The transform and classes structures, read from the events the walk
// (load.cpp) hands over: every problem reported at its place, the rules kept
// as written for compile_rules, the classes put into the grammar.
#include "grammar/load_rules.hpp"

#include <algorithm>

#include "rules/classes.hpp"

namespace grammar {

// Scalars inside the transform structure: channel names, rule parts.
void transform_reader::scalar(ctx at, bool key, mark_t mark, const std::string& value) {
    switch (at) {
        case ctx::transform:
            if (key) {
                _rule.channel = value;
                _rule.channel_mark = mark;
                if (value.empty()) error(mark, "transform: a channel name cannot be empty");
                return;
            }
            error(_rule.channel_mark, "transform." + _rule.channel + ": a channel's rules must be a list");
            return;
        case ctx::rules:
            error(mark, rule_label() +
                            ": a rule must be {match: ..., replace: ..., name: ...}, {reject: ..., name: ...} or "
                            "[match, replace]");
            ++_rule.number;
            return;
        case ctx::rule_long: {
            if (key) {
                _rule_key = value;
                _rule_key_mark = mark;
                return;
            }
            bool* have = _rule_key == "match" ? &_have_match
                         : _rule_key == "replace" ? &_have_replace
                         : _rule_key == "name" ? &_have_name
                         : _rule_key == "reject" ? &_have_reject
                                                 : nullptr;
            if (!have) {
                error(_rule_key_mark, rule_label() + ": unknown key \"" + _rule_key +
                                          "\" (a rule has match, replace and name, or reject and name)");
                _rule_bad = true;
                return;
            }
            if (*have) {
                error(_rule_key_mark, rule_label() + ": \"" + _rule_key + "\" given twice");
                _rule_bad = true;
                return;
            }
            *have = true;
            if (_rule_key == "match" || _rule_key == "reject") {
                _rule.match = value;
                _rule.match_mark = mark;
            } else if (_rule_key == "replace") {
                _rule.replace = value;
                _rule.replace_mark = mark;
            } else {
                _rule.name = value;
            }
            return;
        }
        case ctx::rule_short:
            if (_short_items == 0) {
                _rule.match = value;
                _rule.match_mark = mark;
            } else if (_short_items == 1) {
                _rule.replace = value;
                _rule.replace_mark = mark;
            }
            ++_short_items;
            return;
        default:
            return;
    }
}

// An alias of a rule or a list of rules: not followed.
void transform_reader::alias(ctx at, bool key, mark_t mark) {
    error(mark, "transform: an alias here must stand for a string; write rules out");
    if (at == ctx::rules)
        ++_rule.number;
    else if (at == ctx::rule_short || (at == ctx::rule_long && !key))
        _rule_bad = true;
}

// A list or mapping inside the transform structure.
ctx transform_reader::nested(ctx at, bool key, mark_t mark, bool seq) {
    switch (at) {
        case ctx::transform:
            if (key) {
                error(mark, "transform: a channel name must be text");
                _rule.channel.clear();
                return ctx::skip;
            }
            if (!seq) {
                error(_rule.channel_mark, "transform." + _rule.channel + ": a channel's rules must be a list");
            } else if (std::find(_channels.begin(), _channels.end(), _rule.channel) != _channels.end()) {
                error(_rule.channel_mark, "transform." + _rule.channel + ": channel given twice");
            } else if (!_rule.channel.empty()) {
                _channels.push_back(_rule.channel);
                _rule.number = 0;
                return ctx::rules;
            }
            return ctx::skip;
        case ctx::rules:
            _rule.match.clear();
            _rule.replace.clear();
            _rule.name.clear();
            _rule.match_mark = _rule.replace_mark = _rule_mark = mark;
            _rule_bad = _have_match = _have_replace = _have_name = _have_reject = false;
            _short_items = 0;
            return seq ? ctx::rule_short : ctx::rule_long;
        case ctx::rule_long:
            if (key) {
                error(mark, rule_label() + ": a key must be match, replace, reject or name");
                _rule_key.clear();
            } else {
                error(mark, rule_label() + "." + _rule_key + ": must be a string");
            }
            _rule_bad = true;
            return ctx::skip;
        case ctx::rule_short:
            error(mark, rule_label() + ": a short rule holds two strings, [match, replace]");
            _rule_bad = true;
            return ctx::skip;
        default:
            return ctx::skip;
    }
}

// The end of a rule's mapping or list: the rule is kept unless faulty.
void transform_reader::closed(ctx what) {
    if (what != ctx::rule_long && what != ctx::rule_short) return;
    const bool short_form = what == ctx::rule_short;
    const mark_t at = _rule_mark;
    if (!_rule_bad) {
        if (short_form && _short_items != 2) {
            error(at, rule_label() + ": a short rule is [match, replace], not " + std::to_string(_short_items) +
                          (_short_items == 1 ? " string" : " strings"));
        } else if (_have_reject && _have_match) {
            error(at, rule_label() + ": a rule has match or reject, not both");
        } else if (_have_reject && _have_replace) {
            error(at, rule_label() + ": a rule that rejects has no replace");
        } else if (!short_form && !_have_match && !_have_reject) {
            error(at, rule_label() + ": the rule has no match");
        } else if (!short_form && !_have_replace && !_have_reject) {
            error(at, rule_label() + ": the rule has no replace");
        } else {
            _rule.reject = !short_form && _have_reject;
            _rules.push_back(_rule);
        }
    }
    ++_rule.number;
}

void transform_reader::finish(grammar_t& g) {
    // A transform list for a channel no alternative names defines it.
    for (const std::string& name : _channels) {
        if (name == "freq" || name == "path" || g.channel(name) != no_index) continue;
        g.channel_index.emplace(name, static_cast<idx_t>(g.channel_names.size()));
        g.channel_names.push_back(name);
    }
    compile_rules(g, _rules, _reports);
}

// Scalars inside the classes structure: class names and segments.
void classes_reader::scalar(ctx at, bool key, mark_t mark, const std::string& value, bool null) {
    if (at == ctx::classes) {
        if (key) {
            _class_name = value;
            _class_mark = mark;
            if (null) error(mark, "classes: a class name must be text");
            return;
        }
        error(_class_mark, class_label() + ": a class must be a list of segments");
        return;
    }
    // A segment.
    const std::string label = next_segment_label();
    std::vector<std::string>& segs = _g.classes.classes.back().segments;
    if (value.empty()) {
        error(mark, label + ": a segment cannot be empty");
    } else if (std::find(segs.begin(), segs.end(), value) != segs.end()) {
        error(mark, label + ": \"" + value + "\" is in the class twice");
    } else {
        segs.push_back(value);
    }
}

// An alias of a list or mapping: classes and segments are written out.
void classes_reader::alias(ctx at, bool key, mark_t mark) {
    if (at == ctx::segments)
        error(mark, next_segment_label() + ": a segment must be a string");
    else if (key)
        error(mark, "classes: a class name must be text");
    else
        error(_class_mark, class_label() + ": a class must be a list of segments (written out, not an alias)");
}

// A list or mapping inside the classes structure.
ctx classes_reader::nested(ctx at, bool key, mark_t mark, bool seq) {
    if (at == ctx::segments) {
        error(mark, next_segment_label() + ": a segment must be a string");
        return ctx::skip;
    }
    if (key) {
        error(mark, "classes: a class name must be text");
        _class_name.clear();
        return ctx::skip;
    }
    if (!seq) {
        error(_class_mark, class_label() + ": a class must be a list of segments");
    } else if (!rules::valid_class_name(_class_name)) {
        if (!_class_name.empty())
            error(_class_mark, class_label() + ": a class name is a letter, then letters, digits or _");
    } else if (_g.classes.find(_class_name) != rules::no_class) {
        error(_class_mark, class_label() + ": the class is defined twice");
    } else {
        _g.classes.classes.push_back({_class_name, {}});
        _segment = 0;
        return ctx::segments;
    }
    return ctx::skip;
}

void classes_reader::closed(ctx what) {
    if (what == ctx::segments && _g.classes.classes.back().segments.empty() && _segment == 0)
        error(_class_mark, class_label() + ": a class needs at least one segment");
}

}  // namespace grammar
