// The reference of the template language, docs/templates.md: it has a
// section for every builtin, each with an example, and every example in it
// gives what it says when the program evaluates it.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "template/args.hpp"
#include "template/builtins.hpp"
#include "template/machine.hpp"

namespace {

std::vector<std::string> doc_lines() {
    std::ifstream in(std::string(LEXMILL_SOURCE_DIR) + "/docs/templates.md");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// An example line: "- `TEMPLATE` gives `RESULT`", "- `TEMPLATE` gives
// nothing" or "- `TEMPLATE` fails: `MESSAGE`", anything after it ignored.
struct example_t {
    std::string line;
    std::string tmpl;
    bool fails = false;
    std::string want;  // the result, or the message
};

bool parse_example(const std::string& line, example_t& e) {
    if (line.rfind("- `", 0) != 0) return false;
    const std::size_t end = line.find('`', 3);
    if (end == std::string::npos) return false;
    e.line = line;
    e.tmpl = line.substr(3, end - 3);
    const std::string rest = line.substr(end + 1);
    auto quoted_after = [&](const std::string& lead) {
        if (rest.rfind(lead, 0) != 0) return false;
        const std::size_t close = rest.find('`', lead.size());
        if (close == std::string::npos) return false;
        e.want = rest.substr(lead.size(), close - lead.size());
        return true;
    };
    if (rest.rfind(" gives nothing", 0) == 0) return true;
    if (quoted_after(" gives `")) return true;
    e.fails = true;
    return quoted_after(" fails: `");
}

// Evaluates `tmpl` as the page says: in a node N that reads its first two
// arguments (or more, as the template reads), called as {N|x|y|z} at depth
// 2 as the second expansion, with the default limits. A failure gives "!"
// and its message (a template error's information line, or its header).
std::string evaluate(const bytecode_machine& bm, const std::string& tmpl) {
    try {
        const std::vector<bytecode_op> code = bm.to_bytes(tmpl);
        int declared = 2;
        for (const bytecode_op& o : code)
            if (o.type == op::argument) declared = std::max(declared, std::get<int>(o.data));
        const std::string passed[] = {"x", "y", "z"};
        eval_scope_t scope;
        scope.name = "N";
        scope.numbered = passed;
        scope.count = 3;
        scope.declared = declared;
        scope.depth = 2;
        scope.max_depth = 24;
        scope.expansion = 2;
        scope.max_expansions = 576;
        return bm.eval(code, build_args(scope));
    } catch (const lexmill_error& e) {
        std::string m = e.l4->empty() ? *e.l1 : *e.l4;
        if (!m.empty() && m.back() == '\n') m.pop_back();
        return "!" + m;
    } catch (const std::exception& e) {
        return std::string("!") + e.what();
    }
}

TEST(TemplatesDoc, EveryBuiltinHasASectionWithExamples) {
    const std::vector<std::string> lines = doc_lines();
    ASSERT_FALSE(lines.empty()) << "docs/templates.md cannot be read";
    for (const builtin_t& b : builtin_table) {
        const std::string heading = "### `" + std::string(b.name) + "`";
        const auto at = std::find(lines.begin(), lines.end(), heading);
        ASSERT_NE(at, lines.end()) << "no section " << heading;
        // Its examples run up to the next heading.
        std::size_t examples = 0;
        for (auto l = at + 1; l != lines.end() && l->rfind("#", 0) != 0; ++l) {
            example_t e;
            if (parse_example(*l, e)) ++examples;
        }
        EXPECT_GT(examples, 0u) << heading << " has no example";
    }
}

TEST(TemplatesDoc, ExamplesGiveWhatTheySay) {
    const bytecode_machine bm;
    std::size_t count = 0;
    for (const std::string& line : doc_lines()) {
        example_t e;
        if (!parse_example(line, e)) continue;
        ++count;
        EXPECT_EQ(evaluate(bm, e.tmpl), (e.fails ? "!" : "") + e.want) << line;
    }
    EXPECT_GT(count, 0u) << "the examples were not found";
}

}  // namespace
