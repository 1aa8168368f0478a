#include "grammar/transform.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "base/regex.hpp"
#include "grammar/load.hpp"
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

// One piece of a parsed replacement: text, or a group (0: the whole match).
struct repl_piece_t {
    int group;  // -1: text
    std::string text;
};

class compiled_rule {
public:
    explicit compiled_rule(mxlib::regex re) : re(std::move(re)) {}

    mxlib::regex re;
    std::vector<repl_piece_t> pieces;
};

namespace {

// Parses a replacement into pieces; on a problem adds a report and returns false.
bool parse_replacement(const raw_rule_t& raw, const std::string& label, const mxlib::regex& re,
                       std::vector<repl_piece_t>& pieces, report_list& reports) {
    const std::string& s = raw.replace;
    const auto groups = static_cast<unsigned long>(re.capture_count());
    auto fail = [&](std::size_t at, const std::string& msg) {
        reports.add({raw.replace_mark, label + ".replace: " + msg, true, s, at});
        return false;
    };
    auto text = [&]() -> std::string& {
        if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({-1, {}});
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
        return static_cast<int>(std::stoul(number));
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // \1 is how some tools write a group; here it would be a backslash
        // and a digit, silently.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')
            return fail(i, std::string("a group is written $") + s[i + 1] + ", not \\" + s[i + 1] +
                               " (a backslash is an ordinary character in a replacement)");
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
            pieces.push_back({g, {}});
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
            pieces.push_back({g, {}});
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

void compile_rules(grammar_t& g, const std::vector<raw_rule_t>& raw, report_list& reports) {
    std::string reported_channel;
    for (const raw_rule_t& rr : raw) {
        const std::string label = "transform." + rr.channel + "[" + std::to_string(rr.number) + "]";
        const idx_t ch = g.channel(rr.channel);
        if (ch == no_index || ch == path_channel) {
            if (reported_channel != rr.channel) {
                reported_channel = rr.channel;
                reports.add({rr.channel_mark,
                             ch == path_channel
                                 ? std::string("transform.path: path shows the derivation and has no rules")
                                 : "transform." + rr.channel + ": no channel \"" + rr.channel + "\" in the datafile",
                             false, {}, 0});
            }
            continue;
        }
        mxlib::regex_compile_error_t err;
        std::optional<mxlib::regex> re = mxlib::regex::compile(
            rr.match, PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C, err);
        if (!re) {
            reports.add({rr.match_mark, label + ".match: " + err.message, true, rr.match, err.offset});
            continue;
        }
        auto cr = std::make_shared<compiled_rule>(std::move(*re));
        if (invalid_utf8_at(rr.replace) != std::string::npos) {
            reports.add({rr.replace_mark, label + ".replace: not UTF-8 text", true, rr.replace,
                         invalid_utf8_at(rr.replace)});
            continue;
        }
        if (!parse_replacement(rr, label, cr->re, cr->pieces, reports)) continue;
        g.rules.push_back({ch, rr.number, rr.name, rr.match, rr.replace, rr.match_mark, std::move(cr)});
    }
}

struct transformer::state_t {
    mxlib::regex_matcher matcher{rule_limits};
};

transformer::transformer(const grammar_t& g) : _g(g) {
    _ranges.assign(g.channel_names.size(), {0, 0});
    for (idx_t i = 0; i < g.rules.size(); ++i) {
        auto& r = _ranges[g.rules[i].channel];
        if (r.second == r.first) r = {i, i};
        assert(r.second == i && "rules of a channel are contiguous");
        r.second = i + 1;
    }
    // Match state only where there is something to match.
    if (!g.rules.empty()) _st = std::make_unique<state_t>();
}

transformer::~transformer() = default;

namespace {

// A match that ended in an error rather than a result: a limit, most likely.
[[noreturn]] [[gnu::noinline, gnu::cold]] void match_failed(const grammar_t& g, const rule_t& r,
                                                            const std::string& word, int rc) {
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
    const int first = cr.re.first_byte();
    if (first >= 0 && !std::memchr(in.data(), first, len)) return false;
    out.clear();
    std::size_t pos = 0, copied = 0;
    std::uint32_t opts = PCRE2_NO_UTF_CHECK;
    bool matched = false;
    while (pos <= len) {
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
                if (gs != PCRE2_UNSET && ge >= gs) out.append(in, gs, ge - gs);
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

void transformer::apply(idx_t channel, std::string& text, const std::string* stages) {
    if (!has_rules(channel)) return;
    const std::size_t bad = invalid_utf8_at(text);
    if (bad != std::string::npos) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(text[bad]));
        throw grammar_error(format_report(
            _g.file, {{}, "transform." + _g.channel_names[channel] + ": the text \"" + text.substr(0, bad) +
                              "\"... is not UTF-8 (byte " + hex + " at offset " + std::to_string(bad) + ")",
                      false, {}, 0}));
    }
    if (stages) _history = text;
    const auto [first, last] = _ranges[channel];
    for (idx_t i = first; i < last; ++i) {
        if (!apply_rule(_g.rules[i], text, _tmp)) continue;
        text.swap(_tmp);
        if (stages) {
            _history += *stages;
            _history += text;
        }
    }
    if (stages) text.swap(_history);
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
    if (!quiet) out += "channel\tnumber\tname\tmatch\treplace\n";
    for (const rule_t& r : g.rules) {
        out += g.channel_names[r.channel] + '\t' + std::to_string(r.number) + '\t' + field(r.name) + '\t' +
               field(r.match) + '\t' + field(r.replace) + '\n';
    }
    return out;
}

}  // namespace grammar
