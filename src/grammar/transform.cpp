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
    std::string s = "transform." + g.channel_names[r.channel] + "[" + std::to_string(r.number) + "]";
    if (!r.name.empty()) s += " (" + r.name + ")";
    return s;
}

std::string rule_short_label(const grammar_t& g, const rule_t& r) {
    if (!r.name.empty()) return r.name;
    return g.channel_names[r.channel] + "[" + std::to_string(r.number) + "]";
}

void compile_rules(grammar_t& g, const std::vector<raw_rule_t>& raw, report_list& reports) {
    std::string reported_channel;
    for (const raw_rule_t& rr : raw) {
        const std::string label = "transform." + rr.channel + "[" + std::to_string(rr.number) + "]";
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
        std::optional<rules::rule_t> compiled =
            rules::compile_rule({rr.match, rr.replace, rr.name, rr.reject}, g.classes, fault);
        if (!compiled) {
            if (fault.in_replace)
                reports.add({rr.replace_mark, label + ".replace: " + fault.message, true, rr.replace, fault.at});
            else
                reports.add({rr.match_mark, label + ".match: " + fault.message, true, rr.match, fault.at});
            continue;
        }
        rule_t r;
        static_cast<rules::rule_t&>(r) = std::move(*compiled);
        r.channel = ch;
        r.number = rr.number;
        r.mark = rr.match_mark;
        g.rules.push_back(std::move(r));
    }
}

transformer::transformer(const grammar_t& g) : _g(g) {
    _ranges.assign(g.channel_names.size(), {0, 0});
    _reject_end.assign(g.channel_names.size(), 0);
    for (idx_t i = 0; i < g.rules.size(); ++i) {
        auto& r = _ranges[g.rules[i].channel];
        if (r.second == r.first) r = {i, i};
        assert(r.second == i && "rules of a channel are contiguous");
        r.second = i + 1;
        if (g.rules[i].reject) _reject_end[g.rules[i].channel] = i + 1;
    }
    _only_rejects.assign(g.channel_names.size(), 0);
    for (idx_t c = 0; c < g.channel_names.size(); ++c) {
        const auto [first, last] = _ranges[c];
        _only_rejects[c] = last > first && std::all_of(g.rules.begin() + first, g.rules.begin() + last,
                                                       [](const rule_t& r) { return r.reject; });
    }
    for (const rule_t& r : g.rules) _list.push_back(&r);
}

transformer::~transformer() = default;

void transformer::failed(idx_t channel, idx_t rule, const rules::rule_failure& f) const {
    if (rule == no_index)
        throw grammar_error(
            format_report(_g.file, {{}, "transform." + _g.channel_names[channel] + ": " + f.what(), false, {}, 0}));
    const rule_t& r = _g.rules[rule];
    throw grammar_error(format_report(_g.file, {r.mark, rule_label(_g, r) + ": " + f.what(), false, {}, 0}));
}

idx_t transformer::check_text(idx_t channel, std::string_view text) {
    idx_t i = _ranges[channel].first;
    try {
        rules::rewriter::check_utf8(text);
        for (; i < _ranges[channel].second; ++i)
            if (_rw.rejects(_g.rules[i], text)) return i;
    } catch (const rules::rule_failure& f) {
        failed(channel, f.rule == rules::rule_failure::no_rule ? no_index : i, f);
    }
    return no_index;
}

idx_t transformer::run(idx_t channel, std::string& text, const std::string* stages, idx_t last) {
    const idx_t first = _ranges[channel].first;
    const std::span<const rules::rule_t* const> list(_list.data() + first, last - first);
    try {
        const std::size_t at = _rw.run(list, 0, text, stages);
        return at == static_cast<std::size_t>(-1) ? no_index : first + static_cast<idx_t>(at);
    } catch (const rules::rule_failure& f) {
        failed(channel, f.rule == rules::rule_failure::no_rule ? no_index : first + static_cast<idx_t>(f.rule), f);
    }
}

std::vector<idx_t> rejecting_channels(const grammar_t& g, const std::vector<idx_t>& printed) {
    std::vector<idx_t> out;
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
               (r.reject ? "reject" : "replace") + '\t' + field(r.name) + '\t' + field(r.match) + '\t' +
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
