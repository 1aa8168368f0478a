#include "app/options.hpp"

#include <climits>
#include <iostream>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include <tclap/CmdLine.h>

#include "app/version.hpp"
#include "base/spelling.hpp"

namespace {

// Every option as declared: "-x" (or empty), "--name", and whether it takes a
// value. Filled when the command line is read, for the hints.
struct option_name_t {
    std::string flag, name;
    bool takes_value;
};
std::vector<option_name_t>& known_options() {
    static std::vector<option_name_t> options;
    return options;
}

const option_name_t* find_option(std::string_view word) {
    for (const option_name_t& o : known_options())
        if (word == o.flag || word == o.name) return &o;
    return nullptr;
}

// Whether a word is an option TCLAP takes: one of the names, or short
// switches written together (-pq).
bool is_option_word(const std::string& word) {
    if (find_option(word)) return true;
    if (word.size() < 3 || word[0] != '-' || word[1] == '-') return false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        const option_name_t* o = find_option(std::string{'-', word[i]});
        if (!o || o->takes_value) return false;
    }
    return true;
}

// The option a word that is none most likely meant: one edit away (two for
// longer words); empty for none.
std::string near_option(const std::string& word) {
    std::string best;
    std::size_t best_d = word.size() >= 6 ? 3 : 2;
    for (const option_name_t& o : known_options()) {
        for (const std::string* n : {&o.flag, &o.name}) {
            if (n->size() < 3) continue;  // one-letter flags are too easily near
            const std::size_t d = mxlib::edit_distance(word, *n);
            if (d < best_d) {
                best_d = d;
                best = *n;
            }
        }
    }
    return best;
}

// After a parse failure: a hint for the first word that is no option, or for
// the word help without a root; empty when there is nothing to add.
std::string parse_failure_hint(int argc, char** argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "--") break;
        if (const option_name_t* o = find_option(w)) {
            if (o->takes_value) ++i;
            continue;
        }
        const bool number = w.size() > 1 && w[0] == '-' && w.find_first_not_of("0123456789.", 1) == std::string::npos;
        if (w.size() > 1 && w[0] == '-' && !number && !is_option_word(w)) return option_hint(w);
        positional.push_back(w);
    }
    if (positional.size() == 1 && positional[0] == "help")
        return "help stands in place of the datafile and takes a root after it: lexmill help x";
    return {};
}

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

std::string glued_hint(const std::string& word) {
    if (word.size() < 3 || word[0] != '-') return {};
    std::string flag, value;
    if (word[1] == '-') {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) return {};
        const option_name_t* o = find_option(std::string_view(word).substr(0, eq));
        if (o && o->takes_value) flag = o->name;
        value = word.substr(eq + 1);
    } else {
        const option_name_t* o = find_option(word.substr(0, 2));
        if (o && o->takes_value) flag = o->flag;
        value = word.substr(2);
    }
    if (flag.empty()) return {};
    return "an option and its value are separate words: write \"" + flag + " " + value + "\"";
}

std::string option_hint(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return {};
    // -num is --num with a dash lost, not -n glued to "um".
    if (word.size() > 2 && word[1] != '-' && find_option("-" + word))
        return "there is no option " + word + "; did you mean -" + word + "?";
    if (std::string h = glued_hint(word); !h.empty()) return h;
    const std::string near = near_option(word);
    if (!near.empty()) return "there is no option " + word + "; did you mean " + near + "?";
    return "there is no option " + word + " (lexmill --help lists the options)";
}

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

    known_options().clear();
    for (TCLAP::Arg* a : cmd.getArgList()) {
        if (a == &file || a == &root || a == &command) continue;
        known_options().push_back({a->getFlag().empty() ? std::string() : "-" + a->getFlag(), "--" + a->getName(),
                                   a->isValueRequired()});
    }

    try {
        cmd.parse(argc, argv);
    } catch (TCLAP::ArgException& e) {
        status = report_parse_failure(cmd, e);
        if (const std::string hint = parse_failure_hint(argc, argv); !hint.empty())
            std::cerr << "lexmill: " << hint << std::endl;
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
