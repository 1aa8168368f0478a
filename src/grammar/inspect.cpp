#include "grammar/inspect.hpp"

#include <algorithm>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mxlib.hpp"
#include "grammar/writer.hpp"

namespace grammar {

namespace {

// Control bytes as \xNN; everything else, UTF-8 included, as it is.
void put_printable(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

std::string_view val_source(const grammar_t& g, const alt_t& alt) {
    const cstr_t& s = g.strs[alt.val];
    return std::string_view(g.sources).substr(s.src_first, s.src_len);
}

// The weight as written: a number, or the freq template's source.
std::string weight_text(const grammar_t& g, const alt_t& alt) {
    if (alt.freq_tmpl == no_index) return mxlib::toStr(alt.weight);
    const tmpl_origin_t& o = g.template_origins[g.templates[alt.freq_tmpl].origin];
    return std::string(g.source(o.src_first, o.src_len));
}

// --- --bnf ---

// A node name as an EBNF name: letters, digits, '_', '.', '-', not starting
// with a digit, '.' or '-'; any other byte as _xNN.
std::string ebnf_name(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool more = (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (letter || (more && i > 0)) {
            out += static_cast<char>(c);
        } else {
            out += "_x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A terminal: "..." or, for runs of double quotes, '...'; a control byte
// as its own character reference #xNN. Never empty.
void put_terminal(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    if (text.empty()) {
        out += "\"\"";
        return;
    }
    auto kind = [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F ? 2 : ch == '"' ? 1 : 0;
    };
    bool first = true;
    while (!text.empty()) {
        const int k = kind(text[0]);
        if (!first) out += ' ';
        first = false;
        if (k == 2) {
            const auto c = static_cast<unsigned char>(text[0]);
            out += "#x";
            out += hex[c >> 4];
            out += hex[c & 15];
            text.remove_prefix(1);
            continue;
        }
        std::size_t n = 0;
        while (n < text.size() && kind(text[n]) == k) ++n;
        const char q = k == 1 ? '\'' : '"';
        out += q;
        out.append(text.substr(0, n));
        out += q;
        text.remove_prefix(n);
    }
}

// A comment: its text cannot end it early.
void put_comment(std::string& out, std::string_view text) {
    out += "/* ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') out += ' ';
    }
    out += " */";
}

// The source of the template piece starting at `from` in a val-string: up
// to its next noderef (a structural '{') or the end.
std::string_view piece_source(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
        } else if ((c == '<' || c == '>') && i + 1 < s.size() && s[i + 1] == c) {
            i += 2;
        } else if (c == '<') {
            const std::size_t close = s.find('>', i + 1);
            i = close == std::string_view::npos ? s.size() : close + 1;
        } else if (c == '{' || c == '}') {
            std::size_t k = 1;
            while (i + k < s.size() && s[i + k] == c) ++k;
            if (c == '{' && k % 2) return s.substr(from, i + k - 1 - from);
            i += k;
        } else {
            ++i;
        }
    }
    return s.substr(from, std::min(i, s.size()) - from);
}

std::string ilist_rule_name(const grammar_t& g, const ref_t& r) {
    std::string name = ebnf_name(g.nodes[r.node].name);
    for (idx_t k = 0; k < r.suf_count; ++k) {
        name += '_';
        name += std::to_string(g.ilists[r.suf_first + k].alt);
    }
    return name;
}

// One alternative's right-hand side.
void put_alternative(std::string& out, const grammar_t& g, const alt_t& alt, const std::vector<std::string>& ilist_names) {
    const cstr_t& vs = g.strs[alt.val];
    const std::string_view src = val_source(g, alt);
    bool any = false;
    for (idx_t i = 0; i < vs.seg_count; ++i) {
        const seg_t seg = g.segs[vs.seg_first + i];
        std::string item;
        switch (seg.kind) {
            case seg_kind::text:
                if (g.text(seg.index).empty()) continue;
                put_terminal(item, g.text(seg.index));
                break;
            case seg_kind::tmpl: {
                const tmpl_origin_t& o = g.template_origins[g.templates[seg.index].origin];
                put_terminal(item, piece_source(src, o.offset));
                item += ' ';
                put_comment(item, "template");
                break;
            }
            case seg_kind::ref: {
                const ref_t& r = g.refs[seg.index];
                item = r.suffix == suffix_kind::ilist ? ilist_names[seg.index] : ebnf_name(g.nodes[r.node].name);
                if (r.suffix == suffix_kind::flist) {
                    std::string f = "flist";
                    for (idx_t k = 0; k < r.suf_count; ++k) {
                        f += ' ';
                        f += mxlib::toStr(g.flists[r.suf_first + k]);
                    }
                    item += ' ';
                    put_comment(item, f);
                }
                break;
            }
        }
        if (any) out += ' ';
        out += item;
        any = true;
    }
    if (!any) out += "\"\"";
}

// Continuation lines line up under "::=" after names up to this long; after
// longer ones (an ilist's rule name grows with the ilist) they are indented
// by four spaces, so that a rule costs what it holds.
constexpr std::size_t max_aligned_name = 80;

// A rule: each alternative with its weight as a comment.
void put_rule(std::string& out, const grammar_t& g, const std::string& name,
              const std::vector<std::pair<const alt_t*, std::string>>& alts, const std::vector<std::string>& ilist_names) {
    out += name;
    out += " ::= ";
    const std::string pad(name.size() <= max_aligned_name ? name.size() + 3 : 4, ' ');
    for (std::size_t i = 0; i < alts.size(); ++i) {
        if (i) {
            out += '\n';
            out += pad;
            out += "| ";
        }
        put_alternative(out, g, *alts[i].first, ilist_names);
        out += ' ';
        put_comment(out, alts[i].second);
    }
    out += '\n';
}

}  // namespace

int print_nodes(const grammar_t& g, sink& os) {
    output_buffer buf(os);
    std::string& out = buf.text();
    // In file order: nodes are numbered in the order they are first named,
    // which a noderef can do before the definition.
    std::vector<const node_t*> order;
    for (const node_t& n : g.nodes)
        if (n.defined) order.push_back(&n);
    std::stable_sort(order.begin(), order.end(), [](const node_t* a, const node_t* b) {
        return std::pair(a->mark.line, a->mark.column) < std::pair(b->mark.line, b->mark.column);
    });
    for (const node_t* np : order) {
        const node_t& n = *np;
        out += n.name;
        out += " (";
        out += std::to_string(n.declared);
        out += n.declared == 1 ? " argument)\n" : " arguments)\n";
        for (idx_t a = 0; a < n.alt_count; ++a) {
            const alt_t& alt = g.alts[n.alt_first + a];
            out += "  ";
            out += std::to_string(a);
            out += '\t';
            put_printable(out, weight_text(g, alt));
            out += '\t';
            put_printable(out, val_source(g, alt));
            out += '\n';
        }
        buf.maybe_flush();
    }
    buf.flush();
    return 0;
}

int print_bnf(const grammar_t& g, sink& os) {
    // A noderef with an ilist is a rule of its own, holding only the listed
    // alternatives with the weights the ilist gives them: Name_0_3. Equal
    // ilists share their rule; one listing the same alternatives with other
    // weights gets Name_0_3_v2, and so on.
    using rule_alts = std::vector<std::pair<const alt_t*, std::string>>;
    std::vector<std::string> ilist_names(g.refs.size());
    std::vector<std::pair<std::string, rule_alts>> ilist_rules;
    // Rules by base name and weights (the base name fixes the alternatives),
    // and how many variants each base name has.
    std::unordered_map<std::string, std::size_t> rule_of;
    std::unordered_map<std::string, int> variants;
    for (idx_t i = 0; i < g.refs.size(); ++i) {
        const ref_t& r = g.refs[i];
        if (r.suffix != suffix_kind::ilist) continue;
        const node_t& n = g.nodes[r.node];
        rule_alts alts;
        const std::string base = ilist_rule_name(g, r);
        std::string key = base;
        for (idx_t k = 0; k < r.suf_count; ++k) {
            const ilist_entry_t& e = g.ilists[r.suf_first + k];
            const alt_t& alt = g.alts[n.alt_first + e.alt];
            alts.emplace_back(&alt, e.weight >= 0 ? mxlib::toStr(e.weight) : weight_text(g, alt));
            key += ' ';
            key += std::to_string(alts.back().second.size());
            key += ':';
            key += alts.back().second;
        }
        auto [it, added] = rule_of.try_emplace(std::move(key), ilist_rules.size());
        if (added) {
            const int v = ++variants[base];
            ilist_rules.emplace_back(v == 1 ? base : base + "_v" + std::to_string(v), std::move(alts));
        }
        ilist_names[i] = ilist_rules[it->second].first;
    }

    output_buffer buf(os);
    std::string& out = buf.text();
    rule_alts alts;
    for (const node_t& n : g.nodes) {
        if (!n.defined) continue;
        alts.clear();
        for (idx_t a = 0; a < n.alt_count; ++a) {
            const alt_t& alt = g.alts[n.alt_first + a];
            alts.emplace_back(&alt, weight_text(g, alt));
        }
        put_rule(out, g, ebnf_name(n.name), alts, ilist_names);
        buf.maybe_flush();
    }
    for (const auto& [name, rule] : ilist_rules) {
        put_rule(out, g, name, rule, ilist_names);
        buf.maybe_flush();
    }
    buf.flush();
    return 0;
}

}  // namespace grammar
