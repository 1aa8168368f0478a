#define PCRE2_CODE_UNIT_WIDTH 8
#include "grammar/transform.hpp"

#include <algorithm>
#include <cassert>
#include <new>
#include <cstdio>
#include <cstring>

#include <pcre2.h>

#include "grammar/load.hpp"
#include "grammar/report.hpp"

namespace grammar {

// Limits on one match. Sound changes on words need a tiny fraction of these;
// a pattern that needs more is backtracking out of control.
constexpr std::uint32_t rule_match_limit = 1'000'000;
constexpr std::uint32_t rule_depth_limit = 10'000;
constexpr std::uint32_t rule_heap_limit_kib = 64 * 1024;
constexpr std::size_t rule_jit_stack_min = 32 * 1024;
constexpr std::size_t rule_jit_stack_max = 1024 * 1024;

// One piece of a parsed replacement: text, or a group (0: the whole match).
struct repl_piece_t {
    int group;  // -1: text
    std::string text;
};

class compiled_rule {
public:
    explicit compiled_rule(pcre2_code* code) : code(code) {}
    ~compiled_rule() { pcre2_code_free(code); }
    compiled_rule(const compiled_rule&) = delete;
    compiled_rule& operator=(const compiled_rule&) = delete;

    pcre2_code* code;
    bool jit = false;  // JIT-compiled: pcre2_jit_match may run it
    int first = -1;    // a byte every match starts with, when known and case matters
    std::vector<repl_piece_t> pieces;
};

namespace {

// Whether the pattern sets a caseless option anywhere: (?i), (?xi:...).
bool sets_caseless(const std::string& p) {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
            continue;
        }
        if (p[i] != '(' || p[i + 1] != '?') continue;
        for (std::size_t k = i + 2; k < p.size() && p[k] != ')' && p[k] != ':'; ++k)
            if (p[k] == 'i') return true;
    }
    return false;
}

std::string pcre2_message(int rc) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(rc, buf, sizeof buf);
    if (n < 0) return "PCRE2 error " + std::to_string(rc);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Parses a replacement into pieces; on a problem adds a report and returns false.
bool parse_replacement(const raw_rule_t& raw, const std::string& label, pcre2_code* code,
                       std::vector<repl_piece_t>& pieces, report_list& reports) {
    const std::string& s = raw.replace;
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    auto fail = [&](std::size_t at, const std::string& msg) {
        reports.add({raw.replace_mark, label + ".replace: " + msg, true, s, at});
        return false;
    };
    auto text = [&]() -> std::string& {
        if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({-1, {}});
        return pieces.back().text;
    };
    auto group_number = [&](std::size_t at, const std::string& digits) -> int {
        if (digits.size() > 5 || std::stoul(digits) > groups) {
            fail(at, "the pattern has no group " + digits + " (it has " + std::to_string(groups) + ")");
            return -1;
        }
        return static_cast<int>(std::stoul(digits));
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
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
                g = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(inner.c_str()));
                if (g == PCRE2_ERROR_NOUNIQUESUBSTRING)
                    return fail(i, "the pattern has several groups named \"" + inner + "\"");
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
        int err = 0;
        PCRE2_SIZE off = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rr.match.data()), rr.match.size(),
                                         PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
                                         &err, &off, nullptr);
        if (!code) {
            reports.add({rr.match_mark, label + ".match: " + pcre2_message(err), true, rr.match,
                         static_cast<std::size_t>(off)});
            continue;
        }
        // Without JIT support the interpreter runs the same pattern.
        const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
        auto cr = std::make_shared<compiled_rule>(code);
        cr->jit = jit;
        // Most rules do not apply to most words; when every match starts with
        // one byte, a word without it is passed over without a match call.
        std::uint32_t first_type = 0, first_unit = 0;
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
        pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &first_unit);
        if (first_type == 1 && !sets_caseless(rr.match)) cr->first = static_cast<int>(first_unit);
        if (invalid_utf8_at(rr.replace) != std::string::npos) {
            reports.add({rr.replace_mark, label + ".replace: not UTF-8 text", true, rr.replace,
                         invalid_utf8_at(rr.replace)});
            continue;
        }
        if (!parse_replacement(rr, label, code, cr->pieces, reports)) continue;
        g.rules.push_back({ch, rr.number, rr.name, rr.match, rr.replace, rr.match_mark, std::move(cr)});
    }
}

