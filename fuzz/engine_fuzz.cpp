// Feeds arbitrary bytes to the engine as a datafile, generates a few words
// from its first node and lists its words (with and without zero weights,
// the first list through the rules),
// all with small limits. A datafile may only end in words or in a report: grammar_error, or the one-line errors of reading and parsing
// (std::runtime_error from the loader). Anything else (another exception, a
// crash, a sanitizer report, a failed check) is a finding.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/generate.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"
#include "grammar/transform_rows.hpp"
#include "grammar/writer.hpp"

namespace {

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
    grammar::run_options_t opt;
    opt.file = "fuzz.yml";
    opt.root = first->name;
    opt.num = 3;
    opt.seed.assign(1, '1');  // a fixed seed: every input replays alike
    opt.limits = {8, 64};
    for (const auto& name : g.channel_names)
        if (name != "val" && name != "freq") opt.channels.push_back(name);
    std::ostringstream out;
    try {
        grammar::run_gen(g, bm, opt, out);
    } catch (const grammar::grammar_error& e) {
        const std::string what = e.what();
        assert(what.rfind("fuzz.yml", 0) == 0 && what.back() == '\n');
    }
    // The lister with small caps: a seed such as a whole example grammar
    // has millions of words, which is list's job but not the fuzzer's.
    try {
        const std::vector<grammar::idx_t> cols = grammar::select_columns(g, opt);
        const std::vector<grammar::idx_t> all = grammar::list_columns(g, cols);
        grammar::enumerator lister(g, bm, {4, 16}, all, false, true, 2000, 1 << 20);
        const grammar::dist_t words = lister.list(g.node_index.at(first->name));
        if (grammar::printed_columns_have_rules(g, cols)) {
            std::vector<double> rejected;
            grammar::transform_rows(g, words, all, cols.size(), rejected);
        }
        grammar::enumerator zeros(g, bm, {3, 8}, cols, true, false, 500, 1 << 18);
        zeros.list(g.node_index.at(first->name));
    } catch (const grammar::grammar_error& e) {
        const std::string what = e.what();
        assert(what.rfind("fuzz.yml", 0) == 0 && what.back() == '\n');
    }
    return 0;
}
