// Loading a datafile: the YAML parser run over the text, the walk over its
// events, and the reports at the end.
//
// The walk (class loader) keeps the YAML structure: the stack of open lists
// and mappings, keys and values, anchors, places and limits. It hands each
// event to the reader of the innermost list or mapping: node_reader
// (load_nodes.hpp) for the top mapping, nodes and alternatives,
// transform_reader and classes_reader (load_rules.hpp) for the special
// structures. A YAML syntax error becomes a report through yaml_report.hpp.
#include "grammar/load.hpp"

#include <cstdint>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "base/nfc.hpp"
#include "base/quote.hpp"
#include "grammar/load_nodes.hpp"
#include "grammar/load_parts.hpp"
#include "grammar/load_rules.hpp"
#include "grammar/nesting.hpp"
#include "grammar/report.hpp"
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

// The walk over the parser's events. It keeps the stack of open lists and
// mappings, whether the next event in a mapping is a key, the anchors, the
// places, and the limits on nesting and on a string's length; what the
// events mean is left to the readers, chosen by the kind of the innermost
// list or mapping (load_parts.hpp).
class loader : public YAML::EventHandler {
public:
    loader(grammar_t& g, const bytecode_machine& bm, report_list& reports, const std::string& root)
        : _nodes(g, bm, reports, _anchors, root), _g(g), _reports(reports), _transform(reports),
          _classes(g, reports) {}

    // The reader of the top mapping: the keys, warnings and root it found.
    node_reader& nodes() { return _nodes; }

    void finish() {
        // A name written at the top is defined, however badly: its own
        // report says what is wrong, and its noderefs get none.
        _nodes.finish();
        _transform.finish(_g, _nodes.warnings);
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
    struct frame_t {
        ctx what;
        bool map;
        YAML::anchor_t anchor;
        bool key_next = true;  // a mapping: the next event is a key
    };

    void error(mark_t m, std::string msg) { _reports.add({m, std::move(msg), false, {}, 0}); }
    // Whether the event being read is a key of the innermost mapping; a
    // mapping's keys and values alternate, whatever each of them is.
    static bool take_key(frame_t& f) {
        if (!f.map) return false;
        f.key_next = !f.key_next;
        return !f.key_next;
    }
    void scalar(const YAML::Mark& mark, YAML::anchor_t anchor, const std::string& value, bool null);
    void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool seq);
    void close();

    anchor_table _anchors;  // before the node reader, which keeps a reference
    node_reader _nodes;
    grammar_t& _g;
    report_list& _reports;
    transform_reader _transform;
    classes_reader _classes;
    std::vector<frame_t> _stack;
    bool _seen_top = false;
};

void loader::scalar(const YAML::Mark& ymark, YAML::anchor_t anchor, const std::string& written, bool null) {
    const mark_t mark = to_mark(ymark);
    // Text is compared in NFC, however it was typed; reports quote it as
    // written.
    std::string normal;
    if (written.size() <= max_string_bytes && base::nfc_may_change(written)) {
        normal = base::nfc(written);
        if (normal != written) _reports.written_as(normal, written);
    }
    const std::string& value = normal.empty() ? written : normal;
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
    const bool key = take_key(f);
    switch (f.what) {
        case ctx::skip:
            return;
        case ctx::top:
        case ctx::node:
        case ctx::alt:
            _nodes.scalar(f.what, key, mark, anchor, value, null);
            return;
        case ctx::transform:
        case ctx::chain:
        case ctx::rules:
        case ctx::rule_long:
        case ctx::rule_short:
            _transform.scalar(f.what, key, mark, value);
            return;
        case ctx::classes:
        case ctx::segments:
            _classes.scalar(f.what, key, mark, value, null);
            return;
    }
}

