// Transformations: the sound changes of each channel, compiled by the rules
// layer (rules/compile.hpp) and run on the channel's rendering of a word
// (rules/rewrite.hpp). Here they are tied to the datafile: rules belong to
// channels, have labels and places, and failures become reports.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/model.hpp"
#include "rules/rewrite.hpp"

namespace grammar {

class report_list;
struct report_t;

// A rule as read from the datafile, before it is compiled.
struct raw_rule_t {
    std::string channel;
    mark_t channel_mark;
    idx_t number = 0;  // within its channel, from 0
    std::string match, replace, name;
    mark_t match_mark, replace_mark;
    bool reject = false;    // {reject: PATTERN}: `match` holds the pattern
    bool notation = false;  // `match` holds a rule in the notation
    bool keyed = false;     // ... written {rule: ...}
    bool repeat = false;
};

// Compiles the rules into g.rules; problems go to `reports`. Channels must
// all be known, so this runs after the whole datafile has been read.
void compile_rules(grammar_t& g, const std::vector<raw_rule_t>& raw, report_list& reports,
                   std::vector<report_t>& warnings);

// "transform.val[2]" or "transform.val[2] (palatalisation)": a rule as
// reports and listings name it.
std::string rule_label(const grammar_t& g, const rule_t& r);
// "palatalisation", or "val[2]" for a rule without a name: a rule as the
// marks of --retest and the notes of list name it.
std::string rule_short_label(const grammar_t& g, const rule_t& r);

// How many rejections in a row gen takes for one word before it gives up.
constexpr long max_rejections = 100000;

// Applies the rules of a grammar to rendered text. Holds the per-run match
// state, so each thread of output needs its own. A chained channel runs the
// rules of the channels it starts from first, then its own.
class transformer {
public:
    explicit transformer(const grammar_t& g);
    ~transformer();
    transformer(const transformer&) = delete;
    transformer& operator=(const transformer&) = delete;

    // Whether `channel` has rules (its own, or those of the channels it starts from).
    bool has_rules(idx_t channel) const { return channel < _channels.size() && !_channels[channel].list.empty(); }
    // Whether `channel` has rules of its own that reject words.
    bool rejects_words(idx_t channel) const {
        return channel < _channels.size() && _channels[channel].reject_end > 0;
    }

    // Rewrites `text` (channel `channel`'s rendering of one word) by the
    // channel's rules. With `stages`, `text` becomes the stages instead: the
    // text the channel starts from (after the rules of the channels it
    // starts from), then after every rule that changed it, each followed by
    // " (NAME)" when the rule has a name, joined by *stages. Returns the
    // g.rules index of the rule that rejected the word, or no_index; a
    // rejected word's `text` is as it was when the rule rejected it (the
    // stages up to then). Throws grammar_error when the text is not UTF-8
    // or a rule hits a matching limit.
    idx_t apply(idx_t channel, std::string& text, const std::string* stages = nullptr) {
        if (!has_rules(channel)) return no_index;
        return run(channel, text, stages, _channels[channel].list.size());
    }
    // Whether the channel's rules reject the word, running them only as far
    // as its last rejection: for a channel that is not printed. Returns as
    // apply() does; `text` is left changed.
    idx_t check(idx_t channel, std::string& text) {
        if (!rejects_words(channel)) return no_index;
        return run(channel, text, nullptr, _channels[channel].reject_end);
    }
    // Whether every rule of `channel` rejects, so that its text never
    // changes and can be checked where it lies.
    bool only_rejects(idx_t channel) const { return channel < _channels.size() && _channels[channel].only_rejects; }
    // For such a channel: the rule that rejects `text`, or no_index.
    idx_t check_text(idx_t channel, std::string_view text);

    // The g.rules indices of the rules a word meets when gen runs the rules
    // of the columns `cols` (apply) and then of the channels `checks`
    // (check), in the order it meets them, each once: a rule that passes a
    // word passes it again when a later chain runs it on the same text.
    std::vector<idx_t> rule_order(const std::vector<idx_t>& cols, const std::vector<idx_t>& checks) const;

private:
    idx_t run(idx_t channel, std::string& text, const std::string* stages, std::size_t last);
    // `text` through every rule of channel `from` (a chain starts there):
    // what run() returns.
    idx_t start_from(idx_t from, std::string& text);
    // A failure of rule `rule` (g.rules index; no_index: of the text) of
    // `channel` as a report.
    [[noreturn]] void failed(idx_t channel, idx_t rule, const rules::rule_failure& f) const;

    struct channel_rules_t {
        std::vector<const rules::rule_t*> list;  // the rules of the channels it starts from, then its own
        std::vector<idx_t> index;                // the g.rules index of each
        std::size_t own = 0;                     // where its own rules start in `list`
        idx_t from = no_index;                   // the channel it starts from, in a chain
        std::size_t reject_end = 0;              // after its last own rejection in `list`, or 0
        bool only_rejects = false;               // it has rules, and all reject
    };
    // Per channel: the last text run through all its rules for a chain, and
    // what came of it.
    struct memo_t {
        bool known = false;
        std::string in, out;
        idx_t rejected = no_index;
    };
    const grammar_t& _g;
    std::vector<channel_rules_t> _channels;
    std::vector<memo_t> _memo;
    rules::rewriter _rw;
};

// Whether a word's text in `channel` goes through any rule (of its own, or
// of the channels it starts from).
bool channel_has_rules(const grammar_t& g, idx_t channel);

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
