/*
 * Parses the -F format, chooses which channel columns to print, and writes each row as
 * tab-separated text, an HTML table or the -F format, through an output buffer. select_columns and
 * the row_writer constructor both parse the same format: the first turns its channel names into
 * the column list, the second maps them to positions in that list. A writer must therefore be
 * given the columns select_columns returned for the same format. It is used as begin(), then row()
 * for each row, then end(); rows are appended to the buffer's text, which may be flushed after
 * each one.
 */
#include "grammar/writer.hpp"

#include <algorithm>
#include <cassert>
#include <exception>

#include "grammar/report.hpp"

namespace grammar {

// Flushes only when no exception is in flight, because a throw from flush() during unwinding would
// call std::terminate; the text buffered for the failed run is then not written.
output_buffer::~output_buffer() noexcept(false) {
    if (!std::uncaught_exceptions()) flush();
}

void output_buffer::flush() {
    // The buffer is cleared only after write() returns, so if write() throws the text stays
    // buffered.
    if (_buf.empty()) return;
    _out->write(_buf);
    _buf.clear();
}

namespace {

std::string unknown_channel(const grammar_t& g, const std::string& name) {
    std::string list;
    for (idx_t i = 0; i < g.channel_names.size(); ++i) {
        // freq_channel is left out of the channels offered in the message.
        if (i == freq_channel) continue;
        if (!list.empty()) list += ", ";
        list += g.channel_names[i];
    }
    return "no channel \"" + name + "\" in the datafile (channels: " + list + ")";
}

// A piece of -F's FMT: text, a channel by name, {#n} or {#p}.
struct fmt_piece_t {
    enum class kind : std::uint8_t { text, channel, number, probability } what;
    std::string text;  // text, or the channel's name
    std::size_t at;    // where it is written in FMT
};

[[noreturn]] void format_error(const grammar_t& g, const std::string& fmt, std::size_t at, const std::string& msg) {
    throw grammar_error(format_report(g.file, {{}, "-F: " + msg, true, fmt, at}));
}

std::vector<fmt_piece_t> parse_format(const grammar_t& g, const std::string& fmt) {
    std::vector<fmt_piece_t> pieces;
    // Returns the text of the last piece when it is text, else starts a new text piece at `at`, so
    // plain bytes and escapes merge into one piece. Example: FMT {val}\t{#n} gives a channel
    // piece, one text piece holding a tab, then a number piece.
    auto text = [&](std::size_t at) -> std::string& {
        if (pieces.empty() || pieces.back().what != fmt_piece_t::kind::text)
            pieces.push_back({fmt_piece_t::kind::text, {}, at});
        return pieces.back().text;
    };
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        const char next = i + 1 < fmt.size() ? fmt[i + 1] : '\0';
        if (c == '\\') {
            if (i + 1 >= fmt.size()) format_error(g, fmt, i, "'\\' at the end (write \\\\ for a backslash)");
            if (next == 't') text(i) += '\t';
            else if (next == 'n') text(i) += '\n';
            else if (next == '\\') text(i) += '\\';
            else format_error(g, fmt, i, "unknown escape (use \\t, \\n or \\\\)");
            ++i;
        } else if (c == '{' && next == '{') {
            text(i) += '{';
            ++i;
        } else if (c == '}' && next == '}') {
            text(i) += '}';
            ++i;
        } else if (c == '}') {
            format_error(g, fmt, i, "'}' without its '{' (write }} for a brace)");
        } else if (c == '{') {
            // The field runs to the first } after the {, so it cannot hold a }; i then jumps to
            // that }.
            const std::size_t close = fmt.find('}', i + 1);
            if (close == std::string::npos) format_error(g, fmt, i, "'{' without its '}' (write {{ for a brace)");
            const std::string inner = fmt.substr(i + 1, close - i - 1);
            if (inner == "#n") {
                pieces.push_back({fmt_piece_t::kind::number, {}, i});
            } else if (inner == "#p") {
                pieces.push_back({fmt_piece_t::kind::probability, {}, i});
            } else if (inner.empty()) {
                format_error(g, fmt, i, "'{}' names no channel");
            } else if (inner[0] == '#') {
                format_error(g, fmt, i, "unknown field {" + inner + "} (fields: {#n}, and {#p} in list)");
            } else {
                // Channel names are checked here, so a later g.channel() on a channel piece never
                // returns no_index.
                if (g.channel(inner) == no_index) format_error(g, fmt, i, unknown_channel(g, inner));
                pieces.push_back({fmt_piece_t::kind::channel, inner, i});
            }
            i = close;
        } else {
            text(i) += c;
        }
    }
    return pieces;
}

// Replaces &, <, > and " with entities and copies every other byte unchanged.
void html_escape(std::string& o, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
}

}  // namespace

