#include "grammar/generate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>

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
    if (opt.num > 0) w.begin();
    for (long long i = 0; i < opt.num; ++i) {
        xoshiro256ss rng = word_stream(seed, static_cast<std::uint64_t>(i));
        std::string& o = buf.text();
        const std::size_t start = o.size();
        try {
            ex.expand(root, rng, tree, static_cast<std::uint64_t>(i));
            for (std::size_t c = 0; c < cols.size(); ++c) {
                if (plain && c) o += '\t';
                if (plain && !tr.has_rules(cols[c])) {
                    r.render(tree, cols[c], o);
                    continue;
                }
                cells[c].clear();
                r.render(tree, cols[c], cells[c]);
                tr.apply(cols[c], cells[c], stages);
                if (plain) o += cells[c];
            }
        } catch (const grammar_error&) {
            // Words finished before the failure stay written; this one goes.
            o.resize(start);
            buf.flush();
            throw;
        }
        if (plain) {
            o += '\n';
            buf.maybe_flush();
        } else {
            w.row(static_cast<std::uint64_t>(i) + 1, cells, std::string());
        }
    }
    if (opt.num > 0) w.end();
    buf.flush();
    return 0;
}

}  // namespace grammar

namespace grammar {

namespace {

// The lines of a stream, read in blocks straight from its buffer, none longer
// than a template may be: input without line feeds (/dev/zero) stops at the
// limit instead of filling memory. A buffer that throws on a read error (as
// standard input's does) passes the error on.
class input_lines {
public:
    static constexpr std::size_t limit = max_template_length;

    explicit input_lines(std::istream& in) : _sb(in.rdbuf()), _buf(std::size_t{1} << 16) {}

    // The next line, without its line feed; false at the end of the input.
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (_pos == _end && !fill()) return any;
            any = true;
            const char* start = _buf.data() + _pos;
            const auto* lf = static_cast<const char*>(std::memchr(start, '\n', _end - _pos));
            const std::size_t take = lf ? static_cast<std::size_t>(lf - start) : _end - _pos;
            if (line.size() + take > limit)
                throw std::runtime_error("standard input: line " + std::to_string(_number + 1) +
                                         " is longer than the " + std::to_string(limit) + " bytes (" +
                                         std::to_string(limit >> 20) + " MiB) a line may hold");
            line.append(start, take);
            _pos += take;
            if (lf) {
                ++_pos;
                ++_number;
                return true;
            }
        }
    }

private:
    bool fill() {
        if (!_sb || _sb->sgetc() == std::streambuf::traits_type::eof()) return false;
        const std::streamsize ready = std::max<std::streamsize>(_sb->in_avail(), 1);
        const std::streamsize got = _sb->sgetn(_buf.data(), std::min(ready, static_cast<std::streamsize>(_buf.size())));
        _pos = 0;
        _end = static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
        return _end > 0;
    }

    std::streambuf* _sb;
    std::vector<char> _buf;
    std::size_t _pos = 0, _end = 0;
    std::uint64_t _number = 0;  // lines read whole
};

}  // namespace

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
    input_lines lines(in);
    try {
        while (lines.next(line)) {
            ++number;
            // A line ending in CR LF is the same line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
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
            if (!begun) {
                w.begin();
                begun = true;
            }
            for (std::size_t c = 0; c < cols.size(); ++c) {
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
    if (begun) w.end();
    buf.flush();
    return 0;
}

int run_command(const std::string& command, const run_options_t& opt, std::istream& in, std::ostream& out) {
    bytecode_machine bm;
    grammar_t g;
    {
        const std::string text = read_datafile(opt.file);
        std::string warnings;
        load_grammar(g, bm, opt.file, text, opt.root, &warnings);
        std::cerr << warnings << std::flush;
    }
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

}  // namespace grammar
