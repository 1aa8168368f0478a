// The engine for JavaScript: a few C functions over the engine's entry, for
// the page's worker and the tests under node.
//
// One datafile is loaded at a time. Every call leaves its outcome here
// (status, the messages as the command line shows them, their places) for
// the lm_result_* functions to read; output goes to JavaScript as it is
// written, through lm_emit. Strings come in as UTF-8, NUL-terminated, except
// the datafile and --retest's lines, which may hold any byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <emscripten.h>

#include "grammar/engine.hpp"

// Hands output to the page: Module.onOutput gets a copy of the bytes.
EM_JS(void, lm_emit, (const char* data, std::size_t size), {
    if (Module.onOutput) Module.onOutput(HEAPU8.slice(data, data + size));
});

namespace {

std::unique_ptr<grammar::datafile> loaded;
grammar::outcome_t result;
std::string text;  // what the last lm_* call that returns text returned

// Sends output on in pieces of at least this size, so JavaScript is called
// seldom but a long run still shows its first words early.
class js_sink final : public grammar::sink {
public:
    ~js_sink() override { flush(); }
    void write(std::string_view bytes) override {
        _buf.append(bytes);
        if (_buf.size() >= 1 << 16) flush();
    }
    void flush() {
        if (!_buf.empty()) lm_emit(_buf.data(), _buf.size());
        _buf.clear();
    }

private:
    std::string _buf;
};

// Bits of `flags`.
enum : unsigned {
    f_ipa = 1,        // -p
    f_path = 2,       // -P
    f_no_val = 4,     // -V
    f_quiet = 8,      // -q
    f_html = 16,      // -H
    f_history = 32,   // -K
    f_zeros = 64,     // -0 (list)
    f_count = 128,    // -n was given (list)
    f_sep = 256,      // --KHSep was given
};

// The depth and expansion limits from -d and -e (-1 when not given): both
// as given; -d alone gives its square (at most 2^31 - 1) expansions, -e
// alone sets both; neither gives 24 and 576. The command line's rule.
grammar::limits_t limits(int depth, int expansions) {
    const bool d = depth != -1, e = expansions != -1;
    if (d && e) return {depth, expansions};
    if (d) {
        const long long sq = static_cast<long long>(depth) * depth;
        return {depth, sq > 2147483647LL ? 2147483647LL : sq};
    }
    if (e) return {expansions, expansions};
    return {24, 576};
}

// The channels named one a line.
std::vector<std::string> lines_of(const char* s) {
    std::vector<std::string> out;
    std::string_view v(s);
    while (!v.empty()) {
        const std::size_t nl = v.find('\n');
        out.emplace_back(v.substr(0, nl));
        if (nl == std::string_view::npos) break;
        v.remove_prefix(nl + 1);
    }
    return out;
}

grammar::columns_t columns(const char* channels, unsigned flags) {
    grammar::columns_t c;
    c.channels = lines_of(channels);
    c.ipa = flags & f_ipa;
    c.path = flags & f_path;
    c.no_val = flags & f_no_val;
    return c;
}

grammar::format_t format(const char* fmt, const char* sep, unsigned flags) {
    grammar::format_t f;
    f.quiet = flags & f_quiet;
    f.fmt = fmt;
    f.html = flags & f_html;
    f.keep_history = flags & f_history;
    if (flags & f_sep) f.history_sep = sep;
    return f;
}

// The outcome of a command that needs a loaded datafile, when there is none.
int not_loaded() {
    result = {};
    result.status = 1;
    result.messages = "lexmill: no datafile is loaded\n";
    return 1;
}

// Joins names one a line.
const char* joined(const std::vector<std::string>& names) {
    text.clear();
    for (const std::string& n : names) {
        text += n;
        text += '\n';
    }
    return text.c_str();
}

}  // namespace

extern "C" {

// Loads `size` bytes of YAML as the datafile `name` (the name reports use).
// Returns the status: 0, or 1 with the reports in the result.
EMSCRIPTEN_KEEPALIVE int lm_load(const char* name, const char* data, std::size_t size) {
    loaded.reset();
    result = {};
    loaded = grammar::datafile::load(name, std::string(data, size), result);
    return result.status;
}

// gen: `count` words of `root`; `seed` as -r takes it, empty for one from
// the system; `channels` one a line; `sep` counts with f_sep only.
EMSCRIPTEN_KEEPALIVE int lm_gen(const char* root, double count, const char* seed, int depth, int expansions,
                                const char* channels, unsigned flags, const char* fmt, const char* sep) {
    if (!loaded) return not_loaded();
    js_sink out;
    result = loaded->gen(root, static_cast<long long>(count), seed, limits(depth, expansions),
                         columns(channels, flags), format(fmt, sep, flags), out);
    return result.status;
}

// list: every word of `root` within the limits; `count` counts with f_count.
EMSCRIPTEN_KEEPALIVE int lm_list(const char* root, double count, int depth, int expansions, const char* channels,
                                 unsigned flags, const char* fmt, const char* sep) {
    if (!loaded) return not_loaded();
    js_sink out;
    std::optional<long long> n;
    if (flags & f_count) n = static_cast<long long>(count);
    result = loaded->list(root, n, flags & f_zeros, limits(depth, expansions), columns(channels, flags),
                          format(fmt, sep, flags), out);
    return result.status;
}

// --retest: `size` bytes of lines through the rules of the printed columns.
EMSCRIPTEN_KEEPALIVE int lm_retest(const char* lines, std::size_t size, const char* channels, unsigned flags,
                                   const char* fmt, const char* sep) {
    if (!loaded) return not_loaded();
    js_sink out;
    result = loaded->retest(std::string_view(lines, size), columns(channels, flags), format(fmt, sep, flags), out);
    return result.status;
}

// What = 0: --nodes, 1: --bnf, 2: --regex, 3: --regex with -q.
EMSCRIPTEN_KEEPALIVE int lm_print(int what) {
    if (!loaded) return not_loaded();
    js_sink out;
    switch (what) {
        case 0: result = loaded->print_nodes(out); break;
        case 1: result = loaded->print_bnf(out); break;
        default: result = loaded->print_rules(what == 3, out); break;
    }
    return result.status;
}

// The loaded datafile's nodes and channels, one a line.
EMSCRIPTEN_KEEPALIVE const char* lm_nodes() { return joined(loaded ? loaded->nodes() : std::vector<std::string>{}); }
EMSCRIPTEN_KEEPALIVE const char* lm_channels() {
    return joined(loaded ? loaded->channels() : std::vector<std::string>{});
}

// The last call's messages (their size apart: they may hold any byte).
EMSCRIPTEN_KEEPALIVE const char* lm_messages() { return result.messages.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t lm_messages_size() { return result.messages.size(); }

// The places of the last call's messages, one a line: line, column, kind and
// message separated by tabs (the message as written, up to its first line feed).
EMSCRIPTEN_KEEPALIVE const char* lm_places() {
    text.clear();
    for (const grammar::place_t& p : result.places) {
        text += std::to_string(p.line) + '\t' + std::to_string(p.column) + '\t' + p.kind + '\t';
        for (const char c : p.message) text += c == '\n' || c == '\0' ? ' ' : c;
        text += '\n';
    }
    return text.c_str();
}

}  // extern "C"
