#include "grammar/gen.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "base/mxlib.hpp"
#include "base/nfc.hpp"
#include "base/utf8.hpp"
#include "grammar/render.hpp"
#include "grammar/report.hpp"
#include "grammar/rng.hpp"
#include "grammar/transform.hpp"

namespace grammar {

std::vector<std::string> lexicon_words(std::string_view text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Compared with what gen prints, in NFC.
        words.push_back(base::nfc(line.substr(0, line.find('\t'))));
    }
    return words;
}

std::uint64_t run_seed(const std::string& seed) {
    if (!seed.empty()) return seed_from_text(seed);
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

namespace {

// A word that the rules rejected max_rejections times in a row: every rule
// that rejected some of the draws, in the order the draws met them, with
// how many it rejected of those that reached it (so a rule that rejects
// everything it sees stands out beside one that rejects many). The report
// is placed at the first rule that rejected all it saw, else at the one
// that rejected the most. `order`: the rules in the order a draw meets them.
[[noreturn]] void rejected_too_often(const grammar_t& g, std::uint64_t word_no,
                                     const std::vector<std::uint32_t>& by_rule, const std::vector<idx_t>& order) {
    std::vector<idx_t> rejecting;
    for (const idx_t r : order)
        if (by_rule[r]) rejecting.push_back(r);
    assert(!rejecting.empty());
    std::string counts;
    idx_t at = no_index, most = rejecting.front();
    std::uint64_t reached = static_cast<std::uint64_t>(max_rejections);
    for (std::size_t k = 0; k < rejecting.size(); ++k) {
        const idx_t r = rejecting[k];
        if (k) counts += k + 1 == rejecting.size() ? " and " : ", ";
        counts += rule_label(g, g.rules[r]) + " rejected ";
        if (rejecting.size() == 1)
            counts += std::to_string(by_rule[r]) + " of them";
        else if (by_rule[r] == reached)
            counts += "all " + std::to_string(reached) + " that reached it";
        else
            counts += std::to_string(by_rule[r]) + " of the " + std::to_string(reached) + " that reached it";
        if (by_rule[r] == reached && at == no_index) at = r;
        if (by_rule[r] > by_rule[most]) most = r;
        reached -= by_rule[r];
    }
    if (at == no_index) at = most;
    throw grammar_error(format_report(
        g.file, {g.rules[at].mark,
                 "word " + std::to_string(word_no + 1) + ": " + std::to_string(max_rejections) +
                     " draws in a row were rejected; " + counts,
                 false, {}, 0}));
}

// The note of a run whose limits cut draws: each limit that did, how many of
// the draws it cut and their share, what that does to the words, and the
// options that raise the limits.
std::string limits_note(const grammar_t& g, const limits_t& lim, const expander::draws_t& d) {
    const auto share = [&](std::uint64_t n) {
        return std::to_string(n) + " (" + mxlib::toStr(static_cast<double>(n) / static_cast<double>(d.made)) + ")";
    };
    std::string cut, opts;
    if (d.cut_depth) {
        cut = "the depth limit (-d " + std::to_string(lim.depth) + ") cut " + share(d.cut_depth);
        opts = "-d";
    }
    if (d.cut_exp) {
        if (!cut.empty()) cut += " and ";
        cut += "the expansion limit (-e " + std::to_string(lim.expansions) + ") cut " + share(d.cut_exp);
        opts += opts.empty() ? "-e" : " and -e";
    }
    const bool both = d.cut_depth && d.cut_exp;
    return g.file + ": note: of the " + std::to_string(d.made) + " draws, " + cut + "; " +
           (d.cut_depth + d.cut_exp == 1 ? "it was" : "they were") +
           " drawn again, so the words follow the grammar's distribution within the limits (raise " +
           (both ? "them" : "it") + " with " + opts + ")\n";
}

// A word for which every draw of 100,000 in a row was left out by --unique
// or --exclude.
[[noreturn]] void no_new_row(const grammar_t& g, std::uint64_t word_no, const draw_filter_t& f, std::size_t printed) {
    std::string what;
    if (f.unique) what = "rows already printed";
    if (!f.exclude_name.empty()) {
        if (!what.empty()) what += " or ";
        what += "words of " + mxlib::quoted(f.exclude_name, mxlib::quote_style::name) + " (--exclude)";
    }
    std::string msg = "word " + std::to_string(word_no + 1) + ": " + std::to_string(max_rejections) +
                      " draws in a row gave only " + what;
    if (f.unique)
        msg += "; the grammar gave " + std::to_string(printed) + " distinct row" + (printed == 1 ? "" : "s") +
               (f.exclude_name.empty() ? "" : " besides those") + " (--unique)";
    throw grammar_error(format_report(g.file, {{}, msg, false, {}, 0}));
}

}  // namespace

int run_gen(const grammar_t& g, const bytecode_machine& bm, idx_t root, long long count, std::uint64_t seed,
            const limits_t& lim, const columns_t& which, const format_t& form, sink& out, std::string& note,
            const draw_filter_t& filter) {
    const std::vector<idx_t> cols = select_columns(g, which, form);
    const std::vector<idx_t> checks = rejecting_channels(g, cols);

    expander ex(g, bm, lim);
    renderer r(ex.eval());
    transformer tr(g);
    const std::string* stages = form.keep_history ? &form.history_sep : nullptr;
    derivation_t tree;
    output_buffer buf(out);
    row_writer w(g, form, cols, false, buf);
    std::vector<std::string> cells(cols.size());
    std::string scratch;
    std::vector<std::uint32_t> rejected_by(g.rules.size());
    const std::vector<idx_t> rule_order = tr.rule_order(cols, checks);
    // Rows printed (--unique) and words to leave out (--exclude).
    std::unordered_set<std::string> printed;
    const std::unordered_set<std::string> excluded(filter.exclude.begin(), filter.exclude.end());
    const bool filtering = filter.unique || !excluded.empty();
    std::string row;
    // The plain form renders each word straight into the output, columns
    // that have rules excepted.
    const bool plain = form.fmt.empty() && !form.html;
    if (count > 0) w.begin();
    for (long long i = 0; i < count; ++i) {
        xoshiro256ss rng = word_stream(seed, static_cast<std::uint64_t>(i));
        std::string& o = buf.text();
        const std::size_t start = o.size();
        try {
            // A word that a rule rejects does not exist: draw again, going on
            // with the same stream, as for a word cut by a limit. So is a row
            // that the filter leaves out.
            for (long rejections = 0, left_out = 0;; ++rejections) {
                ex.expand(root, rng, tree, static_cast<std::uint64_t>(i));
                idx_t rejected = no_index;
                for (std::size_t c = 0; c < cols.size() && rejected == no_index; ++c) {
                    if (plain && c) o += '\t';
                    if (plain && !tr.has_rules(cols[c])) {
                        r.render(tree, cols[c], o);
                        continue;
                    }
                    if (plain && !stages && tr.only_rejects(cols[c])) {
                        // Rules that only reject leave the text as it is.
                        const std::size_t at = o.size();
                        r.render(tree, cols[c], o);
                        rejected = tr.check_text(cols[c], std::string_view(o).substr(at));
                        continue;
                    }
                    cells[c].clear();
                    r.render(tree, cols[c], cells[c]);
                    rejected = tr.apply(cols[c], cells[c], stages);
                    if (plain) o += cells[c];
                }
                for (std::size_t c = 0; c < checks.size() && rejected == no_index; ++c) {
                    scratch.clear();
                    r.render(tree, checks[c], scratch);
                    rejected = tr.check(checks[c], scratch);
                }
                if (rejected == no_index && filtering) {
                    // The row as it will be printed, and its first column.
                    std::string_view first;
                    if (plain) {
                        row.assign(o, start, std::string::npos);
                        first = std::string_view(row).substr(0, row.find('\t'));
                    } else {
                        row.clear();
                        for (std::size_t c = 0; c < cells.size(); ++c) (row += cells[c]) += '\t';
                        first = cells.empty() ? std::string_view() : std::string_view(cells[0]);
                    }
                    if ((!cols.empty() && excluded.count(std::string(first))) ||
                        (filter.unique && !printed.insert(row).second)) {
                        o.resize(start);
                        if (++left_out == max_rejections) no_new_row(g, static_cast<std::uint64_t>(i), filter, printed.size());
                        --rejections;  // not a rejection by the rules
                        continue;
                    }
                }
                if (rejected == no_index) {
                    if (rejections) std::fill(rejected_by.begin(), rejected_by.end(), 0);
                    break;
                }
                o.resize(start);
                ++rejected_by[rejected];
                if (rejections + 1 == max_rejections) rejected_too_often(g, static_cast<std::uint64_t>(i), rejected_by, rule_order);
            }
        } catch (...) {
            // Words finished before the failure stay written; this one goes.
            o.resize(start);
            buf.flush();
            throw;
        }
        if (plain) {
            o += '\n';
            buf.maybe_flush();
        } else {
            w.row(static_cast<std::uint64_t>(i) + 1, cells, std::string());
        }
    }
    if (count > 0) w.end();
    buf.flush();
    if (ex.draws().cut_depth + ex.draws().cut_exp > 0) note += limits_note(g, lim, ex.draws());
    return 0;
}

}  // namespace grammar