std::vector<idx_t> select_columns(const grammar_t& g, const columns_t& which, const format_t& opt) {
    std::vector<std::string> names;
    // Names in print order: val unless no_val, then the chosen channels, then ipa and path; a
    // channel named twice keeps its first place.
    if (!which.no_val) names.push_back("val");
    names.insert(names.end(), which.channels.begin(), which.channels.end());
    if (which.ipa) names.push_back("ipa");
    if (which.path) names.push_back("path");
    std::vector<idx_t> cols;
    for (const std::string& name : names) {
        const idx_t c = g.channel(name);
        if (c == no_index) throw grammar_error(format_report(g.file, {{}, unknown_channel(g, name), false, {}, 0}));
        if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    // With a format, the columns are rebuilt from its channel fields in order of first use, and
    // the other choices are dropped. A format with no channel field gives no columns, which is not
    // an error, unlike the -V case below.
    if (!opt.fmt.empty()) {
        if (opt.html)
            throw grammar_error(format_report(g.file, {{}, "-F and -H cannot be used together", false, {}, 0}));
        // The format alone decides what is printed.
        cols.clear();
        for (const fmt_piece_t& p : parse_format(g, opt.fmt)) {
            if (p.what != fmt_piece_t::kind::channel) continue;
            const idx_t c = g.channel(p.text);
            if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
        }
        return cols;
    }
    if (cols.empty())
        throw grammar_error(format_report(g.file, {{}, "nothing to print: -V leaves no column", false, {}, 0}));
    return cols;
}

row_writer::row_writer(const grammar_t& g, format_t form, std::vector<idx_t> cols, bool probability,
                       output_buffer& out)
    : _g(g), _opt(std::move(form)), _cols(std::move(cols)), _prob(probability), _out(out) {
    if (_opt.fmt.empty()) return;
    for (const fmt_piece_t& p : parse_format(g, _opt.fmt)) {
        switch (p.what) {
            case fmt_piece_t::kind::text:
                _format.push_back({piece_t::kind::text, p.text, 0});
                break;
            case fmt_piece_t::kind::channel: {
                const auto it = std::find(_cols.begin(), _cols.end(), g.channel(p.text));
                // This holds when `cols` came from select_columns with this format, which adds
                // every channel field.
                assert(it != _cols.end() && "the columns hold every channel of the format");
                _format.push_back({piece_t::kind::column, {}, static_cast<std::size_t>(it - _cols.begin())});
                break;
            }
            case fmt_piece_t::kind::number:
                _format.push_back({piece_t::kind::number, {}, 0});
                break;
            case fmt_piece_t::kind::probability:
                // {#p} is rejected here rather than in parse_format, since only the writer knows
                // whether probabilities are printed.
                if (!_prob) format_error(g, _opt.fmt, p.at, "{#p} is a probability, which only list prints");
                _format.push_back({piece_t::kind::probability, {}, 0});
                break;
        }
    }
}

void row_writer::begin() {
    std::string& o = _out.text();
    // -F prints no header; HTML opens the table even when quiet, because end() closes it.
    if (!_opt.fmt.empty()) return;
    if (_opt.html) {
        o += "<table class=\"lexmill\">\n";
        if (_opt.quiet) return;
        o += "<tr>\n";
        if (_prob) o += "<th>probability</th>\n";
        for (idx_t c : _cols) {
            o += "<th>";
            html_escape(o, _g.channel_names[c]);
            o += "</th>\n";
        }
        o += "</tr>\n";
        return;
    }
    // Plain text gets a header only with two or more columns; val alone prints none, even with a
    // probability.
    if (_cols.size() < 2 || _opt.quiet) return;
    if (_prob) o += "probability\t";
    for (std::size_t i = 0; i < _cols.size(); ++i) {
        if (i) o += '\t';
        o += _g.channel_names[_cols[i]];
    }
    o += '\n';
}

void row_writer::row(std::uint64_t number, const std::vector<std::string>& cells, const std::string& probability,
                     std::string_view tail) {
    std::string& o = _out.text();
    // The format decides every field, and the tail is appended right after the last piece.
    if (!_opt.fmt.empty()) {
        for (const piece_t& p : _format) {
            switch (p.what) {
                case piece_t::kind::text: o += p.text; break;
                case piece_t::kind::column: o += cells[p.column]; break;
                case piece_t::kind::number: o += std::to_string(number); break;
                case piece_t::kind::probability: o += probability; break;
            }
        }
        o += tail;
        o += '\n';
        _out.maybe_flush();
        return;
    }
    if (_opt.html) {
        o += "<tr>\n";
        if (_prob) {
            o += "<td>";
            o += probability;
            o += "</td>\n";
        }
        for (const std::string& cell : cells) {
            o += "<td>";
            html_escape(o, cell);
            o += "</td>\n";
        }
        // The fields of the tail, a cell each.
        while (!tail.empty()) {
            tail.remove_prefix(1);
            const std::size_t tab = tail.find('\t');
            o += "<td>";
            html_escape(o, tail.substr(0, tab));
            o += "</td>\n";
            tail = tab == std::string_view::npos ? std::string_view() : tail.substr(tab);
        }
        o += "</tr>\n";
        _out.maybe_flush();
        return;
    }
    if (_prob) {
        o += probability;
        o += '\t';
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) o += '\t';
        o += cells[i];
    }
    // The tail starts with its own tab, so it is appended unchanged.
    o += tail;
    o += '\n';
    _out.maybe_flush();
}

void row_writer::end() {
    // Mirrors begin(): the table was opened only for HTML without -F.
    if (_opt.html && _opt.fmt.empty()) _out.text() += "</table>\n";
}

}  // namespace grammar
