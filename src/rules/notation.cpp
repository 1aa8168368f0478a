/*
 * Compiles one rule of the notation (TARGET > REPLACEMENT / ENVIRONMENTS // EXCEPTIONS, or !
 * TARGET / ... for a rejection) into a PCRE2 pattern, a list of callout checks and the pieces of
 * the replacement. The rule is checked as UTF-8, cut into tokens with classes resolved through the
 * class_table, split into its parts at the separators, and each part is read into sequences of
 * elements. Optional parts of environments are then spelled out into every reading. Each reading
 * becomes a lookbehind, a lookahead or a numbered callout. Helpers at any depth throw fault_t, and
 * only compile_notation catches it: it fills `fault` and returns false, and it assigns `out` only
 * on success.
 */
#include "rules/notation.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "base/utf8.hpp"

namespace rules {

namespace {

// Optional parts are spelled out into environments of their own; past this
// many a rule is more likely a mistake than a need.
constexpr std::size_t max_environments = 64;
// Branches of one lookbehind: one per combination of segment lengths.
constexpr std::size_t max_branches = 32;
// PCRE2 numbers callouts from 1 to 255.
constexpr std::size_t max_checks = 255;

// A segment is never followed by a combining mark it does not match.
const char* const guard = "(?!\\p{M})";

// A fault while reading a rule: where and what.
struct fault_t {
    // Byte offset in the rule, later reported as rule_fault_t::at.
    std::size_t at;
    std::string message;
};
// Throwing lets the nested readers abort from any depth. Switch cases and read_set rely on
// [[noreturn]] to end without a break or a return.
[[noreturn]] void fail(std::size_t at, std::string message) { throw fault_t{at, std::move(message)}; }

// Byte length of a UTF-8 character from its lead byte: 0xC3 gives 2 and 0xE2 gives 3. Any byte
// below 0xC0 counts as 1, and the rule has been checked as UTF-8 before any caller runs.
std::size_t char_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Counts the bytes that are not continuation bytes (10xxxxxx), so "ə" (two bytes) counts 1 and
// "ts" counts 2.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    // The comparison yields 0 or 1, which is added straight to the count.
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

enum class tok : std::uint8_t {
    chr,      // a character: text
    set,      // a class or an inline set: segs
    edge,     // #
    stretch,  // ... or …
    under,    // _
    open,     // (
    close,    // )
    comma,    // ,
    slash,    // /
    dslash,   // //
    arrow,    // > or →
    bang,     // !
    null,     // Ø or ∅
};

// One token, with its byte span [at, end) in the rule, used to point at faults and to quote the
// rule back.
struct token_t {
    tok kind;
    std::size_t at, end;  // bytes of the rule
    std::string text;
    std::vector<std::string> segs;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The segments of an inline set, from the '[' at `i`; `end` is past the ']'.
std::vector<std::string> read_set(const std::string& s, std::size_t i, std::size_t& end) {
    // Segments in the order written; the duplicate check below keeps them distinct.
    std::vector<std::string> segs;
    std::vector<std::size_t> starts;
    std::string seg;
    // Byte where the segment being built began, so a duplicate is reported at its own start.
    std::size_t seg_at = 0;
    // Closes the segment being built. An empty one is skipped, so runs of blanks or commas add
    // nothing.
    auto finish = [&]() {
        if (seg.empty()) return;
        if (std::find(segs.begin(), segs.end(), seg) != segs.end())
            fail(seg_at, "\"" + seg + "\" is in the set twice");
        segs.push_back(seg);
        seg.clear();
    };
    // Scans from just past the '['.
    for (std::size_t j = i + 1; j < s.size();) {
        const char c = s[j];
        if (c == ']') {
            finish();
            if (segs.empty()) fail(i, "an empty set: list its segments, [p t k]");
            end = j + 1;
            return segs;
        }
        // Blanks and commas both separate segments, so "[p t k]" and "[p,t,k]" read alike.
        if (blank(c) || c == ',') {
            finish();
            ++j;
            continue;
        }
        if (c == '[') fail(j, "'[' inside a set (write \\[ for the character)");
        if (c == '{') fail(j, "a class inside a set: write the class on its own, or list its segments");
        // Records the start of a segment on its first character, including an escaped one.
        if (seg.empty()) seg_at = j;
        if (c == '\\') {
            // A backslash as the last byte leaves the loop and ends in the missing-']' fault.
            if (j + 1 >= s.size()) break;
            const std::size_t len = char_length(static_cast<unsigned char>(s[j + 1]));
            seg.append(s, j + 1, len);
            j += 1 + len;
            continue;
        }
        const std::size_t len = char_length(static_cast<unsigned char>(c));
        seg.append(s, j, len);
        j += len;
    }
    // Reached only when the rule ends before any ']'.
    fail(i, "'[' without its ']'");
}

// Cuts the rule into tokens, skipping blanks. Classes are expanded here into copies of their
// segments, so every later stage sees a class and an inline set as the same tok::set.
std::vector<token_t> tokenize(const std::string& s, const class_table& classes) {
    std::vector<token_t> out;
    const std::size_t n = s.size();
    auto add = [&](tok k, std::size_t at, std::size_t end) {
        out.push_back({k, at, end, {}, {}});
        return end;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = s[i];
        // A view of the rest of the rule, for matching multi-byte symbols and "...".
        const std::string_view rest(s.data() + i, n - i);
        if (blank(c)) {
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= n) fail(i, "'\\' at the end (write \\\\ for a backslash)");
            const std::size_t len = char_length(static_cast<unsigned char>(s[i + 1]));
            out.push_back({tok::chr, i, i + 1 + len, s.substr(i + 1, len), {}});
            i += 1 + len;
        } else if (c == '[') {
            std::size_t end = 0;
            std::vector<std::string> segs = read_set(s, i, end);
            out.push_back({tok::set, i, end, {}, std::move(segs)});
            i = end;
        } else if (c == ']') {
            fail(i, "']' without its '['");
        } else if (c == '{') {
            // The name runs to the first '}': "{stop}" gives "stop".
            const std::size_t close = s.find('}', i + 1);
            if (close == std::string::npos) fail(i, "'{' without its '}'");
            const std::string name = s.substr(i + 1, close - i - 1);
            if (!valid_class_name(name)) fail(i, "a class name is a letter, then letters, digits or _");
            const class_index k = classes.find(name);
            if (k == no_class) fail(i, "no class named \"" + name + "\"");
            // The class's segments are copied into the token, so the token does not depend on the
            // table afterwards.
            out.push_back({tok::set, i, close + 1, {}, classes[k].segments});
            i = close + 1;
        } else if (c == '}') {
            fail(i, "'}' without its '{'");
        } else if (c == '#') {
            i = add(tok::edge, i, i + 1);
        } else if (c == '_') {
            i = add(tok::under, i, i + 1);
        } else if (c == '(') {
            i = add(tok::open, i, i + 1);
        } else if (c == ')') {
            i = add(tok::close, i, i + 1);
        } else if (c == ',') {
            i = add(tok::comma, i, i + 1);
        } else if (c == '/') {
            // "//" is taken greedily, so "///" is read as "//" and then "/".
            i = i + 1 < n && s[i + 1] == '/' ? add(tok::dslash, i, i + 2) : add(tok::slash, i, i + 1);
        } else if (c == '>') {
            i = add(tok::arrow, i, i + 1);
        } else if (rest.substr(0, 3) == "\xE2\x86\x92") {  // →
            i = add(tok::arrow, i, i + 3);
        } else if (c == '!') {
            i = add(tok::bang, i, i + 1);
        } else if (rest.substr(0, 3) == "...") {
            i = add(tok::stretch, i, i + 3);
        } else if (rest.substr(0, 3) == "\xE2\x80\xA6") {  // …
            i = add(tok::stretch, i, i + 3);
        } else if (rest.substr(0, 2) == "\xC3\x98" || rest.substr(0, 3) == "\xE2\x88\x85") {  // Ø ∅
            // Ø takes two bytes (lead 0xC3) and ∅ takes three, so the lead byte picks the span.
            i = add(tok::null, i, i + (c == '\xC3' ? 2 : 3));
        } else {
            // Any other character, letters included, is a one-character literal.
            const std::size_t len = char_length(static_cast<unsigned char>(c));
            out.push_back({tok::chr, i, i + len, s.substr(i, len), {}});
            i += len;
        }
    }
    return out;
}

// A node of a parsed part. An optional holds its contents in `inner`. at/end give the span in the
// rule, which faults quote back.
struct element_t {
    enum class kind : std::uint8_t { literal, set, edge, stretch, optional } what;
    std::size_t at = 0, end = 0;       // in the rule
    std::string text;                  // literal
    std::vector<std::string> segs;     // set, in the order written
    std::vector<element_t> inner;      // optional
};
using sequence = std::vector<element_t>;

// Appends a literal character, joining it to a literal before it.
void add_char(sequence& seq, const token_t& t) {
    // Joining makes "pa" one literal element. It keeps the first character's start and extends its
    // end.
    if (!seq.empty() && seq.back().what == element_t::kind::literal) {
        seq.back().text += t.text;
        seq.back().end = t.end;
        return;
    }
    seq.push_back({element_t::kind::literal, t.at, t.end, t.text, {}, {}});
}

// A target or a replacement: characters and sets, or Ø alone.
sequence read_plain(const std::vector<token_t>& toks, const char* what) {
    // An empty token list gives the empty sequence, the same result as Ø.
    sequence seq;
    for (const token_t& t : toks) {
        switch (t.kind) {
            case tok::chr: add_char(seq, t); break;
            case tok::set: seq.push_back({element_t::kind::set, t.at, t.end, {}, t.segs, {}}); break;
            // Ø returns the empty sequence only when it is the part's sole token, so "Ø > ə" and
            // "> ə" read alike.
            case tok::null:
                if (toks.size() != 1)
                    fail(t.at, std::string("Ø stands for an empty ") + what + " and stands alone (write \\Ø for the letter)");
                return {};
            case tok::under:
                fail(t.at, "_ stands for the target in an environment (write \\_ for the character)");
            case tok::edge:
                fail(t.at, "# is the edge of a word, first or last in an environment (write \\# for the character)");
            case tok::stretch: fail(t.at, "... is a stretch of the word, in an environment");
            case tok::open:
            case tok::close:
                fail(t.at, "( ) holds an optional part of an environment (write \\( and \\) for the characters)");
            default: fail(t.at, "unexpected here");
        }
    }
    return seq;
}

// The two sides of the _ of one environment or exception. `at` is where its group starts, used for
// faults about the whole environment.
struct environment_t {
    sequence left, right;
    std::size_t at;
};

// A group of tokens between separators: an environment or an exception.
struct group_t {
    // The tokens between this separator and the next. Parentheses are kept, and env_reader matches
    // them.
    std::vector<token_t> toks;
    std::size_t at;  // where it starts (after its separator)
};

// Reads one group into its left and right sides. The cursor _i is shared between read and the
// recursive item, so an optional part consumes its tokens up to its ')' and read resumes after it.
class env_reader {
public:
    env_reader(const group_t& g, const char* what) : _g(g), _toks(g.toks), _what(what) {}

