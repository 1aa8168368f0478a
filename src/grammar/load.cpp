#include "grammar/load.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <streambuf>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "base/quote.hpp"
#include "base/spelling.hpp"
#include "base/utf8.hpp"
#include "grammar/classes.hpp"
#include "grammar/nesting.hpp"
#include "grammar/report.hpp"
#include "grammar/strings.hpp"
#include "grammar/transform.hpp"
#include "grammar/yaml_report.hpp"

namespace grammar {

namespace {

// A file name in a message, as the user typed it.
std::string quote_name(const std::string& s) { return mxlib::quoted(s, mxlib::quote_style::name); }

// A read-only stream over text already in memory.
class view_buf : public std::streambuf {
public:
    view_buf(const char* b, std::size_t n) {
        char* p = const_cast<char*>(b);
        setg(p, p, p + n);
    }
};

// The lines that look like a top-level "name: ...": they start in the first
// column with a character a name can start with, and hold a colon before a
// blank or the line's end. As many as the nodes of a datafile written in
// block style.
std::size_t top_level_lines(const std::string& text) {
    std::size_t n = 0;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p < end;) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* eol = lf ? lf : end;
        const char c = *p;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '-' && c != '#' && c != '[' && c != '{') {
            for (const char* q = p; q < eol; ++q) {
                if (*q == ':' && (q + 1 == eol || q[1] == ' ' || q[1] == '\t' || q[1] == '\r')) {
                    ++n;
                    break;
                }
            }
        }
        p = eol + 1;
    }
    return n;
}

mark_t to_mark(const YAML::Mark& m) {
    return {static_cast<std::uint32_t>(m.line + 1), static_cast<std::uint32_t>(m.column + 1)};
}

// What to say about a mapping under a name at the top that is not a special
// structure: a near miss of one, or a node written as a mapping.
std::string top_mapping_message(const std::string& key) {
    for (const char* special : {"transform", "classes"})
        if (mxlib::edit_distance(key, special) <= 2)
            return "unknown special structure \"" + key + "\"; did you mean " + special + "?";
    return key + ": a node must be a list of alternatives, not a mapping (write each alternative after \"- \" "
                 "on a line of its own, or all of them as [a, b])";
}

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
    enum class kind { none, scalar, alt, node } what = kind::none;
    std::string value;  // scalar
    mark_t mark;
    compiled_t val, chan, freq;  // scalar compiled in each role
    idx_t alt = no_index;        // an alternative
    idx_t node = no_index;       // a node whose alternatives are shared
};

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

class loader : public YAML::EventHandler {
public:
    loader(grammar_t& g, const bytecode_machine& bm, report_list& reports)
        : _g(g), _reports(reports), _sc(g, bm, reports) {}

    void finish() {
        // A name written at the top is defined, however badly: its own
        // report says what is wrong, and its noderefs get none.
        _sc.finish(&keys);
        // A transform list for a channel no alternative names defines it.
        for (const std::string& name : _rule_channels) {
            if (name == "freq" || name == "path" || _g.channel(name) != no_index) continue;
            _g.channel_index.emplace(name, static_cast<idx_t>(_g.channel_names.size()));
            _g.channel_names.push_back(name);
        }
        compile_rules(_g, _rules, _reports);
    }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        scalar(mark, anchor, std::string(), true);
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  const std::string& value) override {
        scalar(mark, anchor, value, false);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override;
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor, true);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, anchor, false);
    }
    void OnMapEnd() override { close(); }

