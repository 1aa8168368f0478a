// The nesting scan against the YAML parser itself: on every document below
// the scan must find exactly the flow nesting the parser builds. The cases
// are those where a quote, a bracket or a comment means one thing to a naive
// reading and another to the parser: a scan that took a quote for the start
// of a quoted scalar where the parser reads plain text would skip brackets
// the parser nests, and the parser would read them all ahead.
#include "grammar/nesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace {

// The deepest nesting of bracketed flow collections the parser builds, over
// every document of `text`. A single pair in a flow sequence ([a: b]) is a
// mapping of its own without a bracket; a pair whose key is a collection
// ([[x]: b]) starts at that collection's bracket, which counts once; so does
// a block mapping whose first key is one ({a}: b).
class flow_depth : public YAML::EventHandler {
public:
    // The parser's marks count from after a byte order mark.
    explicit flow_depth(const std::string& text) : _text(text), _base(text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0) {}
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
    const std::size_t _base;
    struct open_t {
        int pos;
        bool counted;
    };
    std::vector<open_t> _open;
    void open(const YAML::Mark& m, YAML::EmitterStyle::value s) {
        auto p = static_cast<std::size_t>(m.pos) + _base;
        // A collection's place is that of its anchor or tag, when it has one.
        while (p < _text.size() && (_text[p] == '&' || _text[p] == '!')) {
            while (p < _text.size() && !std::strchr(" \t\n[{", _text[p])) ++p;
            while (p < _text.size() && (_text[p] == ' ' || _text[p] == '\t')) ++p;
        }
        const bool bracket = s == YAML::EmitterStyle::Flow && p < _text.size() &&
                             (_text[p] == '[' || _text[p] == '{') &&
                             (_open.empty() || _open.back().pos != m.pos || !_open.back().counted);
        _open.push_back({m.pos, bracket});
        if (bracket) deepest = std::max(deepest, ++depth);
    }
    void close() {
        if (_open.back().counted) --depth;
        _open.pop_back();
    }
};

int parser_depth(const std::string& text) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    flow_depth h(text);
    // The parser can stop reading and report empty documents without end
    // (at a comma where a document starts); none of these cases does.
    std::size_t docs = 0;
    while (parser.HandleNextDocument(h)) {
        if (++docs > text.size()) {
            ADD_FAILURE() << "the parser stopped reading";
            break;
        }
    }
    return h.deepest;
}

