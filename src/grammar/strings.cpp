// The compiler of val-strings and channel strings. Over 600 lines on
// purpose: compile() is one pass over a string whose states share the
// pieces, noderefs and reports kept here, and the number and weight readers
// serve only it; split, a reader would have to learn the scanner's state
// from another file.
#include "grammar/strings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/mxlib.hpp"
#include "template/builtins.hpp"
#include "template/tokenizer.hpp"

namespace grammar {

// A run of text taken from a scalar, with where each byte came from: literal
// braces and noderefs make the two drift apart.
struct string_compiler::piece_t {
    std::string text;
    std::size_t start = 0;  // where the piece begins in the scalar
    // (piece offset, scalar offset) at every point where the two stop moving together.
    std::vector<std::pair<std::size_t, std::size_t>> breaks;

    void add(char c, std::size_t from) {
        if (breaks.empty() || breaks.back().second + (text.size() - breaks.back().first) != from)
            breaks.emplace_back(text.size(), from);
        text += c;
    }
    // The scalar offset of piece byte `p` (the end maps past the last byte).
    std::size_t source(std::size_t p) const {
        if (breaks.empty()) return start;
        auto it = std::upper_bound(breaks.begin(), breaks.end(), p,
                                   [](std::size_t v, const auto& b) { return v < b.first; });
        if (it == breaks.begin()) return breaks.front().second;
        --it;
        return it->second + (p - it->first);
    }
};

struct string_compiler::noderef_t {
    std::string name;
    std::size_t open_at = 0;  // the structural "{"
    std::size_t name_at = 0;
    std::vector<piece_t> args;
    suffix_kind suffix = suffix_kind::none;
    std::string suffix_text;
    std::size_t suffix_at = 0;
};

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// What keeps a text from being a weight.
enum class number_fault { none, not_number, negative, not_finite, underflow };

// One number of an flist, an ilist or a freq: finite and >= 0, nothing else.
number_fault read_number_fault(std::string_view s, double& out) {
    if (s.empty()) return number_fault::not_number;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (*b == '+') ++b;
    if (b == e) return number_fault::not_number;
    const auto r = mxlib::double_from_chars(b, e, out);
    if (r.ptr != e || r.ec == std::errc::invalid_argument) return number_fault::not_number;
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the doubles, one way or the other.
        const std::string t(b, e);
        return std::isinf(std::strtod(t.c_str(), nullptr)) ? number_fault::not_finite : number_fault::underflow;
    }
    if (!std::isfinite(out)) return number_fault::not_finite;
    return out < 0 ? number_fault::negative : number_fault::none;
}

bool read_number(std::string_view s, double& out) { return read_number_fault(s, out) == number_fault::none; }

// Why an flist or ilist weight cannot be read, after "malformed flist: "
// ("ilist: "); `fallback` when it is not a number at all or is negative.
std::string weight_fault(std::string_view w, const std::string& fallback) {
    double v;
    switch (read_number_fault(w, v)) {
        case number_fault::not_finite: return std::string(w) + " is not a finite number >= 0";
        case number_fault::underflow: return std::string(w) + " is too small: it underflows to 0";
        default: return fallback;
    }
}

// The length of inf, infinity or nan (any case, nan perhaps with its
// "(...)") at s[i], so that a suffix can say such a weight is not finite;
// 0 for any other word.
std::size_t non_finite_word(const std::string& s, std::size_t i) {
    std::size_t k = i;
    while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
    std::string word = s.substr(i, k - i);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "inf" || word == "infinity") return k - i;
    if (word != "nan") return 0;
    if (k < s.size() && s[k] == '(') {
        const std::size_t close = s.find(')', k);
        if (close == std::string::npos) return 0;
        for (std::size_t j = k + 1; j < close; ++j)
            if (!std::isalnum(static_cast<unsigned char>(s[j])) && s[j] != '_') return 0;
        k = close + 1;
    }
    return k - i;
}