private:
    enum class ctx {
        top,       // the top mapping
        node,      // a node's list of alternatives
        alt,       // an alternative's mapping
        skip,      // something already reported
        transform, // the transform mapping: channel names to lists of rules
        rules,     // a channel's list of rules
        rule_long, // {match: ..., replace: ..., name: ...} or {reject: ..., name: ...}
        rule_short,// [match, replace]
        classes,   // the classes mapping: class names to lists of segments
        segments,  // a class's list of segments
    };
    struct frame_t {
        ctx what;
        YAML::anchor_t anchor = 0;
        bool expect_key = true;  // top, alt: the next event is a key
    };

    void error(mark_t m, std::string msg) { _reports.add({m, std::move(msg), false, {}, 0}); }
    // "NAME" is defined twice, with a note where it was first.
    void twice(mark_t m, const std::string& name, mark_t first) {
        report_t r{m, "\"" + name + "\" is defined twice", false, {}, 0};
        if (first.line) r.notes.push_back({first, "\"" + name + "\" is first defined here"});
        _reports.add(std::move(r));
    }
    void scalar(const YAML::Mark& mark, YAML::anchor_t anchor, const std::string& value, bool null);
    void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool seq);
    void close();
    void begin_node(const std::string& name, mark_t mark);
    void end_node(YAML::anchor_t anchor);
    void add_alt(std::vector<pending_chan_t>& chans, mark_t mark, YAML::anchor_t anchor);
    void warn_near_misses(const std::vector<pending_chan_t>& chans, const std::string& label);
    void share_alts(idx_t from);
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

public:
    // The names written at the top that did not become nodes: their own
    // reports say what is wrong, and their noderefs get none.
    std::unordered_set<std::string> keys;
    // Warnings, in the order found: likely mistakes that are not errors.
    std::vector<report_t> warnings;
    // The root's name, and whether the top mapping holds it (valid or not).
    std::string root;
    bool root_named = false;

private:
    std::string node_label() const { return _g.nodes[_node].name; }
    // The alternative being read: Name[3].
    std::string alt_label() const {
        return node_label() + "[" + std::to_string(_g.alts.size() - _g.nodes[_node].alt_first) + "]";
    }
    void rule_scalar(frame_t& f, mark_t mark, const std::string& value);
    void rule_nested(frame_t& f, mark_t mark, bool seq, YAML::anchor_t anchor);
    void end_rule(bool short_form);
    void class_scalar(frame_t& f, mark_t mark, const std::string& value, bool null);
    void class_nested(frame_t& f, mark_t mark, bool seq, YAML::anchor_t anchor);
    std::string class_label() const { return "classes." + _class_name; }
    std::string rule_label() const {
        return "transform." + _rule.channel + "[" + std::to_string(_rule.number) + "]";
    }

    grammar_t& _g;
    report_list& _reports;
    string_compiler _sc;
    std::vector<frame_t> _stack;
    std::unordered_map<YAML::anchor_t, anchored_t> _anchors;
    bool _seen_top = false;

    // The top mapping's pending key.
    std::string _key;
    mark_t _key_mark;
    bool _key_ok = false;
    // The node being read.
    idx_t _node = no_index;
    bool _node_shared = false;  // its alternatives come from an alias
    // The alternative being read.
    std::vector<pending_chan_t> _chans;
    mark_t _alt_mark;
    std::string _chan_key;
    mark_t _chan_key_mark;
    idx_t _empty_val = no_index;
    // The transform structure being read.
    bool _seen_transform = false;
    mark_t _transform_mark;
    std::unordered_set<std::string> _warned_keys;
    std::unordered_map<std::string, std::string_view> _near_miss;  // channel name: the special one it resembles
    std::vector<std::string> _rule_channels;
    std::vector<raw_rule_t> _rules;
    raw_rule_t _rule;              // the rule being read
    mark_t _rule_mark;             // where the rule starts
    bool _rule_bad = false;        // already reported
    bool _have_match = false, _have_replace = false, _have_name = false, _have_reject = false;
    int _short_items = 0;
    std::string _rule_key;
    mark_t _rule_key_mark;
    // The classes structure being read.
    bool _seen_classes = false;
    std::string _class_name;
    mark_t _class_mark;
    idx_t _segment = 0;  // number of the next segment of the class being read
};

