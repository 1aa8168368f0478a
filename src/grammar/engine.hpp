// The engine's entry: everything a front end needs to run a grammar.
//
// A front end (the command line, a page in the browser, a program that embeds
// lexmill) loads a datafile from its bytes, then runs commands on the loaded
// grammar. Output goes to a sink; problems come back as values, formatted
// exactly as the command line prints them, each with its place for editors.
// Nothing here reads a file or writes to the standard streams.
//
//   grammar::outcome_t out;
//   auto df = grammar::datafile::load("words.yml", text, out);
//   grammar::string_sink words;
//   if (df) out = df->gen("Word", 5, "42", {}, {}, {}, words);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/datafile_text.hpp"  // text_check, max_file_bytes, for front ends that read files
#include "grammar/expand.hpp"   // limits_t
#include "grammar/gen.hpp"      // draw_filter_t, lexicon_words
#include "grammar/io.hpp"       // sink, string_sink, source
#include "grammar/writer.hpp"   // columns_t, format_t

namespace grammar {

struct grammar_t;

// One problem or note, where it stands: line 0 when it concerns the whole file.
struct place_t {
    std::uint32_t line = 0, column = 0;
    std::string kind;     // "error", "warning" or "note"
    std::string message;  // the rest of its first line
};

// How a command ended: its exit status and what the command line shows on
// standard error (reports, warnings, the list note), with their places.
//
// Memory running out ends a command with "lexmill: out of memory in WHAT"
// and what to lower (WHAT: gen, list, --retest, --nodes, --bnf, --regex);
// a load with "lexmill: out of memory while loading datafile NAME". Either
// way out_of_memory is set, so that a front end can word it its own way.
struct outcome_t {
    int status = 0;
    std::string messages;
    std::vector<place_t> places;
    bool out_of_memory = false;
};

// A loaded grammar.
class datafile {
public:
    ~datafile();
    datafile(const datafile&) = delete;
    datafile& operator=(const datafile&) = delete;

    // Compiles YAML text; `name` names it in reports. A datafile with problems
    // gives nullptr and the reports in `out` (status 1); one that loads gives
    // its warnings there (status 0).
    static std::unique_ptr<datafile> load(const std::string& name, const std::string& text, outcome_t& out);
    // The same, with the root node the commands will use checked among the
    // other reports (an empty root is not checked).
    static std::unique_ptr<datafile> load(const std::string& name, const std::string& text,
                                          const std::string& root, outcome_t& out);

    // The nodes in file order, and the channels a column may name (val, path
    // and every channel of the datafile).
    std::vector<std::string> nodes() const;
    std::vector<std::string> channels() const;

    // gen: `count` words of `root` (a negative count writes none); `seed` as
    // -r takes it, empty for one from the system. `filter` leaves out rows
    // already printed (--unique) or words of a lexicon (--exclude; see
    // lexicon_words for reading one).
    outcome_t gen(const std::string& root, long long count, const std::string& seed, const limits_t& lim,
                  const columns_t& cols, const format_t& form, sink& out, const draw_filter_t& filter = {}) const;
    // list: every word within the limits with its probability; `count` keeps
    // the first lines; `zeros` follows alternatives of weight 0.
    outcome_t list(const std::string& root, std::optional<long long> count, bool zeros, const limits_t& lim,
                   const columns_t& cols, const format_t& form, sink& out) const;
    // --retest: each line of `lines` through the rules of the printed columns.
    outcome_t retest(std::string_view lines, const columns_t& cols, const format_t& form, sink& out) const;
    // The same, the lines read from `in` as they come (standard input).
    outcome_t retest(source& in, const columns_t& cols, const format_t& form, sink& out) const;
    // --nodes, --bnf and --regex.
    outcome_t print_nodes(sink& out) const;
    outcome_t print_bnf(sink& out) const;
    outcome_t print_rules(bool quiet, sink& out) const;

    const grammar_t& grammar() const;

private:
    datafile();
    struct impl_t;
    std::unique_ptr<impl_t> _p;
};

}  // namespace grammar
