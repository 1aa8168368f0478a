// Feeds arbitrary bytes to the engine as a datafile, generates a few words
// from its first node and lists its words (with and without zero weights,
// the first list through the rules; the first rows alone, at the root and
// by a search; without a printed column; nodes left unwritten against
// nodes written out), all with small limits. A datafile
// may only end in words or in a report: grammar_error, or the one-line
// errors of reading and parsing (std::runtime_error from the loader).
// Anything else (another exception, a crash, a sanitizer report, a failed
// check) is a finding. So is a document the YAML parser reads whole on which
// the nesting scan finds another flow nesting than the parser builds.
#include <algorithm>
#include <cstring>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "fuzz_support.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/gen.hpp"
#include "grammar/load.hpp"
#include "grammar/nesting.hpp"
#include "grammar/report.hpp"
#include "grammar/transform_rows.hpp"
#include "base/utf8.hpp"
#include "grammar/writer.hpp"

namespace {

// The deepest nesting of bracketed flow collections the YAML parser builds
// (a pair in a flow sequence is a mapping without a bracket; a pair whose key
// is a collection starts at that collection's bracket, which counts once; so
// does a block mapping whose first key is one).
class flow_depth : public YAML::EventHandler {
public:
    explicit flow_depth(const std::string& text) : _text(text) {}
    int depth = 0, deepest = 0;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value s) override {
        open(m, s);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value s) override {
        open(m, s);
    }
    void OnMapEnd() override { close(); }

private:
    const std::string& _text;
    std::vector<std::pair<int, bool>> _open;  // mark position, counted
    void open(const YAML::Mark& m, YAML::EmitterStyle::value s) {
        const std::size_t base = _text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // marks count after it
        std::size_t p = static_cast<std::size_t>(m.pos) + base;
        // A collection's place is that of its anchor or tag, when it has one.
        while (p < _text.size() && (_text[p] == '&' || _text[p] == '!')) {
            while (p < _text.size() && !std::strchr(" \t\n[{", _text[p])) ++p;
            while (p < _text.size() && (_text[p] == ' ' || _text[p] == '\t')) ++p;
        }
        const bool bracket = s == YAML::EmitterStyle::Flow && p < _text.size() &&
                             (_text[p] == '[' || _text[p] == '{') &&
                             (_open.empty() || _open.back().first != m.pos || !_open.back().second);
        _open.emplace_back(m.pos, bracket);
        if (bracket) deepest = std::max(deepest, ++depth);
    }
    void close() {
        if (_open.back().second) --depth;
        _open.pop_back();
    }
};

// The nesting scan against the parser, on documents the parser reads whole.
void check_nesting(const std::string& text) {
    if (text.size() > (std::size_t{1} << 16)) return;  // large seeds: the replay stays quick
    // The program reads only UTF-8 text without NUL bytes; the parser reads a
    // text that starts with a NUL byte or another byte order mark as UTF-16
    // or UTF-32, which the scan does not.
    if (text.find('\0') != std::string::npos || invalid_utf8_at(text) != std::string::npos) return;
    int deepest = 0;
    try {
        std::istringstream in(text);
        YAML::Parser parser(in);
        flow_depth h(text);
        // The parser can stop reading and report empty documents without end
        // (at a comma where a document starts): what the scan says beyond
        // that place does not matter.
        std::size_t docs = 0;
        while (parser.HandleNextDocument(h))
            if (++docs > text.size()) return;
        deepest = h.deepest;
    } catch (const std::exception&) {
        return;  // the parser stops there: what the scan says beyond it does not matter
    }
    assert(grammar::flow_too_deep(text, deepest).line == 0);
    assert(deepest == 0 || grammar::flow_too_deep(text, deepest - 1).line != 0);
}

