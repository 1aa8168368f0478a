#include "grammar/transform.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "grammar/classes.hpp"
#include "grammar/report.hpp"

namespace grammar {

// Limits on one match. Sound changes on words need a tiny fraction of these;
// a pattern that needs more is backtracking out of control.
constexpr mxlib::regex_limits_t rule_limits{
    .match = 1'000'000,
    .depth = 10'000,
    .heap_kib = 64 * 1024,
    .jit_stack = 1024 * 1024,
};

// One piece of a parsed replacement: text, a group (0: the whole match), or
// a segment mapping: the segment of class `to` at the index that the group's
// text has in class `from`.
struct repl_piece_t {
    int group;  // -1: text
    std::string text;
    idx_t from = no_index, to = no_index;  // a mapping when `to` is set
    // A mapping from a class of one-byte segments: the segment's index per
    // byte (-1: none), so that the common case needs no search.
    std::vector<std::int16_t> by_byte;
};

class compiled_rule {
public:
    explicit compiled_rule(mxlib::regex r) : re(std::move(r)) {
        // What PCRE2 knows of where a match can start, to pass over a word
        // that cannot match without a call into the matcher.
        first = re.first_byte();
        std::uint32_t options = 0, length = 0;
        const std::uint8_t* bits = nullptr;
        if (pcre2_pattern_info(re.code(), PCRE2_INFO_ALLOPTIONS, &options) != 0 ||
            (options & PCRE2_NO_START_OPTIMIZE))
            return;  // (*NO_START_OPT): every start is tried, as written
        anchored = (options & PCRE2_ANCHORED) != 0;
        if (pcre2_pattern_info(re.code(), PCRE2_INFO_MINLENGTH, &length) == 0) min_length = length;
        if (first < 0 && pcre2_pattern_info(re.code(), PCRE2_INFO_FIRSTBITMAP, &bits) == 0 && bits) {
            has_start_bits = true;
            std::memcpy(start_bits, bits, sizeof start_bits);
        }
    }

    // Whether a match of the pattern in `in` is possible at all: a match
    // needs min_length bytes at least (characters, each a byte or more)
    // and starts with the first byte or, when the pattern is anchored, a
    // byte of the start set at the very start.
    bool may_match(std::string_view in) const {
        if (in.size() < min_length) return false;
        if (first >= 0) {
            if (anchored) return !in.empty() && static_cast<unsigned char>(in[0]) == first;
            return std::memchr(in.data(), first, in.size()) != nullptr;
        }
        // A set of start bytes is tested only where the match must start:
        // most sets (a class of vowels or consonants) turn up in most
        // words, so looking for them everywhere costs more than it saves.
        if (!has_start_bits || !anchored) return true;
        const auto u = static_cast<unsigned char>(in.empty() ? 0 : in[0]);
        return !in.empty() && ((start_bits[u >> 3] >> (u & 7)) & 1);
    }

    mxlib::regex re;
    std::vector<repl_piece_t> pieces;
    int first = -1;
    bool anchored = false;
    std::size_t min_length = 0;
    bool has_start_bits = false;
    std::uint8_t start_bits[32] = {};
};

namespace {

// What a replacement refers to besides the pattern itself: the groups as
// the pattern was written, and its class references.
struct repl_context_t {
    const grammar_t& g;
    std::vector<int> actual;              // [n]: the compiled group of the pattern's group n
    const expanded_pattern_t* classes;    // nullptr: the datafile has no classes
};

// How many segment mappings a replacement holds.
std::size_t count_mappings(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
            const std::size_t close = s.find('}', i + 2);
            if (close == std::string::npos) break;
            i = close;
        } else if ((s[i] == '$' || s[i] == '\\') && i + 1 < s.size()) {
            ++i;
        } else if (const std::size_t len = class_reference_at(s, i)) {
            ++n;
            i += len - 1;
        }
    }
    return n;
}

