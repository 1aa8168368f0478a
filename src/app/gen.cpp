// gen and list: the datafile read and loaded through the engine's entry, the
// command (or what --nodes, --bnf, --regex or --retest ask instead) run into
// standard output, and the engine's messages printed on standard error.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "app/commands.hpp"
#include "app/read_datafile.hpp"
#include "base/mxlib.hpp"
#include "base/output.hpp"
#include "grammar/engine.hpp"

namespace {

// Standard output as a sink: each chunk written through std::cout and
// checked at once, so that a long run stops at the first failed write with
// write_error ("cannot write output: ..."), which main reports.
class stdout_sink final : public grammar::sink {
public:
    void write(std::string_view bytes) override {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        check_stdout();
    }
};

// Standard input, read straight from its file descriptor. A read that fails
// (standard input a directory, or closed) throws "cannot read standard
// input: ..." instead of passing for the end of the input.
class stdin_source final : public grammar::source {
public:
    std::size_t read(char* buf, std::size_t n) override {
        ssize_t got;
        do {
            got = ::read(0, buf, n);
        } while (got < 0 && errno == EINTR);
        if (got < 0) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        return static_cast<std::size_t>(got);
    }
};

// Prints what the engine has to say; words written before stay before it.
int finish(const grammar::outcome_t& out) {
    std::cout << std::flush;
    std::cerr << out.messages << std::flush;
    return out.status;
}

enum class command_kind { gen, list };

int run_datafile_command(command_kind kind, const options_t& o) {
    const limits_t lim = derive_limits(o.depth, o.expansions);
    const grammar::limits_t limits{lim.cdepth, lim.cexps};
    const grammar::columns_t cols{o.channels, o.ipa, o.paths, o.no_val};
    const grammar::format_t form{o.quiet, o.fmt, o.html, o.keep_history, o.kh_sep};

    // What ran, for a report of memory running out.
    const std::string what = o.dump_nodes ? "--nodes"
                             : o.bnf      ? "--bnf"
                             : o.dump_regex ? "--regex"
                             : o.retest   ? "--retest"
                             : kind == command_kind::gen ? "gen" : "list";
    const auto loading_ran_out = [&] {
        std::cout << std::flush;
        std::cerr << "lexmill: out of memory in " << what << " while loading datafile "
                  << mxlib::quoted(o.file, mxlib::quote_style::name) << std::endl;
        return 1;
    };
    grammar::outcome_t loaded;
    std::unique_ptr<grammar::datafile> df;
    try {
        // --retest and --regex run the rules alone: the root need not be a
        // node (a file of sound changes has none; `-` stands for no root).
        const bool rules_only = (o.retest || o.dump_regex) && !o.dump_nodes && !o.bnf;
        df = grammar::datafile::load(o.file, read_datafile(o.file), rules_only ? std::string() : o.root, loaded);
    } catch (const std::bad_alloc&) {
        return loading_ran_out();
    } catch (const std::length_error&) {
        return loading_ran_out();
    }
    if (!df && loaded.out_of_memory) return loading_ran_out();
    if (!df) return finish(loaded);
    std::cerr << loaded.messages << std::flush;

    // --unique and --exclude shape what gen draws, and nothing else.
    const bool drawing = kind == command_kind::gen && !o.dump_nodes && !o.bnf && !o.dump_regex && !o.retest;
    if ((o.unique || !o.exclude.empty()) && !drawing) {
        std::cerr << "lexmill: " << (o.unique ? "--unique" : "--exclude") << " goes with gen, not with " << what
                  << std::endl;
        return 1;
    }
    grammar::draw_filter_t filter;
    filter.unique = o.unique;
    if (!o.exclude.empty()) {
        filter.exclude = grammar::lexicon_words(read_datafile(o.exclude, "lexicon"));
        filter.exclude_name = o.exclude;
    }

    stdout_sink out;
    if (o.dump_nodes) return finish(df->print_nodes(out));
    if (o.bnf) return finish(df->print_bnf(out));
    if (o.dump_regex) return finish(df->print_rules(o.quiet, out));
    if (o.retest) {
        stdin_source in;
        return finish(df->retest(in, cols, form, out));
    }
    if (kind == command_kind::gen) return finish(df->gen(o.root, o.num, o.seed, limits, cols, form, out, filter));
    const std::optional<long long> count = o.num_given ? std::optional<long long>(o.num) : std::nullopt;
    return finish(df->list(o.root, count, o.list_zeros, limits, cols, form, out));
}

}  // namespace

int run_gen(const options_t& o) { return run_datafile_command(command_kind::gen, o); }
int run_list(const options_t& o) { return run_datafile_command(command_kind::list, o); }
