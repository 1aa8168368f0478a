// Writing rows of rendered columns: the output of gen and list.
//
// Plain form: one row a line, columns separated by tabs, after a header line
// of the column names when there are several columns (not with -q). list
// puts the probability first, and its header starts with "probability".
//
// -F FMT: one line per row from FMT: {X} is channel X, {#n} the row's
// number from 1, {#p} its probability (list only), {{ and }} braces, \t \n
// and \\ escapes; a line feed ends each row. FMT alone decides what is
// printed: the channels it names are the columns (-c, -p, -P and -V only
// have to name channels that exist), and there is no header.
//
// -H: an HTML table, each tag on its own line: a header row of <th> (not
// with -q), one <tr> of <td> per row; & < > " escaped.
//
// Output collects in one large buffer that is handed to a sink in big
// chunks; nothing is flushed per row.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/io.hpp"
#include "grammar/model.hpp"

namespace grammar {

// The printed columns: val unless no_val (-V), then `channels` (-c) in
// order, then ipa (-p) and path (-P) when asked, each once.
struct columns_t {
    std::vector<std::string> channels;
    bool ipa = false, path = false, no_val = false;
};

// The form of the rows: plain lines (header unless quiet, -q), one line per
// word from `fmt` (-F), or an HTML table (-H); with keep_history (-K),
// transformed columns as their stages joined by history_sep (--KHSep).
struct format_t {
    bool quiet = false;
    std::string fmt;
    bool html = false;
    bool keep_history = false;
    std::string history_sep = " \xe2\x86\x92 ";
};

// Collects output and hands it to a sink in large chunks; what the sink
// throws stops the run.
class output_buffer {
public:
    explicit output_buffer(sink& out) : _out(&out) { _buf.reserve(chunk + 4096); }
    // Over a stream, through an ostream_sink of its own.
    explicit output_buffer(std::ostream& out)
        : _own(std::make_unique<ostream_sink>(out)), _out(_own.get()) { _buf.reserve(chunk + 4096); }
    ~output_buffer() noexcept(false);
    std::string& text() { return _buf; }
    void maybe_flush() {
        if (_buf.size() >= chunk) flush();
    }
    void flush();

private:
    static constexpr std::size_t chunk = 1 << 16;
    std::unique_ptr<ostream_sink> _own;
    sink* _out;
    std::string _buf;
};

// The printed columns as channel numbers: those of `cols`; with a format
// (-F) the channels it names, in order, each once. Throws grammar_error for
// a channel the datafile never names, a malformed format, -F with -H, or
// when no column is left.
std::vector<idx_t> select_columns(const grammar_t& g, const columns_t& cols, const format_t& form);

class row_writer {
public:
    // `probability`: rows carry a probability column first (list).
    row_writer(const grammar_t& g, format_t form, std::vector<idx_t> cols, bool probability, output_buffer& out);

    // The header, when the form and the options call for one.
    void begin();
    // One row: its number from 1, its cells in column order, and for list
    // its probability already written as text. `tail`: fields that follow
    // the columns as they are (--retest's glosses), each after a tab; -H
    // puts each in a cell of its own.
    void row(std::uint64_t number, const std::vector<std::string>& cells, const std::string& probability,
             std::string_view tail = {});
    // Whatever closes the output.
    void end();

    const std::vector<idx_t>& columns() const { return _cols; }

private:
    const grammar_t& _g;
    const format_t _opt;
    std::vector<idx_t> _cols;
    bool _prob;
    output_buffer& _out;
    // -F: the format's pieces.
    struct piece_t {
        enum class kind : std::uint8_t { text, column, number, probability } what;
        std::string text;     // text
        std::size_t column;   // column: index into the row's cells
    };
    std::vector<piece_t> _format;
};

}  // namespace grammar
