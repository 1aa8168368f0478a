#include "rules/compile.hpp"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "rules/compiled.hpp"
#include "rules/notation.hpp"

namespace rules {

namespace {

// What a replacement refers to besides the pattern itself: the groups as
// the pattern was written, and its class references.
struct repl_context_t {
    const class_table& classes;
    std::vector<int> actual;            // [n]: the compiled group of the pattern's group n
    const expanded_pattern_t* pattern;  // nullptr: there are no classes
    const mxlib::regex& as_written;     // the pattern without the groups of mappings: its group names
};

// How many segment mappings a replacement holds.
std::size_t count_mappings(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
            const std::size_t close = s.find('}', i + 2);
            if (close == std::string::npos) break;
            i = close;
        } else if ((s[i] == '$' || s[i] == '\\') && i + 1 < s.size()) {
            ++i;
        } else if (const std::size_t len = class_reference_at(s, i)) {
            ++n;
            i += len - 1;
        }
    }
    return n;
}

// Parses a replacement into pieces; on a problem fills `fault` and returns false.
bool parse_replacement(const std::string& s, const mxlib::regex& re, const repl_context_t& cx,
                       std::vector<repl_piece_t>& pieces, rule_fault_t& fault, std::vector<rule_fault_t>& warnings) {
    const auto groups = static_cast<unsigned long>(cx.actual.size() - 1);
    std::size_t maps = 0;
    auto fail = [&](std::size_t at, const std::string& msg) {
        fault = {true, at, msg};
        return false;
    };
    auto text = [&]() -> std::string& {
        if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({-1, {}, {}, {}, {}});
        return pieces.back().text;
    };
    auto group_number = [&](std::size_t at, const std::string& digits) -> int {
        // Leading zeros name the same group: ${01} is $1.
        const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.size() - 1);
        const std::string number = digits.substr(lead);
        if (number.size() > 5 || std::stoul(number) > groups) {
            fail(at, "the pattern has no group " + number + " (it has " + std::to_string(groups) + ")");
            return -1;
        }
        return cx.actual[std::stoul(number)];
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (cx.pattern && s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '{') {
            text() += '{';
            ++i;
            continue;
        }
        // \1 is how some tools write a group; here it would be a backslash
        // and a digit, silently.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')
            return fail(i, std::string("a group is written $") + s[i + 1] + ", not \\" + s[i + 1] +
                               " (a backslash is an ordinary character in a replacement)");
        if (cx.pattern && s[i] == '{') {
            if (const std::size_t len = class_reference_at(s, i)) {
                const std::string name = s.substr(i + 1, len - 2);
                const class_index to = cx.classes.find(name);
                if (to == no_class) return fail(i, "no class named \"" + name + "\"");
                const std::size_t k = maps++;
                const std::size_t refs = cx.pattern->refs.size();
                if (k >= refs)
                    return fail(i, "{" + name + "} has no class reference in the pattern to map from (the pattern has " +
                                       std::to_string(refs) + ")");
                const class_index from = cx.pattern->refs[k];
                const std::size_t nf = cx.classes[from].segments.size(), nt = cx.classes[to].segments.size();
                if (nf != nt)
                    return fail(i, "{" + name + "} has " + std::to_string(nt) + " segments and {" +
                                       cx.classes[from].name + "}, the class it maps from, has " +
                                       std::to_string(nf));
                pieces.push_back(
                    make_mapping(re.group_number(map_group_name(k)), cx.classes[from].segments, cx.classes[to].segments));
                i += len - 1;
                continue;
            }
        }
        if (s[i] != '$') {
            text() += s[i];
            continue;
        }
        if (i + 1 >= s.size()) return fail(i, "'$' at the end (write $$ for a dollar sign)");
        const char n = s[i + 1];
        if (n == '$') {
            text() += '$';
            ++i;
        } else if (n >= '0' && n <= '9') {
            // $N takes one digit; $10 is group 1 and a 0, which is seldom meant.
            if (i + 2 < s.size() && s[i + 2] >= '0' && s[i + 2] <= '9')
                warnings.push_back({true, i, s.substr(i, 3) + " is group " + n + " and then " + s[i + 2] + ": write ${" +
                                                 n + "}" + s[i + 2] + " for that, or ${" + n + s[i + 2] +
                                                 "} for group " + n + s[i + 2]});
            const int g = group_number(i, std::string(1, n));
            if (g < 0) return false;
            pieces.push_back({g, {}, {}, {}, {}});
            ++i;
        } else if (n == '{') {
            const std::size_t close = s.find('}', i + 2);
            if (close == std::string::npos) return fail(i, "'${' without its '}'");
            const std::string inner = s.substr(i + 2, close - i - 2);
            if (inner.empty()) return fail(i, "'${}' names no group");
            int g;
            if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                g = group_number(i, inner);
                if (g < 0) return false;
            } else {
                // Looked up in the pattern as written: the group of a mapping
                // is named too, and is not the replacement's to take.
                g = cx.as_written.group_number(inner);
                if (g == -2) return fail(i, "the pattern has several groups named \"" + inner + "\"");
                if (g < 0) return fail(i, "the pattern has no group named \"" + inner + "\"");
                g = cx.actual[static_cast<std::size_t>(g)];
            }
            pieces.push_back({g, {}, {}, {}, {}});
            i = close;
        } else {
            return fail(i, "'$' must be followed by a digit, {name} or $ (write $$ for a dollar sign)");
        }
    }
    return true;
}

