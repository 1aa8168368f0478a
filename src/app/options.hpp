// The command line: every option and positional argument, read once into an
// options_t, and the generation limits derived from it.
//
// Contract: parse_options declares the arguments in the order the usage shows
// them and fills every field; nothing else in the program reads TCLAP. TCLAP
// writes its own parse-failure report, usage (--help) and version; instead of
// ending the process itself it hands back the exit status, so the caller can
// still check that standard output was written.
// Throws: nothing of its own; a TCLAP::ArgException only for a fault in the
// declarations.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct options_t {
    std::string file;     // the datafile, or "help"
    std::string root;     // the root node
    std::string command;  // gen (default), list, diag, or any other word
    std::vector<std::string> channels;  // -c, in command-line order
    std::vector<std::string> tstr;      // --tstr files, in order
    bool ipa = false;           // -p
    bool html = false;          // -H
    bool no_val = false;        // -V
    bool quiet = false;         // -q
    bool list_zeros = false;    // -0
    bool dump_regex = false;    // --regex
    bool dump_nodes = false;    // --nodes
    bool retest = false;        // --retest
    bool bnf = false;           // --bnf
    bool paths = false;         // -P
    bool keep_history = false;  // -K
    int depth = -1;             // -d; -1 when not given
    int expansions = -1;        // -e; -1 when not given
    int num = 1;                // -n
    bool num_given = false;     // -n was on the command line
    std::string fmt;            // -F
    std::string kh_sep;         // --KHSep
    std::string seed;           // -r; empty when not given
    bool unique = false;        // --unique
    std::string exclude;        // --exclude; empty when not given
};

// Reads the command line. When TCLAP has answered the command line itself
// (--help, --version, or a parse failure it reported), returns nothing and
// sets `status` to the exit status.
std::optional<options_t> parse_options(int argc, char** argv, int& status);

// What to say about a word that filled a positional argument although it
// starts with a dash (an option that does not exist, one glued to its value,
// or a near miss of one: "there is no option --seeds; did you mean --seed?");
// empty for other words.
std::string option_hint(const std::string& word);
// What to say about an option glued to its value (-n5, --num=5); empty for
// any other word.
std::string glued_hint(const std::string& word);

struct limits_t {
    int cdepth;
    int cexps;
};

// The depth and expansion limits: both as given; -d alone gives depth^2
// expansions (saturated at INT_MAX); -e alone sets both; neither gives 24 and
// 576. -1 means "not given" for both.
limits_t derive_limits(int depth, int expansions);
