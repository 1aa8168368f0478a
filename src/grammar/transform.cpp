/*
 * Ties compiled sound-change rules to the channels of a grammar and runs them on rendered text.
 * compile_rules turns the raw rules into g.rules, reporting bad channels and patterns. The
 * transformer then builds, for each channel, the list of rules its text meets: those of the
 * channels its chain starts from, then its own. apply() and check() both go through run(), which
 * first sends the text through the starting channel's rules by way of a memo keyed on the input
 * text, then through the channel's own rules with the shared rewriter. list_rules prints every
 * rule and class as tab-separated fields.
 */
#include "grammar/transform.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "grammar/report.hpp"
#include "rules/compile.hpp"

namespace grammar {

std::string rule_label(const grammar_t& g, const rule_t& r) {
    // Example: rule 2 of channel val named x is labelled "transform.val[2] (x)", and
    // "transform.val[2]" when it has no name.
    std::string s = "transform." + g.channel_names[r.channel] + "[" + std::to_string(r.number) + "]";
    if (!r.name.empty()) s += " (" + r.name + ")";
    return s;
}

std::string rule_short_label(const grammar_t& g, const rule_t& r) {
    if (!r.name.empty()) return r.name;
    return g.channel_names[r.channel] + "[" + std::to_string(r.number) + "]";
}

void compile_rules(grammar_t& g, const std::vector<raw_rule_t>& raw, report_list& reports,
                   std::vector<report_t>& warnings) {
    // The last bad channel name reported, so a run of consecutive rules naming the same bad
    // channel gets one report, not one per rule.
    std::string reported_channel;
    for (const raw_rule_t& rr : raw) {
        const std::string label = "transform." + rr.channel + "[" + std::to_string(rr.number) + "]";
        // Rules of the path channel, or naming something channel() does not know, are reported
        // below and never reach g.rules.
        const idx_t ch = g.channel(rr.channel);
        if (ch == no_index || ch == path_channel) {
            // Every other channel a transform names exists by now: the
            // loader defines those no alternative names.
            if (reported_channel != rr.channel) {
                reported_channel = rr.channel;
                reports.add({rr.channel_mark,
                             ch == path_channel
                                 ? std::string("transform.path: path shows the derivation and has no rules")
                                 : "transform." + rr.channel + ": " + rr.channel +
                                       " is an alternative's weight, not a channel",
                             false, {}, 0});
            }
            continue;
        }
        rules::rule_fault_t fault;
        std::optional<rules::rule_t> compiled = rules::compile_rule(
            {rr.match, rr.replace, rr.name, rr.reject, rr.notation, rr.repeat}, g.classes, fault);
        // A failed rule is reported where the fault lies: a rule in the notation at its match text
        // (".rule" when written keyed), otherwise at the replacement or the pattern as
        // fault.in_replace says; fault.at places the caret.
        if (!compiled) {
            if (rr.notation)
                reports.add({rr.match_mark, label + (rr.keyed ? ".rule: " : ": ") + fault.message, true, rr.match,
                             fault.at});
            else if (fault.in_replace)
                reports.add({rr.replace_mark, label + ".replace: " + fault.message, true, rr.replace, fault.at});
            else
                reports.add({rr.match_mark, label + ".match: " + fault.message, true, rr.match, fault.at});
            continue;
        }
        // Warnings do not stop the rule: each goes to `warnings`, marked at the part it concerns,
        // and the rule is still kept.
        for (const rules::rule_fault_t& w : compiled->warnings)
            warnings.push_back({w.in_replace ? rr.replace_mark : rr.match_mark,
                         label + (w.in_replace ? ".replace: " : ".match: ") + w.message, true,
                         w.in_replace ? rr.replace : rr.match, w.at, {}, true});
        rule_t r;
        // The rules layer's part is assigned through the base-class reference; the datafile's
        // channel, number and place are then filled in.
        static_cast<rules::rule_t&>(r) = std::move(*compiled);
        r.channel = ch;
        r.number = rr.number;
        r.mark = rr.match_mark;
        g.rules.push_back(std::move(r));
    }
}

namespace {

// The channels whose rules a channel's text goes through, in order: those
// it starts from (the first first), then itself.
std::vector<idx_t> chain_of(const grammar_t& g, idx_t channel) {
    // Follows chain_from back from `channel` until it reaches a channel that starts from none. The
    // size bound keeps a cycle of links from looping forever. Example: channel 3 starting from 1,
    // which starts from 0, collects {3, 1, 0} and returns {0, 1, 3}.
    std::vector<idx_t> chain{channel};
    while (chain.back() < g.chain_from.size() && g.chain_from[chain.back()] != no_index &&
           chain.size() <= g.channel_names.size())
        chain.push_back(g.chain_from[chain.back()]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}  // namespace

// Scans every rule once per link of the chain, returning true at the first rule of any link.
bool channel_has_rules(const grammar_t& g, idx_t channel) {
    for (const idx_t c : chain_of(g, channel))
        for (const rule_t& r : g.rules)
            if (r.channel == c) return true;
    return false;
}

transformer::transformer(const grammar_t& g) : _g(g) {
    // own[c] is the half-open range [first, second) of channel c's rules in g.rules; {0, 0} means
    // none.
    std::vector<std::pair<idx_t, idx_t>> own(g.channel_names.size(), {0, 0});  // per channel: its rules in g.rules
    for (idx_t i = 0; i < g.rules.size(); ++i) {
        auto& r = own[g.rules[i].channel];
        // A channel's first rule starts its range at i; the assert then holds only if each later
        // rule of that channel directly follows the one before.
        if (r.second == r.first) r = {i, i};
        assert(r.second == i && "rules of a channel are contiguous");
        r.second = i + 1;
    }
    _channels.resize(g.channel_names.size());
    _memo.resize(g.channel_names.size());
    for (idx_t c = 0; c < g.channel_names.size(); ++c) {
        channel_rules_t& cr = _channels[c];
        if (c < g.chain_from.size()) cr.from = g.chain_from[c];
        for (const idx_t link : chain_of(g, c)) {
            // Set before each link is appended, so after the loop `own` is where the last link,
            // the channel itself, begins.
            cr.own = cr.list.size();
            for (idx_t i = own[link].first; i < own[link].second; ++i) {
                cr.list.push_back(&g.rules[i]);
                cr.index.push_back(i);
            }
        }
        // Only the channel's own rules count: reject_end is one past its last own reject rule, so
        // check() can stop there; it stays 0 when none rejects.
        for (std::size_t k = cr.own; k < cr.list.size(); ++k)
            if (cr.list[k]->reject) cr.reject_end = k + 1;
        // Chain rules count here too, because the text is left unchanged only if every rule the
        // channel runs rejects.
        cr.only_rejects = !cr.list.empty() && std::all_of(cr.list.begin(), cr.list.end(),
                                                          [](const rules::rule_t* r) { return r->reject; });
    }
}

transformer::~transformer() = default;

// Never returns: it throws grammar_error labelled by the rule and placed at its mark, or by the
// channel alone when the failure belongs to the text.
void transformer::failed(idx_t channel, idx_t rule, const rules::rule_failure& f) const {
    if (rule == no_index)
        throw grammar_error(
            format_report(_g.file, {{}, "transform." + _g.channel_names[channel] + ": " + f.what(), false, {}, 0}));
    const rule_t& r = _g.rules[rule];
    throw grammar_error(format_report(_g.file, {r.mark, rule_label(_g, r) + ": " + f.what(), false, {}, 0}));
}

idx_t transformer::check_text(idx_t channel, std::string_view text) {
    const channel_rules_t& cr = _channels[channel];
    std::size_t k = 0;
    try {
        rules::rewriter::check_utf8(text);
        // Rules are tried in list order, chain rules first; the first that rejects wins and its
        // g.rules index is returned.
        for (; k < cr.list.size(); ++k)
            if (_rw.rejects(*cr.list[k], text)) return cr.index[k];
    } catch (const rules::rule_failure& f) {
        // k is the rule being tried when the failure came, so a rule failure is credited to it; a
        // failure with no_rule is reported for the channel.
        failed(channel, f.rule == rules::rule_failure::no_rule ? no_index : cr.index[k], f);
    }
    return no_index;
}

std::vector<idx_t> transformer::rule_order(const std::vector<idx_t>& cols, const std::vector<idx_t>& checks) const {
    std::vector<idx_t> order;
    // A rule already added is skipped, so a chain shared by several columns is met once, on the
    // same text.
    std::vector<char> seen(_g.rules.size(), 0);
    // `all` marks a printed column, where apply() runs every rule; otherwise the channel is one
    // that check() runs.
    const auto add = [&](idx_t channel, bool all) {
        if (channel >= _channels.size()) return;
        const channel_rules_t& cr = _channels[channel];
        // check() runs the rules a chain starts from whole, its own as far
        // as its last rejection.
        const std::size_t end = all ? cr.list.size() : std::max(cr.own, cr.reject_end);
        for (std::size_t k = 0; k < end; ++k)
            if (!seen[cr.index[k]]) {
                seen[cr.index[k]] = 1;
                order.push_back(cr.index[k]);
            }
    };
    for (const idx_t c : cols) add(c, true);
    for (const idx_t c : checks) add(c, false);
    return order;
}

idx_t transformer::start_from(idx_t from, std::string& text) {
    // The starting channel's memo: a second chain from it, or its own column, run on the same text
    // reuses the result.
    memo_t& m = _memo[from];
    if (m.known && m.in == text) {
        text = m.out;
        return m.rejected;
    }
    // Cleared before running, so that a throw from run() leaves no memo pairing the new input with
    // the old output.
    m.known = false;
    m.in = text;
    // run() may itself start from another channel, so a chain of any length resolves through
    // nested memos.
    m.rejected = run(from, text, nullptr, _channels[from].list.size());
    m.out = text;
    m.known = true;
    return m.rejected;
}

idx_t transformer::run(idx_t channel, std::string& text, const std::string* stages, std::size_t last) {
    const channel_rules_t& cr = _channels[channel];
    // A chain starts from the text of the channel before it, after that
    // channel's rules: the same text again for each chain from it (and for
    // that channel's own column), so it is kept.
    if (cr.own > 0) {
        // cr.own > 0 means the channel starts from another, whose full rules give the starting
        // text; a rejection there ends the word at once.
        const idx_t rejected = start_from(cr.from, text);
        if (rejected != no_index) return rejected;
    }
    try {
        // Only the own rules from cr.own up to `last` run here. The rewriter returns the position
        // within that span of the rule that rejected, or -1 for none, and that position is mapped
        // back to a g.rules index.
        const std::size_t at = _rw.run(std::span(cr.list.data() + cr.own, last - cr.own), 0, text, stages);
        return at == static_cast<std::size_t>(-1) ? no_index : cr.index[cr.own + at];
    } catch (const rules::rule_failure& f) {
        // f.rule is also a position within the span, so it is offset by cr.own to find the rule.
        failed(channel, f.rule == rules::rule_failure::no_rule ? no_index : cr.index[cr.own + f.rule], f);
    }
}

std::vector<idx_t> rejecting_channels(const grammar_t& g, const std::vector<idx_t>& printed) {
    std::vector<idx_t> out;
    // Each channel with a reject rule is collected once, skipping printed ones; the sort then puts
    // them in channel index order.
    for (const rule_t& r : g.rules)
        if (r.reject && std::find(printed.begin(), printed.end(), r.channel) == printed.end() &&
            std::find(out.begin(), out.end(), r.channel) == out.end())
            out.push_back(r.channel);
    std::sort(out.begin(), out.end());
    return out;
}

std::string list_rules(const grammar_t& g, bool quiet) {
    // Control bytes would break the columns: they show as \xNN.
    auto field = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            // Example: a tab (0x09) becomes the four characters \x09, while bytes 0x80 and up pass
            // unchanged, so UTF-8 stays intact.
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    };
    std::string out;
    if (!quiet) out += "channel\tnumber\tkind\tname\tpattern\tcompiled\treplace\n";
    for (const rule_t& r : g.rules) {
        out += g.channel_names[r.channel] + '\t' + std::to_string(r.number) + '\t' +
               (r.reject ? "reject" : r.repeat ? "repeat" : "replace") + '\t' + field(r.name) + '\t' + field(r.match) + '\t' +
               field(r.compiled) + '\t' + field(r.replace) + '\n';
    }
    if (g.classes.present) {
        out += '\n';
        if (!quiet) out += "class\tsegments\n";
        for (const rules::class_t& c : g.classes.classes) {
            out += field(c.name);
            for (const std::string& seg : c.segments) out += '\t' + field(seg);
            out += '\n';
        }
    }
    return out;
}

}  // namespace grammar
