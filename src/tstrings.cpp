#include "tstrings.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

// ---------------------------------------------------------------------------
// Tokenizer
//
// Three ordered rule tables drive a small state machine: the first rule whose
// pattern matches a prefix of the unconsumed rest wins, and its action sets the
// token and the state. Every pattern begins with ^ and is matched in place
// against the rest, so ^ anchors at the current offset.

namespace {

// The groups of one successful match; the match starts at `rest`.
struct rule_match {
    const char* rest;
    const PCRE2_SIZE* ov;
    int groups;  // number of set pairs in ov, group 0 included

    std::size_t length() const { return ov[1] - ov[0]; }
    std::string group(int i) const {
        if (i >= groups || ov[2 * i] == PCRE2_UNSET) return {};
        return std::string(rest + ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    }
};

using action_fn = void (*)(token_iterator&, const rule_match&);

struct code_deleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using regex_ptr = std::unique_ptr<pcre2_code, code_deleter>;

// One rule: a compiled pattern and what to do when it matches.
struct match_action {
    regex_ptr match;
    action_fn action;
    bool jit;  // compiled to machine code: matched through the JIT fast path
    int first;  // the byte every match starts with, or -1 when not fixed
};

// The byte that every match of an anchored pattern starts with, when the
// pattern fixes it: "^<..." gives '<', "^\(..." gives '('. Classes, groups,
// escapes such as \d, and a pattern with a top-level alternative give -1.
// Rules whose byte differs from the next input byte cannot match, so they are
// skipped without running the matcher.
int fixed_first_byte(const char* pattern) {
    std::string_view p(pattern);
    if (p.size() < 2 || p[0] != '^') return -1;
    int depth = 0;
    bool in_class = false;
    for (std::size_t i = 1; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return -1;
        }
    }
    const auto is_literal = [](char c) {
        return std::string_view("\\^$.|?*+()[]{}").find(c) == std::string_view::npos;
    };
    const char c = p[1];
    if (c == '\\')
        return p.size() > 2 && std::ispunct(static_cast<unsigned char>(p[2])) ? static_cast<unsigned char>(p[2]) : -1;
    if (!is_literal(c)) return -1;
    // A quantifier after the byte could make it optional.
    if (p.size() > 2 && std::string_view("?*{").find(p[2]) != std::string_view::npos) return -1;
    return static_cast<unsigned char>(c);
}

// Compiles a fixed pattern. The patterns are part of the program, so a
// rejection is a build fault: report the engine's code and stop.
match_action compile_rule(const char* pattern, uint32_t options, action_fn action) {
    int errcode = 0;
    PCRE2_SIZE erroffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options,
                                     &errcode, &erroffset, nullptr);
    if (!code) {
        std::cerr << errcode << '\n';
        std::abort();
    }
    // Without JIT support the interpreter still gives the same matches.
    const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return {regex_ptr(code), action, jit, fixed_first_byte(pattern)};
}

// A repeated group such as (?:[^<>\\]|<<|>>|\\.)+ needs about 24 bytes of JIT
// stack per repetition, so one run of plain text needs stack in proportion to
// its length. A small stack serves ordinary templates; a longer run gets a
// stack sized for it, for that one match only.
constexpr std::size_t small_jit_stack = std::size_t{1} << 20;
constexpr std::size_t jit_stack_per_byte = 32;
constexpr std::size_t max_jit_stack = std::size_t{1} << 30;
// A grown stack up to this size is kept for the next long run.
constexpr std::size_t kept_jit_stack = std::size_t{64} << 20;

// Per-thread match state: match data, a match context and the JIT stack.
class matcher {
public:
    matcher()
        : _md(pcre2_match_data_create(4, nullptr)),
          _mc(pcre2_match_context_create(nullptr)),
          _stack(pcre2_jit_stack_create(32 * 1024, small_jit_stack, nullptr)),
          _stack_size(0) {
        if (!_md || !_mc) throw std::bad_alloc();
        if (_stack) {
            pcre2_jit_stack_assign(_mc, nullptr, _stack);
            _stack_size = small_jit_stack;
        }
    }
    ~matcher() {
        pcre2_jit_stack_free(_stack);
        pcre2_match_context_free(_mc);
        pcre2_match_data_free(_md);
    }
    matcher(const matcher&) = delete;
    matcher& operator=(const matcher&) = delete;

