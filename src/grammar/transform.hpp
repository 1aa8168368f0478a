// Transformations: ordered regular-expression rewrites of a rendered channel,
// the way a language builder applies sound changes to a word.
//
// A datafile's `transform` mapping gives each channel a list of rules; each
// rule replaces every match of its pattern (PCRE2, UTF-8 mode, Unicode
// properties for \w \d \b and POSIX classes) left to right, and the rules of
// a channel run in order on the whole word. Patterns are compiled (and JIT
// compiled) once at load; replacements are parsed once into text and group
// pieces.
//
// Replacement syntax: $1 .. $9 (one digit) and ${N} insert a numbered group,
// ${name} a named group, $0 and ${0} the whole match, $$ a dollar sign. Any
// other use of `$`, and a group the pattern does not have, is a load-time
// error. A group that did not take part in the match inserts nothing.
//
// Matching runs under limits (match, depth, heap and JIT stack), so a pattern
// that backtracks catastrophically on some word stops the run with an error
// naming the rule and the word instead of hanging it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/model.hpp"

namespace grammar {

class report_list;

// A rule as read from the datafile, before it is compiled.
struct raw_rule_t {
    std::string channel;
    mark_t channel_mark;
    idx_t number = 0;  // within its channel, from 0
    std::string match, replace, name;
    mark_t match_mark, replace_mark;
    bool reject = false;  // {reject: PATTERN}: `match` holds the pattern
};

// Compiles the rules into g.rules; problems go to `reports`. Channels must
// all be known, so this runs after the whole datafile has been read.
void compile_rules(grammar_t& g, const std::vector<raw_rule_t>& raw, report_list& reports);

// "transform.val[2]" or "transform.val[2] (palatalisation)": a rule as
// reports and listings name it.
std::string rule_label(const grammar_t& g, const rule_t& r);
// "palatalisation", or "val[2]" for a rule without a name: a rule as the
// marks of --retest and the notes of list name it.
std::string rule_short_label(const grammar_t& g, const rule_t& r);

// How many rejections in a row gen takes for one word before it gives up.
constexpr long max_rejections = 100000;

// Applies the rules of a grammar to rendered text. Holds the per-run match
// state, so each thread of output needs its own.
class transformer {
public:
    explicit transformer(const grammar_t& g);
    ~transformer();
    transformer(const transformer&) = delete;
    transformer& operator=(const transformer&) = delete;

    // Whether `channel` has rules.
    bool has_rules(idx_t channel) const {
        return channel < _ranges.size() && _ranges[channel].second > _ranges[channel].first;
    }
    // Whether `channel` has rules that reject words.
    bool rejects_words(idx_t channel) const {
        return channel < _reject_end.size() && _reject_end[channel] > 0;
    }

    // Rewrites `text` (channel `channel`'s rendering of one word) by the
    // channel's rules. With `stages`, `text` becomes the stages instead: the
    // text before the first rule, then after every rule that changed it,
    // each followed by " (NAME)" when the rule has a name, joined by
    // *stages. Returns the g.rules index of the rule that rejected the word,
    // or no_index; a rejected word's `text` is as it was when the rule
    // rejected it (the stages up to then). Throws grammar_error when the
    // text is not UTF-8 or a rule hits a matching limit.
    idx_t apply(idx_t channel, std::string& text, const std::string* stages = nullptr) {
        if (!has_rules(channel)) return no_index;
        return run(channel, text, stages, _ranges[channel].second);
    }
    // Whether the channel's rules reject the word, running them only as far
    // as its last rejection: for a channel that is not printed. Returns as
    // apply() does; `text` is left changed.
    idx_t check(idx_t channel, std::string& text) {
        if (!rejects_words(channel)) return no_index;
        return run(channel, text, nullptr, _reject_end[channel]);
    }
    // Whether every rule of `channel` rejects, so that its text never
    // changes and can be checked where it lies.
    bool only_rejects(idx_t channel) const { return channel < _only_rejects.size() && _only_rejects[channel]; }
    // For such a channel: the rule that rejects `text`, or no_index.
    idx_t check_text(idx_t channel, std::string_view text);

private:
    idx_t run(idx_t channel, std::string& text, const std::string* stages, idx_t last);
    void check_utf8(idx_t channel, std::string_view text) const;
    bool apply_rule(const rule_t& r, const std::string& in, std::string& out);
    bool rejects(const rule_t& r, std::string_view in);

    const grammar_t& _g;
    std::vector<std::pair<idx_t, idx_t>> _ranges;  // per channel: its rules in g.rules
    std::vector<idx_t> _reject_end;                // per channel: after its last rejection, or 0
    std::vector<char> _only_rejects;               // per channel: it has rules, and all reject
    struct state_t;
    std::unique_ptr<state_t> _st;  // none when the grammar has no rules
    std::string _tmp, _history;
};

// The channels whose rules can reject a word but that are not among
// `printed`, in channel order: gen and list check them for every word.
std::vector<idx_t> rejecting_channels(const grammar_t& g, const std::vector<idx_t>& printed);

// --regex: every rule, one per line: channel, number, kind (replace or
// reject), name, pattern as written, pattern as compiled (when it uses
// classes) and replacement, tab-separated, after a header line unless
// `quiet`; then, when the datafile has classes, an empty line and one line
// per class: its name and its segments, tab-separated, after a header line
// unless `quiet`.
std::string list_rules(const grammar_t& g, bool quiet);

}  // namespace grammar