// Scalars inside the classes structure: class names and segments.
void loader::class_scalar(frame_t& f, mark_t mark, const std::string& value, bool null) {
    if (f.what == ctx::classes) {
        if (f.expect_key) {
            _class_name = value;
            _class_mark = mark;
            if (null) error(mark, "classes: a class name must be text");
            f.expect_key = false;
            return;
        }
        f.expect_key = true;
        error(_class_mark, class_label() + ": a class must be a list of segments");
        return;
    }
    // A segment.
    const std::string label = class_label() + "[" + std::to_string(_segment++) + "]";
    std::vector<std::string>& segs = _g.classes.back().segments;
    if (value.empty()) {
        error(mark, label + ": a segment cannot be empty");
    } else if (std::find(segs.begin(), segs.end(), value) != segs.end()) {
        error(mark, label + ": \"" + value + "\" is in the class twice");
    } else {
        segs.push_back(value);
    }
}

// A list or mapping inside the classes structure.
void loader::class_nested(frame_t& f, mark_t mark, bool seq, YAML::anchor_t anchor) {
    if (f.what == ctx::segments) {
        error(mark, class_label() + "[" + std::to_string(_segment++) + "]: a segment must be a string");
        _stack.push_back({ctx::skip, anchor});
        return;
    }
    if (f.expect_key) {
        error(mark, "classes: a class name must be text");
        f.expect_key = false;
        _class_name.clear();
        _stack.push_back({ctx::skip, anchor});
        return;
    }
    f.expect_key = true;
    if (!seq) {
        error(_class_mark, class_label() + ": a class must be a list of segments");
    } else if (!valid_class_name(_class_name)) {
        if (!_class_name.empty())
            error(_class_mark, class_label() + ": a class name is a letter, then letters, digits or _");
    } else if (find_class(_g, _class_name) != no_index) {
        error(_class_mark, class_label() + ": the class is defined twice");
    } else {
        _g.classes.push_back({_class_name, _class_mark, {}});
        _segment = 0;
        _stack.push_back({ctx::segments, anchor});
        return;
    }
    _stack.push_back({ctx::skip, anchor});
}

