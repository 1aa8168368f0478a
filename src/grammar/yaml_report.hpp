// YAML syntax errors in the form of every other report.
//
// The loader catches the YAML library's exception and hands over its message
// and place; this part quotes the line at fault with a caret where the parser
// stopped, and adds a note on the common causes: a tab in the indentation, a
// value that starts with { (a mapping to YAML), a flow list or mapping never
// closed, ": " in an unquoted value, a backslash in double quotes, wrong
// indentation. It reads only the text and knows nothing of the grammar.
#pragma once

#include <string>

#include "grammar/report.hpp"

namespace grammar {

// The report of the syntax error `msg` the parser raised at `at` (line 0:
// the parser gave no place) in `text`.
report_t yaml_syntax_report(const std::string& text, const std::string& msg, mark_t at);

}  // namespace grammar