bool read_index(std::string_view s, idx_t& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The byte of `data` under caret column `col` (columns count \xNN as four).
std::size_t byte_at_column(const std::string& data, std::size_t col) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (width >= col) return i;
        const auto c = static_cast<unsigned char>(data[i]);
        width += (c >= 0x20 && c <= 0x7E) ? 1 : 4;
    }
    return data.size();
}

}  // namespace

bool read_weight(const std::string& s, double& out) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return read_number(std::string_view(s).substr(b, e - b), out);
}

std::string place_label(const grammar_t& g, const string_place_t& p) {
    return g.nodes[p.node].name + "[" + std::to_string(p.alt) + "]." + g.channel_names[p.channel];
}

void string_compiler::report(std::string_view s, const string_place_t& place, std::size_t at, std::string msg) {
    if (!_reports.keeps(place.mark)) return _reports.counted();
    _reports.add({place.mark, place_label(_g, place) + ": " + std::move(msg), true, std::string(s), at});
}

idx_t string_compiler::node_for(const std::string& name) {
    const auto [number, added] = _g.node_index.try_emplace(name, static_cast<idx_t>(_g.nodes.size()));
    if (added) {
        node_t n;
        n.name = name;
        _g.nodes.push_back(std::move(n));
    }
    return number;
}

// Compiles one piece of text into a segment. False after a report.
idx_t string_compiler::add_text_span(std::uint32_t first, std::uint32_t len) {
    _g.text_spans.push_back({first, len});
    return static_cast<idx_t>(_g.text_spans.size() - 1);
}

idx_t string_compiler::add_text(std::string_view bytes) {
    const auto first = static_cast<std::uint32_t>(_g.sources.size());
    _g.sources += bytes;
    return add_text_span(first, static_cast<std::uint32_t>(bytes.size()));
}

std::uint32_t string_compiler::keep_source(const std::string& s, std::uint32_t& src) {
    if (src == UINT32_MAX) {
        src = static_cast<std::uint32_t>(_g.sources.size());
        _g.sources += s;
    }
    return src;
}

// A builtin called by name with a number of arguments it never takes fails
// whenever the template is evaluated, which in a branch seldom drawn may be
// long after the datafile was written: say so at load, once per template.
void string_compiler::warn_argument_counts(const std::vector<bytecode_op>& code, const piece_t& p,
                                           const std::string& s, const string_place_t& place) {
    std::vector<std::pair<const transformer*, std::size_t>> calls;  // open calls and their arguments so far
    for (const bytecode_op& o : code) {
        switch (o.type) {
            case op::push_func: calls.emplace_back(std::get<const transformer*>(o.data), 0); break;
            case op::text:
            case op::argument:
            case op::special_argument:
            case op::ellipsis:
                if (!calls.empty()) ++calls.back().second;
                break;
            case op::call_func: {
                if (calls.empty()) return;
                const auto [fn, got] = calls.back();
                calls.pop_back();
                if (!calls.empty()) ++calls.back().second;
                const auto* b = dynamic_cast<const builtin_transformer*>(fn);
                if (!b || (got >= b->entry.accepts.min && got <= b->entry.accepts.max)) break;
                const std::size_t name_at = p.text.find(std::string(b->entry.name) + "(");
                _warnings.push_back({place.mark,
                                     place_label(_g, place) + ": " + arg_count_message(b->entry, got) +
                                         "; it fails whenever this is evaluated",
                                     true, s, name_at == std::string::npos ? p.start : p.source(name_at), {}, true});
                return;
            }
            default: break;
        }
    }
}

