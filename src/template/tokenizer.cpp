#include "template/tokenizer.hpp"

#include <cassert>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/mxlib.hpp"
#include "base/regex.hpp"

// Every pattern begins with ^ and is matched in place against the unconsumed
// rest, so ^ anchors at the current offset.

namespace {

// The groups of one successful match; the match starts at `rest`.
struct rule_match {
    std::string_view rest;
    const mxlib::regex_matcher& m;
    int groups;  // number of set pairs, group 0 included

    std::size_t length() const { return m.ovector()[1] - m.ovector()[0]; }
    std::string group(int i) const { return std::string(m.group(rest, groups, i)); }
};

using action_fn = void (*)(token_iterator&, const rule_match&);

// One rule: a compiled pattern and what to do when it matches.
// Bytes a rule needs somewhere after the current one: without such a byte
// later in the template the rule cannot match, so it is not tried. Each
// iterator finds the last '>' and ')' once per template; otherwise a rule that
// looks for them would rescan the rest at every position where it is tried.
enum needs : unsigned char {
    needs_nothing = 0,
    needs_gt = 1,  // a later '>'
    needs_rp = 2,  // a later ')'
};

struct match_action {
    mxlib::regex match;
    action_fn action;
    int first;  // the byte every match starts with, or -1 when not fixed
    unsigned char needs;
};

// The byte that every match of an anchored pattern starts with, when the
// pattern fixes it: "^<..." gives '<', "^\(..." gives '('. Classes, groups,
// escapes such as \d, and a pattern with a top-level alternative give -1.
// Rules whose byte differs from the next input byte cannot match, so they are
// skipped without running the matcher.
int fixed_first_byte(const char* pattern) {
    std::string_view p(pattern);
    if (p.size() < 2 || p[0] != '^') return -1;
    int depth = 0;
    bool in_class = false;
    for (std::size_t i = 1; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return -1;
        }
    }
    const auto is_literal = [](char c) {
        return std::string_view("\\^$.|?*+()[]{}").find(c) == std::string_view::npos;
    };
    const char c = p[1];
    if (c == '\\')
        return p.size() > 2 && std::ispunct(static_cast<unsigned char>(p[2])) ? static_cast<unsigned char>(p[2]) : -1;
    if (!is_literal(c)) return -1;
    // A quantifier after the byte could make it optional.
    if (p.size() > 2 && std::string_view("?*{").find(p[2]) != std::string_view::npos) return -1;
    return static_cast<unsigned char>(c);
}

// --- Actions ---------------------------------------------------------------

template <ec code>
void fail_with(token_iterator& it, const rule_match&) {
    it.error(code);
}

void set_token(token_iterator& it, op type, std::string val) {
    it.curr.type = type;
    it.curr.o_val = std::move(val);
}

void escaped_text(token_iterator& it, const rule_match& m) { set_token(it, op::text, strip_escapes(m.group(1))); }
void raw_text(token_iterator& it, const rule_match& m) { set_token(it, op::text, m.group(1)); }
void argument(token_iterator& it, const rule_match& m) { set_token(it, op::argument, m.group(1)); }
void named_argument(token_iterator& it, const rule_match& m) { set_token(it, op::special_argument, m.group(1)); }
void ellipsis(token_iterator& it, const rule_match&) { set_token(it, op::ellipsis, "..."); }

// `<name(` in template text: the argref opens with its first call.
void open_argref_call(token_iterator& it, const rule_match& m) {
    it.parenDepth = 1;
    it.state = 1;
    set_token(it, op::push_func, m.group(1));
}

// A `<` that starts some other argref; escmode0 reads what follows.
void open_argref(token_iterator& it, const rule_match&) {
    it.state = 1;
    it.parenDepth = 0;
    set_token(it, op::null, {});
}

void close_argref(token_iterator& it, const rule_match&) {
    it.state = 0;
    set_token(it, op::null, {});
}

void open_call(token_iterator& it, const rule_match& m) {
    set_token(it, op::push_func, m.group(1));
    ++it.parenDepth;
}

void close_call(token_iterator& it, const rule_match&) {
    set_token(it, op::call_func, ")");
    --it.parenDepth;
}

void empty_text(token_iterator& it, const rule_match&) { set_token(it, op::text, {}); }

// Plain text inside a call. The only way this rule matches nothing is a lone
// backslash as the last byte: report it rather than yield the same empty
// token forever.
void argument_text(token_iterator& it, const rule_match& m) {
    if (m.length() == 0) it.error(ec::eos);
    set_token(it, op::text, strip_escapes(m.group(1)));
}

void extract_again(token_iterator& it, const rule_match&) { it.extract_next(); }

// --- Tables ----------------------------------------------------------------