    // Fails unless exactly one _ appears outside any parentheses.
    environment_t read() {
        environment_t env;
        env.at = _g.at;
        // Items go to the left side until the _ is met, then to the right.
        sequence* cur = &env.left;
        const token_t* under = nullptr;
        for (_i = 0; _i < _toks.size(); ++_i) {
            const token_t& t = _toks[_i];
            if (t.kind == tok::under) {
                if (under) fail(t.at, std::string("a second _ in one ") + _what);
                under = &t;
                cur = &env.right;
                continue;
            }
            if (t.kind == tok::edge) {
                // Placement is checked against the whole group, not against a side. "#_" and "_#"
                // pass, and "a#_" fails.
                if (_i != 0 && _i + 1 != _toks.size())
                    fail(t.at, std::string("# is the edge of a word: only first or last in an ") + _what +
                                   " (write \\# for the character)");
                cur->push_back({element_t::kind::edge, t.at, t.end, {}, {}, {}});
                continue;
            }
            item(*cur);
        }
        if (!under) fail(_g.at, std::string("an ") + _what + " needs _ where the target stands");
        return env;
    }

private:
    // A character, a set, a stretch or an optional part, at _toks[_i].
    void item(sequence& seq) {
        // Always leaves _i on the last token it used, so the caller's ++_i moves past it.
        const token_t& t = _toks[_i];
        switch (t.kind) {
            case tok::chr: add_char(seq, t); return;
            case tok::set: seq.push_back({element_t::kind::set, t.at, t.end, {}, t.segs, {}}); return;
            case tok::stretch: seq.push_back({element_t::kind::stretch, t.at, t.end, {}, {}, {}}); return;
            case tok::open: {
                element_t opt{element_t::kind::optional, t.at, t.end, {}, {}, {}};
                // A nested '(' is handled by the recursive item, which stops on its own ')'. This
                // loop therefore stops only on the ')' that matches this '('.
                for (++_i; _i < _toks.size() && _toks[_i].kind != tok::close; ++_i) {
                    const token_t& u = _toks[_i];
                    if (u.kind == tok::under) fail(u.at, "_ inside ( ): the target is never optional");
                    if (u.kind == tok::edge)
                        fail(u.at, std::string("# is the edge of a word: only first or last in an ") + _what);
                    item(opt.inner);
                }
                // Running out of tokens means this '(' has no ')'.
                if (_i == _toks.size()) fail(t.at, "'(' without its ')'");
                if (opt.inner.empty()) fail(t.at, "an empty ( )");
                // The span is extended to cover the ')', so faults quote the whole optional part.
                opt.end = _toks[_i].end;
                seq.push_back(std::move(opt));
                return;
            }
            case tok::close: fail(t.at, "')' without its '('");
            case tok::null: fail(t.at, "Ø stands for an empty target or replacement, not in an environment");
            default: fail(t.at, "unexpected here");
        }
    }