bool string_compiler::compile_piece(const piece_t& p, const std::string& s, std::uint32_t& src,
                                    const string_place_t& place, seg_t& out, cstr_t& info) {
    // Without an argref or an escape a piece is its own text: most pieces of
    // a large grammar are, and they need no trip through the compiler.
    if (p.text.find_first_of("<>\\") == std::string::npos) {
        // A run of the scalar as written shares its bytes, once it is kept.
        if (src != UINT32_MAX && p.breaks.size() == 1) {
            out = {seg_kind::text, add_text_span(src + static_cast<std::uint32_t>(p.breaks[0].second),
                                                 static_cast<std::uint32_t>(p.text.size()))};
        } else {
            out = {seg_kind::text, add_text(p.text)};
        }
        return true;
    }
    std::vector<bytecode_op> code;
    try {
        code = _bm.to_bytes(p.text);
    } catch (const lexmill_error& e) {
        // The caret line is " " + column spaces + "^"; find the byte it points at.
        const std::string& loc = *e.l3;
        const std::size_t caret = loc.find('^');
        std::size_t at = p.start;
        if (caret != std::string::npos && caret >= 1) at = p.source(byte_at_column(p.text, caret - 1));
        std::string head = *e.l1;
        if (!head.empty() && head.back() == '\n') head.pop_back();
        report(s, place, at, head);
        return false;
    } catch (const argument_number_error& e) {
        // Point at the argref that holds the number.
        std::size_t at = p.text.find("<" + e.digits + ">");
        if (at == std::string::npos) at = p.text.find("#" + e.digits);
        report(s, place, at == std::string::npos ? p.start : p.source(at + 1), e.what());
        return false;
    } catch (const std::bad_alloc&) {
        throw;  // not the string's fault: the command reports it
    } catch (const std::exception& e) {
        report(s, place, p.start, e.what());
        return false;
    }
    bool plain = true;
    int max_arg = 0;
    bool reads_depth = false;
    for (std::size_t i = 1; i + 1 < code.size(); ++i) {
        const bytecode_op& o = code[i];
        if (o.type != op::text) plain = false;
        if (o.type == op::argument) max_arg = std::max(max_arg, std::get<int>(o.data));
        if (o.type == op::special_argument) {
            const auto& name = std::get<std::string>(o.data);
            if (name == "d" || name == "e") reads_depth = true;
        }
        if (o.type == op::push_func && std::get<const transformer*>(o.data) == nullptr) {
            // Name the first function the machine does not know.
            std::string fname;
            try {
                for (const token& t : tokenize(p.text))
                    if (t.type == op::push_func && !_bm.transformers.count(t.o_val)) {
                        fname = t.o_val;
                        break;
                    }
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
            }
            report(s, place, p.start, "unknown function \"" + fname + "\"");
            return false;
        }
    }
    if (!plain) warn_argument_counts(code, p, s, place);
    if (plain) {
        std::string text;
        for (std::size_t i = 1; i + 1 < code.size(); ++i) text += std::get<std::string>(code[i].data);
        out = {seg_kind::text, add_text(text)};
        return true;
    }
    info.pure_text = false;
    out = {seg_kind::tmpl, static_cast<idx_t>(_g.templates.size())};
    code.shrink_to_fit();
    info.max_arg = std::max(info.max_arg, max_arg);
    info.reads_depth = info.reads_depth || reads_depth;
    _g.templates.push_back({std::move(code), static_cast<idx_t>(_g.template_origins.size()), max_arg, reads_depth});
    _g.template_origins.push_back({keep_source(s, src), static_cast<std::uint32_t>(s.size()), place.mark,
                                   static_cast<std::uint32_t>(p.start), place.node, place.alt, place.channel});
    return true;
}