struct rule_source {
    const char* pattern;
    action_fn action;
    unsigned char needs = needs_nothing;
};

// Plain text is matched with possessive repeats: the alternatives start with
// different bytes, so the match is the same as with greedy ones, and the JIT
// keeps no backtracking state per repetition (a long run needs no large stack).

// Template text (state 0).
constexpr rule_source textmode_rules[] = {
    {R"(^((?:[^<>\\]++|<<|>>|\\.)++))", escaped_text},
    {R"(^<>)", fail_with<ec::early_close>, needs_gt},
    {R"(^<(\d+)>)", argument, needs_gt},
    {R"(^<([\w\d]+)>)", named_argument, needs_gt},
    {R"(^<(\.\.\.)>)", ellipsis, needs_gt},
    {R"(^<(#[\w\d]+)>)", fail_with<ec::overmarked_arg>, needs_gt},
    {R"(^<([^(>]*\\[^>]*)>)", fail_with<ec::escape_nostr>, needs_gt},
    {R"(^<\()", fail_with<ec::blank_fname>},
    {R"(^<raw\(([^)]*)\)>)", raw_text, needs_gt | needs_rp},
    // A name never starts with "...": <...f(x)> is the ellipsis, then f.
    {R"(^<(?!\.\.\.)([-\w\d+*/^?=.]+)\()", open_argref_call},
    {R"(^<(?=[^>]+>))", open_argref, needs_gt},
    {R"(^<[^>]*)", fail_with<ec::extra_ab>},
    {R"(^.+)", fail_with<ec::bad_format>},
    {R"(^$)", extract_again},
};

// Top level of an argref, between calls (state 1, depth 0).
constexpr rule_source escmode0_rules[] = {
    {R"(^\()", fail_with<ec::blank_fname>},
    {R"(^raw\(([^)]*)\))", raw_text, needs_rp},
    {R"(^(\.\.\.))", ellipsis},
    {R"(^([-\w\d+*/^?=.]+)\()", open_call},
    {R"(^\#[\w\d]+\()", fail_with<ec::call_arg>},
    {R"(^[^>(|]*\()", fail_with<ec::invalid_fname>},
    {R"(^\))", fail_with<ec::extra_rp>},
    {R"(^>)", close_argref},
    {R"(^\|)", fail_with<ec::extra_p>},
    {R"(^.+)", fail_with<ec::bad_format>},
    {R"(^$)", fail_with<ec::eos>},
};

// Inside a call's parentheses (state 1, depth above 0). A trailing | belongs
// to the argument before it.
constexpr rule_source escmode1_rules[] = {
    {R"(^\()", fail_with<ec::blank_fname>},
    {R"(^raw\(([^)]*)\)\|?)", raw_text, needs_rp},
    {R"(^(\.\.\.)\|?)", ellipsis},
    {R"(^([-\w\d+*/^?=.]+)\()", open_call},
    {R"(^\#[\w\d]+\()", fail_with<ec::call_arg>},
    {R"(^\#(\d+)\|?)", argument},
    {R"(^\#([\w\d]+)\|?)", named_argument},
    {R"(^\#([\w\d#]+))", fail_with<ec::extra_h>},
    {R"(^\#[^()|<>])", fail_with<ec::early_close>},
    // The class excludes ")" so that <f()g()> closes f before naming g.
    {R"(^[^>()|]*\()", fail_with<ec::invalid_fname>},
    {R"(^(\))\|?)", close_call},
    {R"(^<)", fail_with<ec::extra_ab>},
    {R"(^>)", fail_with<ec::extra_lp>},
    {R"(^\|)", empty_text},
    {R"(^((?:[^|()<>\\]++|\\.)*+)\|?)", argument_text},
    {R"(^.+)", fail_with<ec::bad_format>},
    {R"(^$)", fail_with<ec::eos>},
};

static_assert(std::size(textmode_rules) == 14);
static_assert(std::size(escmode0_rules) == 11);
static_assert(std::size(escmode1_rules) == 17);

// PCRE2_NO_START_OPTIMIZE: before each attempt the engine would look ahead
// for a byte the pattern requires (the "(" of a call, say); failed rules
// repeat that scan at every token, which makes a long call quadratic. The
// options change no match: DOTALL lets "." take line breaks, DOLLAR_ENDONLY
// keeps "$" from matching before a final line feed.
template <std::size_t N>
std::vector<match_action> build_table(const rule_source (&rules)[N]) {
    std::vector<match_action> table;
    table.reserve(N);
    for (const auto& r : rules)
        table.push_back({mxlib::regex::fixed(r.pattern, PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_NO_START_OPTIMIZE),
                         r.action, fixed_first_byte(r.pattern), r.needs});
    return table;
}

