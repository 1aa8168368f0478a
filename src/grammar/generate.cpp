/*
 * Runs the commands that follow loading a datafile. run_command wraps run_stages, which loads the
 * grammar and its bytecode machine and then hands off to a listing option, --retest or the named
 * command. run_gen draws each word, renders every selected column from the derivation tree and
 * applies that column's rules. run_retest puts input lines through the same transformer. Both
 * write through an output_buffer and a row_writer, and flush the finished output before an
 * exception passes on.
 */
#include "grammar/generate.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>

#include "base/quote.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/inspect.hpp"
#include "grammar/load.hpp"
#include "grammar/render.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"
#include "grammar/writer.hpp"

namespace grammar {

std::uint64_t run_seed(const run_options_t& opt) {
    if (!opt.seed.empty()) return seed_from_text(opt.seed);
    std::random_device rd;
    // Two draws from the system device fill the seed, with the first shifted into the upper 32
    // bits.
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

int run_gen(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out) {
    const std::vector<idx_t> cols = select_columns(g, opt);
    const std::uint64_t seed = run_seed(opt);
    const idx_t root = g.node_index.at(opt.root);

    expander ex(g, bm, opt.limits);
    renderer r(ex.eval());
    transformer tr(g);
    const std::string* stages = opt.keep_history ? &opt.history_sep : nullptr;
    derivation_t tree;
    output_buffer buf(out);
    row_writer w(g, opt, cols, false, buf);
    std::vector<std::string> cells(cols.size());
    // The plain form renders each word straight into the output, columns
    // that have rules excepted.
    const bool plain = opt.format.empty() && !opt.html;
    // begin and end run only when at least one word is asked for, so a count of 0 or below writes
    // nothing at all.
    if (opt.num > 0) w.begin();
    for (long long i = 0; i < opt.num; ++i) {
        // Each word gets a fresh stream built from the run seed and that word's index.
        xoshiro256ss rng = word_stream(seed, static_cast<std::uint64_t>(i));
        std::string& o = buf.text();
        // This marks where the word's text starts in the buffer, so a failure can cut exactly this
        // word.
        const std::size_t start = o.size();
        try {
            ex.expand(root, rng, tree, static_cast<std::uint64_t>(i));
            for (std::size_t c = 0; c < cols.size(); ++c) {
                // In plain form a tab goes before every column after the first.
                if (plain && c) o += '\t';
                // A column without rules renders straight into the buffer and skips the copy into
                // cells.
                if (plain && !tr.has_rules(cols[c])) {
                    r.render(tree, cols[c], o);
                    continue;
                }
                // Other columns render into their cell and are then transformed; stages is
                // non-null only with -K, which passes the history separator.
                cells[c].clear();
                r.render(tree, cols[c], cells[c]);
                tr.apply(cols[c], cells[c], stages);
                if (plain) o += cells[c];
            }
        } catch (...) {
            // Words finished before the failure stay written; this one goes.
            o.resize(start);
            // Flushing before the rethrow sends the earlier words to the sink.
            buf.flush();
            throw;
        }
        if (plain) {
            o += '\n';
            buf.maybe_flush();
        } else {
            // Rows are numbered from 1, so word i = 0 becomes row 1.
            w.row(static_cast<std::uint64_t>(i) + 1, cells, std::string());
        }
    }
    if (opt.num > 0) w.end();
    buf.flush();
    return 0;
}

}  // namespace grammar

namespace grammar {

int run_retest(const grammar_t& g, const run_options_t& opt, std::istream& in, std::ostream& out) {
    const std::vector<idx_t> cols = select_columns(g, opt);
    transformer tr(g);
    const std::string* stages = opt.keep_history ? &opt.history_sep : nullptr;
    output_buffer buf(out);
    row_writer w(g, opt, cols, false, buf);
    std::vector<std::string> cells(cols.size());
    std::string line;
    std::uint64_t number = 0;
    bool begun = false;
    try {
        while (std::getline(in, line)) {
            ++number;
            // A line ending in CR LF is the same line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A bad byte at offset 0 is reported as column 1 and shown in hex, for example 0xff.
            const std::size_t bad = invalid_utf8_at(line);
            if (bad != std::string::npos) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(line[bad]));
                throw grammar_error(format_report(
                    "standard input", {{static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(bad + 1)},
                                       std::string("line ") + std::to_string(number) + " is not UTF-8 text (byte " +
                                           hex + ")",
                                       false, {}, 0}));
            }
            // begin is delayed until the first valid line, so empty input writes nothing.
            if (!begun) {
                w.begin();
                begun = true;
            }
            for (std::size_t c = 0; c < cols.size(); ++c) {
                // Every column starts again from the unchanged line.
                cells[c] = line;
                tr.apply(cols[c], cells[c], stages);
            }
            w.row(number, cells, std::string());
        }
    } catch (...) {
        // Lines finished before the failure stay written.
        buf.flush();
        throw;
    }
    // getline stops both at the end and on a read error; bad() tells a failed read apart from the
    // end of input.
    if (in.bad()) throw std::runtime_error("cannot read standard input");
    if (begun) w.end();
    buf.flush();
    return 0;
}

namespace {

// What a command was doing, for the report when memory runs out.
enum class stage_t { loading, running };

int run_stages(const std::string& command, const run_options_t& opt, std::istream& in, std::ostream& out,
               stage_t& stage) {
    bytecode_machine bm;
    grammar_t g;
    {
        const std::string text = read_datafile(opt.file);
        load_grammar(g, bm, opt.file, text, opt.root);
    }
    // From here on, an out-of-memory report blames running rather than loading.
    stage = stage_t::running;
    // The options are checked in this order and the first one set wins; a command other than gen
    // or list does nothing and returns 0.
    if (opt.dump_nodes) return print_nodes(g, out);
    if (opt.ebnf) return print_bnf(g, out);
    if (opt.dump_rules) {
        out << list_rules(g, opt.quiet) << std::flush;
        return 0;
    }
    if (opt.retest) return run_retest(g, opt, in, out);
    if (command == "gen") return run_gen(g, bm, opt, out);
    if (command == "list") return run_list(g, bm, opt, out);
    return 0;
}

// The report when memory runs out: where, and what to lower.
std::string out_of_memory(const std::string& command, const run_options_t& opt, stage_t stage) {
    // The name follows the same precedence as run_stages, so the report names what actually ran.
    const std::string what = opt.dump_nodes ? "--nodes"
                             : opt.ebnf     ? "--bnf"
                             : opt.dump_rules ? "--regex"
                             : opt.retest   ? "--retest"
                                            : command;
    std::string msg = "out of memory in " + what;
    if (stage == stage_t::loading)
        return msg + " while loading datafile " + mxlib::quoted(opt.file, mxlib::quote_style::name);
    if (what == "gen") return msg + ": lower the depth limit with -d or the expansion limit with -e";
    if (what == "list") return msg + ": lower the depth limit with -d, or draw a sample with gen -n";
    return msg;
}

}  // namespace

int run_command(const std::string& command, const run_options_t& opt, std::istream& in, std::ostream& out) {
    stage_t stage = stage_t::loading;
    try {
        return run_stages(command, opt, in, out, stage);
    } catch (const std::bad_alloc&) {
        // Everything the command held is freed by now.
        throw std::runtime_error(out_of_memory(command, opt, stage));
    } catch (const std::length_error&) {
        // A length_error is reported the same way as bad_alloc, as running out of memory.
        throw std::runtime_error(out_of_memory(command, opt, stage));
    }
}

}  // namespace grammar