namespace grammar {

namespace {

// The lines of a source, read in blocks, none longer than a template may be:
// input without line feeds (/dev/zero) stops at the limit instead of filling
// memory. What the source throws (a read error) passes on.
class input_lines {
public:
    static constexpr std::size_t limit = max_template_length;

    explicit input_lines(source& in) : _in(in), _buf(std::size_t{1} << 16) {}

    // The next line, without its line feed; false at the end of the input.
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (_pos == _end && !fill()) {
                if (line.size() > limit && line.back() != '\r') too_long();
                return any;
            }
            any = true;
            const char* start = _buf.data() + _pos;
            const auto* lf = static_cast<const char*>(std::memchr(start, '\n', _end - _pos));
            const std::size_t take = lf ? static_cast<std::size_t>(lf - start) : _end - _pos;
            // One byte more is held for a carriage return, which is dropped.
            if (line.size() + take > limit + 1) too_long();
            line.append(start, take);
            _pos += take;
            if (lf) {
                ++_pos;
                if (line.size() > limit && line.back() != '\r') too_long();
                ++_number;
                return true;
            }
        }
    }

private:
    [[noreturn]] void too_long() const {
        throw std::runtime_error("standard input: line " + std::to_string(_number + 1) + " is longer than the " +
                                 std::to_string(limit) + " bytes (" + std::to_string(limit >> 20) +
                                 " MiB) a line may hold");
    }