    // pcre2_match's result for `rule` on the `len` bytes at `subject`.
    int run(const match_action& rule, const char* subject, std::size_t len) {
        int rc = match(rule, subject, len);
        if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
        const std::size_t want = std::min(max_jit_stack, len * jit_stack_per_byte + small_jit_stack);
        if (want <= _stack_size) return rc;
        pcre2_jit_stack* big = pcre2_jit_stack_create(32 * 1024, want, nullptr);
        if (!big) return rc;
        pcre2_jit_stack_assign(_mc, nullptr, big);
        rc = match(rule, subject, len);
        if (want <= kept_jit_stack) {
            pcre2_jit_stack_free(_stack);
            _stack = big;
            _stack_size = want;
        } else {
            pcre2_jit_stack_assign(_mc, nullptr, _stack);
            pcre2_jit_stack_free(big);
        }
        return rc;
    }
    const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(_md); }

private:
    int match(const match_action& rule, const char* subject, std::size_t len) {
        const auto* s = reinterpret_cast<PCRE2_SPTR>(subject);
        // The JIT entry skips the general entry's checks, most of the cost of a short failed match.
        return rule.jit ? pcre2_jit_match(rule.match.get(), s, len, 0, 0, _md, _mc)
                        : pcre2_match(rule.match.get(), s, len, 0, 0, _md, _mc);
    }

    pcre2_match_data* _md;
    pcre2_match_context* _mc;
    pcre2_jit_stack* _stack;
    std::size_t _stack_size;
};

matcher& this_thread_matcher() {
    thread_local matcher m;
    return m;
}

// --- Actions ---------------------------------------------------------------

template <ec code>
void fail_with(token_iterator& it, const rule_match&) {
    it.error(code);
}

void set_token(token_iterator& it, op type, std::string val) {
    it.curr.type = type;
    it.curr.o_val = std::move(val);
}

void escaped_text(token_iterator& it, const rule_match& m) { set_token(it, op::text, strip_escapes(m.group(1))); }
void raw_text(token_iterator& it, const rule_match& m) { set_token(it, op::text, m.group(1)); }
void argument(token_iterator& it, const rule_match& m) { set_token(it, op::argument, m.group(1)); }
void named_argument(token_iterator& it, const rule_match& m) { set_token(it, op::special_argument, m.group(1)); }
void ellipsis(token_iterator& it, const rule_match&) { set_token(it, op::ellipsis, "..."); }

// `<name(` in template text: the argref opens with its first call.
void open_argref_call(token_iterator& it, const rule_match& m) {
    it.parenDepth = 1;
    it.state = 1;
    set_token(it, op::push_func, m.group(1));
}

// A `<` that starts some other argref; escmode0 reads what follows.
void open_argref(token_iterator& it, const rule_match&) {
    it.state = 1;
    it.parenDepth = 0;
    set_token(it, op::null, {});
}

void close_argref(token_iterator& it, const rule_match&) {
    it.state = 0;
    set_token(it, op::null, {});
}

void open_call(token_iterator& it, const rule_match& m) {
    set_token(it, op::push_func, m.group(1));
    ++it.parenDepth;
}

void close_call(token_iterator& it, const rule_match&) {
    set_token(it, op::call_func, ")");
    --it.parenDepth;
}

void empty_text(token_iterator& it, const rule_match&) { set_token(it, op::text, {}); }

// Plain text inside a call. The only way this rule matches nothing is a lone
// backslash as the last byte: report it rather than yield the same empty
// token forever.
void argument_text(token_iterator& it, const rule_match& m) {
    if (m.length() == 0) it.error(ec::eos);
    set_token(it, op::text, strip_escapes(m.group(1)));
}

void extract_again(token_iterator& it, const rule_match&) { it.extract_next(); }

// --- Tables ----------------------------------------------------------------

struct rule_source {
    const char* pattern;
    action_fn action;
};

// Template text (state 0).
constexpr rule_source textmode_rules[] = {
    {R"(^((?:[^<>\\]|<<|>>|\\.)+))", escaped_text},
    {R"(^<>)", fail_with<ec::early_close>},
    {R"(^<(\d+)>)", argument},
    {R"(^<([\w\d]+)>)", named_argument},
    {R"(^<(\.\.\.)>)", ellipsis},
    {R"(^<(#[\w\d]+)>)", fail_with<ec::overmarked_arg>},
    {R"(^<([^(>]*\\[^>]*)>)", fail_with<ec::escape_nostr>},
    {R"(^<\()", fail_with<ec::blank_fname>},
    {R"(^<raw\(([^)]*)\)>)", raw_text},
    // A name never starts with "...": <...f(x)> is the ellipsis, then f.
    {R"(^<(?!\.\.\.)([-\w\d+*/^?=.]+)\()", open_argref_call},
    {R"(^<(?=[^>]+>))", open_argref},
    {R"(^<[^>]*)", fail_with<ec::extra_ab>},
    {R"(^.+)", fail_with<ec::bad_format>},
    {R"(^$)", extract_again},
};

