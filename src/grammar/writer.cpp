#include "grammar/writer.hpp"

#include <algorithm>
#include <exception>
#include <ios>

#include "grammar/generate.hpp"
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
        if (c == no_index) {
            std::string list;
            for (idx_t i = 0; i < g.channel_names.size(); ++i) {
                if (i == freq_channel) continue;
                if (!list.empty()) list += ", ";
                list += g.channel_names[i];
            }
            throw grammar_error(format_report(
                g.file, {{}, "no channel \"" + name + "\" in the datafile (channels: " + list + ")", false, {}, 0}));
        }
        if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    if (cols.empty())
        throw grammar_error(format_report(g.file, {{}, "nothing to print: -V leaves no column", false, {}, 0}));
    return cols;
}

row_writer::row_writer(const grammar_t& g, const run_options_t& opt, std::vector<idx_t> cols, bool probability,
                       output_buffer& out)
    : _g(g), _opt(opt), _cols(std::move(cols)), _prob(probability), _out(out) {}

void row_writer::begin() {
    if (_cols.size() < 2 || _opt.quiet) return;
    std::string& o = _out.text();
    if (_prob) o += "probability\t";
    for (std::size_t i = 0; i < _cols.size(); ++i) {
        if (i) o += '\t';
        o += _g.channel_names[_cols[i]];
    }
    o += '\n';
}

void row_writer::row(std::uint64_t, const std::vector<std::string>& cells, const std::string& probability) {
    std::string& o = _out.text();
    _row_start = o.size();
    if (_prob) {
        o += probability;
        o += '\t';
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) o += '\t';
        o += cells[i];
    }
    o += '\n';
    _out.maybe_flush();
}

void row_writer::end() {}

void row_writer::discard_partial() {}

}  // namespace grammar
