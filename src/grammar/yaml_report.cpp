// YAML syntax errors as reports: the line at fault quoted, a caret where the
// parser stopped, a note on the likely cause. Called by the loader (load.cpp)
// with the parser's message and place; reads only the text.
#include "grammar/yaml_report.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace grammar {

namespace {

// Line `n` (from 1) of `text`, without its line break; empty past the end.
std::string line_of(const std::string& text, std::uint32_t n) {
    std::size_t start = 0;
    for (std::uint32_t k = 1; k < n; ++k) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) return {};
        start = nl + 1;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// A value written without quotes that starts with { and goes on after its
// closing brace ({Onset}{Vowel}): YAML reads the braces as a mapping. The
// byte where the value starts and the value itself, or npos.
std::size_t brace_value(const std::string& line, std::string& value) {
    bool quote = false;
    char q = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == q) quote = false;
            continue;
        }
        if ((c == '"' || c == '\'') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '[' || line[i - 1] == ',')) {
            quote = true;
            q = c;
            continue;
        }
        if (c == '#' && (i == 0 || line[i - 1] == ' ')) return std::string::npos;
        if (c != '{') continue;
        // Only where a value starts: after "key: ", "- ", "[" or ",".
        std::size_t p = i;
        while (p > 0 && line[p - 1] == ' ') --p;
        const bool flow = p > 0 && (line[p - 1] == '[' || line[p - 1] == ',');
        const bool block = p > 0 && (line[p - 1] == ':' || line[p - 1] == '-') && p < i;
        if (!flow && !block) continue;
        int depth = 0;
        std::size_t j = i;
        for (; j < line.size(); ++j) {
            if (line[j] == '{') ++depth;
            if (line[j] == '}' && --depth == 0) break;
        }
        if (j >= line.size()) continue;
        std::size_t end = j + 1;
        // The value goes on up to a comment, the end of the line or, in a
        // flow list, the next , or ] outside braces.
        for (depth = 0; end < line.size(); ++end) {
            const char d = line[end];
            if (d == '{') ++depth;
            if (d == '}') --depth;
            if (depth <= 0 && flow && (d == ',' || d == ']')) break;
            if (d == '#' && line[end - 1] == ' ') break;
        }
        while (end > j + 1 && line[end - 1] == ' ') --end;
        if (end == j + 1) {
            i = j;
            continue;  // {Name} alone is a mapping YAML accepts; the loader reports it
        }
        value = line.substr(i, end - i);
        return i;
    }
    return std::string::npos;
}

// The last [ or { before line `upto` (from 1) that opens a flow list or
// mapping never closed, or a mark with line 0. Quoted strings and comments
// are skipped; in block context only a bracket that starts a value opens.
mark_t unclosed_flow(const std::string& text, std::uint32_t upto) {
    std::vector<mark_t> open;
    std::uint32_t n = 1;
    for (std::size_t start = 0; start < text.size() && n < upto; ++n) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            std::size_t p = i;
            while (p > 0 && line[p - 1] == ' ') --p;
            const char before = p > 0 ? line[p - 1] : '\n';
            const bool value_start = before == '\n' || before == ':' || before == '-' || before == '[' ||
                                     before == '{' || before == ',' || before == '?';
            if (c == '#' && (i == 0 || line[i - 1] == ' ')) break;
            if ((c == '"' || c == '\'') && (value_start || !open.empty())) {
                for (++i; i < line.size() && line[i] != c; ++i)
                    if (c == '"' && line[i] == '\\') ++i;
                continue;
            }
            if ((c == '[' || c == '{') && (value_start || !open.empty()))
                open.push_back({n, static_cast<std::uint32_t>(i + 1)});
            else if ((c == ']' || c == '}') && !open.empty())
                open.pop_back();
        }
        start = end + 1;
    }
    return open.empty() ? mark_t{} : open.back();
}

}  // namespace

// The line quoted, a caret under the place the parser stopped, and a note
// on the first common cause that fits.
report_t yaml_syntax_report(const std::string& text, const std::string& msg, mark_t at) {
    report_t r;
    r.message = "not valid YAML: " + msg;
    if (!at.line) return r;
    r.mark = at;
    r.quoted = true;
    r.scalar = line_of(text, at.line);
    r.at = at.column - 1;
    // The line at fault and the one above it that holds something.
    std::vector<std::uint32_t> lines{at.line};
    for (std::uint32_t n = at.line; n-- > 1;)
        if (!blank(line_of(text, n))) {
            lines.push_back(n);
            break;
        }
    for (const std::uint32_t n : lines) {
        const std::string line = line_of(text, n);
        const std::size_t indent_end = line.find_first_not_of(" \t");
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && tab < (indent_end == std::string::npos ? line.size() : indent_end)) {
            r.notes.push_back({{n, static_cast<std::uint32_t>(tab + 1)},
                               "a tab in the indentation: YAML indents with spaces only"});
            return r;
        }
    }
    for (const std::uint32_t n : lines) {
        std::string value;
        const std::size_t brace = brace_value(line_of(text, n), value);
        if (brace != std::string::npos) {
            r.notes.push_back({{n, static_cast<std::uint32_t>(brace + 1)},
                               "YAML reads a value that starts with { as a mapping: quote it, as in \"" + value +
                                   "\""});
            return r;
        }
    }
    const std::string& line = r.scalar;
    if (msg.find("flow not found") != std::string::npos) {
        if (const mark_t open = unclosed_flow(text, at.line + 1); open.line) {
            const char c = line_of(text, open.line)[open.column - 1];
            r.notes.push_back({open, std::string("this ") + c + " is never closed with " + (c == '[' ? "]" : "}")});
            return r;
        }
    }
    if (msg == "illegal map value" && r.at < line.size() && line[r.at] == ':' &&
        r.at > 0 && line.rfind(": ", r.at - 1) != std::string::npos) {
        r.notes.push_back({at, "a value that holds \": \" must be in quotes"});
        return r;
    }
    if (msg.rfind("unknown escape character", 0) == 0) {
        r.notes.push_back({at, "inside double quotes a backslash starts an escape: write \\\\ for a backslash, "
                               "or use single quotes"});
        return r;
    }
    const bool structure = msg.rfind("end of map", 0) == 0 || msg == "end of sequence not found" ||
                           msg == "illegal map value" || msg == "illegal block entry" ||
                           msg.find("indentation") != std::string::npos;
    const std::size_t first = line.find_first_not_of(' ');
    if (structure && first != std::string::npos)
        r.notes.push_back({{at.line, static_cast<std::uint32_t>(first + 1)},
                           "check the indentation of this line: the items of one list, and the keys of one "
                           "mapping, start in the same column"});
    return r;
}

}  // namespace grammar
