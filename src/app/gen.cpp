// gen (and the commands that load a datafile): the options handed to the
// generation engine, and its reports printed.
#include <iostream>
#include <string>

#include "app/commands.hpp"
#include "grammar/generate.hpp"
#include "grammar/report.hpp"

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
        return grammar::run_command(command, opt, std::cin, std::cout);
    } catch (const grammar::grammar_error& e) {
        // Words written before the failure stay written, before the report.
        std::cout << std::flush;
        std::cerr << e.what() << std::flush;
        return 1;
    }
}

int run_gen(const options_t& o) { return run_engine("gen", o); }
