#include "rules/classes.hpp"

#include <algorithm>
#include <cstring>

namespace rules {

namespace {

bool ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes of the UTF-8 sequence a lead byte starts.
std::size_t sequence_length(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// A piece of a pattern as the scanner sees it.
struct token_t {
    enum class kind : std::uint8_t {
        text,     // copied as written
        ref,      // {Name}: `number` is the class
        set_ref,  // {Name} inside [...]: the class's characters
        capture,  // the opening of a capturing group (copied as written)
        numbered, // a numbered group reference: prefix, sign, number, suffix
    } what;
    std::size_t from, to;  // in the pattern
    std::size_t number = 0;
    char sign = 0;         // 0, '+' or '-'
    bool context = false;  // a ref inside a lookaround assertion
    std::string prefix, suffix;

    token_t(kind k, std::size_t f, std::size_t t) : what(k), from(f), to(t) {}
};

// Walks the inside of a character class ([...]) a piece at a time.
class class_walker {
public:
    explicit class_walker(const std::string& p) : _p(p) {}

    // Past the escape (\x, or \Q...\E) or POSIX bracket ([:alpha:], [.x.],
    // [=x=]) that starts at `j`, not beyond `end`; `j` itself when a plain
    // character starts there.
    std::size_t skip(std::size_t j, std::size_t end) {
        const std::string& p = _p;
        if (p[j] == '\\') {
            if (j + 1 < end && p[j + 1] == 'Q') {
                const std::size_t e = p.find("\\E", j + 2);
                return e == std::string::npos ? end : std::min(end, e + 2);
            }
            return std::min(end, j + 2);
        }
        if (p[j] == '[' && j + 1 < end && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            const std::size_t e = bracket_close(p[j + 1], j + 2);
            if (e != std::string::npos && e + 2 <= end) return e + 2;
        }
        return j;
    }

private:
    // Where ":]" (".]", "=]") is next at or after `from`. A search serves
    // every later `from` up to what it found, or every later one when it
    // found none: a pattern of many unclosed "[:" costs what its text holds,
    // not a search to the end from each of them. (A class is walked twice,
    // for its end and then for its pieces: the second walk starts over.)
    std::size_t bracket_close(char kind, std::size_t from) {
        const int k = kind == ':' ? 0 : kind == '.' ? 1 : 2;
        if (from < _from[k] || (_close[k] != std::string::npos && _close[k] < from)) {
            const char pair[] = {kind, ']', '\0'};
            _close[k] = _p.find(pair, from);
            _from[k] = from;
        }
        return _close[k];
    }

    const std::string& _p;
    // Per kind: where the last search started and what it found (0 and 0
    // before the first, which the first call then makes).
    std::size_t _from[3] = {0, 0, 0};
    std::size_t _close[3] = {0, 0, 0};
};

// The end of the character class that starts with the '[' at `i`.
std::size_t class_end(const std::string& p, std::size_t i, class_walker& walk) {
    const std::size_t n = p.size();
    std::size_t j = i + 1;
    if (j < n && p[j] == '^') ++j;
    if (j < n && p[j] == ']') ++j;
    while (j < n) {
        if (const std::size_t next = walk.skip(j, n); next != j) {
            j = next;
            continue;
        }
        if (p[j] == ']') return j + 1;
        ++j;
    }
    return n;
}

// Reads [+-]?digits at p[k]; returns the end, or npos when there are no digits.
std::size_t read_number(const std::string& p, std::size_t k, char& sign, std::size_t& value) {
    sign = 0;
    if (k < p.size() && (p[k] == '+' || p[k] == '-')) sign = p[k++];
    const std::size_t first = k;
    value = 0;
    while (k < p.size() && ascii_digit(static_cast<unsigned char>(p[k]))) {
        if (value < 100000) value = value * 10 + static_cast<std::size_t>(p[k] - '0');
        ++k;
    }
    return k == first ? std::string::npos : k;
}

// Splits a pattern into the pieces that matter here. `classes` tells a class
// reference from a brace that is not one.
std::vector<token_t> scan(const class_table& classes, const std::string& p) {
    std::vector<token_t> out;
    const std::size_t n = p.size();
    std::size_t opened = 0;  // capturing groups opened so far
    std::vector<bool> groups;  // the groups open here: whether each is a lookaround
    class_walker walk(p);
    auto text = [&](std::size_t from, std::size_t to) {
        if (to <= from) return;
        if (!out.empty() && out.back().what == token_t::kind::text && out.back().to == from) {
            out.back().to = to;
        } else {
            out.emplace_back(token_t::kind::text, from, to);
        }
    };
    auto numbered = [&](std::size_t from, std::size_t to, std::string prefix, char sign, std::size_t value,
                        std::string suffix) {
        token_t t{token_t::kind::numbered, from, to};
        t.prefix = std::move(prefix);
        t.sign = sign;
        t.number = value;
        t.suffix = std::move(suffix);
        out.push_back(std::move(t));
    };
    auto capture = [&](std::size_t from, std::size_t to) {
        out.emplace_back(token_t::kind::capture, from, to);
        ++opened;
    };
    std::size_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= n) {
                text(i, n);
                break;
            }
            const char d = p[i + 1];
            const auto ud = static_cast<unsigned char>(d);
            if (d == 'Q') {
                const std::size_t e = p.find("\\E", i + 2);
                const std::size_t end = e == std::string::npos ? n : e + 2;
                text(i, end);
                i = end;
            } else if (d >= '1' && d <= '9') {
                char sign;
                std::size_t v;
                const std::size_t end = read_number(p, i + 1, sign, v);
                // PCRE2's reading: a back reference unless it can only be octal.
                if (v < 10 || d == '8' || d == '9' || v <= opened) {
                    numbered(i, end, "\\", 0, v, "");
                } else {
                    text(i, end);
                }
                i = end;
            } else if (d == 'g') {
                const std::size_t k = i + 2;
                char sign;
                std::size_t v;
                if (k < n && (p[k] == '{' || p[k] == '<' || p[k] == '\'')) {
                    const char close_char = p[k] == '{' ? '}' : p[k] == '<' ? '>' : '\'';
                    const std::size_t close = p.find(close_char, k + 1);
                    if (close == std::string::npos) {
                        text(i, n);
                        i = n;
                        continue;
                    }
                    if (read_number(p, k + 1, sign, v) == close) {
                        numbered(i, close + 1, std::string("\\g") + p[k], sign, v, std::string(1, close_char));
                    } else {
                        text(i, close + 1);
                    }
                    i = close + 1;
                } else if (const std::size_t end = read_number(p, k, sign, v); end != std::string::npos) {
                    numbered(i, end, "\\g", sign, v, "");
                    i = end;
                } else {
                    text(i, i + 2);
                    i += 2;
                }
            } else if ((d == 'p' || d == 'P' || d == 'x' || d == 'o' || d == 'N' || d == 'k') && i + 2 < n &&
                       p[i + 2] == '{') {
                const std::size_t close = p.find('}', i + 3);
                const std::size_t end = close == std::string::npos ? n : close + 1;
                text(i, end);
                i = end;
            } else if (d == 'c') {
                const std::size_t end = std::min(n, i + 3);
                text(i, end);
                i = end;
            } else {
                const std::size_t end = std::min(n, i + 1 + sequence_length(ud));
                text(i, end);
                i = end;
            }
        } else if (c == '[') {
            // A {Name} inside stands for the class's characters.
            const std::size_t end = class_end(p, i, walk);
            std::size_t j = i + 1, from = i;
            if (j < end && p[j] == '^') ++j;
            if (j < end && p[j] == ']') ++j;
            while (j < end) {
                if (const std::size_t next = walk.skip(j, end); next != j) {
                    j = next;
                    continue;
                }
                if (const std::size_t len = p[j] == '{' ? class_reference_at(p, j) : 0) {
                    text(from, j);
                    token_t t{token_t::kind::set_ref, j, j + len};
                    t.number = classes.find(std::string_view(p).substr(j + 1, len - 2));
                    out.push_back(std::move(t));
                    j += len;
                    from = j;
                    continue;
                }
                ++j;
            }
            text(from, end);
            i = std::max(end, from);
        } else if (c == ')') {
            if (!groups.empty()) groups.pop_back();
            text(i, i + 1);
            ++i;
        } else if (c == '(' && i + 1 < n && p[i + 1] == '*') {
            // (*pla: ...) and the other assertions by name open a group, as
            // do (*atomic: ...) and (*sr: ...); a verb such as (*SKIP) or
            // (*MARK:x) is whole.
            std::size_t k = i + 2;
            while (k < n && (ascii_letter(static_cast<unsigned char>(p[k])) || p[k] == '_')) ++k;
            const std::string name = p.substr(i + 2, k - i - 2);
            static const char* const lookarounds[] = {
                "pla", "plb", "nla", "nlb", "napla", "naplb", "positive_lookahead", "positive_lookbehind",
                "negative_lookahead", "negative_lookbehind", "non_atomic_positive_lookahead",
                "non_atomic_positive_lookbehind"};
            static const char* const others[] = {"atomic", "sr", "script_run", "asr", "atomic_script_run"};
            auto listed = [&](const auto& names) {
                return std::any_of(std::begin(names), std::end(names), [&](const char* x) { return name == x; });
            };
            const bool look = listed(lookarounds);
            if ((look || listed(others)) && k < n && p[k] == ':') {
                groups.push_back(look);
                text(i, k + 1);
                i = k + 1;
            } else {
                const std::size_t close = p.find(')', k);
                const std::size_t end = close == std::string::npos ? n : close + 1;
                text(i, end);
                i = end;
            }
        } else if (c == '(') {
            if (i + 1 < n && p[i + 1] == '?') {
                const std::size_t k = i + 2;
                const char e = k < n ? p[k] : '\0';
                const char f = k + 1 < n ? p[k + 1] : '\0';
                char sign;
                std::size_t v;
                if (e == '#') {
                    const std::size_t close = p.find(')', k);
                    const std::size_t end = close == std::string::npos ? n : close + 1;
                    text(i, end);
                    i = end;
                } else if (e == '=' || e == '!' || (e == '<' && (f == '=' || f == '!'))) {
                    // A lookaround: what it holds is context.
                    groups.push_back(true);
                    const std::size_t end = e == '<' ? k + 2 : k + 1;
                    text(i, end);
                    i = end;
                } else if ((e == '<' && f != '=' && f != '!') || e == '\'') {
                    groups.push_back(false);
                    capture(i, k + 1);
                    i = k + 1;
                } else if (e == 'P' && f == '<') {
                    groups.push_back(false);
                    capture(i, k + 2);
                    i = k + 2;
                } else if (const std::size_t end = read_number(p, k, sign, v);
                           end != std::string::npos && end < n && p[end] == ')') {
                    numbered(i, end + 1, "(?", sign, v, ")");
                    i = end + 1;
                } else if (e == '(') {
                    // A condition: its group opens here; a condition that
                    // is an assertion opens a group of its own next.
                    groups.push_back(false);
                    const bool r = f == 'R';
                    const std::size_t at = r ? k + 2 : k + 1;
                    const std::size_t end = read_number(p, at, sign, v);
                    if (f == '?' || f == '*') {
                        text(i, k);
                        i = k;
                    } else if (end != std::string::npos && end < n && p[end] == ')' && !(r && sign)) {
                        numbered(i, end + 1, r ? "(?(R" : "(?(", sign, v, ")");
                        i = end + 1;
                    } else {
                        const std::size_t close = p.find(')', k);
                        const std::size_t stop = close == std::string::npos ? n : close + 1;
                        text(i, stop);
                        i = stop;
                    }
                } else if (e == ':' || e == '|' || e == '>') {
                    groups.push_back(false);
                    text(i, k + 1);
                    i = k + 1;
                } else {
                    // Options: (?i) is whole and (?i: opens a group; any
                    // other (?...) is whole up to its ')': (?R), (?&name), (?C1).
                    std::size_t j = k;
                    while (j < n && (ascii_letter(static_cast<unsigned char>(p[j])) || p[j] == '-' || p[j] == '^')) ++j;
                    if (j < n && p[j] == ':') {
                        groups.push_back(false);
                        text(i, j + 1);
                        i = j + 1;
                    } else {
                        const std::size_t close = p.find(')', k);
                        const std::size_t stop = close == std::string::npos ? n : close + 1;
                        text(i, stop);
                        i = stop;
                    }
                }
            } else {
                groups.push_back(false);
                capture(i, i + 1);
                ++i;
            }
        } else if (c == '{') {
            const std::size_t len = class_reference_at(p, i);
            const class_index cls = len ? classes.find(std::string_view(p).substr(i + 1, len - 2)) : no_class;
            if (len) {
                token_t t{token_t::kind::ref, i, i + len};
                t.number = cls;
                t.context = std::find(groups.begin(), groups.end(), true) != groups.end();
                out.push_back(std::move(t));
                i += len;
            } else {
                text(i, i + 1);
                ++i;
            }
        } else {
            text(i, i + 1);
            ++i;
        }
    }
    return out;
}