    // References into the group: an env_reader must not outlive the group it reads.
    const group_t& _g;
    const std::vector<token_t>& _toks;
    const char* _what;
    std::size_t _i = 0;
};

// Every way to read a sequence's optional parts, literals joined.
std::vector<sequence> spell_out(const sequence& seq, std::size_t at) {
    // Starts from one empty reading.
    std::vector<sequence> out(1);
    for (const element_t& e : seq) {
        if (e.what == element_t::kind::optional) {
            // Each reading so far is kept without the optional part and copied once with each
            // reading of its contents. "a(b)c" goes {[]} → {[a]} → {[a],[a b]} → {[a c],[a b c]},
            // so two optional parts give four readings.
            const std::vector<sequence> inner = spell_out(e.inner, at);
            std::vector<sequence> next;
            for (const sequence& s : out) {
                next.push_back(s);
                for (const sequence& x : inner) {
                    next.push_back(s);
                    next.back().insert(next.back().end(), x.begin(), x.end());
                }
            }
            out = std::move(next);
        } else {
            for (sequence& s : out) s.push_back(e);
        }
        // Checked after every element, so the count is caught before a further optional multiplies
        // it again.
        if (out.size() > max_environments)
            fail(at, "more than " + std::to_string(max_environments) + " ways to read the optional parts");
    }
    // Literals that have become neighbours are joined, so the second reading of "a(b)c" is the
    // single literal "abc".
    for (sequence& s : out) {
        sequence joined;
        for (element_t& e : s) {
            if (e.what == element_t::kind::literal && !joined.empty() &&
                joined.back().what == element_t::kind::literal) {
                joined.back().text += e.text;
            } else {
                joined.push_back(std::move(e));
            }
        }
        s = std::move(joined);
    }
    return out;
}

struct spelled_t {
    sequence left, right;
};

// Each environment gives every left reading paired with every right reading: "(a)_(b)" gives 2 × 2
// = 4. The total over all environments is capped at max_environments.
std::vector<spelled_t> spell_out(const std::vector<environment_t>& envs) {
    std::vector<spelled_t> out;
    for (const environment_t& env : envs) {
        const std::vector<sequence> lefts = spell_out(env.left, env.at), rights = spell_out(env.right, env.at);
        for (const sequence& l : lefts)
            for (const sequence& r : rights) {
                if (out.size() == max_environments)
                    fail(env.at, "more than " + std::to_string(max_environments) +
                                     " environments once their optional parts are read every way");
                out.push_back({l, r});
            }
    }
    return out;
}

// --- the pattern ---

// A character or a segment as PCRE2 reads it literally, outside or inside [ ].
void put_literal(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        // Control bytes become \x{hh}: a tab (0x09) becomes \x{09}.
        if (u < 0x20 || u == 0x7F) {
            out += "\\x{";
            out += hex[u >> 4];
            out += hex[u & 15];
            out += '}';
        } else if (u < 0x80 && !((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z'))) {
            out += '\\';
            out += ch;
        } else {
            // Letters, digits and bytes of multi-byte characters pass unchanged.
            out += ch;
        }
    }
}

// One segment of `segs`, longest first: a character class when each is one
// character; in a group of its own when it is mapped.
std::string set_pattern(const std::vector<std::string>& segs, bool capture) {
    std::string out;
    // A segment of several characters rules out a character class.
    const bool single = std::all_of(segs.begin(), segs.end(), [](const std::string& s) { return code_points(s) == 1; });
    // Only when there are two or more one-character segments: [p t k] gives "[ptk]". A lone
    // segment goes to the alternation below and gives just "p".
    if (single && segs.size() > 1) {
        out += '[';
        for (const std::string& s : segs) put_literal(out, s);
        out += ']';
        return capture ? "(" + out + ")" : out;
    }
    std::vector<const std::string*> order;
    for (const std::string& s : segs) order.push_back(&s);
    // Longest first, measured in bytes, so "ts" is tried before "t". The stable sort keeps the
    // written order among equal lengths. [t ts] gives "(?:ts|t)".
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i) out += '|';
        put_literal(out, *order[i]);
    }
    // Only a captured set opens a group, so group k is the k-th mapped set of the target.
    if (capture) return "(" + out + ")";
    return order.size() > 1 ? "(?:" + out + ")" : out;
}

// A left environment as lookbehind branches, one per combination of segment
// lengths; false when it has a stretch or too many combinations.
bool left_branches(const sequence& items, std::vector<std::string>& out) {
    // Starts from one empty branch, to which each element is appended.
    out.assign(1, std::string());
    for (const element_t& e : items) {
        switch (e.what) {
            case element_t::kind::edge:
                // An edge is the absence of a non-space character before.
                for (std::string& b : out) b += "(?<!\\S)";
                break;
            case element_t::kind::literal: {
                std::string lit;
                put_literal(lit, e.text);
                for (std::string& b : out) b += lit;
                break;
            }
            case element_t::kind::set: {
                // Segments are grouped by their code-point count, so each branch has one fixed
                // length. After the literal "a", [t ts] gives the branches "at" and "ats".
                std::map<std::size_t, std::vector<std::string>> by_length;
                for (const std::string& s : e.segs) by_length[code_points(s)].push_back(s);
                // When the product would pass max_branches, the caller tests the environment with
                // a callout instead.
                if (out.size() * by_length.size() > max_branches) return false;
                std::vector<std::string> next;
                for (const std::string& b : out)
                    for (const auto& [length, segs] : by_length) next.push_back(b + set_pattern(segs, false));
                out = std::move(next);
                break;
            }
            // A stretch has no fixed length, so it cannot be put in a lookbehind.
            default:
                return false;
        }
    }
    return true;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

// What must follow the target: the right environment, for a lookahead.
// Empty, it is only that no combining mark follows (for an exception: no
// condition at all).
std::string right_pattern(const sequence& items, bool exception) {
    // An empty right side still forbids a combining mark after the target, except in an exception,
    // where it adds no condition.
    if (items.empty()) return exception ? std::string() : std::string(guard);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const element_t& e = items[i];
        const bool last = i + 1 == items.size();
        switch (e.what) {
            case element_t::kind::literal:
                put_literal(out, e.text);
                // The guard comes after the last literal or set, so a final segment cannot be the
                // start of a longer mark-bearing character.
                if (last) out += guard;
                break;
            case element_t::kind::set:
                out += set_pattern(e.segs, false);
                if (last) out += guard;
                break;
            // A stretch is a lazy run of non-space characters, so it stays within the word. The
            // guard stops the element before it from ending just ahead of a mark.
            case element_t::kind::stretch:
                out += guard;
                out += "\\S*?";
                break;
            case element_t::kind::edge:
                // A right edge is the absence of a non-space character after.
                out += "(?!\\S)";
                break;
            case element_t::kind::optional:
                break;  // spelled out before
        }
    }
    return out;
}

// The right pattern as an assertion at the target's end.
std::string lookahead(const sequence& items) {
    const std::string p = right_pattern(items, false);
    // An empty side gives the guard, and an edge alone gives "(?!\S)". Both are already assertions
    // and need no wrapping.
    if (items.empty() || (items.size() == 1 && items[0].what == element_t::kind::edge)) return p;
    return "(?=" + p + ")";
}

// Copies a left side into a callout check in the written order. A literal becomes one item whose
// only segment is its text. Optional parts never reach here, since the sides are spelled out
// first.
left_check_t check_of(const sequence& items, bool negate) {
    left_check_t c;
    c.negate = negate;
    for (const element_t& e : items) {
        switch (e.what) {
            // The whole literal text goes in as one segment.
            case element_t::kind::literal: c.items.push_back({env_item_t::kind::literal, {e.text}}); break;
            case element_t::kind::set: c.items.push_back({env_item_t::kind::set, e.segs}); break;
            case element_t::kind::edge: c.items.push_back({env_item_t::kind::edge, {}}); break;
            case element_t::kind::stretch: c.items.push_back({env_item_t::kind::stretch, {}}); break;
            case element_t::kind::optional: break;
        }
    }
    return c;
}

bool is_edge_only(const sequence& s) { return s.size() == 1 && s[0].what == element_t::kind::edge; }

// The sets of a sequence, in order.
std::vector<const element_t*> sets_of(const sequence& seq) {
    // Pointers into `seq`: they stay valid only while that sequence lives.
    std::vector<const element_t*> out;
    for (const element_t& e : seq)
        if (e.what == element_t::kind::set) out.push_back(&e);
    return out;
}

}  // namespace