// Parses a replacement into pieces; on a problem adds a report and returns false.
bool parse_replacement(const raw_rule_t& raw, const std::string& label, const mxlib::regex& re,
                       const repl_context_t& cx, std::vector<repl_piece_t>& pieces, report_list& reports) {
    const std::string& s = raw.replace;
    const auto groups = static_cast<unsigned long>(cx.actual.size() - 1);
    std::size_t maps = 0;
    auto fail = [&](std::size_t at, const std::string& msg) {
        reports.add({raw.replace_mark, label + ".replace: " + msg, true, s, at});
        return false;
    };
    auto text = [&]() -> std::string& {
        if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({-1, {}, no_index, no_index, {}});
        return pieces.back().text;
    };
    auto group_number = [&](std::size_t at, const std::string& digits) -> int {
        // Leading zeros name the same group: ${01} is $1.
        const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.size() - 1);
        const std::string number = digits.substr(lead);
        if (number.size() > 5 || std::stoul(number) > groups) {
            fail(at, "the pattern has no group " + number + " (it has " + std::to_string(groups) + ")");
            return -1;
        }
        return cx.actual[std::stoul(number)];
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (cx.classes && s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '{') {
            text() += '{';
            ++i;
            continue;
        }
        // \1 is how some tools write a group; here it would be a backslash
        // and a digit, silently.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')
            return fail(i, std::string("a group is written $") + s[i + 1] + ", not \\" + s[i + 1] +
                               " (a backslash is an ordinary character in a replacement)");
        if (cx.classes && s[i] == '{') {
            if (const std::size_t len = class_reference_at(s, i)) {
                const std::string name = s.substr(i + 1, len - 2);
                const idx_t to = find_class(cx.g, name);
                if (to == no_index) return fail(i, "no class named \"" + name + "\"");
                const std::size_t k = maps++;
                const std::size_t refs = cx.classes->refs.size();
                if (k >= refs)
                    return fail(i, "{" + name + "} has no class reference in the pattern to map from (the pattern has " +
                                       std::to_string(refs) + ")");
                const idx_t from = cx.classes->refs[k];
                const std::size_t nf = cx.g.classes[from].segments.size(), nt = cx.g.classes[to].segments.size();
                if (nf != nt)
                    return fail(i, "{" + name + "} has " + std::to_string(nt) + " segments and {" +
                                       cx.g.classes[from].name + "}, the class it maps from, has " +
                                       std::to_string(nf));
                pieces.push_back({re.group_number(map_group_name(k)), {}, from, to, {}});
                const std::vector<std::string>& segs = cx.g.classes[from].segments;
                if (segs.size() < 256 && std::all_of(segs.begin(), segs.end(), [](const std::string& seg) {
                        return seg.size() == 1;
                    })) {
                    std::vector<std::int16_t>& index = pieces.back().by_byte;
                    index.assign(256, -1);
                    for (std::size_t j = 0; j < segs.size(); ++j)
                        index[static_cast<unsigned char>(segs[j][0])] = static_cast<std::int16_t>(j);
                }
                i += len - 1;
                continue;
            }
        }
        if (s[i] != '$') {
            text() += s[i];
            continue;
        }
        if (i + 1 >= s.size()) return fail(i, "'$' at the end (write $$ for a dollar sign)");
        const char n = s[i + 1];
        if (n == '$') {
            text() += '$';
            ++i;
        } else if (n >= '0' && n <= '9') {
            const int g = group_number(i, std::string(1, n));
            if (g < 0) return false;
            pieces.push_back({g, {}, no_index, no_index, {}});
            ++i;
        } else if (n == '{') {
            const std::size_t close = s.find('}', i + 2);
            if (close == std::string::npos) return fail(i, "'${' without its '}'");
            const std::string inner = s.substr(i + 2, close - i - 2);
            if (inner.empty()) return fail(i, "'${}' names no group");
            int g;
            if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                g = group_number(i, inner);
                if (g < 0) return false;
            } else {
                g = re.group_number(inner);
                if (g == -2) return fail(i, "the pattern has several groups named \"" + inner + "\"");
                if (g < 0) return fail(i, "the pattern has no group named \"" + inner + "\"");
            }
            pieces.push_back({g, {}, no_index, no_index, {}});
            i = close;
        } else {
            return fail(i, "'$' must be followed by a digit, {name} or $ (write $$ for a dollar sign)");
        }
    }
    return true;
}

}  // namespace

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
        // With classes, the pattern as PCRE2 sees it has them written out.
        expanded_pattern_t ex;
        if (g.has_classes) {
            std::size_t at = 0;
            std::string why;
            if (!expand_classes(g, rr.match, rr.reject ? 0 : count_mappings(rr.replace), ex, at, why)) {
                reports.add({rr.match_mark, label + ".match: " + why, true, rr.match, at});
                continue;
            }
        }
        const std::string& pattern = g.has_classes ? ex.text : rr.match;
        mxlib::regex_compile_error_t err;
        std::optional<mxlib::regex> re = mxlib::regex::compile(
            pattern, PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C, err);
        if (!re) {
            const std::size_t at = g.has_classes ? ex.original_offset(err.offset) : err.offset;
            reports.add({rr.match_mark, label + ".match: " + err.message, true, rr.match, at});
            continue;
        }
        auto cr = std::make_shared<compiled_rule>(std::move(*re));
        // The pattern's own groups, numbered as written.
        repl_context_t cx{g, {0}, g.has_classes ? &ex : nullptr};
        if (g.has_classes) {
            const std::size_t own = ex.captures_before.size() - 1;
            bool in_step = static_cast<std::size_t>(cr->re.capture_count()) == own + ex.mapped;
            for (std::size_t k = 0; k < ex.mapped && in_step; ++k)
                in_step = cr->re.group_number(map_group_name(k)) == static_cast<int>(ex.groups_before_map[k] + k + 1);
            if (!in_step) {
                reports.add({rr.match_mark,
                             label + ".match: the pattern's groups cannot be numbered around its mapped class "
                                     "references; name the groups and refer to them by name",
                             true, rr.match, ex.ref_at.empty() ? 0 : ex.ref_at[0]});
                continue;
            }
            for (std::size_t n = 1; n <= own; ++n) cx.actual.push_back(static_cast<int>(n + ex.captures_before[n]));
        } else {
            for (int n = 1; n <= cr->re.capture_count(); ++n) cx.actual.push_back(n);
        }
        if (!rr.reject) {
            if (invalid_utf8_at(rr.replace) != std::string::npos) {
                reports.add({rr.replace_mark, label + ".replace: not UTF-8 text", true, rr.replace,
                             invalid_utf8_at(rr.replace)});
                continue;
            }
            if (!parse_replacement(rr, label, cr->re, cx, cr->pieces, reports)) continue;
        }
        rule_t r;
        r.channel = ch;
        r.number = rr.number;
        r.name = rr.name;
        r.match = rr.match;
        r.replace = rr.replace;
        r.mark = rr.match_mark;
        r.code = std::move(cr);
        r.reject = rr.reject;
        if (!ex.refs.empty()) r.compiled = ex.text;
        g.rules.push_back(std::move(r));
    }
}