// Appends `seg` so that PCRE2 reads it literally.
void append_literal(std::string& out, const std::string& seg) {
    for (const char ch : seg) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x80 && !ascii_letter(u) && !ascii_digit(u)) out += '\\';
        out += ch;
    }
}

// A class written out: a character class when every segment is one
// character, else an alternation with the longest segments first; in a
// named group when it is mapped.
void append_class(std::string& out, const class_t& c, bool capture, std::size_t k) {
    bool single = true;
    for (const std::string& s : c.segments)
        single = single && !s.empty() && sequence_length(static_cast<unsigned char>(s[0])) == s.size();
    if (capture) out += "(?<" + map_group_name(k) + ">";
    if (single) {
        out += '[';
        for (const std::string& s : c.segments) append_literal(out, s);
        out += ']';
    } else {
        std::vector<const std::string*> order;
        for (const std::string& s : c.segments) order.push_back(&s);
        std::stable_sort(order.begin(), order.end(),
                         [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
        if (!capture) out += "(?:";
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i) out += '|';
            append_literal(out, *order[i]);
        }
        if (!capture) out += ')';
    }
    if (capture) out += ')';
}

}  // namespace

bool valid_class_name(std::string_view name) {
    if (name.empty()) return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (!ascii_letter(first) && first < 0x80) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return u >= 0x80 || ascii_letter(u) || ascii_digit(u) || u == '_';
    });
}

