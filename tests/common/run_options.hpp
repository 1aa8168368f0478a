// For tests: the command line's options in one struct, and gen, list and
// --retest over streams, built on the engine's small structs and sinks.
// The tests of a command's output state a case as the command line would;
// the program itself passes columns_t, format_t and limits_t.
#pragma once

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "grammar/expand.hpp"
#include "grammar/gen.hpp"
#include "grammar/io.hpp"
#include "grammar/list.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/writer.hpp"

namespace grammar {

struct run_options_t {
    std::string file;
    std::string root;
    long long num = 1;
    bool num_given = false;         // -n was on the command line
    std::string seed;               // empty: a seed from the system
    limits_t limits;
    std::vector<std::string> channels;  // -c, in order
    bool ipa = false;               // -p
    bool path = false;              // -P
    bool no_val = false;            // -V
    bool quiet = false;             // -q
    std::string format;             // -F
    bool html = false;              // -H
    bool list_zeros = false;        // -0
    bool keep_history = false;      // -K
    std::string history_sep = " \xe2\x86\x92 ";  // --KHSep
    std::size_t small_words = list_small_words;  // list -n: 0 searches every language

    columns_t columns() const { return {channels, ipa, path, no_val}; }
    format_t form() const { return {quiet, format, html, keep_history, history_sep}; }
    operator format_t() const { return form(); }
};

inline std::vector<idx_t> select_columns(const grammar_t& g, const run_options_t& opt) {
    return select_columns(g, opt.columns(), opt.form());
}

inline int run_gen(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out) {
    ostream_sink s(out);
    std::string note;
    return run_gen(g, bm, g.node_index.at(opt.root), opt.num, run_seed(opt.seed), opt.limits, opt.columns(),
                   opt.form(), s, note);
}

// A source over a stream's buffer: what the buffer holds, else one refill,
// so that a buffer which throws on a failed read throws only after the
// bytes before the failure have been handed on.
class istream_source final : public source {
public:
    explicit istream_source(std::istream& in) : _sb(in.rdbuf()) {}
    std::size_t read(char* buf, std::size_t n) override {
        if (!_sb || _sb->sgetc() == std::streambuf::traits_type::eof()) return 0;
        const std::streamsize ready = std::max<std::streamsize>(_sb->in_avail(), 1);
        const std::streamsize got = _sb->sgetn(buf, std::min(ready, static_cast<std::streamsize>(n)));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

private:
    std::streambuf* _sb;
};

inline int run_retest(const grammar_t& g, const run_options_t& opt, std::istream& in, std::ostream& out) {
    istream_source src(in);
    ostream_sink s(out);
    return run_retest(g, opt.columns(), opt.form(), src, s);
}

// list; the note, when there is one, goes to `err`.
inline int run_list(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out,
                    std::ostream& err) {
    ostream_sink s(out);
    std::string note;
    const std::size_t first = opt.num_given ? static_cast<std::size_t>(std::max(opt.num, 0LL)) : all_rows;
    const int status = run_list(g, bm, g.node_index.at(opt.root), first, opt.list_zeros, opt.limits, opt.columns(),
                                opt.form(), s, note, opt.small_words);
    err << note;
    return status;
}

}  // namespace grammar