TEST(Nesting, AgreesWithTheParser) {
    const struct {
        const char* what;
        std::string yaml;
        int depth;  // what the parser builds
    } cases[] = {
        {"block only", "a: b\nc:\n  - d\n", 0},
        {"plain flow", "N: [a, [b, {c: [d]}]]\n", 4},
        {"brackets in quoted scalars", "N: [\"[[[\", '[[[', \"\\\"[[\", 'it''s [[']\n", 1},
        {"brackets in plain block scalars", "N: a[[[b\nM: c]]\n", 0},
        {"a quote inside a flow plain scalar", "N: [x\", [[b]]]\n", 3},
        {"a quote after a space in a flow plain scalar", "N: [a \"x, [[b]]]\n", 3},
        {"a colon starts a flow plain scalar", "N: [:\"a, [[b]]]\n", 3},
        {"a colon inside a flow plain scalar", "N: [a:\"a, [[b]]]\n", 3},
        {"a dash starts a flow plain scalar", "N: [-\"a, [[b]]]\n", 3},
        {"a lone CR starts a flow plain scalar", "N: [\r\"a, [[b]]]\n", 3},
        {"a tag ends before a quote", "N: [!t\"a, [b]\", c]\n", 1},
        {"an apostrophe belongs to a tag", "N: [!t'x, [[b]]]\n", 3},
        {"a quote belongs to an anchor name", "N: [&a\"a, [[b]]]\n", 3},
        {"a comment in flow", "N: [a #\"x\n, [[b]]]\n", 3},
        {"a comment on its own line in flow", "N: [a\n#\"x\n, [[b]]]\n", 3},
        {"no comment without a blank", "N: [a#\"x, [[b]]]\n", 3},
        {"a flow plain scalar continues on the next line", "N: [a\n \"b, [[c]]]\n", 3},
        {"JSON-like values", "N: {\"a\":\"b, [c]\", [x] :\"[d]\"}\n", 2},
        {"a quoted scalar after a flow key and a colon", "N: [[x]: \"a, [b]\"]\n", 2},
        {"a block plain scalar continues on an indented line", "N: a\n  \"x\nM: [[b]]\n", 2},
        {"a quote after a plain scalar on the same line", "N: a \"x\nM: [[b]]\n", 2},
        {"a hash without a blank is text", "N: a#\"x\n  y\nM: [[b]]\n", 2},
        {"a comment line ends a plain scalar", "N: a\n  #x\nM: \"[[\"\n", 0},
        {"a lone CR in a block plain scalar", "N: a\r#\"x\n  y\nM: [[b]]\n", 2},
        {"a lone CR starts a block plain scalar", "N: \r\"a\n  b\"\nM: [[b]]\n", 2},
        {"continuation under a sequence entry", "- a\n  \"x\n- [[b]]\n", 2},
        {"a dash line continues a plain scalar", "- a\n  - \"x\n- [[b]]\n", 2},
        {"no continuation at the collection's column", "- N: a\n  \"x\": [[b]]\n", 2},
        {"continuation deeper than the key", "- N: a\n   \"x\n- [[b]]\n", 2},
        {"an anchor sets the key's column", "&a k: a\n \"x\nm: [[b]]\n", 2},
        {"a quoted key", "\"k\": a\n \"x\nm: [[b]]\n", 2},
        {"a plain value on its own line", "k:\n  a\n \"x\nm: [[b]]\n", 2},
        {"a quoted value on its own line", "k:\n  \"[[a\"\nm: [[b]]\n", 2},
        {"multi-line quoted scalar", "k: \"a\n  [[b\"\nm: [c]\n", 1},
        {"explicit key and value", "? a\n: \"b, [c]\"\n", 0},
        {"a block scalar", "k: |\n  [[[\n  \"x\nm: [[b]]\n", 2},
        {"a folded block scalar ends at a shallower line", "k: >\n    [[[\n  \nm: [b]\n", 1},
        {"a block scalar with an indentation indicator", "k: |2\n    [[\n   \"x\nm: [[b]]\n", 2},
        {"a block scalar under a sequence", "- |1\n  [[\n \"x\n- [[b]]\n", 2},
        {"a block scalar with a comment", "k: |- # [[\n  [[\nm: [b]\n", 1},
        {"a block scalar at the top takes lines indented at least once", ">\n x [[\nA: [[b]]\n", 2},
        {"a comment right after a block scalar's indicator", "-: >#\n  {{A: [\"<x|{{0}\nm: [[b]]\n", 2},
        {"anchored and tagged collections", "N: &a [x, &b [y], !t {z: !!seq [w]}]\n", 3},
        {"an anchor named with a colon", "S: &: [{a: b}]\n", 2},
        {"a flow key of a block mapping", "{T}: \"[a\"\n[x]: [[b]]\n", 2},
        {"an alias as a key", "a: &x k\n*x : [[b]]\n", 2},
        {"documents", "--- [a, [b]]\n...\n--- [[[c]]]\n", 3},
        {"a document start ends a plain scalar", "a\n--- \"[\"\n", 0},
        {"a byte order mark", "\xEF\xBB\xBF" "N: [[a]]\n", 2},
        {"CR LF line ends", "N: a\r\n  \"x\r\nM: [[b]]\r\n", 2},
        {"tabs between tokens", "N:\t[a,\t[b]]\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(parser_depth(c.yaml), c.depth);
        EXPECT_EQ(grammar::flow_too_deep(c.yaml, c.depth).line, 0u);
        if (c.depth > 0) {
            EXPECT_NE(grammar::flow_too_deep(c.yaml, c.depth - 1).line, 0u);
        }
    }
}

TEST(Nesting, ThePlaceOfTheFirstBracketTooDeep) {
    const struct {
        std::string yaml;
        int limit;
        std::uint32_t line, column;
    } cases[] = {
        {"N: [[[a]]]\n", 2, 1, 6},
        {"N: [x\", [[[a]]]]\n", 2, 1, 10},
        {"N: a\n  \"x\nM:\n  - [\n   [[a]]]\n", 2, 5, 5},
        {std::string(40, '[') + std::string(40, ']'), 32, 1, 33},
    };
    for (const auto& c : cases) {
        const grammar::mark_t m = grammar::flow_too_deep(c.yaml, c.limit);
        EXPECT_EQ(m.line, c.line) << c.yaml;
        EXPECT_EQ(m.column, c.column) << c.yaml;
    }
}

}  // namespace
