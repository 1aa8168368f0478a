#include "rules/rewrite.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/utf8.hpp"
#include "rules/compiled.hpp"

namespace rules {

namespace {

// The code point at `text[p]` (valid UTF-8).
char32_t code_point_at(std::string_view text, std::size_t p) {
    const auto* u = reinterpret_cast<const unsigned char*>(text.data()) + p;
    if (u[0] < 0x80) return u[0];
    if (u[0] < 0xE0) return (char32_t{u[0]} & 0x1F) << 6 | (u[1] & 0x3F);
    if (u[0] < 0xF0) return (char32_t{u[0]} & 0x0F) << 12 | (char32_t{u[1]} & 0x3F) << 6 | (u[2] & 0x3F);
    return (char32_t{u[0]} & 0x07) << 18 | (char32_t{u[1]} & 0x3F) << 12 | (char32_t{u[2]} & 0x3F) << 6 |
           (u[3] & 0x3F);
}

// Whether the character at `text[p]` is what `re` (one character) matches:
// the patterns' own \s and \p{M}, so that both agree on every character.
bool is_char(const mxlib::regex& re, std::string_view text, std::size_t p) {
    return mxlib::regex_matcher::this_thread().match(re, text, p, PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK) > 0;
}

bool space_at(std::string_view text, std::size_t p) {
    const auto c = static_cast<unsigned char>(text[p]);
    if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
    static const mxlib::regex space = mxlib::regex::fixed("\\s", PCRE2_UTF | PCRE2_UCP);
    return is_char(space, text, p);
}

bool mark_at(std::string_view text, std::size_t p) {
    // Every combining mark lies at U+0300 or above.
    if (static_cast<unsigned char>(text[p]) < 0xCC || code_point_at(text, p) < 0x300) return false;
    static const mxlib::regex mark = mxlib::regex::fixed("\\p{M}", PCRE2_UTF | PCRE2_UCP);
    return is_char(mark, text, p);
}

bool boundary(std::string_view text, std::size_t p) {
    return p >= text.size() || (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80;
}

// Every byte offset of `text` where the items of `c` can end, as 1 in
// `ends`: worked out once for the whole text, left to right, the set of
// ends of the first k items from the set for k - 1, so that a stretch
// costs one pass over the text however many places ask.
void left_ends(const left_check_t& c, std::string_view text, std::vector<char>& ends) {
    const std::size_t n = text.size();
    std::vector<char> next(n + 1);
    ends.assign(n + 1, 0);
    std::size_t first = 0;
    if (!c.items.empty() && c.items[0].what == env_item_t::kind::edge) {
        // The start of the text, or just after white space.
        ends[0] = 1;
        for (std::size_t p = 1; p <= n; ++p) {
            if (!boundary(text, p)) continue;
            std::size_t q = p - 1;
            while (q > 0 && !boundary(text, q)) --q;
            ends[p] = space_at(text, q);
        }
        first = 1;
    } else {
        for (std::size_t p = 0; p <= n; ++p) ends[p] = boundary(text, p);
    }
    for (std::size_t k = first; k < c.items.size(); ++k) {
        const env_item_t& item = c.items[k];
        std::fill(next.begin(), next.end(), 0);
        switch (item.what) {
            case env_item_t::kind::literal:
            case env_item_t::kind::set:
                for (std::size_t p = 0; p <= n; ++p) {
                    if (!ends[p]) continue;
                    for (const std::string& seg : item.texts)
                        if (text.substr(p, seg.size()) == seg) next[p + seg.size()] = 1;
                }
                break;
            case env_item_t::kind::stretch: {
                // Reached: some start before, none of the characters since is white space.
                bool reached = false;
                for (std::size_t p = 0; p <= n; ++p) {
                    if (!boundary(text, p)) continue;
                    if (ends[p] && (p == n || !mark_at(text, p))) reached = true;
                    if (reached) next[p] = 1;
                    if (p < n && space_at(text, p)) reached = false;
                }
                break;
            }
            case env_item_t::kind::edge:
                break;  // only first
        }
        ends.swap(next);
    }
}

}  // namespace

struct rewriter::state_t {
    mxlib::regex_matcher matcher{rule_limits};
    // The rule being matched, for its callouts, and where the left side of
    // each of its checks ends on the text being matched, once worked out.
    const compiled_rule* rule = nullptr;
    std::vector<std::vector<char>> ends;
    std::vector<char> known;

    state_t() { matcher.set_callout(&callout, this); }

    // Matching `cr` on a new text.
    void begin(const compiled_rule& cr) {
        if (cr.checks.empty()) return;
        rule = &cr;
        known.assign(cr.checks.size(), 0);
        if (ends.size() < cr.checks.size()) ends.resize(cr.checks.size());
    }