// PCRE2's reason for refusing a pattern, with what helps where it is not
// plain.
std::string refusal(const std::string& message) {
    // PCRE2 compiles a pattern into at most 64 KiB of code: a class of many
    // thousands of segments, written out, is past it.
    if (message == "regular expression is too large")
        return message + " (PCRE2 compiles at most 64 KiB of code; split the class or the rule)";
    if (message == "reference to non-existent subpattern")
        return message + " (the pattern as written has no group of that name or number)";
    return message;
}

std::optional<rule_t> compile_in_notation(const rule_source_t& src, const class_table& classes, rule_fault_t& fault) {
    notation_t n;
    if (!compile_notation(src.match, classes, n, fault)) return std::nullopt;
    if (n.reject && src.repeat) {
        fault = {false, 0, "a rejection does not repeat"};
        return std::nullopt;
    }
    std::unique_ptr<compiled_rule> cr;
    for (unsigned kind = 0; kind < std::size(n.patterns); ++kind) {
        // A kind of text whose pattern is written alike shares it.
        unsigned same = kind;
        for (unsigned other = 0; other < kind && same == kind; ++other)
            if (n.patterns[other] == n.patterns[kind]) same = other;
        if (same != kind) {
            cr->by_kind[kind] = cr->by_kind[same];
            continue;
        }
        mxlib::regex_compile_error_t err;
        std::optional<mxlib::regex> re = mxlib::regex::compile(
            n.patterns[kind], PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C, err);
        if (!re) {
            // The notation is read whole before this: PCRE2 refusing what it
            // became is a limit of PCRE2's (a lookbehind too long, say).
            fault = {false, 0, "the rule becomes a pattern PCRE2 refuses: " + refusal(err.message)};
            return std::nullopt;
        }
        if (!cr) {
            cr = std::make_unique<compiled_rule>(std::move(*re));
        } else {
            cr->own.push_back(std::make_unique<pattern_t>(std::move(*re)));
            cr->by_kind[kind] = cr->own.back().get();
        }
    }
    cr->pieces = std::move(n.pieces);
    cr->checks = std::move(n.checks);
    rule_t r;
    r.name = src.name;
    r.match = src.match;
    r.replace = n.replacement;
    r.compiled = n.patterns[0];
    r.reject = n.reject;
    r.repeat = src.repeat;
    r.notation = true;
    r.code = std::move(cr);
    return r;
}

}  // namespace

