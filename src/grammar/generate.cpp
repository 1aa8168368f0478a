#include "grammar/generate.hpp"

#include <algorithm>
#include <random>

#include "grammar/load.hpp"
#include "grammar/render.hpp"
#include "grammar/report.hpp"

namespace grammar {

output_buffer::~output_buffer() noexcept(false) {
    if (!std::uncaught_exceptions()) flush();
}

void output_buffer::flush() {
    if (_buf.empty()) return;
    _out.write(_buf.data(), static_cast<std::streamsize>(_buf.size()));
    _buf.clear();
    _out.flush();
    if (!_out) throw std::ios_base::failure("cannot write output");
}

std::vector<idx_t> select_columns(const grammar_t& g, const run_options_t& opt) {
    std::vector<std::string> names;
    if (!opt.no_val) names.push_back("val");
    names.insert(names.end(), opt.channels.begin(), opt.channels.end());
    if (opt.ipa) names.push_back("ipa");
    if (opt.path) names.push_back("path");
    std::vector<idx_t> cols;
    for (const std::string& name : names) {
        const idx_t c = g.channel(name);
        if (c == no_index)
            throw grammar_error(format_report(
                g.file, {{}, "no channel \"" + name + "\" in the datafile (channels: " + [&] {
                             std::string list;
                             for (idx_t i = 0; i < g.channel_names.size(); ++i) {
                                 if (i == freq_channel) continue;
                                 if (!list.empty()) list += ", ";
                                 list += g.channel_names[i];
                             }
                             return list;
                         }() + ")", false, {}, 0}));
        if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    if (cols.empty())
        throw grammar_error(format_report(g.file, {{}, "nothing to print: -V leaves no column", false, {}, 0}));
    return cols;
}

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
    std::string& o = buf.text();
    if (cols.size() > 1 && !opt.quiet && opt.num > 0) {
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) o += '\t';
            o += g.channel_names[cols[i]];
        }
        o += '\n';
    }
    try {
        for (long long i = 0; i < opt.num; ++i) {
            xoshiro256ss rng = word_stream(seed, static_cast<std::uint64_t>(i));
            ex.expand(root, rng, tree, static_cast<std::uint64_t>(i));
            for (std::size_t c = 0; c < cols.size(); ++c) {
                if (c) o += '\t';
                r.render(tree, cols[c], o);
            }
            o += '\n';
            buf.maybe_flush();
        }
    } catch (const grammar_error&) {
        // Words finished before the failure stay written; the word at fault
        // is dropped.
        const std::size_t keep = o.rfind('\n');
        o.resize(keep == std::string::npos ? 0 : keep + 1);
        buf.flush();
        throw;
    }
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
    if (command == "gen") return run_gen(g, bm, opt, out);
    return 0;
}

}  // namespace grammar