idx_t string_compiler::compile(const std::string& s, const string_place_t& place, bool channel) {
    enum class where { text, name, arg, suffix };
    std::vector<piece_t> pieces(1);  // text between noderefs: one more than noderefs
    std::vector<noderef_t> refs;
    where at = where::text;
    const std::size_t n = s.size();

    auto target = [&]() -> piece_t* {
        if (at == where::text) return &pieces.back();
        if (at == where::arg) return &refs.back().args.back();
        return nullptr;
    };
    auto fail = [&](std::size_t pos, std::string msg) {
        report(s, place, pos, std::move(msg));
        return no_index;
    };

    for (std::size_t i = 0; i < n;) {
        const char c = s[i];
        if (at == where::suffix && c != '{' && c != '}') {
            noderef_t& r = refs.back();
            const bool ok = (c >= '0' && c <= '9') || c == '.' || c == ' ' || c == 'e' || c == 'E' || c == '-' ||
                            c == '+' || (c == ':' && r.suffix == suffix_kind::ilist);
            if (!ok) {
                // inf and nan are taken in, to be refused as weights below.
                const std::size_t w = non_finite_word(s, i);
                if (w == 0)
                    return fail(i, "expected '}' after the " +
                                       std::string(r.suffix == suffix_kind::flist ? "flist" : "ilist"));
                r.suffix_text.append(s, i, w);
                i += w;
                continue;
            }
            r.suffix_text += c;
            ++i;
            continue;
        }
        if (c == '{' || c == '}') {
            std::size_t k = 1;
            while (i + k < n && s[i + k] == c) ++k;
            for (std::size_t j = 0; j < k / 2; ++j) {
                const std::size_t from = i + 2 * j + 1;
                if (piece_t* t = target()) {
                    t->add(c, from);
                } else if (c == '}') {
                    return fail(from, "unmatched '}'");
                } else {
                    return fail(from, at == where::name ? "a node name cannot hold '{'"
                                                        : "expected '}' after the suffix");
                }
            }
            const std::size_t last = i + k - 1;
            i += k;
            if (k % 2 == 0) continue;
            if (c == '{') {
                if (at == where::arg) return fail(last, "noderefs do not nest in arguments");
                if (at != where::text) return fail(last, "unmatched '{'");
                noderef_t r;
                r.open_at = last;
                r.name_at = i;
                refs.push_back(std::move(r));
                at = where::name;
            } else {
                if (at == where::text) return fail(last, "unmatched '}'");
                at = where::text;
                pieces.emplace_back();
                pieces.back().start = i;
            }
            continue;
        }
        if ((at == where::name || at == where::arg) && (c == '|' || c == ':' || c == '!')) {
            if (at == where::name && channel) return fail(i, "a channel noderef takes no arguments or suffix");
            noderef_t& r = refs.back();
            if (c == '|') {
                at = where::arg;
                r.args.emplace_back();
                r.args.back().start = i + 1;
            } else {
                at = where::suffix;
                r.suffix = c == ':' ? suffix_kind::flist : suffix_kind::ilist;
                r.suffix_at = i + 1;
            }
            ++i;
            continue;
        }
        if (at == where::name) {
            if (c == '\\') return fail(i, "a node name cannot hold '\\'");
            refs.back().name += c;
            ++i;
            continue;
        }
        piece_t& t = *target();
        if (c == '\\') {
            t.add(c, i);
            if (i + 1 < n) t.add(s[i + 1], i + 1);
            i += 2;
        } else if ((c == '<' || c == '>') && i + 1 < n && s[i + 1] == c) {
            t.add(c, i);
            t.add(c, i + 1);
            i += 2;
        } else if (c == '<') {
            const std::size_t close = s.find('>', i + 1);
            if (close == std::string::npos) return fail(i, "unterminated argref");
            for (std::size_t j = i; j <= close; ++j) t.add(s[j], j);
            i = close + 1;
        } else {
            t.add(c, i);
            ++i;
        }
    }
    if (at != where::text) return fail(refs.back().open_at, "unmatched '{'");

    // Check every noderef before anything is added to the grammar.
    for (noderef_t& r : refs) {
        if (r.name.empty()) return fail(r.name_at, "empty node name");
        if (is_blank(r.name.front()) || is_blank(r.name.back()))
            return fail(r.name_at, "a node name cannot begin or end with white space");
    }

    cstr_t info;
    std::uint32_t src = UINT32_MAX;  // s in grammar_t::sources, once something needs it
    // A val-string is kept as written: its texts share its bytes.
    if (!channel) keep_source(s, src);
    info.seg_first = static_cast<idx_t>(_g.segs.size());
    std::vector<seg_t> segs;
    // Channel noderefs: how many of each name came before, to number occurrences.
    std::vector<std::pair<idx_t, idx_t>> seen;
    const idx_t ref_base = static_cast<idx_t>(channel ? _g.chan_refs.size() : _g.refs.size());
    std::vector<ref_t> new_refs;
    std::vector<chan_ref_t> new_chan_refs;
    std::vector<call_arg_t> new_args;
    const std::size_t args_base = _g.call_args.size();
    std::vector<double> new_flist;
    std::vector<ilist_entry_t> new_ilist;
    std::vector<ilist_check_t> new_checks;  // kept only when the whole string compiles
    std::vector<suffix_place_t> new_places;  // likewise
    bool ok = true;

    auto add_piece = [&](const piece_t& p) {
        if (p.text.empty()) return;
        seg_t seg;
        if (!compile_piece(p, s, src, place, seg, info)) {
            ok = false;
            return;
        }
        if (seg.kind == seg_kind::text && _g.text(seg.index).empty()) {
            _g.text_spans.pop_back();
            return;
        }
        segs.push_back(seg);
    };

    for (std::size_t k = 0; k < pieces.size(); ++k) {
        add_piece(pieces[k]);
        if (k == refs.size()) break;
        noderef_t& r = refs[k];
        const idx_t node = node_for(r.name);
        if (!_g.nodes[node].defined && !_first_use.count(node))
            _first_use.emplace(node, first_use_t{keep_source(s, src), static_cast<std::uint32_t>(s.size()),
                                                 static_cast<std::uint32_t>(r.name_at), place});
        if (channel) {
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == node; });
            if (it == seen.end()) it = seen.insert(seen.end(), {node, 0});
            new_chan_refs.push_back({node, it->second++});
            segs.push_back({seg_kind::ref, ref_base + static_cast<idx_t>(new_chan_refs.size() - 1)});
            continue;
        }
        ref_t ref;
        ref.node = node;
        ref.arg_first = static_cast<idx_t>(args_base + new_args.size());
        for (const piece_t& a : r.args) {
            call_arg_t ca{arg_kind::text, 0};
            if (a.text == "<...>") {
                ca.kind = arg_kind::spread_dots;
            } else if (a.text == "<a>") {
                ca.kind = arg_kind::spread_a;
            } else if (a.text == "<A>") {
                ca.kind = arg_kind::spread_A;
            } else {
                seg_t seg{seg_kind::text, 0};
                if (a.text.empty()) {
                    seg.index = add_text(std::string_view());
                } else if (!compile_piece(a, s, src, place, seg, info)) {
                    ok = false;
                    continue;
                }
                ca = {seg.kind == seg_kind::text ? arg_kind::text : arg_kind::tmpl, seg.index};
            }
            new_args.push_back(ca);
        }
        ref.arg_count = static_cast<idx_t>(r.args.size());
        ref.suffix = r.suffix;
        if (r.suffix != suffix_kind::none) {
            // Entries separated by single spaces.
            std::vector<std::pair<std::string_view, std::size_t>> entries;
            std::string_view text(r.suffix_text);
            std::size_t from = 0;
            for (;;) {
                const std::size_t sp = text.find(' ', from);
                entries.emplace_back(text.substr(from, sp == std::string_view::npos ? sp : sp - from),
                                     r.suffix_at + from);
                if (sp == std::string_view::npos) break;
                from = sp + 1;
            }
            const bool flist = r.suffix == suffix_kind::flist;
            ref.suf_first = static_cast<idx_t>((flist ? _g.flists.size() + new_flist.size()
                                                      : _g.ilists.size() + new_ilist.size()));
            for (const auto& [e, pos] : entries) {
                if (flist) {
                    double w;
                    if (!read_number(e, w))
                        return fail(pos, "malformed flist: " + weight_fault(e, "expected a number >= 0"));
                    new_flist.push_back(w);
                    continue;
                }
                const std::size_t colon = e.find(':');
                ilist_entry_t entry{0, -1};
                if (!read_index(e.substr(0, colon), entry.alt))
                    return fail(pos, "malformed ilist: expected an alternative number");
                if (colon != std::string_view::npos && !read_number(e.substr(colon + 1), entry.weight))
                    return fail(pos + colon + 1,
                                "malformed ilist: " + weight_fault(e.substr(colon + 1), "expected a weight >= 0"));
                new_ilist.push_back(entry);
            }
            ref.suf_count = static_cast<idx_t>(entries.size());
            new_places.push_back({ref_base + static_cast<idx_t>(new_refs.size()), no_index, place.mark, place.node,
                                  place.alt, static_cast<std::uint32_t>(r.open_at)});
            if (!flist)
                new_checks.push_back({ref_base + static_cast<idx_t>(new_refs.size()), no_index, r.suffix_at, place});
        }
        new_refs.push_back(ref);
        segs.push_back({seg_kind::ref, ref_base + static_cast<idx_t>(new_refs.size() - 1)});
    }
    if (!ok) return no_index;

    _g.segs.insert(_g.segs.end(), segs.begin(), segs.end());
    info.seg_count = static_cast<idx_t>(segs.size());
    info.ref_first = ref_base;
    if (channel) {
        _g.chan_refs.insert(_g.chan_refs.end(), new_chan_refs.begin(), new_chan_refs.end());
        info.ref_count = static_cast<idx_t>(new_chan_refs.size());
    } else {
        _g.refs.insert(_g.refs.end(), new_refs.begin(), new_refs.end());
        _g.call_args.insert(_g.call_args.end(), new_args.begin(), new_args.end());
        _g.flists.insert(_g.flists.end(), new_flist.begin(), new_flist.end());
        _g.ilists.insert(_g.ilists.end(), new_ilist.begin(), new_ilist.end());
        info.ref_count = static_cast<idx_t>(new_refs.size());
    }
    if (info.ref_count) info.pure_text = false;
    if (!channel) {
        info.src_first = keep_source(s, src);
        info.src_len = static_cast<std::uint32_t>(s.size());
    }
    _g.strs.push_back(info);
    const idx_t str = static_cast<idx_t>(_g.strs.size() - 1);
    for (suffix_place_t& p : new_places) {
        p.str = str;
        _g.suffix_places.push_back(p);
    }
    for (ilist_check_t& c : new_checks) {
        c.str = str;
        _ilist_checks.push_back(c);
    }
    return str;
}