class_index class_table::add(std::string name) {
    const auto i = static_cast<class_index>(classes.size());
    _index.emplace(name, i);
    classes.push_back({std::move(name), {}});
    return i;
}

class_index class_table::find(std::string_view name) const {
    // Classes may also be filled in directly (a table written out whole):
    // index whatever the index has not seen yet.
    for (auto i = static_cast<class_index>(_index.size()); i < classes.size(); ++i) _index.emplace(classes[i].name, i);
    const auto it = _index.find(std::string(name));
    return it == _index.end() ? no_class : it->second;
}

std::size_t class_reference_at(const std::string& s, std::size_t at) {
    if (at >= s.size() || s[at] != '{') return 0;
    // Only as far as the name's characters go: looking for the '}' beyond
    // them would read the rest of the text again from every unclosed '{'.
    std::size_t close = at + 1;
    while (close < s.size() && s[close] != '}' && s[close] != '{') {
        const auto u = static_cast<unsigned char>(s[close]);
        if (u < 0x80 && !ascii_letter(u) && !ascii_digit(u) && u != '_') return 0;
        ++close;
    }
    if (close >= s.size() || s[close] != '}') return 0;
    return valid_class_name(std::string_view(s).substr(at + 1, close - at - 1)) ? close - at + 1 : 0;
}

