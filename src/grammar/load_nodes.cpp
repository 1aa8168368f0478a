// The top mapping, nodes, alternatives and channels, read from the events
// the walk (load.cpp) hands over and compiled into the grammar as they come;
// transform and classes go back to the walk as a kind of mapping to read.
#include "grammar/load_nodes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "base/spelling.hpp"
#include "base/utf8.hpp"

namespace grammar {

namespace {

// What to say about a mapping under a name at the top that is not a special
// structure: a near miss of one, or a node written as a mapping.
std::string top_mapping_message(const std::string& key) {
    for (const char* special : {"transform", "classes"})
        if (mxlib::edit_distance(key, special) <= 2)
            return "unknown special structure \"" + key + "\"; did you mean " + special + "?";
    return key + ": a node must be a list of alternatives, not a mapping (write each alternative after \"- \" "
                 "on a line of its own, or all of them as [a, b])";
}

}  // namespace

// A scalar: in the top mapping a name, or a value that should be a list; in
// a node's list an alternative written as a string; in an alternative a
// channel's name or its string.
void node_reader::scalar(ctx at, bool key, mark_t mark, YAML::anchor_t anchor, const std::string& value,
                         bool null) {
    switch (at) {
        case ctx::top:
            if (key) {
                _key = value;
                _key_mark = mark;
                root_named = root_named || value == root;
                _key_ok = !null;
                if (null) error(mark, "a name must be text");
                return;
            }
            if (_key_ok && _key == "transform")
                error(_key_mark, "transform: must be a mapping of channel names to lists of rules");
            else if (_key_ok && _key == "classes")
                error(_key_mark, "classes: must be a mapping of class names to lists of segments");
            else if (_key_ok)
                error(_key_mark, _key + ": a node must be a list of alternatives");
            if (_key_ok) keys.insert(_key);
            return;
        case ctx::node: {
            // A plain string: the alternative {val: string}.
            std::vector<pending_chan_t> chans;
            chans.push_back({"val", mark, {}, mark, anchor, &value});
            add_alt(chans, mark, 0);
            return;
        }
        case ctx::alt:
            if (key) {
                if (null) error(mark, "a channel name must be text");
                else if (value.empty()) error(mark, alt_label() + ": a channel name cannot be empty");
                _chan_key = value;
                _chan_key_mark = mark;
                return;
            }
            _chans.push_back({_chan_key, _chan_key_mark, value, mark, anchor});
            return;
        default:
            return;
    }
}

// An alias: a scalar's stands where the scalar would; a node's makes a node
// of the same alternatives, an alternative's repeats the alternative.
void node_reader::alias(ctx at, bool key, mark_t mark, YAML::anchor_t anchor, const anchored_t* a) {
    const auto kind = a ? a->what : anchored_t::kind::none;
    switch (at) {
        case ctx::top:
            if (key) {
                if (kind == anchored_t::kind::scalar) {
                    _key = a->value;
                    root_named = root_named || _key == root;
                    _key_mark = mark;
                    _key_ok = true;
                } else {
                    error(mark, "a name must be text");
                    _key_ok = false;
                }
                return;
            }
            if (!_key_ok) return;
            if (const node_t* first = _g.find(_key)) {
                twice(_key_mark, _key, first->mark);
                return;
            }
            if (kind == anchored_t::kind::node) {
                begin_node(_key, _key_mark);
                share_alts(a->node);
                end_node(0);
            } else if (kind == anchored_t::kind::segments) {
                // A class's list under another name: a node of its segments.
                begin_node(_key, _key_mark);
                class_alts(a->cls, _key_mark);
                end_node(0);
            } else if (kind != anchored_t::kind::none) {
                error(_key_mark, _key + ": a node must be a list of alternatives");
                keys.insert(_key);
            }
            return;
        case ctx::node:
            if (kind == anchored_t::kind::alt) {
                _g.alts.push_back(_g.alts[a->alt]);
            } else if (kind == anchored_t::kind::scalar) {
                std::vector<pending_chan_t> chans;
                chans.push_back({"val", mark, {}, a->mark, anchor, &a->value});
                add_alt(chans, mark, 0);
            } else if (kind == anchored_t::kind::node) {
                error(mark, alt_label() + ": an alternative must be a mapping of channels or a string");
                add_placeholder(mark);
            }
            return;
        case ctx::alt:
            if (key) {
                _chan_key = kind == anchored_t::kind::scalar ? a->value : std::string();
                _chan_key_mark = mark;
                if (kind != anchored_t::kind::scalar) error(mark, "a channel name must be text");
                else if (a->value.empty()) error(mark, alt_label() + ": a channel name cannot be empty");
                return;
            }
            if (kind == anchored_t::kind::scalar) {
                _chans.push_back({_chan_key, _chan_key_mark, {}, a->mark, anchor, &a->value});
            } else if (kind != anchored_t::kind::none) {
                error(mark, alt_label() + "." + _chan_key + ": a channel value must be a string");
            }
            return;
        default:
            return;
    }
}

// A list or mapping: in a node's list, an alternative's mapping.
ctx node_reader::nested(ctx at, bool key, mark_t mark, bool seq) {
    switch (at) {
        case ctx::top:
            return top_nested(key, mark, seq);
        case ctx::node:
            if (seq) {
                error(mark, alt_label() + ": an alternative must be a mapping of channels or a string");
                add_placeholder(mark);
                return ctx::skip;
            }
            _chans.clear();
            _alt_mark = mark;
            return ctx::alt;
        case ctx::alt:
            if (key) {
                error(mark, "a channel name must be text");
                _chan_key.clear();
            } else {
                error(mark, alt_label() + "." + _chan_key + ": a channel value must be a string" +
                                (seq ? "" : " (YAML reads a value that starts with { as a mapping: quote it)"));
            }
            return ctx::skip;
        default:
            return ctx::skip;
    }
}

// A list or mapping in the top mapping: a node, a special structure, or
// something to report.
ctx node_reader::top_nested(bool key, mark_t mark, bool seq) {
    if (key) {
        error(mark, "a name must be text");
        _key_ok = false;
        return ctx::skip;
    }
    if (!_key_ok) return ctx::skip;
    if (!seq) {
        // A special structure: transform or classes.
        if (_key == "classes") {
            if (_seen_classes) {
                error(_key_mark, "\"classes\" is defined twice");
                return ctx::skip;
            }
            _seen_classes = _g.classes.present = true;
            return ctx::classes;
        }
        if (_key != "transform") {
            error(_key_mark, top_mapping_message(_key));
            keys.insert(_key);
            return ctx::skip;
        }
        if (_seen_transform) {
            twice(_key_mark, _key, _transform_mark);
            return ctx::skip;
        }
        _seen_transform = true;
        _transform_mark = _key_mark;
        return ctx::transform;
    }
    if (_key == "transform") {
        error(_key_mark, "transform: must be a mapping of channel names to lists of rules");
        return ctx::skip;
    }
    if (_key.empty() || _key.find_first_of("{}|:!\\") != std::string::npos ||
        std::isspace(static_cast<unsigned char>(_key.front())) ||
        std::isspace(static_cast<unsigned char>(_key.back()))) {
        error(_key_mark, "\"" + _key + "\" is not a valid node name (no { } | : ! \\, no white space at its ends)");
        keys.insert(_key);
        return ctx::skip;
    }
    if (const node_t* first = _g.find(_key)) {
        twice(_key_mark, _key, first->mark);
        return ctx::skip;
    }
    begin_node(_key, _key_mark);
    return ctx::node;
}

// A node ends: its sums; an alternative ends: its channels compiled.
void node_reader::closed(ctx what, YAML::anchor_t anchor) {
    if (what == ctx::node)
        end_node(anchor);
    else if (what == ctx::alt)
        add_alt(_chans, _alt_mark, anchor);
}

void node_reader::begin_node(const std::string& name, mark_t mark) {
    _node = _sc.node_for(name);
    _sc.defining(_node);
    node_t& n = _g.nodes[_node];
    n.defined = true;
    n.mark = mark;
    n.alt_first = static_cast<idx_t>(_g.alts.size());
    n.alt_count = 0;
    _node_shared = false;
}

void node_reader::class_alts(idx_t cls, mark_t mark) {
    for (const std::string& seg : _g.classes[cls].segments) {
        // The segment as a val-string that is that text and nothing else.
        std::string val;
        for (const char c : seg) {
            if (c == '{' || c == '}' || c == '<' || c == '>') val += c;
            if (c == '\\') val += '\\';
            val += c;
        }
        std::vector<pending_chan_t> chans;
        chans.push_back({"val", mark, std::move(val), mark});
        add_alt(chans, mark, 0);
    }
}

void node_reader::finish() {
    if (_g.classes.size()) {
        // A class referred to as a node, that no node defines, is one.
        if (!root.empty() && !_g.find(root) && !keys.count(root) && _g.classes.find(root) != rules::no_class)
            _sc.node_for(root);
        for (idx_t i = 0; i < _g.nodes.size(); ++i) {
            if (_g.nodes[i].defined || keys.count(_g.nodes[i].name)) continue;
            const rules::class_index cls = _g.classes.find(_g.nodes[i].name);
            if (cls == rules::no_class || _g.classes[cls].segments.empty()) continue;
            const std::string name = _g.nodes[i].name;
            const mark_t mark = cls < _g.class_marks.size() ? _g.class_marks[cls] : mark_t{};
            begin_node(name, mark);
            class_alts(cls, mark);
            end_node(0);
        }
    }
    _sc.finish(&keys);
}

void node_reader::share_alts(idx_t from) {
    const node_t src = _g.nodes[from];
    node_t& n = _g.nodes[_node];
    n.alt_first = src.alt_first;
    n.alt_count = src.alt_count;
    n.declared = src.declared;
    n.const_weights = src.const_weights;
    n.reads_depth = src.reads_depth;
    n.leaf = src.leaf;
    n.cum_first = src.cum_first;
    n.cum_ready = src.cum_ready;
    _node_shared = true;
}

// Sums up a node once its alternatives are known.
void node_reader::end_node(YAML::anchor_t anchor) {
    node_t& n = _g.nodes[_node];
    if (!_node_shared) {
        n.alt_count = static_cast<idx_t>(_g.alts.size()) - n.alt_first;
        if (n.alt_count == 0) error(n.mark, n.name + ": a node needs at least one alternative");
        n.cum_first = static_cast<idx_t>(_g.cum.size());
        double sum = 0;
        for (idx_t a = 0; a < n.alt_count; ++a) {
            const alt_t& alt = _g.alts[n.alt_first + a];
            if (alt.freq_tmpl != no_index) {
                n.const_weights = false;
                const tmpl_t& t = _g.templates[alt.freq_tmpl];
                n.declared = std::max(n.declared, t.max_arg);
                n.reads_depth = n.reads_depth || t.reads_depth;
            }
            const cstr_t& v = _g.strs[alt.val];
            if (v.ref_count) n.leaf = false;
            n.declared = std::max(n.declared, v.max_arg);
            n.reads_depth = n.reads_depth || v.reads_depth;
            for (idx_t c = 0; c < alt.chan_count; ++c) {
                const cstr_t& cs = _g.strs[_g.alt_chans[alt.chan_first + c].str];
                n.declared = std::max(n.declared, cs.max_arg);
                n.reads_depth = n.reads_depth || cs.reads_depth;
            }
            sum += alt.freq_tmpl == no_index ? alt.weight : 0;
            _g.cum.push_back(sum);
        }
        // A total too large or too small (subnormal) takes the general path, which scales it.
        n.cum_ready = n.const_weights && std::isnormal(sum);
    }
    if (anchor) _anchors[anchor] = {anchored_t::kind::node, {}, n.mark, {}, {}, {}, no_index, _node};
    _node = no_index;
}

// Channel names one edit away from a special one (frq, vall, ipq), or that
// spell it out (frequency, weight, value), make channels of their own,
// silently: warn, once per name, unless the
// alternative also has the name it resembles. And {Name} without quotes
// is a mapping to YAML, a channel with no value, not a noderef.
void node_reader::warn_near_misses(const std::vector<pending_chan_t>& chans, const std::string& label) {
    const auto has = [&](std::string_view key) {
        for (const pending_chan_t& c : chans)
            if (c.key == key) return true;
        return false;
    };
    for (const pending_chan_t& c : chans) {
        // Each name is measured once: a large datafile repeats a few names.
        // A name that cannot be a channel at all is reported as such.
        if (control_character_at(c.key) != std::string::npos) continue;
        auto [it, added] = _near_miss.try_emplace(c.key);
        if (added && c.key != "val" && c.key != "freq" && c.key != "ipa" && c.key != "path") {
            for (const std::string_view special : {"val", "freq", "ipa"})
                if (mxlib::edit_distance(c.key, special) == 1) it->second = special;
            // Longer words for the weight and the value (frequency, weight, value).
            if (c.key.rfind("freq", 0) == 0 || c.key == "weight" || c.key == "weights") it->second = "freq";
            if (c.key == "value") it->second = "val";
        }
        const std::string_view special = it->second;
        if (special.empty() || has(special) || !_warned_keys.insert(c.key).second) continue;
        warnings.push_back({c.key_mark,
                            label + ": \"" + c.key + "\" makes a channel of its own; did you mean " +
                                std::string(special) + "?",
                            false, {}, 0, {}, true});
    }
    if (chans.size() == 1 && chans[0].value.empty() && !chans[0].alias && chans[0].key != "val" &&
        chans[0].key != "freq" && chans[0].key != "ipa" && chans[0].key != "path" && _alt_mark.line &&
        chans[0].key_mark.line == _alt_mark.line && _alt_mark.column < chans[0].key_mark.column) {
        const std::string& k = chans[0].key;
        warnings.push_back({_alt_mark,
                            label + ": {" + k + "} without quotes is a mapping to YAML (a channel \"" + k +
                                "\" with no value), not a noderef; quote it: \"{" + k + "}\"",
                            false, {}, 0, {}, true});
    }
}

void node_reader::add_alt(std::vector<pending_chan_t>& chans, mark_t mark, YAML::anchor_t anchor) {
    const idx_t alt_no = static_cast<idx_t>(_g.alts.size()) - _g.nodes[_node].alt_first;
    const std::string label = node_label() + "[" + std::to_string(alt_no) + "]";
    bool ok = true;
    alt_t alt;
    const pending_chan_t* val = nullptr;
    const pending_chan_t* freq = nullptr;
    std::vector<const pending_chan_t*> others;
    warn_near_misses(chans, label);
    for (std::size_t i = 0; i < chans.size(); ++i) {
        const pending_chan_t& c = chans[i];
        bool twice = false;
        for (std::size_t j = 0; j < i; ++j) twice = twice || chans[j].key == c.key;
        if (twice) {
            error(c.key_mark, label + ": channel \"" + c.key + "\" given twice");
            ok = false;
        } else if (c.key == "val") {
            val = &c;
        } else if (c.key == "freq") {
            freq = &c;
        } else if (c.key == "path") {
            error(c.key_mark, label + ": \"path\" is reserved for the derivation and cannot be a channel");
            ok = false;
        } else if (c.key.empty()) {
            ok = false;
        } else if (const std::size_t bad = control_character_at(c.key); bad != std::string::npos) {
            // A column header holds the channel names, tab-separated, on one line.
            _reports.add({c.key_mark, label + ": " + name_control_message("a channel name"), true, c.key, bad});
            ok = false;
        } else {
            others.push_back(&c);
        }
    }
    auto cached = [&](const pending_chan_t& c) -> anchored_t* {
        if (!c.alias) return nullptr;
        auto it = _anchors.find(c.alias);
        return it == _anchors.end() ? nullptr : &it->second;
    };
    if (val) {
        anchored_t* a = cached(*val);
        if (a && a->val.done) {
            alt.val = a->val.index;
        } else {
            alt.val = _sc.compile(val->text(), {val->mark, _node, alt_no, val_channel}, false);
            if (a) a->val = {true, alt.val != no_index, alt.val};
        }
        if (alt.val == no_index) ok = false;
    } else {
        alt.val = empty_val(mark);
    }
    if (freq) {
        anchored_t* a = cached(*freq);
        if (a && a->freq.done) {
            alt.weight = a->freq.weight;
            alt.freq_tmpl = a->freq.index;
            ok = ok && a->freq.ok;
        } else {
            const bool good = _sc.compile_freq(freq->text(), {freq->mark, _node, alt_no, freq_channel}, alt.weight,
                                               alt.freq_tmpl);
            if (a) a->freq = {true, good, alt.freq_tmpl, alt.weight};
            ok = ok && good;
        }
    }
    std::vector<alt_chan_t> alt_chans;
    std::unordered_map<idx_t, idx_t> val_counts;  // val's noderefs per node, once a channel needs them
    for (const pending_chan_t* c : others) {
        auto [it, added] = _g.channel_index.try_emplace(c->key, static_cast<idx_t>(_g.channel_names.size()));
        if (added) _g.channel_names.push_back(c->key);
        const idx_t ch = it->second;
        anchored_t* a = cached(*c);
        idx_t str;
        if (a && a->chan.done) {
            str = a->chan.index;
        } else {
            str = _sc.compile(c->text(), {c->mark, _node, alt_no, ch}, true);
            if (a) a->chan = {true, str != no_index, str};
        }
        if (str == no_index) {
            ok = false;
            continue;
        }
        // Every channel noderef needs its counterpart among val's noderefs.
        if (alt.val != no_index && _g.strs[str].ref_count) {
            const cstr_t& cs = _g.strs[str];
            const cstr_t& vs = _g.strs[alt.val];
            if (val_counts.empty())
                for (idx_t v = 0; v < vs.ref_count; ++v) ++val_counts[_g.refs[vs.ref_first + v].node];
            for (idx_t r = 0; r < cs.ref_count; ++r) {
                const chan_ref_t& cr = _g.chan_refs[cs.ref_first + r];
                const auto have = val_counts.find(cr.node);
                if (have != val_counts.end() && have->second > cr.occurrence) continue;
                const std::string& name = _g.nodes[cr.node].name;
                // Point at the matching {Name} as written.
                std::size_t at = 0, pos = 0;
                for (idx_t k = 0; k <= cr.occurrence; ++k) {
                    pos = c->text().find("{" + name, pos);
                    if (pos == std::string::npos) break;
                    at = pos++;
                }
                _reports.add({c->mark,
                              label + "." + c->key + ": {" + name + "} has no counterpart in val" +
                                  (cr.occurrence ? " (occurrence " + std::to_string(cr.occurrence + 1) + ")" : ""),
                              true, c->text(), at});
                ok = false;
                break;
            }
        }
        alt_chans.push_back({ch, str});
    }
    if (!ok) {
        // Keep the numbering of the node's alternatives: store a placeholder.
        alt = alt_t{};
        alt.val = empty_val(mark);
        alt_chans.clear();
    }
    alt.chan_first = static_cast<idx_t>(_g.alt_chans.size());
    alt.chan_count = static_cast<idx_t>(alt_chans.size());
    _g.alt_chans.insert(_g.alt_chans.end(), alt_chans.begin(), alt_chans.end());
    _g.alts.push_back(alt);
    if (anchor)
        _anchors[anchor] = {anchored_t::kind::alt, {}, mark, {}, {}, {}, static_cast<idx_t>(_g.alts.size() - 1)};
}

}  // namespace grammar
