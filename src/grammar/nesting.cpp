#include "grammar/nesting.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace grammar {

namespace {

// One pass over the text. In block context it follows what decides where a
// token starts: the columns of the open block collections (a plain scalar
// continues on the next lines indented deeper than the innermost one), keys,
// the indicators "- ", "? ", ": ", block scalars and their indentation. In
// flow context it follows plain scalars, which end at , [ ] { } ? and at ":"
// before a blank or one of , [ ] { }, and the ":" that follows a quoted
// scalar or a collection without a blank (as in JSON).
class nesting_scan {
public:
    nesting_scan(const std::string& text, int limit) : _t(text), _n(text.size()), _limit(limit) {}

    mark_t run() {
        if (_n >= 3 && std::memcmp(_t.data(), "\xEF\xBB\xBF", 3) == 0) _i = _line_start = 3;
        while (_i < _n && !_deep.line) {
            if (_depth > 0) {
                flow_step();
            } else if (_at_line_start) {
                line_begin();
            } else {
                block_step();
            }
        }
        return _deep;
    }

private:
    bool blank(std::size_t i) const { return i < _n && (_t[i] == ' ' || _t[i] == '\t'); }
    // A line break at i: "\n" or "\r\n" (a lone CR is an ordinary byte).
    bool line_end(std::size_t i) const {
        return i >= _n || _t[i] == '\n' || (_t[i] == '\r' && i + 1 < _n && _t[i + 1] == '\n');
    }
    bool blank_or_end(std::size_t i) const { return blank(i) || line_end(i); }
    bool flow_indicator(std::size_t i) const { return i < _n && _t[i] && std::strchr(",[]{}", _t[i]); }
    long column(std::size_t i) const { return static_cast<long>(i - _line_start); }
    long top() const { return _indents.empty() ? -1 : _indents.back(); }
    // A block collection at `col`: a key or an entry deeper than the innermost.
    void push(long col) {
        if (col > top()) _indents.push_back(col);
    }

    // Past the line break at _i (or to the end).
    void next_line() {
        while (_i < _n && _t[_i] != '\n') ++_i;
        if (_i < _n) ++_i;
        ++_line;
        _line_start = _i;
        _at_line_start = true;
        _json = false;
    }
    // To the line break that ends the current line, not past it.
    void to_line_end() {
        while (!line_end(_i)) ++_i;
        if (_i < _n && _t[_i] == '\r') ++_i;
    }
    bool doc_marker(std::size_t i) const {
        return i == _line_start && i + 3 <= _n && (_t.compare(i, 3, "---") == 0 || _t.compare(i, 3, "...") == 0) &&
               blank_or_end(i + 3);
    }

    // A quoted scalar from its opening quote at _i, across lines.
    void skip_quoted() {
        const char q = _t[_i++];
        while (_i < _n) {
            const char c = _t[_i];
            if (c == '\n') {
                ++_i;
                ++_line;
                _line_start = _i;
            } else if (q == '"' && c == '\\') {
                ++_i;
                if (_i < _n && _t[_i] == '\n') continue;  // an escaped line break: counted above
                if (_i < _n) ++_i;
            } else if (c == q) {
                ++_i;
                if (q == '\'' && _i < _n && _t[_i] == '\'') {
                    ++_i;
                    continue;
                }
                return;
            } else {
                ++_i;
            }
        }
    }
    // An anchor or alias name after & or *.
    void skip_name() {
        ++_i;
        while (_i < _n && !blank_or_end(_i) && !flow_indicator(_i)) ++_i;
    }
    // A tag: ! and the characters a tag may hold, or !<...>.
    void skip_tag() {
        ++_i;
        if (_i < _n && _t[_i] == '<') {
            while (!line_end(_i) && _t[_i] != '>') ++_i;
            if (_i < _n && _t[_i] == '>') ++_i;
            return;
        }
        while (_i < _n) {
            const char c = _t[_i];
            const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!word && !(c && std::strchr("#;/?:@&=+$_.~*'()!%", c))) break;
            ++_i;
        }
    }

    // Block context, at the start of a line.
    void line_begin() {
        _at_line_start = false;
        std::size_t j = _i;
        while (j < _n && _t[j] == ' ') ++j;
        const long indent = static_cast<long>(j - _i);
        std::size_t k = j;
        while (blank(k)) ++k;
        const bool empty = line_end(k);
        if (_block_scalar) {
            if (empty) return next_line();
            // Its lines are indented deeper than its collection, and at least
            // one space at the top.
            if (_block_indent < 0 && indent > std::max(_block_parent, 0L)) _block_indent = indent;
            if (_block_indent >= 0 && indent >= _block_indent && !doc_marker(j)) return next_line();
            _block_scalar = false;
        }
        if (_in_plain) {
            if (empty) return next_line();
            if (_t[j] == '#') {
                _in_plain = false;
                return next_line();
            }
            if (indent >= _plain_min && !doc_marker(j)) {
                _i = j;
                return plain_rest();
            }
            _in_plain = false;
        }
        _i = j;
        if (empty) return next_line();
        while (!_indents.empty() && _indents.back() > indent) _indents.pop_back();
        if (doc_marker(j)) {
            _indents.clear();
            _i += 3;
        } else if (j == _line_start && _t[j] == '%') {
            return next_line();
        }
        _node_col = -1;
    }