// An alias of a scalar reaches the special structures as the scalar's text
// at the alias's place; the node reader sees what the anchor stands for.
void loader::OnAlias(const YAML::Mark& ymark, YAML::anchor_t anchor) {
    const mark_t mark = to_mark(ymark);
    if (_stack.empty()) return;
    frame_t& f = _stack.back();
    const bool key = take_key(f);
    auto it = _anchors.find(anchor);
    const anchored_t* a = it == _anchors.end() ? nullptr : &it->second;
    const bool text = a && a->what == anchored_t::kind::scalar;
    switch (f.what) {
        case ctx::skip:
            return;
        case ctx::top:
        case ctx::node:
        case ctx::alt:
            _nodes.alias(f.what, key, mark, anchor, a);
            return;
        case ctx::transform:
        case ctx::chain:
        case ctx::rules:
        case ctx::rule_long:
        case ctx::rule_short:
            if (text)
                _transform.scalar(f.what, key, mark, a->value);
            else
                _transform.alias(f.what, key, mark);
            return;
        case ctx::classes:
        case ctx::segments:
            if (text)
                _classes.scalar(f.what, key, mark, a->value, false);
            else
                _classes.alias(f.what, key, mark, a && a->what == anchored_t::kind::segments ? a->cls : no_index);
            return;
    }
}

void loader::open(const YAML::Mark& ymark, YAML::anchor_t anchor, bool seq) {
    const mark_t mark = to_mark(ymark);
    if (_stack.size() >= static_cast<std::size_t>(max_nesting))
        throw std::runtime_error("line " + std::to_string(mark.line) + ", column " + std::to_string(mark.column) +
                                 ": mappings and lists nested deeper than " + std::to_string(max_nesting) +
                                 " levels");
    ctx what = ctx::skip;
    if (_stack.empty()) {
        if (!_seen_top) {
            _seen_top = true;
            if (seq)
                error(mark, "the datafile must be a mapping of node names to lists of alternatives");
            else
                what = ctx::top;
        }
    } else {
        frame_t& f = _stack.back();
        const bool key = take_key(f);
        switch (f.what) {
            case ctx::skip:
                break;
            case ctx::top:
            case ctx::node:
            case ctx::alt:
                what = _nodes.nested(f.what, key, mark, seq);
                break;
            case ctx::transform:
            case ctx::chain:
            case ctx::rules:
            case ctx::rule_long:
            case ctx::rule_short:
                what = _transform.nested(f.what, key, mark, seq);
                break;
            case ctx::classes:
            case ctx::segments:
                what = _classes.nested(f.what, key, mark, seq);
                break;
        }
    }
    _stack.push_back({what, !seq, anchor});
}

void loader::close() {
    const frame_t f = _stack.back();
    _stack.pop_back();
    switch (f.what) {
        case ctx::node:
        case ctx::alt:
            _nodes.closed(f.what, f.anchor);
            return;
        case ctx::chain:
        case ctx::rule_long:
        case ctx::rule_short:
            _transform.closed(f.what);
            return;
        case ctx::segments:
            _classes.closed(f.what);
            // An alias of a class's list makes a node (or a class) of the same segments.
            if (f.anchor && _g.classes.size())
                _anchors[f.anchor] = {anchored_t::kind::segments, {}, {}, {}, {}, {},
                                      no_index,                     no_index,
                                      static_cast<idx_t>(_g.classes.size() - 1)};
            return;
        default:
            return;
    }
}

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
    loader handler(g, bm, reports, root);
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
    if (!root.empty() && !g.find(root) && !handler.nodes().root_named) {
        reports.add({{}, undefined_root_message(g, root), false, {}, 0});
    }
    if (!reports.empty()) {
        // Warnings may explain an error (vall: "{X}" and X has no counterpart).
        for (report_t& w : handler.nodes().warnings) reports.add(std::move(w));
        reports.raise(file);
    }
    if (warnings)
        for (report_t& w : handler.nodes().warnings) {
            reports.restore(w);
            *warnings += format_report(file, w);
        }
}

}  // namespace grammar
