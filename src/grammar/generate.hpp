// The commands that run a grammar: gen writes words.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "grammar/expand.hpp"

namespace grammar {

// What the command line asks of the engine.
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
    bool dump_nodes = false;        // --nodes
    bool ebnf = false;              // --bnf
    bool dump_rules = false;        // --regex
    bool retest = false;            // --retest
    bool keep_history = false;      // -K
    std::string history_sep = " \xe2\x86\x92 ";  // --KHSep
};

// The seed of a run: -r's value, or one from the system.
std::uint64_t run_seed(const run_options_t& opt);

// gen: writes opt.num words of a loaded grammar to `out`. Returns the exit status.
int run_gen(const grammar_t& g, const bytecode_machine& bm, const run_options_t& opt, std::ostream& out);

// --retest: each line of `in` transformed by the rules of the printed
// columns' channels, one row per line. Returns the exit status.
int run_retest(const grammar_t& g, const run_options_t& opt, std::istream& in, std::ostream& out);

// The commands that load a datafile ("gen", "list"): loads it, then runs the
// command or what an option asks instead (--nodes, --bnf, --regex, --retest).
// Standard input is read only by --retest. Returns the exit status; problems
// with the datafile or a word throw grammar_error, unreadable files
// std::runtime_error.
int run_command(const std::string& command, const run_options_t& opt, std::istream& in, std::ostream& out);

}  // namespace grammar