bool string_compiler::compile_freq(const std::string& s, const string_place_t& place, double& weight, idx_t& tmpl) {
    tmpl = no_index;
    if (read_weight(s, weight)) return true;
    if (s.find('<') == std::string::npos) {
        double any;
        std::size_t b = 0;
        while (b < s.size() && is_blank(s[b])) ++b;
        std::size_t e = s.size();
        while (e > b && is_blank(s[e - 1])) --e;
        std::string msg = "freq must be a number >= 0";
        if (read_number_fault(std::string_view(s).substr(b, e - b), any) == number_fault::underflow)
            msg = "freq is too small: " + s.substr(b, e - b) + " underflows to 0";
        else if (read_weight(s.substr(b + (b < s.size() && s[b] == '-')), any) && b < s.size() && s[b] == '-')
            msg = "freq must not be negative";
        else if (std::string_view t(s); t.find("inf") != t.npos || t.find("nan") != t.npos || t.find("e") != t.npos)
            msg = "freq must be a finite number >= 0";
        report(s, place, 0, msg);
        return false;
    }
    piece_t p;
    for (std::size_t i = 0; i < s.size(); ++i) p.add(s[i], i);
    seg_t seg;
    cstr_t info;
    std::uint32_t src = UINT32_MAX;
    if (!compile_piece(p, s, src, place, seg, info)) return false;
    if (seg.kind == seg_kind::text) {
        // Escapes only: the text it stands for must be a number.
        if (!read_weight(std::string(_g.text(seg.index)), weight)) {
            report(s, place, 0, "freq must be a number >= 0");
            return false;
        }
        return true;
    }
    tmpl = seg.index;  // its node counts what it reads when the node ends
    return true;
}

