#include "grammar/generate.hpp"

#include <algorithm>
#include <random>

#include "grammar/enumerate.hpp"
#include "grammar/inspect.hpp"
#include "grammar/load.hpp"
#include "grammar/render.hpp"
#include "grammar/report.hpp"
#include "grammar/writer.hpp"

namespace grammar {

std::uint64_t run_seed(const run_options_t& opt) {
    if (!opt.seed.empty()) return seed_from_text(opt.seed);
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

int run_gen(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out) {
    const std::vector<idx_t> cols = select_columns(g, opt);
    const std::uint64_t seed = run_seed(opt);
    const idx_t root = g.node_index.at(opt.root);

    expander ex(g, bm, opt.limits);
    renderer r(ex.eval());
    derivation_t tree;
    output_buffer buf(out);
    row_writer w(g, opt, cols, false, buf);
    std::vector<std::string> cells(cols.size());
    if (opt.num > 0) w.begin();
    for (long long i = 0; i < opt.num; ++i) {
        xoshiro256ss rng = word_stream(seed, static_cast<std::uint64_t>(i));
        try {
            ex.expand(root, rng, tree, static_cast<std::uint64_t>(i));
            for (std::size_t c = 0; c < cols.size(); ++c) {
                cells[c].clear();
                r.render(tree, cols[c], cells[c]);
            }
        } catch (const grammar_error&) {
            // Words finished before the failure stay written.
            buf.flush();
            throw;
        }
        w.row(static_cast<std::uint64_t>(i) + 1, cells, std::string());
    }
    if (opt.num > 0) w.end();
    buf.flush();
    return 0;
}

}  // namespace grammar

namespace grammar {

int run_command(const std::string& command, const run_options_t& opt, std::istream& in, std::ostream& out) {
    (void)in;
    bytecode_machine bm;
    grammar_t g;
    {
        const std::string text = read_datafile(opt.file);
        load_grammar(g, bm, opt.file, text, opt.root);
    }
    if (opt.dump_nodes) return print_nodes(g, out);
    if (opt.ebnf) return print_bnf(g, out);
    if (command == "gen") return run_gen(g, bm, opt, out);
    if (command == "list") return run_list(g, bm, opt, out);
    return 0;
}

}  // namespace grammar