struct transformer::state_t {
    mxlib::regex_matcher matcher{rule_limits};
};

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
    // Match state only where there is something to match.
    if (!g.rules.empty()) _st = std::make_unique<state_t>();
}

transformer::~transformer() = default;

namespace {

// A match that ended in an error rather than a result: a limit, most likely.
[[noreturn]] [[gnu::noinline, gnu::cold]] void match_failed(const grammar_t& g, const rule_t& r,
                                                            std::string_view view, int rc) {
    const std::string word(view);
    std::string why;
    switch (rc) {
        case PCRE2_ERROR_MATCHLIMIT: why = "the match limit"; break;
        case PCRE2_ERROR_DEPTHLIMIT: why = "the depth limit"; break;
        case PCRE2_ERROR_HEAPLIMIT: why = "the heap limit"; break;
        case PCRE2_ERROR_JIT_STACKLIMIT: why = "the stack limit"; break;
        default: break;
    }
    const std::string msg = why.empty() ? rule_label(g, r) + ": matching failed on the word \"" + word +
                                              "\": " + mxlib::regex_matcher::message(rc)
                                        : rule_label(g, r) + ": the pattern backtracks too much on the word \"" +
                                              word + "\" (matching stopped at " + why + "); simplify the pattern";
    throw grammar_error(format_report(g.file, {r.mark, msg, false, {}, 0}));
}

}  // namespace