std::optional<rule_t> compile_rule(const rule_source_t& src, const class_table& classes, rule_fault_t& fault) {
    if (src.notation) return compile_in_notation(src, classes, fault);
    // With classes, the pattern as PCRE2 sees it has them written out.
    expanded_pattern_t ex;
    if (classes.present) {
        std::size_t at = 0;
        std::string why;
        if (!expand_classes(classes, src.match, src.reject ? 0 : count_mappings(src.replace), ex, at, why)) {
            fault = {false, at, why};
            return std::nullopt;
        }
    }
    constexpr std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    auto compile = [&](const std::string& text, const expanded_pattern_t* places) -> std::optional<mxlib::regex> {
        mxlib::regex_compile_error_t err;
        std::optional<mxlib::regex> re = mxlib::regex::compile(text, options, err);
        if (!re) {
            fault = {false, places ? places->original_offset(err.offset) : err.offset, refusal(err.message)};
        }
        return re;
    };
    // The groups that capture mapped class references are the program's,
    // not the pattern's: a reference to one (\k<_map0>, (?&_map0), (?P=...),
    // a condition on it, whatever its form) would bind where the pattern as
    // written has no group. The pattern is compiled first as written, its
    // classes without those groups, so that PCRE2 refuses such a reference
    // as it refuses any to a group that is not there, mappings or not.
    std::optional<mxlib::regex> as_written;
    if (classes.present && ex.mapped > 0) {
        expanded_pattern_t plain;
        std::size_t at = 0;
        std::string why;
        const bool expanded = expand_classes(classes, src.match, 0, plain, at, why);
        assert(expanded);
        (void)expanded;
        as_written = compile(plain.text, &plain);
        if (!as_written) return std::nullopt;
        // A group of the pattern's own may not take a mapping's name.
        for (std::size_t k = 0; k < ex.mapped; ++k) {
            const std::string name = map_group_name(k);
            if (as_written->group_number(name) == -1) continue;
            const std::size_t at = src.match.find(name);
            fault = {false, at == std::string::npos ? 0 : at,
                     "the group name \"" + name + "\" is taken by the segment mapping of a class reference; give "
                     "the group another name"};
            return std::nullopt;
        }
    }
    std::optional<mxlib::regex> re = compile(classes.present ? ex.text : src.match, classes.present ? &ex : nullptr);
    if (!re) return std::nullopt;
    auto cr = std::make_shared<compiled_rule>(std::move(*re));
    // The pattern's own groups, numbered as written.
    repl_context_t cx{classes, {0}, classes.present ? &ex : nullptr, as_written ? *as_written : cr->pattern(0).re};
    if (classes.present) {
        const std::size_t own = ex.captures_before.size() - 1;
        bool in_step = static_cast<std::size_t>(cr->pattern(0).re.capture_count()) == own + ex.mapped;
        for (std::size_t k = 0; k < ex.mapped && in_step; ++k)
            in_step = cr->pattern(0).re.group_number(map_group_name(k)) == static_cast<int>(ex.groups_before_map[k] + k + 1);
        if (!in_step) {
            fault = {false, ex.ref_at.empty() ? 0 : ex.ref_at[0],
                     "the pattern's groups cannot be numbered around its mapped class references; name the groups "
                     "and refer to them by name"};
            return std::nullopt;
        }
        for (std::size_t n = 1; n <= own; ++n) cx.actual.push_back(static_cast<int>(n + ex.captures_before[n]));
    } else {
        for (int n = 1; n <= cr->pattern(0).re.capture_count(); ++n) cx.actual.push_back(n);
    }
    if (!src.reject) {
        if (const std::size_t bad = invalid_utf8_at(src.replace); bad != std::string::npos) {
            fault = {true, bad, "not UTF-8 text"};
            return std::nullopt;
        }
    }
    rule_t r;
    if (!src.reject && !parse_replacement(src.replace, cr->pattern(0).re, cx, cr->pieces, fault, r.warnings))
        return std::nullopt;
    r.name = src.name;
    r.match = src.match;
    r.replace = src.replace;
    r.reject = src.reject;
    r.repeat = src.repeat;
    r.code = std::move(cr);
    if (ex.written) r.compiled = ex.text;
    return r;
}

}  // namespace rules
