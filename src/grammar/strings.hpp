// Val-strings and channel strings: parsing and compiling them into a grammar.
//
//   text <argref> {Name} {Name|arg|arg} {Name:0.5 2} {Name!0:.5 3}
//
// Scanning keeps one level of state, outside or inside an argref. Outside:
// a backslash and the next byte are kept as they are (the template compiler
// removes the backslash later, so one escape rule serves both layers); "<<"
// and ">>" are kept; a single "<" starts an argref that runs to the next ">".
// A run of k equal braces gives k/2 literal braces, and when k is odd its last
// brace is structural: "{" opens a noderef, "}" closes it. The text between
// noderefs, and each argument, is compiled as one template; a piece that
// compiles to plain text is kept as text.
//
// Channel strings are written alike, but their noderefs take no arguments or
// suffix: the k-th {Name} of a channel string stands for the k-th child
// called Name of the same alternative's val.
//
// Errors are added to the report list with a caret; they never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "grammar/model.hpp"
#include "grammar/report.hpp"

namespace grammar {

// Where a string sits in the datafile, for reports and template origins.
struct string_place_t {
    mark_t mark;
    idx_t node;      // nodes index
    idx_t alt;       // index within the node
    idx_t channel;   // channel_names index
};

// The label of a string in reports: Name[2].val
std::string place_label(const grammar_t& g, const string_place_t& p);

// Compiles strings into a grammar. Node names are resolved to indices as
// they are met; names never defined are reported by finish().
class string_compiler {
public:
    // Reports go to `reports`, warnings (a call that can only fail) to `warnings`.
    string_compiler(grammar_t& g, const bytecode_machine& bm, report_list& reports, std::vector<report_t>& warnings)
        : _g(g), _bm(bm), _reports(reports), _warnings(warnings) {}

    // The index of the node called `name`, adding an undefined one if needed.
    idx_t node_for(const std::string& name);
    // Node `node` is being defined: where it was first referred to no longer matters.
    void defining(idx_t node) { _first_use.erase(node); }

    // Compiles a val-string (channel false) or a channel string; returns its
    // strs index, or no_index after reporting its errors.
    idx_t compile(const std::string& s, const string_place_t& place, bool channel);

    // Compiles a freq scalar: a number gives a constant weight in `weight`,
    // anything else a template (templates index in `tmpl`). False after a report.
    bool compile_freq(const std::string& s, const string_place_t& place, double& weight, idx_t& tmpl);

    // Checks what needs every node: undefined names, ilist numbers. Names
    // in `written` (the names at the top of the datafile, however badly
    // defined) are not reported as undefined.
    void finish(const std::unordered_set<std::string>* written = nullptr);

private:
    struct piece_t;
    struct noderef_t;
    bool compile_piece(const piece_t& p, const std::string& s, std::uint32_t& src, const string_place_t& place,
                       seg_t& out, cstr_t& info);
    void warn_argument_counts(const std::vector<bytecode_op>& code, const piece_t& p, const std::string& s,
                              const string_place_t& place);
    // The offset of `s` in grammar_t::sources, adding it there the first time
    // (`src` is UINT32_MAX until then).
    std::uint32_t keep_source(const std::string& s, std::uint32_t& src);
    // A new text: bytes already in grammar_t::sources, or these bytes added there.
    idx_t add_text_span(std::uint32_t first, std::uint32_t len);
    idx_t add_text(std::string_view bytes);
    void report(std::string_view s, const string_place_t& place, std::size_t at, std::string msg);

    grammar_t& _g;
    const bytecode_machine& _bm;
    report_list& _reports;
    std::vector<report_t>& _warnings;

    struct first_use_t {
        std::uint32_t src_first = 0, src_len = 0;  // the scalar, in grammar_t::sources
        std::uint32_t at = 0;
        string_place_t place{};
    };
    // Where each node not defined yet was first referred to; a node leaves
    // when it is defined.
    std::unordered_map<idx_t, first_use_t> _first_use;
    struct ilist_check_t {
        idx_t ref;
        idx_t str;  // the val-string, whose text is kept in grammar_t::sources
        std::size_t at;
        string_place_t place;
    };
    std::vector<ilist_check_t> _ilist_checks;
};

// Reads a weight: a whole finite number >= 0 (blanks around it allowed).
bool read_weight(const std::string& s, double& out);

}  // namespace grammar