// Writes `in` with every match of `r` replaced to `out`; returns whether it changed.
bool transformer::apply_rule(const rule_t& r, const std::string& in, std::string& out) {
    const compiled_rule& cr = *r.code;
    mxlib::regex_matcher& m = _st->matcher;
    const std::size_t len = in.size();
    // Most rules do not apply to most words; when every match starts with
    // one byte, a word without it is passed over without a match call.
    if (!cr.may_match(in)) return false;
    out.clear();
    std::size_t pos = 0, copied = 0;
    std::uint32_t opts = PCRE2_NO_UTF_CHECK;
    bool matched = false;
    while (pos <= len) {
        // What is left may be too short for another match.
        if (len - pos < cr.min_length) break;
        // The text was checked as UTF-8 once for all rules, so the matcher
        // may take the JIT entry point (except for the anchored retry after
        // an empty match), which matters at a few dozen calls per word.
        const int rc = m.match(cr.re, in, pos, opts);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!(opts & PCRE2_NOTEMPTY_ATSTART) || pos >= len) break;
            // Nothing but the empty match here: step over one character.
            ++pos;
            while (pos < len && (static_cast<unsigned char>(in[pos]) & 0xC0) == 0x80) ++pos;
            opts = PCRE2_NO_UTF_CHECK;
            continue;
        }
        if (rc < 0) match_failed(_g, r, in, rc);
        const PCRE2_SIZE* ov = m.ovector();
        std::size_t start = ov[0], end = ov[1];
        // \K in a lookahead can put the start after the end; keep the text in order.
        if (start > end) start = end;
        if (start < copied) start = copied;
        matched = true;
        out.append(in, copied, start - copied);
        for (const repl_piece_t& p : cr.pieces) {
            if (p.group < 0) {
                out += p.text;
            } else if (p.group < rc || rc == 0) {
                const std::size_t gs = ov[2 * p.group], ge = ov[2 * p.group + 1];
                if (gs == PCRE2_UNSET || ge < gs) continue;
                if (p.to == no_index) {
                    out.append(in, gs, ge - gs);
                    continue;
                }
                // The segment at the same place in the other class; text that
                // is no segment (matched caselessly) stays as it is.
                const std::string_view seg(in.data() + gs, ge - gs);
                std::ptrdiff_t at = -1;
                if (!p.by_byte.empty()) {
                    if (seg.size() == 1) at = p.by_byte[static_cast<unsigned char>(seg[0])];
                } else {
                    const std::vector<std::string>& from = _g.classes[p.from].segments;
                    const auto it = std::find(from.begin(), from.end(), seg);
                    if (it != from.end()) at = it - from.begin();
                }
                if (at < 0) {
                    out += seg;
                } else {
                    out += _g.classes[p.to].segments[static_cast<std::size_t>(at)];
                }
            }
        }
        copied = std::max(copied, static_cast<std::size_t>(ov[1]));
        // A match that does not move past its search start is retried as a
        // non-empty match there before moving on, so the loop always ends.
        const bool stuck = ov[1] <= pos || ov[0] == ov[1];
        pos = std::max(pos, static_cast<std::size_t>(ov[1]));
        opts = stuck ? PCRE2_NO_UTF_CHECK | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : PCRE2_NO_UTF_CHECK;
    }
    if (!matched) return false;
    out.append(in, copied, std::string::npos);
    return out != in;
}

// Whether `r`, a rejection, matches `in` anywhere.
bool transformer::rejects(const rule_t& r, std::string_view in) {
    const compiled_rule& cr = *r.code;
    if (!cr.may_match(in)) return false;
    const int rc = _st->matcher.match(cr.re, in, 0, PCRE2_NO_UTF_CHECK);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) match_failed(_g, r, in, rc);
    return true;
}

void transformer::check_utf8(idx_t channel, std::string_view text) const {
    const std::size_t bad = invalid_utf8_at(text);
    if (bad == std::string::npos) [[likely]]
        return;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(text[bad]));
    throw grammar_error(format_report(
        _g.file, {{}, "transform." + _g.channel_names[channel] + ": the text \"" + std::string(text.substr(0, bad)) +
                          "\"... is not UTF-8 (byte " + hex + " at offset " + std::to_string(bad) + ")",
                  false, {}, 0}));
}

idx_t transformer::check_text(idx_t channel, std::string_view text) {
    check_utf8(channel, text);
    for (idx_t i = _ranges[channel].first; i < _ranges[channel].second; ++i)
        if (rejects(_g.rules[i], text)) return i;
    return no_index;
}

idx_t transformer::run(idx_t channel, std::string& text, const std::string* stages, idx_t last) {
    check_utf8(channel, text);
    if (stages) _history = text;
    idx_t rejected = no_index;
    for (idx_t i = _ranges[channel].first; i < last; ++i) {
        const rule_t& r = _g.rules[i];
        if (r.reject) {
            if (!rejects(r, text)) continue;
            rejected = i;
            break;
        }
        if (!apply_rule(r, text, _tmp)) continue;
        text.swap(_tmp);
        if (stages) {
            _history += *stages;
            _history += text;
            if (!r.name.empty()) {
                _history += " (";
                _history += r.name;
                _history += ')';
            }
        }
    }
    if (stages) text.swap(_history);
    return rejected;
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
    if (g.has_classes) {
        out += '\n';
        if (!quiet) out += "class\tsegments\n";
        for (const class_t& c : g.classes) {
            out += field(c.name);
            for (const std::string& seg : c.segments) out += '\t' + field(seg);
            out += '\n';
        }
    }
    return out;
}

}  // namespace grammar