struct transformer::state_t {
    pcre2_match_context* mctx = nullptr;
    pcre2_jit_stack* jit = nullptr;
    std::vector<pcre2_match_data*> data;  // per rule
};

transformer::transformer(const grammar_t& g) : _g(g), _st(new state_t) {
    _ranges.assign(g.channel_names.size(), {0, 0});
    for (idx_t i = 0; i < g.rules.size(); ++i) {
        auto& r = _ranges[g.rules[i].channel];
        if (r.second == r.first) r = {i, i};
        assert(r.second == i && "rules of a channel are contiguous");
        r.second = i + 1;
    }
    if (g.rules.empty()) return;
    _st->mctx = pcre2_match_context_create(nullptr);
    _st->jit = pcre2_jit_stack_create(rule_jit_stack_min, rule_jit_stack_max, nullptr);
    if (!_st->mctx || !_st->jit) throw std::bad_alloc();
    pcre2_set_match_limit(_st->mctx, rule_match_limit);
    pcre2_set_depth_limit(_st->mctx, rule_depth_limit);
    pcre2_set_heap_limit(_st->mctx, rule_heap_limit_kib);
    pcre2_jit_stack_assign(_st->mctx, nullptr, _st->jit);
    for (const rule_t& r : g.rules) {
        _st->data.push_back(pcre2_match_data_create_from_pattern(r.code->code, nullptr));
        if (!_st->data.back()) throw std::bad_alloc();
    }
}

transformer::~transformer() {
    for (pcre2_match_data* md : _st->data) pcre2_match_data_free(md);
    pcre2_jit_stack_free(_st->jit);
    pcre2_match_context_free(_st->mctx);
    delete _st;
}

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
                                              "\": " + pcre2_message(rc)
                                        : rule_label(g, r) + ": the pattern backtracks too much on the word \"" +
                                              word + "\" (matching stopped at " + why + "); simplify the pattern";
    throw grammar_error(format_report(g.file, {r.mark, msg, false, {}, 0}));
}

}  // namespace

// Writes `in` with every match of `r` replaced to `out`; returns whether it changed.
bool transformer::apply_rule(const rule_t& r, const std::string& in, std::string& out) {
    const compiled_rule& cr = *r.code;
    pcre2_match_data* md = _st->data[static_cast<std::size_t>(&r - _g.rules.data())];
    const auto* subj = reinterpret_cast<PCRE2_SPTR>(in.data());
    const std::size_t len = in.size();
    if (cr.first >= 0 && !std::memchr(in.data(), cr.first, len)) return false;
    out.clear();
    std::size_t pos = 0, copied = 0;
    std::uint32_t opts = PCRE2_NO_UTF_CHECK;
    bool matched = false;
    while (pos <= len) {
        // The JIT entry point skips the generic checks, which matters at a
        // few dozen calls per word; it cannot anchor, so the retry after an
        // empty match goes through pcre2_match.
        const int rc = cr.jit && !(opts & PCRE2_ANCHORED)
                           ? pcre2_jit_match(cr.code, subj, len, pos, opts & ~PCRE2_NO_UTF_CHECK, md, _st->mctx)
                           : pcre2_match(cr.code, subj, len, pos, opts, md, _st->mctx);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!(opts & PCRE2_NOTEMPTY_ATSTART) || pos >= len) break;
            // Nothing but the empty match here: step over one character.
            ++pos;
            while (pos < len && (static_cast<unsigned char>(in[pos]) & 0xC0) == 0x80) ++pos;
            opts = PCRE2_NO_UTF_CHECK;
            continue;
        }
        if (rc < 0) match_failed(_g, r, in, rc);
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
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