// Top level of an argref, between calls (state 1, depth 0).
constexpr rule_source escmode0_rules[] = {
    {R"(^\()", fail_with<ec::blank_fname>},
    {R"(^raw\(([^)]*)\))", raw_text},
    {R"(^(\.\.\.))", ellipsis},
    {R"(^([-\w\d+*/^?=.]+)\()", open_call},
    {R"(^\#[\w\d]+\()", fail_with<ec::call_arg>},
    {R"(^[^>(|]*\()", fail_with<ec::invalid_fname>},
    {R"(^\))", fail_with<ec::extra_rp>},
    {R"(^>)", close_argref},
    {R"(^\|)", fail_with<ec::extra_p>},
    {R"(^.+)", fail_with<ec::bad_format>},
    {R"(^$)", fail_with<ec::eos>},
};

// Inside a call's parentheses (state 1, depth above 0). A trailing | belongs
// to the argument before it.
constexpr rule_source escmode1_rules[] = {
    {R"(^\()", fail_with<ec::blank_fname>},
    {R"(^raw\(([^)]*)\)\|?)", raw_text},
    {R"(^(\.\.\.)\|?)", ellipsis},
    {R"(^([-\w\d+*/^?=.]+)\()", open_call},
    {R"(^\#[\w\d]+\()", fail_with<ec::call_arg>},
    {R"(^\#(\d+)\|?)", argument},
    {R"(^\#([\w\d]+)\|?)", named_argument},
    {R"(^\#([\w\d#]+))", fail_with<ec::extra_h>},
    {R"(^\#[^()|<>])", fail_with<ec::early_close>},
    // The class excludes ")" so that <f()g()> closes f before naming g.
    {R"(^[^>()|]*\()", fail_with<ec::invalid_fname>},
    {R"(^(\))\|?)", close_call},
    {R"(^<)", fail_with<ec::extra_ab>},
    {R"(^>)", fail_with<ec::extra_lp>},
    {R"(^\|)", empty_text},
    {R"(^((?:[^|()<>\\]|\\.)*)\|?)", argument_text},
    {R"(^.+)", fail_with<ec::bad_format>},
    {R"(^$)", fail_with<ec::eos>},
};

static_assert(std::size(textmode_rules) == 14);
static_assert(std::size(escmode0_rules) == 11);
static_assert(std::size(escmode1_rules) == 17);

// PCRE2_NO_START_OPTIMIZE: before each attempt the engine would look ahead
// for a byte the pattern requires (the "(" of a call, say); failed rules
// repeat that scan at every token, which makes a long call quadratic. The
// options change no match: DOTALL lets "." take line breaks, DOLLAR_ENDONLY
// keeps "$" from matching before a final line feed.
template <std::size_t N>
std::vector<match_action> build_table(const rule_source (&rules)[N]) {
    std::vector<match_action> table;
    table.reserve(N);
    for (const auto& r : rules)
        table.push_back(compile_rule(r.pattern, PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_NO_START_OPTIMIZE,
                                     r.action));
    return table;
}

// Built on first use, shared by every iterator for the rest of the process.
const std::vector<match_action>& textmode() {
    static const std::vector<match_action> t = build_table(textmode_rules);
    return t;
}
const std::vector<match_action>& escmode0() {
    static const std::vector<match_action> t = build_table(escmode0_rules);
    return t;
}
const std::vector<match_action>& escmode1() {
    static const std::vector<match_action> t = build_table(escmode1_rules);
    return t;
}

[[noreturn]] void match_failure(const token_iterator& it, int rc) {
    PCRE2_UCHAR msg[256];
    if (pcre2_get_error_message(rc, msg, sizeof msg) < 0) msg[0] = 0;
    throw std::runtime_error("cannot tokenize template at byte " + std::to_string(it.cpos) + " of " +
                             std::to_string(it.data.size()) + ": " + reinterpret_cast<const char*>(msg));
}

// Runs the first rule of `table` that matches the unconsumed rest.
void apply(token_iterator& it, const std::vector<match_action>& table) {
    matcher& m = this_thread_matcher();
    const char* rest = it.data.data() + it.cpos;
    const std::size_t len = it.data.size() - static_cast<std::size_t>(it.cpos);
    // The end of the input is handled before any table is consulted.
    assert(len > 0);
    const auto next = static_cast<unsigned char>(*rest);
    for (const auto& rule : table) {
        if (rule.first >= 0 && rule.first != next) continue;
        const int rc = m.run(rule, rest, len);
        if (rc == PCRE2_ERROR_NOMATCH) continue;
        if (rc <= 0) match_failure(it, rc);
        const rule_match found{rest, m.ovector(), rc};
        const auto consumed = static_cast<std::ptrdiff_t>(found.ov[1]);
        rule.action(it, found);
        it.cpos += consumed;
        return;
    }
    it.error(ec::p_internal);
}