// Scalars inside the transform structure: channel names, rule parts.
void loader::rule_scalar(frame_t& f, mark_t mark, const std::string& value) {
    switch (f.what) {
        case ctx::transform:
            if (f.expect_key) {
                _rule.channel = value;
                _rule.channel_mark = mark;
                if (value.empty()) error(mark, "transform: a channel name cannot be empty");
                f.expect_key = false;
                return;
            }
            f.expect_key = true;
            error(_rule.channel_mark, "transform." + _rule.channel + ": a channel's rules must be a list");
            return;
        case ctx::rules:
            error(mark, rule_label() +
                            ": a rule must be {match: ..., replace: ..., name: ...}, {reject: ..., name: ...} or "
                            "[match, replace]");
            ++_rule.number;
            return;
        case ctx::rule_long: {
            if (f.expect_key) {
                _rule_key = value;
                _rule_key_mark = mark;
                f.expect_key = false;
                return;
            }
            f.expect_key = true;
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

// A list or mapping (or an alias of one) inside the transform structure.
void loader::rule_nested(frame_t& f, mark_t mark, bool seq, YAML::anchor_t anchor) {
    switch (f.what) {
        case ctx::transform:
            if (f.expect_key) {
                error(mark, "transform: a channel name must be text");
                f.expect_key = false;
                _rule.channel.clear();
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            f.expect_key = true;
            if (!seq) {
                error(_rule.channel_mark, "transform." + _rule.channel + ": a channel's rules must be a list");
            } else if (std::find(_rule_channels.begin(), _rule_channels.end(), _rule.channel) !=
                       _rule_channels.end()) {
                error(_rule.channel_mark, "transform." + _rule.channel + ": channel given twice");
            } else if (!_rule.channel.empty()) {
                _rule_channels.push_back(_rule.channel);
                _rule.number = 0;
                _stack.push_back({ctx::rules, anchor});
                return;
            }
            _stack.push_back({ctx::skip, anchor});
            return;
        case ctx::rules:
            _rule.match.clear();
            _rule.replace.clear();
            _rule.name.clear();
            _rule.match_mark = _rule.replace_mark = _rule_mark = mark;
            _rule_bad = _have_match = _have_replace = _have_name = _have_reject = false;
            _short_items = 0;
            _stack.push_back({seq ? ctx::rule_short : ctx::rule_long, anchor});
            return;
        case ctx::rule_long:
            if (f.expect_key) {
                error(mark, rule_label() + ": a key must be match, replace, reject or name");
                _rule_key.clear();
                f.expect_key = false;
            } else {
                f.expect_key = true;
                error(mark, rule_label() + "." + _rule_key + ": must be a string");
            }
            _rule_bad = true;
            _stack.push_back({ctx::skip, anchor});
            return;
        case ctx::rule_short:
            error(mark, rule_label() + ": a short rule holds two strings, [match, replace]");
            _rule_bad = true;
            _stack.push_back({ctx::skip, anchor});
            return;
        default:
            _stack.push_back({ctx::skip, anchor});
            return;
    }
}

// The end of a rule's mapping or list.
void loader::end_rule(bool short_form) {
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

void loader::begin_node(const std::string& name, mark_t mark) {
    _node = _sc.node_for(name);
    _sc.defining(_node);
    node_t& n = _g.nodes[_node];
    n.defined = true;
    n.mark = mark;
    n.alt_first = static_cast<idx_t>(_g.alts.size());
    n.alt_count = 0;
    _node_shared = false;
}

void loader::share_alts(idx_t from) {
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
void loader::end_node(YAML::anchor_t anchor) {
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

void loader::scalar(const YAML::Mark& ymark, YAML::anchor_t anchor, const std::string& value, bool null) {
    const mark_t mark = to_mark(ymark);
    if (value.size() > max_string_bytes) {
        error(mark, "string longer than " + std::to_string(max_string_bytes >> 20) + " MiB");
        if (!_stack.empty() && _stack.back().what != ctx::skip) {
            // Keep the structure in step: treat it as an empty value.
            scalar(ymark, 0, std::string(), true);
        }
        return;
    }
    if (anchor) _anchors[anchor] = {anchored_t::kind::scalar, value, mark, {}, {}, {}, no_index, no_index};
    if (_stack.empty()) {
        _seen_top = true;
        error(mark, "the datafile must be a mapping of node names to lists of alternatives");
        return;
    }
    frame_t& f = _stack.back();
    switch (f.what) {
        case ctx::skip:
            return;
        case ctx::transform:
        case ctx::rules:
        case ctx::rule_long:
        case ctx::rule_short:
            rule_scalar(f, mark, value);
            return;
        case ctx::classes:
        case ctx::segments:
            class_scalar(f, mark, value, null);
            return;
        case ctx::top:
            if (f.expect_key) {
                _key = value;
                _key_mark = mark;
                root_named = root_named || value == root;
                _key_ok = !null;
                if (null) error(mark, "a name must be text");
                f.expect_key = false;
                return;
            }
            f.expect_key = true;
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
            if (f.expect_key) {
                if (null) error(mark, "a channel name must be text");
                else if (value.empty()) error(mark, alt_label() + ": a channel name cannot be empty");
                _chan_key = value;
                _chan_key_mark = mark;
                f.expect_key = false;
                return;
            }
            f.expect_key = true;
            _chans.push_back({_chan_key, _chan_key_mark, value, mark, anchor});
            return;
    }
}

void loader::OnAlias(const YAML::Mark& ymark, YAML::anchor_t anchor) {
    const mark_t mark = to_mark(ymark);
    if (_stack.empty()) return;
    frame_t& f = _stack.back();
    auto it = _anchors.find(anchor);
    const anchored_t* a = it == _anchors.end() ? nullptr : &it->second;
    const auto kind = a ? a->what : anchored_t::kind::none;
    switch (f.what) {
        case ctx::skip:
            return;
        case ctx::transform:
        case ctx::rules:
        case ctx::rule_long:
        case ctx::rule_short:
            if (kind == anchored_t::kind::scalar) {
                rule_scalar(f, mark, a->value);
            } else {
                // Aliases of rules or lists of rules are not followed.
                error(mark, "transform: an alias here must stand for a string; write rules out");
                if (f.what == ctx::rules) {
                    ++_rule.number;
                } else if (f.what == ctx::rule_short) {
                    _rule_bad = true;
                } else {
                    if (f.what == ctx::rule_long && !f.expect_key) _rule_bad = true;
                    f.expect_key = !f.expect_key;
                }
            }
            return;
        case ctx::classes:
        case ctx::segments:
            if (kind == anchored_t::kind::scalar) {
                class_scalar(f, mark, a->value, false);
            } else if (f.what == ctx::segments) {
                error(mark, class_label() + "[" + std::to_string(_segment++) + "]: a segment must be a string");
            } else {
                error(f.expect_key ? mark : _class_mark,
                      f.expect_key ? std::string("classes: a class name must be text")
                                   : class_label() + ": a class must be a list of segments (written out, not an alias)");
                f.expect_key = !f.expect_key;
            }
            return;
        case ctx::top:
            if (f.expect_key) {
                if (kind == anchored_t::kind::scalar) {
                    _key = a->value;
                    root_named = root_named || _key == root;
                    _key_mark = mark;
                    _key_ok = true;
                } else {
                    error(mark, "a name must be text");
                    _key_ok = false;
                }
                f.expect_key = false;
                return;
            }
            f.expect_key = true;
            if (!_key_ok) return;
            if (const node_t* first = _g.find(_key)) {
                twice(_key_mark, _key, first->mark);
                return;
            }
            if (kind == anchored_t::kind::node) {
                begin_node(_key, _key_mark);
                share_alts(a->node);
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
            if (f.expect_key) {
                _chan_key = kind == anchored_t::kind::scalar ? a->value : std::string();
                _chan_key_mark = mark;
                if (kind != anchored_t::kind::scalar) error(mark, "a channel name must be text");
                else if (a->value.empty()) error(mark, alt_label() + ": a channel name cannot be empty");
                f.expect_key = false;
                return;
            }
            f.expect_key = true;
            if (kind == anchored_t::kind::scalar) {
                _chans.push_back({_chan_key, _chan_key_mark, {}, a->mark, anchor, &a->value});
            } else if (kind != anchored_t::kind::none) {
                error(mark, alt_label() + "." + _chan_key + ": a channel value must be a string");
            }
            return;
    }
}

void loader::open(const YAML::Mark& ymark, YAML::anchor_t anchor, bool seq) {
    const mark_t mark = to_mark(ymark);
    if (_stack.size() >= static_cast<std::size_t>(max_nesting))
        throw std::runtime_error("line " + std::to_string(mark.line) + ", column " + std::to_string(mark.column) +
                                 ": mappings and lists nested deeper than " + std::to_string(max_nesting) +
                                 " levels");
    if (_stack.empty()) {
        if (_seen_top) {
            _stack.push_back({ctx::skip, anchor});
            return;
        }
        _seen_top = true;
        if (seq) {
            error(mark, "the datafile must be a mapping of node names to lists of alternatives");
            _stack.push_back({ctx::skip, anchor});
        } else {
            _stack.push_back({ctx::top, anchor});
        }
        return;
    }
    frame_t& f = _stack.back();
    switch (f.what) {
        case ctx::skip:
            _stack.push_back({ctx::skip, anchor});
            return;
        case ctx::transform:
        case ctx::rules:
        case ctx::rule_long:
        case ctx::rule_short:
            rule_nested(f, mark, seq, anchor);
            return;
        case ctx::classes:
        case ctx::segments:
            class_nested(f, mark, seq, anchor);
            return;
        case ctx::top:
            if (f.expect_key) {
                error(mark, "a name must be text");
                _key_ok = false;
                f.expect_key = false;
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            f.expect_key = true;
            if (!_key_ok) {
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            if (!seq) {
                // A special structure: transform or classes.
                if (_key == "classes") {
                    if (_seen_classes) {
                        error(_key_mark, "\"classes\" is defined twice");
                        _stack.push_back({ctx::skip, anchor});
                    } else {
                        _seen_classes = _g.has_classes = true;
                        _stack.push_back({ctx::classes, anchor});
                    }
                } else if (_key != "transform") {
                    error(_key_mark, top_mapping_message(_key));
                    keys.insert(_key);
                    _stack.push_back({ctx::skip, anchor});
                } else if (_seen_transform) {
                    twice(_key_mark, _key, _transform_mark);
                    _stack.push_back({ctx::skip, anchor});
                } else {
                    _seen_transform = true;
                    _transform_mark = _key_mark;
                    _stack.push_back({ctx::transform, anchor});
                }
                return;
            }
            if (_key == "transform") {
                error(_key_mark, "transform: must be a mapping of channel names to lists of rules");
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            if (_key.empty() || _key.find_first_of("{}|:!\\") != std::string::npos ||
                std::isspace(static_cast<unsigned char>(_key.front())) ||
                std::isspace(static_cast<unsigned char>(_key.back()))) {
                error(_key_mark, "\"" + _key + "\" is not a valid node name (no { } | : ! \\, no white space at its ends)");
                keys.insert(_key);
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            if (const node_t* first = _g.find(_key)) {
                twice(_key_mark, _key, first->mark);
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            begin_node(_key, _key_mark);
            _stack.push_back({ctx::node, anchor});
            return;
        case ctx::node:
            if (seq) {
                error(mark, alt_label() + ": an alternative must be a mapping of channels or a string");
                add_placeholder(mark);
                _stack.push_back({ctx::skip, anchor});
                return;
            }
            _chans.clear();
            _alt_mark = mark;
            _stack.push_back({ctx::alt, anchor});
            return;
        case ctx::alt:
            if (f.expect_key) {
                error(mark, "a channel name must be text");
                _chan_key.clear();
                f.expect_key = false;
            } else {
                f.expect_key = true;
                error(mark, alt_label() + "." + _chan_key + ": a channel value must be a string" +
                                (seq ? "" : " (YAML reads a value that starts with { as a mapping: quote it)"));
            }
            _stack.push_back({ctx::skip, anchor});
            return;
    }
}

void loader::close() {
    const frame_t f = _stack.back();
    _stack.pop_back();
    if (f.what == ctx::node) {
        end_node(f.anchor);
    } else if (f.what == ctx::alt) {
        add_alt(_chans, _alt_mark, f.anchor);
    } else if (f.what == ctx::rule_long || f.what == ctx::rule_short) {
        end_rule(f.what == ctx::rule_short);
    } else if (f.what == ctx::segments && _g.classes.back().segments.empty() && _segment == 0) {
        error(_class_mark, class_label() + ": a class needs at least one segment");
    }
}

// Channel names one edit away from a special one (frq, vall, ipq) make
// channels of their own, silently: warn, once per name, unless the
// alternative also has the name it resembles. And {Name} without quotes
// is a mapping to YAML, a channel with no value, not a noderef.
void loader::warn_near_misses(const std::vector<pending_chan_t>& chans, const std::string& label) {
    const auto has = [&](std::string_view key) {
        for (const pending_chan_t& c : chans)
            if (c.key == key) return true;
        return false;
    };
    for (const pending_chan_t& c : chans) {
        // Each name is measured once: a large datafile repeats a few names.
        // A name that cannot be a channel at all is reported as such.
        if (c.key.find_first_of("\t\n") != std::string::npos) continue;
        auto [it, added] = _near_miss.try_emplace(c.key);
        if (added && c.key != "val" && c.key != "freq" && c.key != "ipa" && c.key != "path")
            for (const std::string_view special : {"val", "freq", "ipa"})
                if (mxlib::edit_distance(c.key, special) == 1) it->second = special;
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

void loader::add_alt(std::vector<pending_chan_t>& chans, mark_t mark, YAML::anchor_t anchor) {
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
        } else if (const std::size_t bad = c.key.find_first_of("\t\n"); bad != std::string::npos) {
            // A column header holds the channel names, tab-separated, on one line.
            _reports.add({c.key_mark, label + ": a channel name cannot hold a tab or a line feed", true, c.key, bad});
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

}  // namespace

namespace {

// Looks at what follows the first document: the place where a second one
// starts, unless it is empty (a "---" at the end of the file).
class later_document : public YAML::EventHandler {
public:
    struct found {
        mark_t at;
    };

    void OnDocumentStart(const YAML::Mark& mark) override { _start = to_mark(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
        if (anchor) throw found{_start};
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {
        throw found{_start};
    }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { throw found{_start}; }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        throw found{_start};
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        throw found{_start};
    }
    void OnMapEnd() override {}

private:
    mark_t _start;
};

}  // namespace

void load_grammar(grammar_t& g, const bytecode_machine& bm, const std::string& file, const std::string& text,
                  const std::string& root, std::string* warnings) {
    g.file = file;
    report_list reports;
    loader handler(g, bm, reports);
    handler.root = root;
    if (const mark_t deep = flow_too_deep(text, max_nesting); deep.line)
        throw std::runtime_error("datafile " + quote_name(file) + ": line " + std::to_string(deep.line) +
                                 ", column " + std::to_string(deep.column) +
                                 ": mappings and lists nested deeper than " + std::to_string(max_nesting) +
                                 " levels");
    // Room for every node at once: growing the array of nodes near the end of
    // a large file would hold it twice for a moment.
    g.nodes.reserve(top_level_lines(text) + 1);
    g.node_index.reserve(g.nodes.capacity());
    // The strings kept as written are at most the file (pages never written
    // take no memory).
    g.sources.reserve(text.size());
    view_buf buf(text.data(), text.size());
    std::istream in(&buf);
    try {
        YAML::Parser parser(in);
        parser.HandleNextDocument(handler);
        // The YAML library would stop after the first document; a datafile
        // is one, so anything after it is reported rather than left unread.
        try {
            later_document rest;
            // Each later document takes at least one byte, so no more than
            // the text's length of them: the library can report a document
            // again and again without moving on (a text it cannot parse).
            for (std::size_t n = 0; n <= text.size() && parser.HandleNextDocument(rest); ++n) {
            }
        } catch (const later_document::found& f) {
            reports.add({f.at, "a second YAML document starts here; a datafile is one document", false, {}, 0});
        }
    } catch (const YAML::ParserException& e) {
        // Alone: what the loader made of the text around the error is no guide.
        report_list syntax;
        syntax.add(yaml_syntax_report(text, e.msg, e.mark.line < 0 ? mark_t{} : to_mark(e.mark)));
        syntax.raise(file);
    } catch (const std::runtime_error& e) {
        if (dynamic_cast<const YAML::Exception*>(&e)) throw;
        throw std::runtime_error("datafile " + quote_name(file) + ": " + e.what());
    }
    handler.finish();
    if (!root.empty() && !g.find(root) && !handler.root_named) {
        reports.add({{}, "root node \"" + root + "\" is not defined", false, {}, 0});
    }
    if (!reports.empty()) {
        // Warnings may explain an error (vall: "{X}" and X has no counterpart).
        for (report_t& w : handler.warnings) reports.add(std::move(w));
        reports.raise(file);
    }
    if (warnings)
        for (const report_t& w : handler.warnings) *warnings += format_report(file, w);
}

}  // namespace grammar