    // (?Cn): whether the left side of check n ends where the match started.
    static int callout(pcre2_callout_block* b, void* data) {
        state_t& st = *static_cast<state_t*>(data);
        const std::size_t k = b->callout_number - 1;
        const left_check_t& c = st.rule->checks[k];
        if (!st.known[k]) {
            left_ends(c, std::string_view(reinterpret_cast<const char*>(b->subject), b->subject_length), st.ends[k]);
            st.known[k] = 1;
        }
        const bool holds = st.ends[k][b->start_match] != 0;
        return holds != c.negate ? 0 : 1;
    }
};

rewriter::rewriter() = default;
rewriter::~rewriter() = default;

namespace {

// Characters (UTF-8 sequences) in `text`.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// A match that ended in an error rather than a result: a limit, most likely.
// The word is quoted up to its 80th character (a line may hold 16 MiB), and
// the report says where the failed search began.
[[noreturn]] [[gnu::noinline, gnu::cold]] void match_failed(std::string_view view, std::size_t from, int rc) {
    constexpr std::size_t shown = 80;
    std::size_t cut = 0;
    for (std::size_t k = 0; cut < view.size() && k < shown; ++k) {
        ++cut;
        while (cut < view.size() && (static_cast<unsigned char>(view[cut]) & 0xC0) == 0x80) ++cut;
    }
    std::string word = "\"" + std::string(view.substr(0, cut)) + "\"";
    if (cut < view.size()) word += "... (" + std::to_string(characters(view)) + " characters)";
    const std::string where =
        from == 0 ? "matching" : "matching from character " + std::to_string(characters(view.substr(0, from)) + 1);
    std::string why;
    switch (rc) {
        case PCRE2_ERROR_MATCHLIMIT: why = "the match limit"; break;
        case PCRE2_ERROR_DEPTHLIMIT: why = "the depth limit"; break;
        case PCRE2_ERROR_HEAPLIMIT: why = "the heap limit"; break;
        case PCRE2_ERROR_JIT_STACKLIMIT: why = "the stack limit"; break;
        default: break;
    }
    throw rule_failure(0, why.empty() ? "matching failed on the word " + word + ": " +
                                            mxlib::regex_matcher::message(rc)
                                      : "the pattern backtracks too much on the word " + word + " (" + where +
                                            " stopped at " + why + "); simplify the pattern");
}

}  // namespace

void rewriter::check_utf8(std::string_view text) {
    const std::size_t bad = invalid_utf8_at(text);
    if (bad == std::string::npos) [[likely]]
        return;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(text[bad]));
    throw rule_failure(rule_failure::no_rule, "the text \"" + std::string(text.substr(0, bad)) +
                                                  "\"... is not UTF-8 (byte " + hex + " at offset " +
                                                  std::to_string(bad) + ")");
}

bool rewriter::apply(const rule_t& r, const std::string& in, std::string& out) {
    if (!apply_once(r, in, out)) return false;
    if (!r.repeat) return true;
    // Again while it changes the text: harmony spreading one vowel a pass.
    for (int pass = 2; pass <= max_passes; ++pass) {
        if (!apply_once(r, out, _pass)) return true;
        out.swap(_pass);
    }
    throw rule_failure(0, "the rule still changed the word \"" + in + "\" after " + std::to_string(max_passes) +
                              " passes; a rule that repeats must settle");
}

bool rewriter::apply_once(const rule_t& r, const std::string& in, std::string& out) {
    const compiled_rule& cr = *r.code;
    // Most rules do not apply to most words; when every match starts with
    // one byte, a word without it is passed over without a match call.
    if (!cr.may_match(in)) return false;
    if (!_st) _st = std::make_unique<state_t>();
    _st->begin(cr);
    mxlib::regex_matcher& m = _st->matcher;
    const std::size_t len = in.size();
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
        if (rc < 0) match_failed(in, pos, rc);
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
                if (!p.maps()) {
                    out.append(in, gs, ge - gs);
                    continue;
                }
                // The segment at the same place in the other list; text
                // that is no segment (matched caselessly) stays as it is.
                const std::string_view seg(in.data() + gs, ge - gs);
                std::ptrdiff_t at = -1;
                if (!p.by_byte.empty()) {
                    if (seg.size() == 1) at = p.by_byte[static_cast<unsigned char>(seg[0])];
                } else {
                    const auto it = std::find(p.from.begin(), p.from.end(), seg);
                    if (it != p.from.end()) at = it - p.from.begin();
                }
                if (at < 0) {
                    out += seg;
                } else {
                    out += p.to[static_cast<std::size_t>(at)];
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

bool rewriter::rejects(const rule_t& r, std::string_view in) {
    const compiled_rule& cr = *r.code;
    if (!cr.may_match(in)) return false;
    if (!_st) _st = std::make_unique<state_t>();
    _st->begin(cr);
    const int rc = _st->matcher.match(cr.re, in, 0, PCRE2_NO_UTF_CHECK);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) match_failed(in, 0, rc);
    return true;
}

std::size_t rewriter::run(std::span<const rule_t* const> list, std::size_t quiet, std::string& text,
                          const std::string* stages) {
    check_utf8(text);
    const bool staged = stages != nullptr;
    bool started = false;  // the stages have their first text
    std::size_t rejected = static_cast<std::size_t>(-1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (staged && !started && i >= quiet) {
            _history = text;
            started = true;
        }
        const rule_t& r = *list[i];
        try {
            if (r.reject) {
                if (!rejects(r, text)) continue;
                rejected = i;
                break;
            }
            if (!apply(r, text, _tmp)) continue;
        } catch (const rule_failure& f) {
            throw rule_failure(i, f.what());
        }
        text.swap(_tmp);
        if (started) {
            _history += *stages;
            _history += text;
            if (!r.name.empty()) {
                _history += " (";
                _history += r.name;
                _history += ')';
            }
        }
    }
    if (started) text.swap(_history);
    return rejected;
}

}  // namespace rules