void string_compiler::finish(const std::unordered_set<std::string>* written) {
    // Noderefs with a suffix over constant weights choose like plain ones,
    // from running sums computed here. Noderefs that make the same choice
    // share them. An flist's sums number the node's alternatives, however
    // short the flist, so past a budget in proportion to the val-strings
    // the rest choose by the general path (the same draws, computed per
    // choice): memory follows the file, not what it names.
    const std::size_t flist_budget = (std::size_t{1} << 20) + _g.sources.size();
    std::size_t flist_sums = 0;
    std::unordered_map<std::string, std::pair<idx_t, idx_t>> shared;  // choice -> (cand_first, cand_count)
    std::string key;
    std::vector<std::pair<idx_t, double>> cands;
    for (ref_t& r : _g.refs) {
        if (r.suffix == suffix_kind::none) continue;
        const node_t& target = _g.nodes[r.node];
        if (!target.defined || !target.const_weights) continue;
        const bool flist = r.suffix == suffix_kind::flist;
        // An ilist out of range is reported below.
        bool ok = true;
        for (idx_t k = 0; !flist && k < r.suf_count; ++k) ok = ok && _g.ilists[r.suf_first + k].alt < target.alt_count;
        if (!ok) continue;
        // The choice: the node, the kind of suffix and its entries.
        auto put = [&](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
        key.clear();
        put(r.node);
        key += flist ? 'f' : 'i';
        for (idx_t k = 0; k < r.suf_count; ++k) {
            if (flist) {
                put(_g.flists[r.suf_first + k]);
            } else {
                put(_g.ilists[r.suf_first + k].alt);
                put(_g.ilists[r.suf_first + k].weight);
            }
        }
        auto [it, added] = shared.try_emplace(key, no_index, 0);
        if (!added) {
            r.cand_first = it->second.first;
            r.cand_count = it->second.second;
            continue;
        }
        if (flist && flist_sums + target.alt_count > flist_budget) continue;
        choice_candidates(_g, target, &r, [&](idx_t a) { return _g.alts[target.alt_first + a].weight; }, cands);
        double sum = 0;
        for (const auto& c : cands) sum += c.second;
        // The general path reports a zero total and scales one too large or too small.
        if (!std::isnormal(sum)) continue;
        if (flist) flist_sums += cands.size();
        r.cand_first = static_cast<idx_t>(_g.cand_cum.size());
        r.cand_count = static_cast<idx_t>(cands.size());
        sum = 0;
        for (const auto& c : cands) _g.cand_cum.push_back(sum += c.second);
        it->second = {r.cand_first, r.cand_count};
    }
    for (idx_t i = 0; i < _g.nodes.size(); ++i) {
        if (_g.nodes[i].defined || (written && written->count(_g.nodes[i].name))) continue;
        const first_use_t& u = _first_use.at(i);
        if (!_reports.keeps(u.place.mark)) {
            _reports.counted();
            continue;
        }
        const std::string near = near_node(_g, _g.nodes[i].name);
        report(_g.source(u.src_first, u.src_len), u.place, u.at,
               "undefined node \"" + _g.nodes[i].name + "\"" + (near.empty() ? "" : "; did you mean " + near + "?"));
    }
    // Per alternative, the last ilist check that met it: one array for all
    // checks, so that many short ilists of a long node cost what they hold.
    std::vector<std::size_t> met;
    for (std::size_t i = 0; i < _ilist_checks.size(); ++i) {
        const ilist_check_t& c = _ilist_checks[i];
        const ref_t& r = _g.refs[c.ref];
        const node_t& target = _g.nodes[r.node];
        if (!target.defined) continue;
        const cstr_t& str = _g.strs[c.str];
        const std::string_view scalar = _g.source(str.src_first, str.src_len);
        if (met.size() < target.alt_count) met.resize(target.alt_count, SIZE_MAX);
        for (idx_t k = 0; k < r.suf_count; ++k) {
            const idx_t a = _g.ilists[r.suf_first + k].alt;
            if (a >= target.alt_count) {
                report(scalar, c.place, c.at,
                       "ilist: " + target.name + " has no alternative " + std::to_string(a) + " (it has " +
                           std::to_string(target.alt_count) + ")");
                break;
            }
            if (met[a] == i) {
                report(scalar, c.place, c.at, "ilist: alternative " + std::to_string(a) + " listed twice");
                break;
            }
            met[a] = i;
        }
    }
}

}  // namespace grammar