// Replaces every non-overlapping `c c` with a single `c`, left to right.
std::string collapse_pairs(std::string s, char c) {
    const char pair[] = {c, c};
    std::size_t at = s.find(pair, 0, 2);
    if (at == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = s.find(pair, from, 2)) {
        out.append(s, from, at + 1 - from);
        from = at + 2;
    }
    out.append(s, from, std::string::npos);
    return out;
}

// Drops each backslash that escapes a byte other than a line break.
std::string drop_escapes(std::string s) {
    std::size_t at = s.find('\\');
    if (at == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = s.find('\\', from)) {
        if (at + 1 < s.size() && s[at + 1] != '\n' && s[at + 1] != '\r') {
            out.append(s, from, at - from);
            out += s[at + 1];
            from = at + 2;
        } else {
            out.append(s, from, at + 1 - from);
            from = at + 1;
        }
    }
    out.append(s, from, std::string::npos);
    return out;
}

}  // namespace

// The passes run one after the other over the whole string, so a backslash
// before "<<<" first sees "<<" and then escapes the first "<" of it.
std::string strip_escapes(std::string s) {
    return drop_escapes(collapse_pairs(collapse_pairs(std::move(s), '<'), '>'));
}

token_iterator::token_iterator(std::string_view s) : data(s) {
    do extract_next();
    while (!data.empty() && curr.type == op::null);
}

token_iterator& token_iterator::operator++() {
    do extract_next();
    while (!data.empty() && curr.type == op::null);
    return *this;
}

void token_iterator::extract_next() {
    if (cpos == static_cast<std::ptrdiff_t>(data.size())) {
        if (state == 1) error(ec::eos);
        if (!data.empty()) *this = token_iterator();
        return;
    }
    if (state == 0)
        apply(*this, textmode());
    else if (parenDepth == 0)
        apply(*this, escmode0());
    else
        apply(*this, escmode1());
}

void token_iterator::error(ec code) const { error(code, data.data() + cpos); }

void token_iterator::error(ec code, const char* pos) const {
    const std::string context = "\"" + mxlib::escapify(data) + "\"\n";
    // The leading space stands for the opening quote of the context line.
    const std::string loc =
        " " + std::string(static_cast<std::size_t>(mxlib::calculate_translated_index(data, pos)), ' ') + "^\n";
    throw lexmill_error(code, context, loc, "");
}

// ---------------------------------------------------------------------------
// Compiler and printed forms

bytecode_op token_to_bytecode(token in, const bytecode_machine& m) {
    assert(in.type != op::null);
    switch (in.type) {
        case op::text:
        case op::ellipsis:
        case op::special_argument:
            return {in.type, std::move(in.o_val)};
        case op::push_func: {
            auto found = m.transformers.find(std::string_view(in.o_val));
            const transformer* f = found == m.transformers.end() ? nullptr : found->second.get();
            return {op::push_func, f};
        }
        case op::call_func:
            return {op::call_func, {}};
        case op::argument:
            return {op::argument, std::stoi(in.o_val, nullptr, 10)};
        default:
            return {op::null, {}};
    }
}

std::vector<bytecode_op> bytecode_machine::to_bytes(const std::string& s) const {
    std::vector<bytecode_op> out;
    out.push_back({op::push_func, transformers.at(".").get()});
    for (token_iterator it(s), end; it != end; ++it) out.push_back(token_to_bytecode(std::move(it.curr), *this));
    out.push_back({op::call_func, {}});
    return out;
}