    // Block context, between tokens.
    void block_step() {
        while (blank(_i)) ++_i;
        if (line_end(_i)) return next_line();
        const char c = _t[_i];
        const long col = column(_i);
        const long node = _node_col >= 0 ? _node_col : col;  // where this node began (an anchor, a tag)
        switch (c) {
            case '#':
                return to_line_end();
            case '-':
            case '?':
            case ':':
                if (!blank_or_end(_i + 1)) break;
                if (c != ':') push(col);
                ++_i;
                _node_col = -1;
                return;
            case '"':
            case '\'':
                skip_quoted();
                return after_node(node);
            case '[':
            case '{':
                _flow_col = node;
                _json = false;
                _flow_plain = false;
                return open();
            case '|':
            case '>':
                if (block_header()) return;
                break;
            case '&':
            case '!':
                if (_node_col < 0) _node_col = col;
                return c == '&' ? skip_name() : skip_tag();
            case '*':
                skip_name();
                return after_node(node);
            default:
                break;
        }
        // A plain scalar: to the end of its line, a key's ": " or a comment.
        _in_plain = true;
        _plain_min = top() + 1;
        _plain_col = node;
        plain_rest();
    }

    // The rest of a block plain scalar's line from _i.
    void plain_rest() {
        while (!line_end(_i)) {
            const char c = _t[_i];
            if (c == ':' && blank_or_end(_i + 1)) {
                // It was a key.
                _in_plain = false;
                push(_plain_col);
                ++_i;
                _node_col = -1;
                return;
            }
            if (blank(_i) && _i + 1 < _n && _t[_i + 1] == '#') {
                _in_plain = false;
                return to_line_end();
            }
            ++_i;
        }
    }

    // After a quoted scalar, an alias or a flow collection in block context:
    // a following ": " makes it a key.
    void after_node(long col) {
        _node_col = -1;
        std::size_t j = _i;
        while (blank(j)) ++j;
        if (j < _n && _t[j] == ':' && blank_or_end(j + 1)) {
            push(col);
            _i = j + 1;
        }
    }

    // A block scalar's header at _i: | or >, indicators, blanks, then a
    // comment (the parser needs no blank before it here) or the line's end.
    // False when it is not one.
    bool block_header() {
        std::size_t j = _i + 1;
        long explicit_indent = 0;
        while (j < _n && (_t[j] == '+' || _t[j] == '-' || (_t[j] >= '0' && _t[j] <= '9'))) {
            if (_t[j] >= '1' && _t[j] <= '9') explicit_indent = _t[j] - '0';
            ++j;
        }
        std::size_t k = j;
        while (blank(k)) ++k;
        if (!line_end(k) && _t[k] != '#') return false;  // the parser stops there with an error
        _block_scalar = true;
        _block_parent = top();
        _block_indent = explicit_indent ? (_block_parent > 0 ? _block_parent : 0) + explicit_indent : -1;
        _i = k;
        to_line_end();
        return true;
    }

    // A [ or { at _i.
    void open() {
        if (++_depth > _limit) {
            _deep = {_line, static_cast<std::uint32_t>(column(_i) + 1)};
            return;
        }
        ++_i;
    }

    // Flow context.
    void flow_step() {
        const char c = _t[_i];
        if (c == '\n') {
            next_line();
            _at_line_start = false;
            return;
        }
        if (_flow_plain) {
            const bool ends = (c && std::strchr(",[]{}?", c)) ||
                              (c == ':' && (blank_or_end(_i + 1) || flow_indicator(_i + 1))) ||
                              (c == '#' && (_i == _line_start || blank(_i - 1)));
            if (ends) {
                _flow_plain = false;
                return;  // read again as a token
            }
            ++_i;
            return;
        }
        switch (c) {
            case '\r':
                if (!line_end(_i)) break;  // a lone CR starts a plain scalar
                [[fallthrough]];
            case ' ':
            case '\t':
                ++_i;
                return;
            case '#':
                return to_line_end();
            case '[':
            case '{':
                _json = false;
                return open();
            case ']':
            case '}':
                ++_i;
                _json = true;
                if (--_depth == 0) after_node(_flow_col);
                return;
            case ',':
                ++_i;
                _json = false;
                return;
            case '"':
            case '\'':
                skip_quoted();
                _json = true;
                return;
            case '?':
                if (!blank_or_end(_i + 1)) break;
                ++_i;
                _json = false;
                return;
            case ':':
                if (!_json && !blank_or_end(_i + 1) && !flow_indicator(_i + 1)) break;
                ++_i;
                _json = false;
                return;
            case '&':
            case '*':
                _json = false;
                return skip_name();
            case '!':
                _json = false;
                return skip_tag();
            default:
                break;
        }
        _flow_plain = true;
        _json = false;
        ++_i;
    }

    const std::string& _t;
    const std::size_t _n;
    const int _limit;
    mark_t _deep;  // the answer, once found

    std::size_t _i = 0;
    std::uint32_t _line = 1;
    std::size_t _line_start = 0;
    bool _at_line_start = true;

    // Block context.
    std::vector<long> _indents;  // columns of the open block collections, innermost last
    long _node_col = -1;         // where the node being read began (its anchor or tag), or -1
    bool _in_plain = false;      // a plain scalar may continue on the next line
    long _plain_min = 0;         // ... when indented at least this much
    long _plain_col = 0;         // where it began, should it be a key
    bool _block_scalar = false;  // reading a block scalar's lines
    long _block_parent = -1;     // the collection it belongs to
    long _block_indent = -1;     // its lines' indentation, once known

    // Flow context.
    int _depth = 0;
    long _flow_col = 0;       // where the outermost collection began, should it be a key
    bool _json = false;       // the last token was a quoted scalar or a collection's end
    bool _flow_plain = false; // inside a plain scalar
};

}  // namespace

mark_t flow_too_deep(const std::string& text, int limit) { return nesting_scan(text, limit).run(); }

}  // namespace grammar