    bool fill() {
        _pos = 0;
        _end = _in.read(_buf.data(), _buf.size());
        return _end > 0;
    }

    source& _in;
    std::vector<char> _buf;
    std::size_t _pos = 0, _end = 0;
    std::uint64_t _number = 0;  // lines read whole
};

}  // namespace

int run_retest(const grammar_t& g, const columns_t& which, const format_t& form, source& in, sink& out) {
    const std::vector<idx_t> cols = select_columns(g, which, form);
    const std::vector<idx_t> checks = rejecting_channels(g, cols);
    transformer tr(g);
    const std::string* stages = form.keep_history ? &form.history_sep : nullptr;
    output_buffer buf(out);
    row_writer w(g, form, cols, false, buf);
    std::vector<std::string> cells(cols.size());
    std::vector<idx_t> rejected_at(cols.size());
    std::string line, word, scratch;
    std::uint64_t number = 0;
    bool begun = false;
    input_lines lines(in);
    try {
        while (lines.next(line)) {
            ++number;
            // A line ending in CR LF is the same line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The first field is the word; the others (glosses, notes)
            // follow the columns as they are.
            const std::size_t tab = line.find('\t');
            const std::string_view tail = tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab);
            word.assign(line, 0, tab);
            const std::size_t bad = invalid_utf8_at(word);
            if (bad != std::string::npos) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(word[bad]));
                throw grammar_error(format_report(
                    "standard input", {{static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(bad + 1)},
                                       std::string("line ") + std::to_string(number) + " is not UTF-8 text (byte " +
                                           hex + ")",
                                       false, {}, 0}));
            }
            // The rules see the word in NFC, as they see the datafile.
            if (base::nfc_may_change(word)) word = base::nfc(word);
            if (!begun) {
                w.begin();
                begun = true;
            }
            // As in gen, a word that any channel's rules reject does not
            // exist, printed or not; here its row stays, every column marked
            // with the rule that rejected it: its own, or else the first.
            idx_t first = no_index;
            for (std::size_t c = 0; c < cols.size(); ++c) {
                cells[c] = word;
                rejected_at[c] = tr.apply(cols[c], cells[c], stages);
                if (first == no_index) first = rejected_at[c];
            }
            for (std::size_t c = 0; c < checks.size() && first == no_index; ++c) {
                scratch = word;
                first = tr.check(checks[c], scratch);
            }
            if (first != no_index)
                for (std::size_t c = 0; c < cols.size(); ++c) {
                    const idx_t by = rejected_at[c] != no_index ? rejected_at[c] : first;
                    cells[c] += " (rejected: " + rule_short_label(g, g.rules[by]) + ")";
                }
            w.row(number, cells, std::string(), tail);
        }
    } catch (...) {
        // Lines finished before the failure stay written.
        buf.flush();
        throw;
    }
    if (begun) w.end();
    buf.flush();
    return 0;
}

}  // namespace grammar