namespace {

// The registered name of a function payload; empty when null or not registered.
const std::string* function_name(const transformer* f, const bytecode_machine& m) {
    if (!f) return nullptr;
    try {
        return &m.reverse_lookup(*f);
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

}  // namespace

std::string to_string(const op_data& d, const bytecode_machine& m) {
    return std::visit(mxlib::visitor{
                          [](std::monostate) -> std::string { return "NULL"; },
                          [](int n) { return std::to_string(n); },
                          [](const std::string& s) { return mxlib::quoted(s); },
                          [&m](const transformer* f) -> std::string {
                              const std::string* name = function_name(f, m);
                              return name ? "\"" + *name + "(\"" : "INVALID";
                          },
                      },
                      d);
}

std::string to_string(const bytecode_op& op, const bytecode_machine& m) {
    return "{type: " + std::to_string(static_cast<int>(op.type)) + ", data: " + to_string(op.data, m) + "}";
}

std::string serialize(const bytecode_op& op, const bytecode_machine& m) {
    std::string payload = std::visit(mxlib::visitor{
                                         [](std::monostate) -> std::string { return "null"; },
                                         [](int n) { return std::to_string(n); },
                                         [](const std::string& s) { return mxlib::quoted(s); },
                                         [&m](const transformer* f) -> std::string {
                                             const std::string* name = function_name(f, m);
                                             return name ? *name : "INVALID";
                                         },
                                     },
                                     op.data);
    const char* prefix = "ERROR\t";
    switch (op.type) {
        case op::null: prefix = "null\t"; break;
        case op::text: prefix = "text\t"; break;
        case op::push_func: prefix = "func(\t"; break;
        case op::call_func: prefix = "call)\t"; break;
        case op::argument: prefix = "arg \t"; break;
        case op::special_argument: prefix = "sparg\t"; break;
        case op::ellipsis: prefix = "dots\t"; break;
    }
    return prefix + payload;
}

// ---------------------------------------------------------------------------
// Machine

bytecode_machine::bytecode_machine() : transformers(default_transformers(this)), arg_names(default_names()) {
    transformers["."] = std::make_unique<Echo>();
}

bytecode_machine::bytecode_machine(transformer_table t, arg_name_table names)
    : transformers(std::move(t)), arg_names(std::move(names)) {}

bytecode_machine::~bytecode_machine() = default;

std::string bytecode_machine::eval(const std::vector<bytecode_op>& in, const ArgsType& args) const {
    assert(!in.empty() && in.front().type == op::push_func);

    struct frame {
        const transformer* call;
        argslist args;
    };
    std::vector<frame> stack;

    for (const bytecode_op& o : in) {
        auto ill_formed = [&]() -> std::invalid_argument {
            return std::invalid_argument("invalid bytecode received: ill-formed operation\nop = " +
                                         to_string(o, *this));
        };
        switch (o.type) {
            case op::null:
                break;
            case op::push_func: {
                auto* f = std::get_if<const transformer*>(&o.data);
                if (!f) throw ill_formed();
                stack.push_back({*f, {}});
                break;
            }
            case op::text: {
                auto* s = std::get_if<std::string>(&o.data);
                if (!s) throw ill_formed();
                stack.back().args.emplace_back(*s);
                break;
            }
            case op::argument: {
                auto* n = std::get_if<int>(&o.data);
                if (!n) throw ill_formed();
                stack.back().args.emplace_back(args.at(*n));
                break;
            }
            case op::special_argument: {
                auto* s = std::get_if<std::string>(&o.data);
                if (!s) throw ill_formed();
                stack.back().args.emplace_back(args.at(special_argument(*s)));
                break;
            }
            case op::ellipsis:
                stack.back().args.emplace_back(args.at(special_argument("...")));
                break;
            case op::call_func: {
                frame& top = stack.back();
                // An unknown name compiles to a null function; it fails only when run.
                if (!top.call) throw std::out_of_range("template calls an unknown function");
                arg_t result = (*top.call)(std::move(top.args));
                stack.pop_back();
                if (stack.empty()) return stringize(std::move(result));
                stack.back().args.push_back(std::move(result));
                break;
            }
            default:
                throw std::invalid_argument("invalid bytecode received: type = " +
                                            std::to_string(static_cast<int>(o.type)));
        }
    }
    throw std::invalid_argument("invalid bytecode received: not enough pops");
}

const transformer& bytecode_machine::lookup(const std::string& name) const { return *transformers.at(name); }

const std::string& bytecode_machine::reverse_lookup(const transformer& t) const {
    for (const auto& [name, fn] : transformers)
        if (fn.get() == &t) return name;
    throw std::out_of_range("");
}

bool bytecode_machine::set(std::string name, std::unique_ptr<transformer> t) {
    return transformers.emplace(std::move(name), std::move(t)).second;
}

void bytecode_machine::reset(const std::string& name, std::unique_ptr<transformer> t) {
    transformers[name] = std::move(t);
}

void bytecode_machine::unset(const std::string& name) {
    auto it = transformers.find(name);
    if (it != transformers.end()) transformers.erase(it);
}

int bytecode_machine::special_argument(std::string_view name) const {
    for (const auto& [n, idx] : arg_names)
        if (n == name) return idx;
    throw std::runtime_error("invalid argref '#" + std::string(name) + "'");
}
