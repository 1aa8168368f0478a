// For tests: a datafile given as text, loaded and run through one command
// as the command line would run it, its output and errors caught.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/load.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"
#include "run_options.hpp"

namespace grammar {

struct result_t {
    std::string out, err;  // err: the note of list, or the error's text
    int status = 0;
};

// Loads `yaml` as t.yml with root W (or opt.root) and runs `command` ("gen", "list",
// "retest" or "regex") with `opt`.
inline result_t run(const std::string& yaml, const std::string& command, run_options_t opt = {},
                    const std::string& input = "") {
    bytecode_machine bm;
    grammar_t g;
    opt.file = "t.yml";
    if (opt.root.empty()) opt.root = "W";
    if (opt.seed.empty()) opt.seed = "1";
    std::ostringstream out, err;
    result_t r;
    try {
        load_grammar(g, bm, "t.yml", yaml, opt.root);
        if (command == "gen") {
            r.status = run_gen(g, bm, opt, out);
        } else if (command == "list") {
            r.status = run_list(g, bm, opt, out, err);
        } else if (command == "retest") {
            std::istringstream in(input);
            r.status = run_retest(g, opt, in, out);
        } else {
            out << list_rules(g, opt.quiet);
        }
    } catch (const grammar_error& e) {
        err << e.what();
        r.status = 1;
    }
    r.out = out.str();
    r.err = err.str();
    return r;
}

// gen's words against list's probabilities for the same options: the
// chi-square statistic over the rows list expects at least 5 times in `n`
// draws, the rest pooled in one cell.
struct agreement_t {
    double chi2 = 0;
    int cells = 0;
    double covered = 0;                 // the probability list's rows cover
    std::vector<std::string> unlisted;  // rows gen made that list does not have
    std::string error;                  // a command that failed
};

inline agreement_t gen_against_list(const std::string& yaml, run_options_t opt, int n) {
    agreement_t a;
    opt.quiet = true;
    const result_t listed = run(yaml, "list", opt);
    if (listed.status != 0) {
        a.error = listed.err;
        return a;
    }
    std::map<std::string, double> expected;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const double p = std::stod(line.substr(0, tab));
        expected[line.substr(tab + 1)] = p;
        a.covered += p;
    }
    opt.num = n;
    opt.seed = "12345";
    const result_t drawn = run(yaml, "gen", opt);
    if (drawn.status != 0) {
        a.error = drawn.err;
        return a;
    }
    std::map<std::string, long> seen;
    std::istringstream words(drawn.out);
    for (std::string w; std::getline(words, w);) ++seen[w];
    double rest_expected = 0;
    long rest_seen = 0;
    for (const auto& [word, p] : expected) {
        const double e = p / a.covered * n;
        const long o = seen.count(word) ? seen[word] : 0;
        if (e < 5) {
            rest_expected += e;
            rest_seen += o;
            continue;
        }
        a.chi2 += (o - e) * (o - e) / e;
        ++a.cells;
    }
    if (rest_expected >= 5) {
        a.chi2 += (rest_seen - rest_expected) * (rest_seen - rest_expected) / rest_expected;
        ++a.cells;
    }
    for (const auto& [word, o] : seen)
        if (!expected.count(word)) a.unlisted.push_back(word);
    return a;
}

// What the chi-square statistic of `cells` cells stays below but for a
// fault (far past the 0.001 quantile).
inline double chi2_bound(int cells) {
    const double df = std::max(cells - 1, 1);
    return df + 8 * std::sqrt(2 * df) + 10;
}

}  // namespace grammar