// Built on first use, shared by every iterator for the rest of the process.
const std::vector<match_action>& textmode() {
    static const std::vector<match_action> t = build_table(textmode_rules);
    return t;
}
const std::vector<match_action>& escmode0() {
    static const std::vector<match_action> t = build_table(escmode0_rules);
    return t;
}
const std::vector<match_action>& escmode1() {
    static const std::vector<match_action> t = build_table(escmode1_rules);
    return t;
}

[[noreturn]] void match_failure(const token_iterator& it, int rc) {
    throw std::runtime_error("cannot tokenize template at byte " + std::to_string(it.cpos) + " of " +
                             std::to_string(it.data.size()) + ": " + mxlib::regex_matcher::message(rc));
}

// Runs the first rule of `table` that matches the unconsumed rest.
void apply(token_iterator& it, const std::vector<match_action>& table) {
    mxlib::regex_matcher& m = mxlib::regex_matcher::this_thread();
    const std::string_view rest = std::string_view(it.data).substr(static_cast<std::size_t>(it.cpos));
    // The end of the input is handled before any table is consulted.
    assert(!rest.empty());
    const auto next = static_cast<unsigned char>(rest.front());
    for (const auto& rule : table) {
        if (rule.first >= 0 && rule.first != next) continue;
        if ((rule.needs & needs_gt) && it.last_gt <= it.cpos) continue;
        if ((rule.needs & needs_rp) && it.last_rp <= it.cpos) continue;
        const int rc = m.match(rule.match, rest);
        if (rc == PCRE2_ERROR_NOMATCH) continue;
        if (rc <= 0) match_failure(it, rc);
        const rule_match found{rest, m, rc};
        const auto consumed = static_cast<std::ptrdiff_t>(m.ovector()[1]);
        rule.action(it, found);
        it.cpos += consumed;
        return;
    }
    it.error(ec::p_internal);
}

// Replaces every non-overlapping `c c` with a single `c`, left to right.
std::string collapse_pairs(std::string s, char c) {
    const char pair[] = {c, c};
    std::size_t at = s.find(pair, 0, 2);
    if (at == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = s.find(pair, from, 2)) {
        out.append(s, from, at + 1 - from);
        from = at + 2;
    }
    out.append(s, from, std::string::npos);
    return out;
}

// Drops each backslash that escapes a byte other than a line break.
std::string drop_escapes(std::string s) {
    std::size_t at = s.find('\\');
    if (at == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = s.find('\\', from)) {
        if (at + 1 < s.size() && s[at + 1] != '\n' && s[at + 1] != '\r') {
            out.append(s, from, at - from);
            out += s[at + 1];
            from = at + 2;
        } else {
            out.append(s, from, at + 1 - from);
            from = at + 1;
        }
    }
    out.append(s, from, std::string::npos);
    return out;
}

}  // namespace

// The passes run one after the other over the whole string, so a backslash
// before "<<<" first sees "<<" and then escapes the first "<" of it.
std::string strip_escapes(std::string s) {
    return drop_escapes(collapse_pairs(collapse_pairs(std::move(s), '<'), '>'));
}

// The offset of the last `c` in `s`, or -1.
std::ptrdiff_t last_of(const std::string& s, char c) {
    const std::size_t at = s.rfind(c);
    return at == std::string::npos ? -1 : static_cast<std::ptrdiff_t>(at);
}

token_iterator::token_iterator(std::string_view s) : data(s), last_gt(last_of(data, '>')), last_rp(last_of(data, ')')) {
    do extract_next();
    while (!data.empty() && curr.type == op::null);
}

token_iterator& token_iterator::operator++() {
    do extract_next();
    while (!data.empty() && curr.type == op::null);
    return *this;
}

void token_iterator::extract_next() {
    if (cpos == static_cast<std::ptrdiff_t>(data.size())) {
        if (state == 1) error(ec::eos);
        if (!data.empty()) *this = token_iterator();
        return;
    }
    if (state == 0)
        apply(*this, textmode());
    else if (parenDepth == 0)
        apply(*this, escmode0());
    else
        apply(*this, escmode1());
}

void token_iterator::error(ec code) const { error(code, data.data() + cpos); }

// Each line is built with one allocation: a template may be many megabytes.
void token_iterator::error(ec code, const char* pos) const {
    std::string context;
    context.reserve(mxlib::calculate_translated_index(data, data.data() + data.size()) + 3);
    context += '"';
    mxlib::escapify_to(context, data);
    context += "\"\n";
    // The leading space stands for the opening quote of the context line.
    const std::size_t column = mxlib::calculate_translated_index(data, pos);
    std::string loc;
    loc.reserve(column + 3);
    loc += ' ';
    loc.append(column, ' ');
    loc += "^\n";
    throw lexmill_error(code, std::move(context), std::move(loc), "");
}