std::string map_group_name(std::size_t k) { return "_map" + std::to_string(k); }

std::size_t expanded_pattern_t::original_offset(std::size_t at) const {
    std::size_t orig = 0;
    for (const place_t& pl : places) {
        if (pl.text_at > at) break;
        orig = pl.copied ? pl.pattern_at + (at - pl.text_at) : pl.pattern_at;
    }
    return orig;
}

bool expand_classes(const class_table& classes, const std::string& p, std::size_t mapped, expanded_pattern_t& out,
                    std::size_t& at, std::string& message) {
    const std::vector<token_t> tokens = scan(classes, p);
    out = expanded_pattern_t{};
    // The groups as written, and the mapped references between them.
    std::size_t groups = 0, refs = 0;
    out.captures_before.push_back(0);
    for (const token_t& t : tokens) {
        if (t.what == token_t::kind::capture) {
            ++groups;
            out.captures_before.push_back(std::min(refs, mapped));
        } else if (t.what == token_t::kind::ref || t.what == token_t::kind::set_ref) {
            if (t.number == no_class) {
                at = t.from;
                message = "no class named \"" + p.substr(t.from + 1, t.to - t.from - 2) + "\"";
                return false;
            }
            if (t.what == token_t::kind::set_ref) {
                for (const std::string& seg : classes[static_cast<class_index>(t.number)].segments)
                    if (sequence_length(static_cast<unsigned char>(seg[0])) != seg.size()) {
                        at = t.from;
                        message = p.substr(t.from, t.to - t.from) + " inside [...] stands for its characters, and \"" +
                                  seg + "\" is more than one: write the class outside the brackets";
                        return false;
                    }
                continue;
            }
            // A class in a lookaround is context: mappings do not count it.
            if (t.context) continue;
            if (refs < mapped) out.groups_before_map.push_back(groups);
            ++refs;
        }
    }
    out.mapped = std::min(mapped, refs);
    // A reference to a group the pattern as written does not have would
    // bind to the hidden group of a mapping: refused, as PCRE2 refuses it
    // where there is none.
    std::size_t seen = 0;
    for (const token_t& t : tokens) {
        if (t.what == token_t::kind::capture) ++seen;
        if (t.what != token_t::kind::numbered) continue;
        const std::size_t target = t.sign == '-'   ? (t.number >= 1 && t.number <= seen ? seen + 1 - t.number : 0)
                                   : t.sign == '+' ? seen + t.number
                                                   : t.number;
        // (?0) and (?R0) are the whole pattern.
        if (target == 0 && t.sign == 0) continue;
        if (target < 1 || target > groups) {
            at = t.from;
            message = p.substr(t.from, t.to - t.from) + " refers to a group the pattern does not have (it has " +
                      std::to_string(groups) + ")";
            return false;
        }
    }
    // Write the pattern out.
    std::size_t opened = 0, maps_opened = 0;
    for (const token_t& t : tokens) {
        out.places.push_back({out.text.size(), t.from, true});
        switch (t.what) {
            case token_t::kind::text:
                out.text.append(p, t.from, t.to - t.from);
                break;
            case token_t::kind::capture:
                ++opened;
                out.text.append(p, t.from, t.to - t.from);
                break;
            case token_t::kind::ref: {
                out.places.back().copied = false;
                out.written = true;
                const class_t& cls = classes[static_cast<class_index>(t.number)];
                if (t.context) {
                    append_class(out.text, cls, false, 0);
                    break;
                }
                const std::size_t k = out.refs.size();
                const bool capture = k < out.mapped;
                out.refs.push_back(static_cast<class_index>(t.number));
                out.ref_at.push_back(t.from);
                append_class(out.text, cls, capture, k);
                if (capture) ++maps_opened;
                break;
            }
            case token_t::kind::set_ref:
                out.places.back().copied = false;
                out.written = true;
                for (const std::string& seg : classes[static_cast<class_index>(t.number)].segments)
                    append_literal(out.text, seg);
                break;
            case token_t::kind::numbered: {
                // The group the reference means, counted as written.
                std::size_t target = t.number;
                bool known = true;
                if (t.sign == '-') {
                    known = t.number >= 1 && t.number <= opened;
                    target = opened + 1 - t.number;
                } else if (t.sign == '+') {
                    target = opened + t.number;
                }
                known = known && target >= 1 && target <= groups;
                if (!known) {
                    out.text.append(p, t.from, t.to - t.from);
                    break;
                }
                const std::size_t actual = target + out.captures_before[target];
                std::size_t as_written = t.number;
                if (t.sign == '-') as_written = opened + maps_opened + 1 - t.number;
                if (t.sign == '+') as_written = opened + maps_opened + t.number;
                if (as_written == actual) {
                    out.text.append(p, t.from, t.to - t.from);
                    break;
                }
                out.places.back().copied = false;
                if (t.prefix == "\\" || t.prefix == "\\g") {
                    out.text += "\\g{" + std::to_string(actual) + "}";
                } else {
                    out.text += t.prefix + std::to_string(actual) + t.suffix;
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace rules