bytecode_machine& machine() {
    static bytecode_machine bm;
    static bool bounded = false;
    if (!bounded) {
        bound_repeat(bm);
        bounded = true;
    }
    return bm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_nesting(text);
    bytecode_machine& bm = machine();
    grammar::grammar_t g;
    try {
        grammar::load_grammar(g, bm, "fuzz.yml", text, "");
    } catch (const grammar::grammar_error& e) {
        const std::string what = e.what();
        assert(what.rfind("fuzz.yml", 0) == 0 && what.back() == '\n');
        return 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
    // The node defined first in the file.
    const grammar::node_t* first = nullptr;
    for (const auto& n : g.nodes)
        if (n.defined && (!first || std::pair(n.mark.line, n.mark.column) < std::pair(first->mark.line, first->mark.column)))
            first = &n;
    if (!first) return 0;
    grammar::columns_t columns;
    for (const auto& name : g.channel_names)
        if (name != "val" && name != "freq") columns.channels.push_back(name);
    const grammar::format_t form;
    grammar::string_sink out;
    try {
        // A fixed seed: every input replays alike.
        std::string note;
        grammar::run_gen(g, bm, g.node_index.at(first->name), 3, grammar::run_seed("1"), {8, 64}, columns, form, out,
                         note);
        assert(note.empty() || (note.rfind("fuzz.yml: note: ", 0) == 0 && note.back() == '\n'));
    } catch (const grammar::grammar_error& e) {
        const std::string what = e.what();
        assert(what.rfind("fuzz.yml", 0) == 0 && what.back() == '\n');
    }
    // The lister with small caps: a seed such as a whole example grammar
    // has millions of words, which is list's job but not the fuzzer's.
    try {
        const std::vector<grammar::idx_t> cols = grammar::select_columns(g, columns, form);
        const std::vector<grammar::idx_t> all = grammar::list_columns(g, cols);
        grammar::enumerator lister(g, bm, {4, 16}, all, false, true, 2000, 1 << 20);
        const grammar::dist_t words = lister.list(g.node_index.at(first->name));
        if (grammar::printed_columns_have_rules(g, cols)) {
            std::vector<double> rejected;
            grammar::transform_rows(g, words, all, cols.size(), rejected);
        }
        // Nodes left unwritten list the rows written-out nodes list, to the
        // last bit (where written out, they fit the caps too).
        {
            grammar::enumerator plain(g, bm, {4, 16}, all, false, true, 2000, 1 << 20, true, false);
            bool fits = true;
            grammar::dist_t written;
            try {
                written = plain.list(g.node_index.at(first->name));
            } catch (const grammar::grammar_error&) {
                fits = false;
            }
            if (fits) {
                assert(written.count() == words.count());
                for (std::size_t i = 0; i < words.count(); ++i) {
                    assert(written.prob(i) == words.prob(i) || (written.prob(i) != written.prob(i)));
                    for (std::size_t c = 0; c < all.size(); ++c) assert(written.cell(i, c) == words.cell(i, c));
                }
            }
        }
        grammar::enumerator zeros(g, bm, {3, 8}, cols, true, false, 500, 1 << 18);
        zeros.list(g.node_index.at(first->name));
        // The first rows alone (at the root, and searched for most probable
        // derivation first), and no printed column (a format that names
        // none): one row, or none.
        grammar::enumerator firsts(g, bm, {4, 16}, cols, false, true, 2000, 1 << 20);
        firsts.list(g.node_index.at(first->name), 2);
        if (!cols.empty()) {
            grammar::enumerator searched(g, bm, {5, 25}, cols, false, true, 2000, 1 << 20);
            searched.limit_search(16 << 20);
            const auto r = searched.first_rows(g.node_index.at(first->name), 3, cols.size(), {}, false, 2000);
            assert(!r.proven || r.rows.count() >= 3 || r.exhausted);
        }
        grammar::enumerator none(g, bm, {5, 25}, {}, true, true, 2000, 1 << 20);
        assert(none.list(g.node_index.at(first->name), 1).count() <= 1);
    } catch (const grammar::grammar_error& e) {
        const std::string what = e.what();
        assert(what.rfind("fuzz.yml", 0) == 0 && what.back() == '\n');
    }
    return 0;
}
