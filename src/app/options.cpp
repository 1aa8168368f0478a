#include "app/options.hpp"

#include <climits>
#include <istream>
#include <string>
#include <utility>

#include <tclap/CmdLine.h>

#include "app/version.hpp"

namespace {

// Writes TCLAP's own report of a parse failure and returns its exit status.
// GCC 12 misreads a string concatenation inside TCLAP's usage writer, once
// inlined here, as an overlapping copy (-Wrestrict); the code is TCLAP's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
int report_parse_failure(TCLAP::CmdLine& cmd, TCLAP::ArgException& e) {
    try {
        cmd.getOutput()->failure(cmd, e);
    } catch (const TCLAP::ExitException& done) {
        return done.getExitStatus();
    }
    return 1;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// An integer option's value, and whether any was read: TCLAP takes an empty
// value without reading anything and leaves the default in place.
struct int_value_t {
    int value = 0;
    bool read = false;
};

std::istream& operator>>(std::istream& in, int_value_t& v) {
    in >> v.value;
    v.read = !in.fail();
    return in;
}

// A value TCLAP accepted but the program cannot use, reported as TCLAP
// reports its own parse failures.
int refuse(TCLAP::CmdLine& cmd, const TCLAP::Arg& arg, const std::string& why) {
    TCLAP::ArgParseException e(why, arg.toString());
    return report_parse_failure(cmd, e);
}

}  // namespace

std::optional<options_t> parse_options(int argc, char** argv, int& status) {
    TCLAP::CmdLine cmd("Generate random words/sentences matching a context-free grammar", ' ', vnum, true);
    // TCLAP would call exit() after its report, usage or version; take the
    // status instead.
    cmd.setExceptionHandling(false);

    TCLAP::UnlabeledValueArg<std::string> file(
        "file", "The datafile to use, or 'help', which will print extended information.", true, "",
        "filename|help", cmd);
    TCLAP::UnlabeledValueArg<std::string> root("root", "Root node", true, "", "root", cmd);
    TCLAP::UnlabeledValueArg<std::string> command("command", "command", false, "gen", "gen|list|diag", cmd);
    TCLAP::MultiArg<std::string> channels("c", "channel", "print CHANNEL", false, "CHANNEL", cmd);
    TCLAP::SwitchArg ipaMode("p", "ipa", "print IPA transcriptions (-c ipa)", cmd, false);
    TCLAP::ValueArg<int_value_t> depth("d", "depth", "maximum recursion depth", false, {-1, false}, "int", cmd);
    TCLAP::ValueArg<int_value_t> expansions(
        "e", "expansions", "maximum number of expansions (implies -d equal to -e) (defaults to depth^2)", false,
        {-1, false}, "int", cmd);
    TCLAP::SwitchArg HTMLMode("H", "html", "write output as HTML table", cmd, false);
    TCLAP::ValueArg<int_value_t> num("n", "num", "number of words to generate", false, {1, false}, "int", cmd);
    TCLAP::SwitchArg noVal("V", "noVal", "suppress implicit 'val' printing", cmd, false);
    TCLAP::SwitchArg quiet("q", "quiet", "don't print the header", cmd, false);
    TCLAP::ValueArg<std::string> fstr("F", "fmt", "format string for printing words", false, "", "fmt_str", cmd);
    TCLAP::SwitchArg listZeros("0", "listZeros", "list: include 0-frequency values", cmd, false);
    TCLAP::SwitchArg dumpREs("", "regex", "Dump regular expressions", cmd, false);
    TCLAP::SwitchArg dumpNodes("", "nodes", "Dump switching nodes", cmd, false);
    TCLAP::SwitchArg testREs("", "retest", "Apply transformations from CHANNELS to input", cmd, false);
    TCLAP::SwitchArg EbnfExport("", "bnf", "Export to EBNF (val only)", cmd, false);
    TCLAP::MultiArg<std::string> testParser("", "tstr", "Test template parser with file(s)", false, "filename",
                                            cmd);
    TCLAP::SwitchArg showPaths("P", "path", "Print paths (-c path)", cmd, false);
    TCLAP::SwitchArg keepHistory("K", "keepHistory", "Print intermediate transformations (may be hard to read)", cmd,
                                 false);
    TCLAP::ValueArg<std::string> KHSep("", "KHSep", "Separator between transformation stages", false,
                                       " \xe2\x86\x92 ", "string", cmd);
    TCLAP::ValueArg<std::string> seed("r", "seed", "Random seed", false, "", "seed", cmd);
    TCLAP::SwitchArg unique("", "unique", "gen: print no row twice", cmd, false);
    TCLAP::ValueArg<std::string> exclude("", "exclude", "gen: leave out the words of a lexicon (first field of each line)",
                                         false, "", "filename", cmd);

    try {
        cmd.parse(argc, argv);
    } catch (TCLAP::ArgException& e) {
        status = report_parse_failure(cmd, e);
        return std::nullopt;
    } catch (const TCLAP::ExitException& done) {
        status = done.getExitStatus();
        return std::nullopt;
    }

    // An empty value is not "absent"; a negative limit other than -1 (the
    // default) would only fail later, at the first word.
    for (const TCLAP::ValueArg<int_value_t>* arg : {&depth, &expansions, &num}) {
        if (arg->isSet() && !arg->getValue().read) {
            status = refuse(cmd, *arg, "Couldn't read argument value from string ''");
            return std::nullopt;
        }
    }
    const std::pair<const TCLAP::ValueArg<int_value_t>*, const char*> limits[] = {{&depth, "depth"},
                                                                                  {&expansions, "expansion"}};
    for (const auto& [arg, what] : limits) {
        if (arg->getValue().value < -1) {
            status = refuse(cmd, *arg,
                            std::string("The ") + what + " limit cannot be negative (-1 leaves the default)");
            return std::nullopt;
        }
    }
    if (fstr.isSet() && fstr.getValue().empty()) {
        status = refuse(cmd, fstr, "The format string is empty");
        return std::nullopt;
    }
    if (exclude.isSet() && exclude.getValue().empty()) {
        status = refuse(cmd, exclude, "The lexicon's file name is empty");
        return std::nullopt;
    }

    options_t o;
    o.file = file.getValue();
    o.root = root.getValue();
    o.command = command.getValue();
    o.channels = channels.getValue();
    o.tstr = testParser.getValue();
    o.ipa = ipaMode.getValue();
    o.html = HTMLMode.getValue();
    o.no_val = noVal.getValue();
    o.quiet = quiet.getValue();
    o.list_zeros = listZeros.getValue();
    o.dump_regex = dumpREs.getValue();
    o.dump_nodes = dumpNodes.getValue();
    o.retest = testREs.getValue();
    o.bnf = EbnfExport.getValue();
    o.paths = showPaths.getValue();
    o.keep_history = keepHistory.getValue();
    o.depth = depth.getValue().value;
    o.expansions = expansions.getValue().value;
    o.num = num.getValue().value;
    o.num_given = num.isSet();
    o.fmt = fstr.getValue();
    o.kh_sep = KHSep.getValue();
    o.seed = seed.getValue();
    o.unique = unique.getValue();
    o.exclude = exclude.getValue();
    return o;
}

limits_t derive_limits(int depth, int expansions) {
    const bool has_d = depth != -1;
    const bool has_e = expansions != -1;
    if (has_d && has_e) return {depth, expansions};
    if (has_d) {
        long long sq = static_cast<long long>(depth) * depth;
        return {depth, sq > INT_MAX ? INT_MAX : static_cast<int>(sq)};
    }
    if (has_e) return {expansions, expansions};
    return {24, 576};
}
