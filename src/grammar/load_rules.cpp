// The transform and classes structures, read from the events the walk
// (load.cpp) hands over: every problem reported at its place, the rules kept
// as written for compile_rules, the classes put into the grammar.
#include "grammar/load_rules.hpp"

#include <algorithm>

#include "base/spelling.hpp"
#include "base/utf8.hpp"
#include "rules/classes.hpp"

namespace grammar {

namespace {

// Keys that belong inside a rule mapping; chain_scalar uses them to spot a rule written where a
// chain's list of rules should be, so it gives one report about the channel instead of one
// unknown-key report per key.
bool is_rule_key(const std::string& k) {
    return k == "match" || k == "replace" || k == "reject" || k == "rule" || k == "name" || k == "repeat";
}

}  // namespace

// Returns false for a channel already given or for an empty name, and nested() then skips the
// channel's whole value. Empty names are never pushed, so the duplicate check cannot fire for
// them. _channel_marks stays parallel to _channels for finish's warnings, and rule numbers restart
// at 0 for each channel's labels.
bool transform_reader::begin_channel() {
    if (std::find(_channels.begin(), _channels.end(), _rule.channel) != _channels.end()) {
        error(_rule.channel_mark, "transform." + _rule.channel + ": channel given twice");
        return false;
    }
    if (_rule.channel.empty()) return false;
    _channels.push_back(_rule.channel);
    _channel_marks.push_back(_rule.channel_mark);
    _rule.number = 0;
    return true;
}

// Scalars inside the transform structure: channel names, chains, rule parts.
void transform_reader::scalar(ctx at, bool key, mark_t mark, const std::string& value) {
    switch (at) {
        case ctx::transform:
            if (key) {
                _rule.channel = value;
                _rule.channel_mark = mark;
                if (value.empty()) error(mark, "transform: a channel name cannot be empty");
                // A name with a control character is reported with its byte offset and then
                // cleared, so begin_channel skips the channel without a second report.
                if (const std::size_t bad = control_character_at(value); bad != std::string::npos) {
                    _reports.add({mark, "transform: " + name_control_message("a channel name"), true, value, bad});
                    _rule.channel.clear();
                }
                return;
            }
            // A plain scalar given as a channel's value is reported here; begin_channel is not
            // called, so the channel is never recorded.
            error(_rule.channel_mark, "transform." + _rule.channel + ": a channel's rules must be a list");
            return;
        case ctx::chain:
            chain_scalar(key, mark, value);
            return;
        case ctx::rules: {
            // A plain string: a rule in the notation.
            raw_rule_t r = _rule;
            r.match = value;
            r.match_mark = mark;
            r.replace.clear();
            r.name.clear();
            r.reject = r.keyed = r.repeat = false;
            r.notation = true;
            _rules.push_back(std::move(r));
            ++_rule.number;
            return;
        }
        case ctx::rule_long:
            rule_scalar(key, mark, value);
            return;
        case ctx::rule_short:
            // Only the first two items are kept, but every item is counted so closed() can report
            // the size: [a, b, c] leaves _short_items at 3 and gives "not 3 strings".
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

// {from: CHANNEL, rules: [...]}: the keys, and from's value.
void transform_reader::chain_scalar(bool key, mark_t mark, const std::string& value) {
    const std::string label = "transform." + _chain.channel;
    if (key) {
        _chain_key = value;
        _chain_key_mark = mark;
        if (value == "from" || value == "rules") {
            if ((value == "from" && _have_from) || (value == "rules" && _have_rules))
                error(mark, label + ": \"" + value + "\" given twice");
        } else if (is_rule_key(value)) {
            // A rule where the list of rules should be.
            if (!_chain_reported)
                error(_chain.channel_mark, label + ": a channel's rules must be a list (or a chain, {from: CHANNEL, "
                                                   "rules: [...]})");
            // Set even when nothing is reported, so the missing-list report is given once per
            // chain and closed() does not also report a missing from.
            _chain_reported = true;
        } else {
            error(mark, label + ": unknown key \"" + value + "\" (a chain has from and rules)");
        }
        return;
    }
    // An empty from is reported here, and closed() then keeps no chain for it.
    if (_chain_key == "from" && !_have_from) {
        _have_from = true;
        _chain.from = value;
        _chain.from_mark = mark;
        if (value.empty()) error(mark, label + ".from: names no channel");
    } else if (_chain_key == "rules") {
        // rules given a scalar; a list for rules arrives through nested() instead.
        error(_chain_key_mark, label + ".rules: must be a list of rules");
    }
}

// The keys and values of {rule: ...}, {match: ..., replace: ...} and {reject: ...}.
void transform_reader::rule_scalar(bool key, mark_t mark, const std::string& value) {
    if (key) {
        _rule_key = value;
        _rule_key_mark = mark;
        return;
    }
    // Each known key maps to its own have flag and an unknown key maps to nullptr. The flag both
    // rejects duplicates and tells closed() which form of rule was written.
    bool* have = _rule_key == "match"     ? &_have_match
                 : _rule_key == "replace" ? &_have_replace
                 : _rule_key == "name"    ? &_have_name
                 : _rule_key == "reject"  ? &_have_reject
                 : _rule_key == "rule"    ? &_have_rule
                 : _rule_key == "repeat"  ? &_have_repeat
                                          : nullptr;
    if (!have) {
        error(_rule_key_mark, rule_label() + ": unknown key \"" + _rule_key +
                                  "\" (a rule has rule, name and repeat; or match, replace, name and repeat; or "
                                  "reject and name)");
        _rule_bad = true;
        return;
    }
    if (*have) {
        error(_rule_key_mark, rule_label() + ": \"" + _rule_key + "\" given twice");
        _rule_bad = true;
        return;
    }
    *have = true;
    // match, reject and rule all store their pattern in _rule.match; the have flags record which
    // key it was, and closed() sorts out the rule's kind from them.
    if (_rule_key == "match" || _rule_key == "reject" || _rule_key == "rule") {
        _rule.match = value;
        _rule.match_mark = mark;
    } else if (_rule_key == "replace") {
        _rule.replace = value;
        _rule.replace_mark = mark;
    } else if (_rule_key == "repeat") {
        // Only these three spellings each of true and false are accepted; anything else marks the
        // rule bad.
        if (value == "true" || value == "True" || value == "TRUE") {
            _rule.repeat = true;
        } else if (value == "false" || value == "False" || value == "FALSE") {
            _rule.repeat = false;
        } else {
            error(mark, rule_label() + ".repeat: must be true or false");
            _rule_bad = true;
        }
    } else if (const std::size_t bad = control_character_at(value); bad != std::string::npos) {
        _reports.add({mark, rule_label() + ".name: " + name_control_message("a rule's name"), true, value, bad});
        _rule_bad = true;
    } else {
        _rule.name = value;
    }
}

// An alias of a rule or a list of rules: not followed.
void transform_reader::alias(ctx at, bool key, mark_t mark) {
    // In a rules list the alias still takes a rule number, so the labels of later rules match
    // their place in the list. As a value inside a rule, or as any item of a short rule, it makes
    // the rule bad so that closed() drops it.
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
            // A key that is not a scalar clears the channel, so that later reports do not name the
            // previous channel.
            if (key) {
                error(mark, "transform: a channel name must be text");
                _rule.channel.clear();
                return ctx::skip;
            }
            if (!begin_channel()) return ctx::skip;
            if (seq) return ctx::rules;
            // A mapping starts a chain with fresh per-chain state: the channel and its mark are
            // known, but from is empty until its value is read.
            _chain = {_rule.channel, {}, _rule.channel_mark, {}};
            _have_from = _have_rules = _chain_reported = false;
            _chain_key.clear();
            return ctx::chain;
        case ctx::chain: {
            const std::string label = "transform." + _chain.channel;
            if (key) {
                error(mark, label + ": a key must be from or rules");
                _chain_key.clear();
                return ctx::skip;
            }
            // Only the first rules list is read, and rule numbers restart for it; a second one was
            // already reported as a duplicate key and is skipped quietly.
            if (_chain_key == "rules" && seq && !_have_rules) {
                _have_rules = true;
                _rule.number = 0;
                return ctx::rules;
            }
            if (_chain_key == "rules" && !_have_rules) error(_chain_key_mark, label + ".rules: must be a list of rules");
            if (_chain_key == "from") error(_chain_key_mark, label + ".from: must be the name of a channel");
            return ctx::skip;
        }
        // An item that opens a list or mapping starts a rule: all per-rule state is reset and
        // every mark defaults to where the item opens. reject, keyed and notation are not reset
        // here because closed() sets them before the rule is kept.
        case ctx::rules:
            _rule.match.clear();
            _rule.replace.clear();
            _rule.name.clear();
            _rule.match_mark = _rule.replace_mark = _rule_mark = mark;
            _rule_bad = _have_match = _have_replace = _have_name = _have_reject = _have_rule = _have_repeat = false;
            _rule.repeat = false;
            _short_items = 0;
            return seq ? ctx::rule_short : ctx::rule_long;
        // A nested key or value inside a rule is reported once and makes the rule bad, so closed()
        // gives no second report for it.
        case ctx::rule_long:
            if (key) {
                error(mark, rule_label() + ": a key must be rule, match, replace, reject, name or repeat");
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

// The end of a rule's mapping or list: the rule is kept unless faulty; the
// end of a chain: the chain is kept when it says where it starts.
void transform_reader::closed(ctx what) {
    if (what == ctx::chain) {
        // The missing-from report is skipped when a rule-key report already covered this chain. A
        // chain whose from is empty was reported at from, and it is dropped.
        if (!_have_from && !_chain_reported)
            error(_chain.channel_mark, "transform." + _chain.channel +
                                          ": a chain needs from: the channel whose text it starts from");
        else if (_have_from && !_chain.from.empty())
            _chains.push_back(_chain);
        return;
    }
    // Closing any other context needs no check.
    if (what != ctx::rule_long && what != ctx::rule_short) return;
    const bool short_form = what == ctx::rule_short;
    const mark_t at = _rule_mark;
    // A bad rule was reported when it went wrong. For the others, only the first failing check
    // below is reported: {match: a, reject: b} gives "match or reject, not both", and {replace: x}
    // gives "the rule has no match".
    if (!_rule_bad) {
        if (short_form && _short_items != 2) {
            error(at, rule_label() + ": a short rule is [match, replace], not " + std::to_string(_short_items) +
                          (_short_items == 1 ? " string" : " strings"));
        } else if (_have_rule && (_have_match || _have_replace || _have_reject)) {
            error(at, rule_label() + ": a rule in the notation has rule, name and repeat, not " +
                          (_have_match ? "match" : _have_replace ? "replace" : "reject"));
        } else if (_have_reject && _have_match) {
            error(at, rule_label() + ": a rule has match or reject, not both");
        } else if (_have_reject && _have_replace) {
            error(at, rule_label() + ": a rule that rejects has no replace");
        } else if (_have_reject && _have_repeat) {
            error(at, rule_label() + ": a rule that rejects does not repeat");
        } else if (!short_form && !_have_match && !_have_reject && !_have_rule) {
            error(at, rule_label() + (_have_replace ? ": the rule has no match" : ": the rule has no rule or match"));
        } else if (!short_form && !_have_replace && !_have_reject && !_have_rule) {
            error(at, rule_label() + ": the rule has no replace");
        } else {
            // keyed marks {rule: ...}, as against a plain-string rule, which is notation but not
            // keyed. A short rule never repeats.
            _rule.reject = !short_form && _have_reject;
            _rule.notation = _rule.keyed = !short_form && _have_rule;
            if (short_form) _rule.repeat = false;
            _rules.push_back(_rule);
        }
    }
    // The number advances for every rule, kept or dropped, so each label names the rule's place in
    // its list.
    ++_rule.number;
}

// Chains: each chained channel is one that no alternative writes; the
// channel it starts from exists; no chain comes back to where it started.
// A channel that starts from one the alternatives write (ipa, say) renders
// as that one does, so its alternatives name it beside that one.
void transform_reader::finish_chains(grammar_t& g, idx_t first_own) {
    if (_chains.empty()) return;
    // Sized after finish() has added the transform's own channels, so every channel index has a
    // slot.
    g.chain_from.assign(g.channel_names.size(), no_index);
    for (const chain_t& c : _chains) {
        const std::string label = "transform." + c.channel;
        const idx_t ch = g.channel(c.channel);
        if (ch == no_index || ch == path_channel) continue;  // reported with its rules
        // An alternatives' channel already has text of its own, so it cannot also start from
        // another channel.
        if (ch < first_own) {
            error(c.channel_mark, label + ": " + c.channel +
                                      " is written by the alternatives; a chain makes a channel of its own");
            continue;
        }
        // from may name val or any alternatives' channel or own channel. path is refused, and freq
        // is unknown to channel(), so it gets the no-channel report.
        const idx_t from = g.channel(c.from);
        if (from == no_index || from == path_channel) {
            error(c.from_mark, label + ".from: " +
                                   (from == path_channel ? std::string("path has no text for a chain to start from")
                                                         : "no channel named \"" + c.from + "\""));
            continue;
        }
        g.chain_from[ch] = from;
    }
    // A cycle: following from comes back. Each is reported once, at the
    // first channel of it that was written.
    std::vector<char> reported(g.channel_names.size(), 0);
    for (const chain_t& c : _chains) {
        const idx_t ch = g.channel(c.channel);
        if (ch == no_index || ch >= g.chain_from.size() || g.chain_from[ch] == no_index || reported[ch]) continue;
        std::string path = c.channel;
        idx_t at = g.chain_from[ch];
        std::size_t steps = 0;
        // The walk is bounded by the channel count, so a chain that runs into a cycle not
        // containing ch stops, and the continue below skips it. For a from b and b from a, the
        // path built is "a from b from a".
        while (at != no_index && at != ch && steps++ < g.channel_names.size()) {
            path += " from " + g.channel_names[at];
            at = g.chain_from[at];
        }
        if (at != ch) continue;
        path += " from " + c.channel;
        // Every channel on the cycle is marked, so b in the example is skipped and the cycle is
        // reported once.
        for (idx_t k = ch;;) {
            reported[k] = 1;
            k = g.chain_from[k];
            if (k == ch) break;
        }
        error(c.channel_mark, "transform." + c.channel + ": the chain comes back to where it starts: " + path);
    }
    // Cutting the links of every channel on a cycle leaves chain_from without loops for the walk
    // below and for everything that follows the links later.
    for (const chain_t& c : _chains) {
        const idx_t ch = g.channel(c.channel);
        if (ch < reported.size() && reported[ch]) g.chain_from[ch] = no_index;
    }
    // Render a chain from an alternatives' channel as that channel: the
    // alternatives that write it write the chained channel alike.
    std::vector<std::pair<idx_t, idx_t>> alike;  // (chained channel, channel it renders as)
    for (idx_t ch = 0; ch < g.chain_from.size(); ++ch) {
        idx_t root = ch;
        for (std::size_t steps = 0; g.chain_from[root] != no_index && steps <= g.channel_names.size(); ++steps)
            root = g.chain_from[root];
        // A channel that is not chained is its own root and is left out. Chains through other own
        // channels count too: top from mid from ipa gives the pair (top, ipa), with ipa written by
        // the alternatives.
        if (root != ch && root != val_channel && root < first_own) alike.emplace_back(ch, root);
    }
    if (alike.empty()) return;
    // alt_chans is rebuilt alternative by alternative: each alternative's own entries come first,
    // then, for each pair, a copy of the root's entry under the chained channel with the same
    // string. The alternative's range is then pointed at its new block.
    std::vector<alt_chan_t> chans;
    chans.reserve(g.alt_chans.size());
    for (alt_t& a : g.alts) {
        const idx_t first = static_cast<idx_t>(chans.size());
        for (idx_t k = 0; k < a.chan_count; ++k) chans.push_back(g.alt_chans[a.chan_first + k]);
        for (const auto& [ch, root] : alike)
            for (idx_t k = 0; k < a.chan_count; ++k)
                if (g.alt_chans[a.chan_first + k].channel == root) chans.push_back({ch, g.alt_chans[a.chan_first + k].str});
        a.chan_first = first;
        a.chan_count = static_cast<idx_t>(chans.size()) - first;
    }
    g.alt_chans = std::move(chans);
}

void transform_reader::finish(grammar_t& g, std::vector<report_t>& warnings) {
    // The channels before this one are val, path, freq and those the alternatives write.
    const auto first_own = static_cast<idx_t>(g.channel_names.size());
    // A transform list for a channel no alternative names defines it.
    for (std::size_t k = 0; k < _channels.size(); ++k) {
        const std::string& name = _channels[k];
        // freq and path cannot be defined here, and a channel already known only gets rules.
        if (name == "freq" || name == "path" || g.channel(name) != no_index) continue;
        // A slip in the name of a channel the alternatives write (vla for
        // val) makes a derived channel, silently; a chain is one on purpose.
        const bool chained = std::any_of(_chains.begin(), _chains.end(), [&](const chain_t& c) { return c.channel == name; });
        // Only channels exactly one edit from an alternatives' channel other than path and freq
        // are warned about, once each, at the first such channel. A chained channel is never
        // warned about.
        for (idx_t ch = 0; ch < first_own && !chained; ++ch) {
            if (ch == path_channel || ch == freq_channel || mxlib::edit_distance(name, g.channel_names[ch]) != 1) continue;
            warnings.push_back({_channel_marks[k],
                                "transform." + name + ": \"" + name +
                                    "\" is written by no alternative, so its rules make a derived channel; did you mean " +
                                    g.channel_names[ch] + "?",
                                false, {}, 0, {}, true});
            break;
        }
        // The new channel's index is its place in channel_names.
        g.channel_index.emplace(name, static_cast<idx_t>(g.channel_names.size()));
        g.channel_names.push_back(name);
    }
    // Chains need every channel's index, and compile_rules needs both the channels and the chains,
    // so the order of these steps matters.
    finish_chains(g, first_own);
    compile_rules(g, _rules, _reports, warnings);
}

// Scalars inside the classes structure: class names and segments.
void classes_reader::scalar(ctx at, bool key, mark_t mark, const std::string& value, bool null) {
    if (at == ctx::classes) {
        if (key) {
            _class_name = value;
            _class_mark = mark;
            // A null key is reported here as not text; add_class then leaves an empty name
            // unreported when _class_null is set.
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
    } else if (!_seen.insert(value).second) {
        error(mark, label + ": \"" + value + "\" is in the class twice");
    } else {
        segs.push_back(value);
    }
}

// An alias: of a class's list, a class of the same segments; of anything
// else, classes and segments are written out.
void classes_reader::alias(ctx at, bool key, mark_t mark, idx_t cls) {
    if (at == ctx::segments)
        error(mark, next_segment_label() + ": a segment must be a string");
    else if (key)
        error(mark, "classes: a class name must be text");
    else if (cls != no_index && add_class())
        _g.classes.classes.back().segments = _g.classes[cls].segments;
    else if (cls == no_index)
        error(_class_mark, class_label() + ": a class must be a list of segments (an alias here must stand for "
                                           "another class's list)");
}

bool classes_reader::add_class() {
    if (!rules::valid_class_name(_class_name)) {
        // Reports an empty name unless it came from a null, which was already reported as not
        // text. A name that is not empty but invalid gets the naming rule instead.
        if (_class_name.empty() && !_class_null)
            error(_class_mark, "classes: a class name cannot be empty");
        else if (!_class_name.empty())
            error(_class_mark, class_label() + ": a class name is a letter, then letters, digits or _");
        return false;
    }
    if (_g.classes.find(_class_name) != rules::no_class) {
        error(_class_mark, class_label() + ": the class is defined twice");
        return false;
    }
    _g.classes.add(_class_name);
    // class_marks stays parallel to classes. The segment counter and the seen set restart for the
    // new class.
    _g.class_marks.push_back(_class_mark);
    _segment = 0;
    _seen.clear();
    return true;
}

// A list or mapping inside the classes structure.
ctx classes_reader::nested(ctx at, bool key, mark_t mark, bool seq) {
    if (at == ctx::segments) {
        error(mark, next_segment_label() + ": a segment must be a string");
        return ctx::skip;
    }
    // A key that is not a scalar clears the name, so later reports do not carry the previous
    // class's name.
    if (key) {
        error(mark, "classes: a class name must be text");
        _class_name.clear();
        return ctx::skip;
    }
    if (!seq) {
        error(_class_mark, class_label() + ": a class must be a list of segments");
        return ctx::skip;
    }
    // Only a list starts a class; when the name is bad or given twice, the list is skipped whole.
    return add_class() ? ctx::segments : ctx::skip;
}

void classes_reader::closed(ctx what) {
    // _segment counts every item tried, so a class whose items were all refused, such as [""],
    // gets only the reports for those items and not this one as well.
    if (what == ctx::segments && _g.classes.classes.back().segments.empty() && _segment == 0)
        error(_class_mark, class_label() + ": a class needs at least one segment");
}

}  // namespace grammar
