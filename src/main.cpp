// lexmill: a sentence generator for annotated context-free grammars.
//
// main() runs the start-up self-test, prints the banner, parses the command
// line, derives the generation limits and dispatches one command. Two error
// boundaries turn template errors and argument errors into reports; anything
// else that escapes a command (a missing or malformed datafile, for one) is
// reported on one line with status 1 instead of aborting the process.
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <tclap/CmdLine.h>
#include <yaml-cpp/yaml.h>

#include "error.hpp"
#include "fda_selftest.hpp"
#include "helptext.hpp"
#include "tstr_test.hpp"
#include "tstrings.hpp"
#include "version.hpp"
#include "grammar/generate.hpp"
#include "grammar/report.hpp"

namespace {

// A name in double quotes, with any double quote or backslash escaped.
std::string quote_name(const std::string& s) {
    // Each double quote or backslash gets one backslash placed before it, so a"b comes out as
    // "a\"b" and a\b as "a\\b".
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An error that names the file it concerns, for the top-level report.
struct file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Maximum recursion depth (cdepth) and maximum number of expansions (cexps), as handed to gen and
// list and as printed by diag.
struct limits_t {
    int cdepth;
    int cexps;
};

// -1 means "not given" for both options.
limits_t derive_limits(int depth, int expansions) {
    // -1 is the option's default, so an explicit -d -1 or -e -1 counts as not given. Examples: -d
    // 30 alone gives {30, 900}; -e 50 alone gives {50, 50}; both given are used as they are;
    // neither gives {24, 576}, which is 24 squared.
    const bool has_d = depth != -1;
    const bool has_e = expansions != -1;
    if (has_d && has_e) return {depth, expansions};
    if (has_d) {
        // The square is taken in long long, so a depth of 50000 (2.5e9) is clamped to INT_MAX
        // instead of overflowing int.
        long long sq = static_cast<long long>(depth) * depth;
        return {depth, sq > INT_MAX ? INT_MAX : static_cast<int>(sq)};
    }
    if (has_e) return {expansions, expansions};
    return {24, 576};
}

// With no --tstr files, diag only prints the derived limits and -n. Otherwise the files are tested
// in command-line order, all against the single bytecode_machine BM built here.
int run_diag(const std::vector<std::string>& tests, const limits_t& lim, int num) {
    bytecode_machine BM;
    if (tests.empty()) {
        std::cout << "d: " << lim.cdepth << " e: " << lim.cexps << " n: " << num << '\n';
        return 0;
    }
    for (const auto& t : tests) {
        try {
            // errno is cleared first so that, after a failed open, the message reports only this
            // open's cause; if the open set no errno, no reason is appended.
            errno = 0;
            std::ifstream tfile(t);
            // Only badbit throws, so end of file or a failed extraction does not raise here; a
            // stream error becomes ios_base::failure, which is reported and the next file is
            // tried.
            tfile.exceptions(std::ios::badbit);
            if (!tfile.is_open()) {
                // A test file that cannot be opened would otherwise pass as empty.
                std::cerr << "Error: cannot open file" << (errno ? std::string(": ") + std::strerror(errno) : "")
                          << "\nWhile reading test file: " << quote_name(t) << "\nContinuing...\n";
                continue;
            }
            // A false result from test_file skips every remaining file; diag still returns 0.
            if (!test_file(tfile, BM)) break;
        } catch (const std::ios_base::failure& e) {
            std::cerr << "Error: " << e.what() << "\nWhile reading test file: " << quote_name(t)
                      << "\nContinuing...\n";
        } catch (const lexmill_error&) {
            // lexmill_error passes through unchanged so that run's handler prints it; any other
            // exception is wrapped in a file_error naming the test file and reaches main.
            throw;
        } catch (const std::exception& e) {
            throw file_error("test file " + quote_name(t) + ": " + e.what());
        }
    }
    return 0;
}

int run(int argc, char** argv) {
    try {
        // The final true makes TCLAP add its own --help and --version switches, with vnum as the
        // version string.
        TCLAP::CmdLine cmd("Generate random words/sentences matching a context-free grammar", ' ', vnum, true);

        // The banner goes to std::clog, so standard output holds only command output; it is
        // written before parsing, so it precedes argument errors too.
        std::clog << "lexmill v" << vnum << std::endl;

        TCLAP::UnlabeledValueArg<std::string> file(
            "file", "The datafile to use, or 'help', which will print extended information.", true, "",
            "filename|help", cmd);
        TCLAP::UnlabeledValueArg<std::string> root("root", "Root node", true, "", "root", cmd);
        TCLAP::UnlabeledValueArg<std::string> command("command", "command", false, "gen", "gen|list|diag", cmd);
        TCLAP::MultiArg<std::string> channels("c", "channel", "print CHANNEL", false, "CHANNEL", cmd);
        TCLAP::SwitchArg ipaMode("p", "ipa", "print IPA transcriptions (-c ipa)", cmd, false);
        TCLAP::ValueArg<int> depth("d", "depth", "maximum recursion depth", false, -1, "int", cmd);
        TCLAP::ValueArg<int> expansions(
            "e", "expansions", "maximum number of expansions (implies -d equal to -e) (defaults to depth^2)", false,
            -1, "int", cmd);
        TCLAP::SwitchArg HTMLMode("H", "html", "write output as HTML table", cmd, false);
        TCLAP::ValueArg<int> num("n", "num", "number of words to generate", false, 1, "int", cmd);
        TCLAP::SwitchArg noVal("V", "noVal", "suppress implicit 'val' printing", cmd, false);
        TCLAP::SwitchArg quiet("q", "quiet", "don't print the header", cmd, false);
        TCLAP::ValueArg<std::string> fstr("F", "fmt", "format string for printing words", false, "", "fmt_str",
                                          cmd);
        TCLAP::SwitchArg listZeros("0", "listZeros", "list: include 0-frequency values", cmd, false);
        TCLAP::SwitchArg dumpREs("", "regex", "Dump regular expressions", cmd, false);
        TCLAP::SwitchArg dumpNodes("", "nodes", "Dump switching nodes", cmd, false);
        TCLAP::SwitchArg testREs("", "retest", "Apply tranformations from CHANNELS to input", cmd, false);
        TCLAP::SwitchArg EbnfExport("", "bnf", "Export to EBNF (val only)", cmd, false);
        TCLAP::MultiArg<std::string> testParser("", "tstr", "Test template parser with file(s)", false, "filename",
                                                cmd);
        TCLAP::SwitchArg showPaths("P", "path", "Print paths (-c path)", cmd, false);
        TCLAP::SwitchArg keepHistory("K", "keepHistory", "Print intermediate tranformations (may be hard to read)",
                                     cmd, false);
        TCLAP::ValueArg<std::string> KHSep("", "KHSep", "Separator between transformation stages", false,
                                           " \xe2\x86\x92 ", "string", cmd);
        TCLAP::ValueArg<std::string> seed("r", "seed", "Random seed", false, "", "seed", cmd);

        cmd.parse(argc, argv);

        if (file.getValue() == "help") {
            printHelpText();
            return 0;
        }

        // The limits are derived once, before dispatch, so gen, list and diag all use the same
        // values.
        const limits_t lim = derive_limits(depth.getValue(), expansions.getValue());

        try {
            const std::string& c = command.getValue();
            if (c == "gen" || c == "list") {
                grammar::run_options_t opt;
                opt.file = file.getValue();
                opt.root = root.getValue();
                opt.num = num.getValue();
                // num_given records whether -n appeared, since the default 1 cannot be told apart
                // from an explicit -n 1.
                opt.num_given = num.isSet();
                opt.seed = seed.getValue();
                opt.limits = {lim.cdepth, lim.cexps};
                opt.channels = channels.getValue();
                opt.ipa = ipaMode.getValue();
                opt.path = showPaths.getValue();
                opt.no_val = noVal.getValue();
                opt.quiet = quiet.getValue();
                opt.format = fstr.getValue();
                opt.html = HTMLMode.getValue();
                opt.list_zeros = listZeros.getValue();
                opt.dump_nodes = dumpNodes.getValue();
                opt.ebnf = EbnfExport.getValue();
                opt.dump_rules = dumpREs.getValue();
                opt.retest = testREs.getValue();
                opt.keep_history = keepHistory.getValue();
                opt.history_sep = KHSep.getValue();
                try {
                    // A grammar_error ends the run with status 1; standard output is flushed first
                    // so that rows already written appear before the message.
                    return grammar::run_command(c, opt, std::cin, std::cout);
                } catch (const grammar::grammar_error& e) {
                    std::cout << std::flush;
                    std::cerr << e.what() << std::flush;
                    return 1;
                }
            }
            if (c == "diag") return run_diag(testParser.getValue(), lim, num.getValue());
            return 0;
        } catch (const lexmill_error& e) {
            // A template error is written as four parts in order, and the run returns status 0,
            // unlike grammar and argument errors.
            std::cerr << *e.l1 << *e.l2 << *e.l3 << *e.l4 << std::flush;
            return 0;
        }
    } catch (const TCLAP::ArgException& e) {
        // Command-line errors from TCLAP name the failing argument and give status 1; parsing
        // fails here before any command runs.
        std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // c_test_func runs on every start, before the banner and before the command line is read, so
    // it also runs for help and for argument errors.
    c_test_func();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // Standard output is flushed before the message so that partial output comes first;
        // exceptions not derived from std::exception are not caught here.
        std::cout << std::flush;
        std::cerr << "lexmill: " << e.what() << std::endl;
        return 1;
    }
}
