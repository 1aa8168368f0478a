// Reports about a datafile, in the form editors jump to:
//
//   words.yml:14:12: error: Syllable[2].val: unmatched '}'
//       "{Onset}{Vowel}}"
//                      ^
//
// Line and column are those of the scalar; the quoted line shows the scalar
// with non-printable bytes as \xNN and the caret sits under the byte at fault.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "grammar/model.hpp"

namespace grammar {

// A line that follows a report: FILE:LINE:COL: note: message
struct note_t {
    mark_t mark;
    std::string message;
};

struct report_t {
    mark_t mark;             // line 0: the report concerns the whole file
    std::string message;
    bool quoted = false;     // show `scalar` with a caret under byte `at`
    std::string scalar;
    std::size_t at = 0;
    std::vector<note_t> notes = {};  // hints, printed after the report
    bool warning = false;    // "warning:" instead of "error:"
};

// Why a name (of a channel, of a rule) with a control character is refused:
// the names head tab-separated columns and lines of their own.
inline std::string name_control_message(const std::string& what) {
    return what + " cannot hold a tab, a line feed or another control character";
}

// The text of one report, ending with a line feed.
std::string format_report(const std::string& file, const report_t& r);

// A datafile that cannot be used, or a word that cannot be generated. what()
// is the whole text to show, one or more formatted reports.
class grammar_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Collects load-time reports and keeps the first `limit` in file order,
// whatever order they were found in.
class report_list {
public:
    static constexpr std::size_t limit = 50;

    void add(report_t r);
    // Whether a report at `m`, found now, would be kept. One that would not
    // is only counted (counted()), so that a large scalar is not quoted in
    // reports that are never shown.
    bool keeps(mark_t m) const;
    void counted() { ++_total; }
    bool empty() const { return _total == 0; }
    // The kept reports in file order, then a count of those left out.
    [[noreturn]] void raise(const std::string& file);

    // Text is read in NFC; a report quotes it as the file has it. `normal`
    // is `written` in NFC; a report that quotes `normal` quotes `written`,
    // its caret under the same character.
    void written_as(const std::string& normal, const std::string& written) { _written.emplace(normal, written); }
    void restore(report_t& r) const;

private:
    struct entry_t {
        report_t r;
        std::size_t seq;  // order of finding, for reports at the same place
    };
    static bool before(const entry_t& a, const entry_t& b);
    std::vector<entry_t> _heap;  // a max-heap by place: the last kept on top
    std::size_t _total = 0;
    std::unordered_map<std::string, std::string> _written;
};

}  // namespace grammar