// Fills `out` and returns true, or fills `fault` and returns false.
bool compile_notation(const std::string& rule, const class_table& classes, notation_t& out, rule_fault_t& fault) {
    try {
        // Checked before anything else, so the byte scanning after it sees only well-formed
        // sequences.
        if (const std::size_t bad = invalid_utf8_at(rule); bad != std::string::npos) fail(bad, "not UTF-8 text");
        const std::vector<token_t> toks = tokenize(rule, classes);

        // The parts: target, replacement, environments, exceptions.
        const bool reject = !toks.empty() && toks[0].kind == tok::bang;
        // Tokens of the target and of the replacement, gathered before they are read.
        std::vector<token_t> target_toks, repl_toks;
        std::vector<group_t> env_groups, exc_groups;
        // The target is followed by the replacement after '>', the environments after '/', and the
        // exceptions after '//'. A rejection goes from its target straight to '/' or '//'.
        enum { in_target, in_replacement, in_environments, in_exceptions } part = in_target;
        // Counts open '(' only to refuse commas inside them. Matching the parentheses is left to
        // env_reader.
        std::size_t depth = 0;  // ( ) open in the current environment
        // Skips the leading '!' of a rejection.
        for (std::size_t i = reject ? 1 : 0; i < toks.size(); ++i) {
            const token_t& t = toks[i];
            switch (t.kind) {
                case tok::bang:
                    fail(t.at, "! starts a rejection and stands first (write \\! for the character)");
                case tok::arrow:
                    if (reject) fail(t.at, "a rejection has no replacement: ! TARGET / ENVIRONMENT");
                    if (part == in_target) {
                        part = in_replacement;
                        continue;
                    }
                    fail(t.at, part == in_replacement ? "a second '>' (write \\> for the character)"
                                                      : "'>' in an environment (write \\> for the character)");
                case tok::slash:
                    // For a rejection, the '/' ends the target.
                    if (part == in_target && !reject)
                        fail(t.at, "'/' before '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT");
                    if (part == in_environments) fail(t.at, "a second '/': environments are separated by commas");
                    if (part == in_exceptions) fail(t.at, "'/' after '//': the environments come before the exceptions");
                    part = in_environments;
                    // A group starts just past its separator, so a fault about an empty group
                    // points there.
                    env_groups.push_back({{}, t.end});
                    depth = 0;
                    continue;
                case tok::dslash:
                    // '//' may follow the target of a rejection, the replacement or the
                    // environments, but only once.
                    if (part == in_target && !reject)
                        fail(t.at, "'//' before '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT // EXCEPTION");
                    if (part == in_exceptions) fail(t.at, "a second '//': exceptions are separated by commas");
                    part = in_exceptions;
                    exc_groups.push_back({{}, t.end});
                    depth = 0;
                    continue;
                case tok::comma:
                    if (part == in_target || part == in_replacement)
                        fail(t.at, std::string("',' in the ") + (part == in_target ? "target" : "replacement") +
                                       ": a set of segments is written [p t k]");
                    if (depth) fail(t.at, "',' inside ( ): environments are separated outside them");
                    (part == in_environments ? env_groups : exc_groups).push_back({{}, t.end});
                    continue;
                // Parentheses are counted here, and then stored with the other tokens below.
                case tok::open:
                    ++depth;
                    break;
                case tok::close:
                    // An unmatched ')' leaves the count at zero, and env_reader reports it.
                    if (depth) --depth;
                    break;
                default:
                    break;
            }
            switch (part) {
                case in_target: target_toks.push_back(t); break;
                case in_replacement: repl_toks.push_back(t); break;
                case in_environments: env_groups.back().toks.push_back(t); break;
                case in_exceptions: exc_groups.back().toks.push_back(t); break;
            }
        }
        // A rejection may stand without any '/', while a change always needs its '>'.
        if (!reject && part == in_target) fail(0, "no '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT");

        const sequence target = read_plain(target_toks, "target");
        const sequence replacement = read_plain(repl_toks, "replacement");
        std::vector<environment_t> envs, excs;
        // Reads each group as an environment or an exception, refusing empty ones.
        auto read_groups = [&](const std::vector<group_t>& groups, const char* what, std::vector<environment_t>& to) {
            for (const group_t& g : groups) {
                if (g.toks.empty()) {
                    // An unquoted rule loses " #..." to YAML as a comment.
                    const bool at_end = rule.find_first_not_of(" \t\r\n", g.at) == std::string::npos;
                    fail(g.at, std::string("an empty ") + what +
                                   (at_end ? " (in YAML, a # after a space starts a comment: quote the rule)" : ""));
                }
                to.push_back(env_reader(g, what).read());
            }
        };
        read_groups(env_groups, "environment", envs);
        read_groups(exc_groups, "exception", excs);
        // An exception of _ alone has no sides, so it would forbid every place.
        for (const environment_t& x : excs)
            if (x.left.empty() && x.right.empty()) fail(x.at, "an exception of _ alone leaves the rule no place");

        // An empty target is a place between characters: it needs an
        // environment that says which.
        if (target.empty()) {
            // True when some environment has something on one side.
            const bool placed = std::any_of(envs.begin(), envs.end(), [](const environment_t& e) {
                return !e.left.empty() || !e.right.empty();
            });
            // A rejection may have an empty target, since it changes nothing anyway.
            if (!reject && replacement.empty())
                fail(0, "the rule changes nothing: its target and its replacement are both empty");
            if (!placed)
                fail(0, reject ? std::string("a rejection with an empty target needs an environment that says where")
                               : std::string("an empty target inserts, and needs an environment that says where "
                                             "(> ə / #_s)"));
        }

        // Mappings: the k-th set of the replacement from the k-th of the target.
        const std::vector<const element_t*> from = sets_of(target), to = sets_of(replacement);
        // The rule's own text for an element, for quoting in faults.
        auto shown = [&](const element_t& e) { return rule.substr(e.at, e.end - e.at); };
        // The k-th set of the replacement needs a k-th set in the target with as many segments:
        // "[p t k] > [b d]" fails with 3 against 2. Extra sets in the target are allowed and are
        // not captured.
        for (std::size_t k = 0; k < to.size(); ++k) {
            if (k >= from.size())
                fail(to[k]->at, shown(*to[k]) + " has no class or set in the target to map from (the target has " +
                                    std::to_string(from.size()) + ")");
            if (from[k]->segs.size() != to[k]->segs.size())
                fail(to[k]->at, shown(*to[k]) + " has " + std::to_string(to[k]->segs.size()) + " segments and " +
                                    shown(*from[k]) + ", the one it maps from, has " +
                                    std::to_string(from[k]->segs.size()));
        }

        // The pattern: exceptions on the left, the places, exceptions on the right.
        notation_t n;
        // Records whether the rule is a rejection.
        n.reject = reject;
        // Adds a check and returns "(?Cn)", where n is its 1-based position in n.checks. This
        // keeps n within PCRE2's 1 to 255.
        auto callout = [&](const sequence& items, bool negate, std::size_t at) {
            if (n.checks.size() == max_checks)
                fail(at, "more than " + std::to_string(max_checks) + " environments to test on their left");
            n.checks.push_back(check_of(items, negate));
            return "(?C" + std::to_string(n.checks.size()) + ")";
        };
        std::string target_pattern;
        // Captures the first to.size() sets of the target, so groups 1, 2, ... line up with the
        // sets of the replacement.
        std::size_t set_no = 0;
        for (const element_t& e : target) {
            if (e.what == element_t::kind::literal)
                put_literal(target_pattern, e.text);
            else
                target_pattern += set_pattern(e.segs, set_no++ < to.size());
        }

        const std::vector<spelled_t> places = spell_out(envs);
        std::string body;
        // With no environment the target may stand anywhere, only not followed by a combining
        // mark.
        if (places.empty()) {
            body = target_pattern + guard;
        } else {
            struct branch_t {
                std::string left;                   // an assertion, or empty
                std::vector<std::string> lookbehind;  // its branches, when it is one
                std::string right;                  // an assertion
                std::string raw_right;              // what the lookahead holds
                std::string call;                   // a callout for the left, or empty
            };
            std::vector<branch_t> branches;
            for (std::size_t i = 0; i < places.size(); ++i) {
                const spelled_t& p = places[i];
                branch_t b;
                // Both the wrapped assertion and its bare contents are kept, for the two merged
                // forms below.
                b.right = lookahead(p.right);
                b.raw_right = right_pattern(p.right, false);
                // An edge alone becomes one lookbehind branch, so it can join the merged
                // lookbehind below.
                if (is_edge_only(p.left)) {
                    b.left = "(?<!\\S)";
                    b.lookbehind = {b.left};
                } else if (!p.left.empty()) {
                    // A left side that cannot be a lookbehind becomes a callout. The callout is
                    // placed after the target and the right side, so it runs once they have
                    // matched.
                    if (left_branches(p.left, b.lookbehind))
                        b.left = "(?<=" + join(b.lookbehind, "|") + ")";
                    else
                        b.call = callout(p.left, false, p.left.front().at);
                }
                branches.push_back(std::move(b));
            }
            // A callout can only be used in its own branch, so any callout prevents both merges.
            const auto no_calls = std::none_of(branches.begin(), branches.end(),
                                               [](const branch_t& b) { return !b.call.empty(); });
            // All lefts equal: one lookahead with the rights as alternatives. "x" with "_a, _b"
            // gives "x(?=a(?!\p{M})|b(?!\p{M}))".
            const bool same_left = no_calls && std::all_of(branches.begin(), branches.end(), [&](const branch_t& b) {
                return b.left == branches[0].left;
            });
            // All rights equal and every branch has a lookbehind: one lookbehind with every branch
            // of every left. A branch with an empty left has no lookbehind and prevents this
            // merge.
            const bool same_right = no_calls && std::all_of(branches.begin(), branches.end(), [&](const branch_t& b) {
                return b.right == branches[0].right && !b.lookbehind.empty();
            });
            if (branches.size() == 1) {
                const branch_t& b = branches[0];
                body = b.left + target_pattern + b.right + b.call;
            } else if (same_left) {
                std::vector<std::string> rights;
                for (const branch_t& b : branches) rights.push_back(b.raw_right);
                body = branches[0].left + target_pattern + "(?=" + join(rights, "|") + ")";
            } else if (same_right) {
                std::vector<std::string> lefts;
                for (const branch_t& b : branches) lefts.insert(lefts.end(), b.lookbehind.begin(), b.lookbehind.end());
                body = "(?<=" + join(lefts, "|") + ")" + target_pattern + branches[0].right;
            } else {
                std::vector<std::string> alts;
                for (const branch_t& b : branches) alts.push_back(b.left + target_pattern + b.right + b.call);
                // The branches number their groups alike, so that a mapping
                // reads the same group whichever branch matched.
                body = (to.empty() ? "(?:" : "(?|") + join(alts, "|") + ")";
            }
        }
        std::string before, after;
        // Exceptions are spelled out like the environments. Lookbehinds go before the body and the
        // other tests after it, at the target's end.
        for (const spelled_t& x : spell_out(excs)) {
            // An exception with only a left side forbids that left. For "#_" this means a
            // non-space character must stand before the target.
            if (x.right.empty()) {
                std::vector<std::string> lb;
                if (is_edge_only(x.left))
                    before += "(?<=\\S)";
                else if (left_branches(x.left, lb))
                    before += "(?<!" + join(lb, "|") + ")";
                else
                    after += callout(x.left, true, x.left.front().at);
            } else if (x.left.empty()) {
                after += "(?!" + right_pattern(x.right, true) + ")";
            } else {
                after += "(?!" + callout(x.left, false, x.left.front().at) + right_pattern(x.right, true) + ")";
            }
        }
        // Lookbehind exceptions first, then the body, then the tests made at the target's end.
        n.pattern = before + body + after;

        // The replacement: text, and the mapped segments from groups 1, 2, ...
        std::size_t mapped = 0;
        for (const element_t& e : replacement) {
            if (e.what == element_t::kind::literal) {
                // Text next to text goes into one piece, with group -1 marking text. A new text
                // piece starts after a mapped piece.
                if (n.pieces.empty() || n.pieces.back().group >= 0) n.pieces.push_back({-1, {}, {}, {}, {}});
                n.pieces.back().text += e.text;
            } else {
                // The k-th set of the replacement reads group k+1, and it is paired with the
                // segments of the k-th set of the target.
                n.pieces.push_back(make_mapping(static_cast<int>(mapped + 1), from[mapped]->segs, e.segs));
                ++mapped;
            }
        }
        // The replacement's text as written, from its first token to its last. It stays empty when
        // there are no tokens, as in a rejection.
        if (!repl_toks.empty()) n.replacement = rule.substr(repl_toks.front().at, repl_toks.back().end - repl_toks.front().at);
        out = std::move(n);
        return true;
    } catch (const fault_t& f) {
        // The fault is reported against the whole rule, with `at` as a byte offset into it.
        fault = {false, f.at, f.message};
        return false;
    }
}

}  // namespace rules
