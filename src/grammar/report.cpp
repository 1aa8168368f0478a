#include "grammar/report.hpp"

#include <algorithm>
#include <tuple>

#include "base/mxlib.hpp"
#include "base/nfc.hpp"

namespace grammar {

namespace {

// FILE:LINE:COL: KIND: message (FILE: KIND: for line 0), with control
// bytes in the message shown as \xNN.
void headline(std::string& out, const std::string& file, mark_t mark, const char* kind, const std::string& message) {
    out += file;
    if (mark.line) {
        out += ':';
        out += std::to_string(mark.line);
        out += ':';
        out += std::to_string(mark.column);
    }
    out += ": ";
    out += kind;
    out += ": ";
    // Names in a message come from the datafile: control bytes (a NUL from
    // a YAML escape, a line feed) are shown, not written.
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    out += '\n';
}

}  // namespace

std::string format_report(const std::string& file, const report_t& r) {
    std::string out;
    headline(out, file, r.mark, r.warning ? "warning" : "error", r.message);
    if (r.quoted) {
        // Characters as they are; the caret counts the columns they take.
        out += "    \"" + mxlib::readable(r.scalar) + "\"\n";
        const std::size_t at = std::min(r.at, r.scalar.size());
        out += std::string(5 + mxlib::readable_column(r.scalar, at), ' ') + "^\n";
    }
    for (const note_t& n : r.notes) headline(out, file, n.mark, "note", n.message);
    return out;
}

bool report_list::before(const entry_t& a, const entry_t& b) {
    // Reports about the whole file (line 0) come last.
    const auto key = [](const entry_t& e) {
        return std::tuple(e.r.mark.line ? e.r.mark.line : UINT32_MAX, e.r.mark.column, e.seq);
    };
    return key(a) < key(b);
}

bool report_list::keeps(mark_t m) const {
    if (_heap.size() < limit) return true;
    entry_t e;
    e.r.mark = m;
    e.seq = _total;
    return before(e, _heap.front());
}

void report_list::restore(report_t& r) const {
    if (!r.quoted || _written.empty()) return;
    const auto it = _written.find(r.scalar);
    if (it == _written.end()) return;
    r.at = base::nfc_original_offset(it->second, r.at);
    r.scalar = it->second;
}

void report_list::add(report_t r) {
    restore(r);
    entry_t e{std::move(r), _total++};
    if (_heap.size() < limit) {
        _heap.push_back(std::move(e));
        std::push_heap(_heap.begin(), _heap.end(), before);
    } else if (before(e, _heap.front())) {
        std::pop_heap(_heap.begin(), _heap.end(), before);
        _heap.back() = std::move(e);
        std::push_heap(_heap.begin(), _heap.end(), before);
    }
}

void report_list::raise(const std::string& file) {
    std::sort_heap(_heap.begin(), _heap.end(), before);
    std::string text;
    for (const auto& e : _heap) text += format_report(file, e.r);
    if (_total > _heap.size())
        text += file + ": " + std::to_string(_total - _heap.size()) + " more errors not shown\n";
    throw grammar_error(text);
}

}  // namespace grammar
