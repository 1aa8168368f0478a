#include "grammar/report.hpp"

#include <algorithm>

#include "base/mxlib.hpp"

namespace grammar {

std::string format_report(const std::string& file, const report_t& r) {
    std::string out = file;
    if (r.mark.line) {
        out += ':';
        out += std::to_string(r.mark.line);
        out += ':';
        out += std::to_string(r.mark.column);
    }
    out += ": error: ";
    out += r.message;
    out += '\n';
    if (r.quoted) {
        out += "    \"" + mxlib::escapify(r.scalar) + "\"\n";
        const std::size_t at = std::min(r.at, r.scalar.size());
        const auto col = static_cast<std::size_t>(
            mxlib::calculate_translated_index(r.scalar, r.scalar.data() + at));
        out += std::string(5 + col, ' ') + "^\n";
    }
    return out;
}

void report_list::raise(const std::string& file) {
    std::stable_sort(_reports.begin(), _reports.end(), [](const report_t& a, const report_t& b) {
        // Reports about the whole file (line 0) come last.
        const auto key = [](const report_t& r) {
            return std::pair(r.mark.line ? r.mark.line : UINT32_MAX, r.mark.column);
        };
        return key(a) < key(b);
    });
    std::string text;
    for (const auto& r : _reports) text += format_report(file, r);
    if (_total > _reports.size())
        text += file + ": " + std::to_string(_total - _reports.size()) + " more errors not shown\n";
    throw grammar_error(text);
}

}  // namespace grammar
