// gen (and the commands that load a datafile): the options handed to the
// generation engine, and its reports printed.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/commands.hpp"
#include "grammar/generate.hpp"
#include "grammar/report.hpp"

namespace {

// Standard input, read straight from its file descriptor. A read that fails
// (standard input a directory, or closed) throws "cannot read standard
// input: ..." instead of passing for the end of the input, as std::cin would.
class stdin_buf : public std::streambuf {
public:
    stdin_buf() : _buf(std::size_t{1} << 16) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t got;
        do {
            got = ::read(0, _buf.data(), _buf.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (got == 0) return traits_type::eof();
        setg(_buf.data(), _buf.data(), _buf.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::vector<char> _buf;
};

}  // namespace

int run_engine(const std::string& command, const options_t& o) {
    const limits_t lim = derive_limits(o.depth, o.expansions);
    grammar::run_options_t opt;
    opt.file = o.file;
    opt.root = o.root;
    opt.num = o.num;
    opt.num_given = o.num_given;
    opt.seed = o.seed;
    opt.limits = {lim.cdepth, lim.cexps};
    opt.channels = o.channels;
    opt.ipa = o.ipa;
    opt.path = o.paths;
    opt.no_val = o.no_val;
    opt.quiet = o.quiet;
    opt.format = o.fmt;
    opt.html = o.html;
    opt.list_zeros = o.list_zeros;
    opt.dump_nodes = o.dump_nodes;
    opt.ebnf = o.bnf;
    opt.dump_rules = o.dump_regex;
    opt.retest = o.retest;
    opt.keep_history = o.keep_history;
    opt.history_sep = o.kh_sep;
    try {
        stdin_buf input;
        std::istream in(&input);
        return grammar::run_command(command, opt, in, std::cout);
    } catch (const grammar::grammar_error& e) {
        // Words written before the failure stay written, before the report.
        std::cout << std::flush;
        std::cerr << e.what() << std::flush;
        return 1;
    }
}

int run_gen(const options_t& o) { return run_engine("gen", o); }
