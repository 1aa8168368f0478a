// Random argument lists for every builtin, called by name through the table
// of a real machine.
//
// Input layout: the first byte picks the builtin (modulo the table size, in
// name order); the rest splits at 0x00 into arguments. An argument starting
// with 0x01 is a list whose elements are separated by 0x02; any other is a
// text. No further bytes means no arguments.
//
// Only the failures the builtins document may escape a call: lexmill_error
// with e_internal and its message as the information line, and
// std::runtime_error, std::invalid_argument or std::out_of_range, each
// with a message that names the function (or one of the two "invoke"
// messages) and shows none of the C++ library's own text. Anything else, a
// crash, or a sanitizer report is a finding. On the side, each call checks that aliases agree, that results
// have the documented shape, and that every text reads as a number exactly
// as the stream-based definition reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/mxlib.hpp"
#include "template/builtins.hpp"
#include "template/machine.hpp"

namespace {

[[noreturn]] void finding() { __builtin_trap(); }

const bytecode_machine& machine() {
    static const bytecode_machine m;
    return m;
}

const std::vector<std::string>& names() {
    static const std::vector<std::string> n = [] {
        std::vector<std::string> out;
        for (const auto& [name, fn] : machine().transformers) out.push_back(name);
        return out;
    }();
    return n;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    for (;;) {
        const auto pos = s.find(sep);
        out.emplace_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return out;
        s.remove_prefix(pos + 1);
    }
}

argslist decode(std::string_view rest) {
    argslist args;
    if (rest.empty()) return args;
    for (auto& chunk : split(rest, '\0')) {
        if (!chunk.empty() && chunk[0] == '\x01') {
            const std::string_view body = std::string_view(chunk).substr(1);
            args.emplace_back(std::in_place_index<1>, body.empty() ? std::vector<std::string>{} : split(body, '\x02'));
        } else {
            args.emplace_back(std::in_place_index<0>, std::move(chunk));
        }
    }
    return args;
}

// A repeat count as the string-to-int conversion reads its front, saturated.
long long leading_int(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v < 1000000000LL ? v * 10 + (s[i] - '0') : v;
    return negative ? -v : v;
}

// ".*" builds exactly the text it is asked for; keep requests (also through
// "invoke") under a megabyte so the run measures the code, not the allocator.
bool reasonable(const std::string& name, const argslist& args) {
    std::size_t first = 0;
    std::string_view n = name;
    while (n == "invoke" && first < args.size() && args[first].index() == 0) n = std::get<0>(args[first++]);
    if (n != ".*") return true;
    unsigned long long total = 0;
    for (std::size_t i = first; i < args.size(); i += 2) {
        const arg_t& piece = args[i];
        long long count = 1;
        if (i + 1 < args.size()) {
            if (args[i + 1].index() != 0) break;
            count = leading_int(std::get<0>(args[i + 1]));
        }
        if (count <= 0) continue;
        const std::size_t width = stringize(piece, "|").size();
        total += static_cast<unsigned long long>(count) * width;
        if (total > (1u << 20)) return false;
    }
    return true;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The input being tried: a message may quote what the user wrote.
std::string_view current_input;

// No message may show the C++ library's own text (unless the input holds it).
bool library_text(std::string_view m) {
    for (std::string_view inner : {"_M_", "stoi", "map::at", "basic_string", "vector::", "std::"})
        if (m.find(inner) != std::string_view::npos && current_input.find(inner) == std::string_view::npos)
            return true;
    return false;
}

// The documented run-time messages: misuse of "invoke", or a message that
// starts with a function's name in double quotes (the called one, or the
// one "invoke" called) and goes on to say what is wrong.
bool documented_message(std::string_view m) {
    if (library_text(m)) return false;
    if (m == "Invoke requires arguments." || m == "The first argument to invoke must be a string, not a list")
        return true;
    const std::size_t close = starts_with(m, "\"") ? m.find('"', 1) : std::string_view::npos;
    return close != std::string_view::npos && close + 1 < m.size();
}

// A message with the function's quoted name taken off its front, so that
// aliases compare equal.
std::string unnamed(std::string_view m) {
    if (starts_with(m, "\"")) {
        const std::size_t close = m.find('"', 1);
        if (close != std::string_view::npos) return std::string(m.substr(close + 1));
    }
    return std::string(m);
}

// The call's outcome as text, so aliases can be compared; traps on any
// failure the builtins do not document.
std::string outcome(const transformer& f, const argslist& args) {
    try {
        const arg_t r = f(args);
        return (r.index() == 0 ? "text:" : "list:") + stringize(r, "|");
    } catch (const lexmill_error& e) {
        if (*e.l1 != format_err(ec::e_internal) || !e.l2->empty() || !e.l3->empty()) finding();
        if (e.l4->empty() || e.l4->back() != '\n' || !documented_message(*e.l4)) finding();
        return "lexmill_error:" + unnamed(*e.l4);
    } catch (const std::invalid_argument& e) {
        if (!documented_message(e.what())) finding();
        return "invalid_argument:" + unnamed(e.what());
    } catch (const std::out_of_range& e) {
        if (!documented_message(e.what())) finding();
        return "out_of_range:" + unnamed(e.what());
    } catch (const std::runtime_error& e) {
        if (!documented_message(e.what())) finding();
        return "runtime_error:" + unnamed(e.what());
    }
}

// The stream-based definition of reading a number.
template <typename T>
std::string stream_read(const std::string& s) {
    std::stringstream in(s, std::ios::in | std::ios::out);
    in.imbue(std::locale::classic());
    T v{};
    in >> v;
    if (in.fail() || in.bad()) return "fail";
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

template <typename T>
std::string mx_read(const std::string& s) {
    try {
        const T v = mxlib::fromStr<T>(s, "t");
        std::ostringstream out;
        out.precision(17);
        out << v;
        return out.str();
    } catch (const std::runtime_error&) {
        return "fail";
    }
}

void check_number_reading(const std::string& s) {
    if (mx_read<double>(s) != stream_read<double>(s)) finding();
    if (mx_read<unsigned int>(s) != stream_read<unsigned int>(s)) finding();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    current_input = std::string_view(reinterpret_cast<const char*>(data), size);
    const std::string& name = names()[data[0] % names().size()];
    const argslist args = decode(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!reasonable(name, args)) return 0;

    const std::string got = outcome(machine().lookup(name), args);

    // Aliases are distinct objects with the same behaviour.
    static const std::vector<std::set<std::string>> aliases = {{"=", "eq"}, {"!=", "ne"}, {"math", "calc", "pn"}};
    for (const auto& group : aliases)
        if (group.count(name))
            for (const auto& other : group)
                if (outcome(machine().lookup(other), args) != got) finding();

    // Only "flatten" always yields a list; these always yield a text.
    static const std::set<std::string> text_results = {"cat", ".*", "len", "+", "-", "*", "/", "^", "not",
                                                       "which", "num", "math", "calc", "pn", "rpn", "."};
    if (name == "flatten" && !starts_with(got, "list:")) finding();
    if (text_results.count(name) && starts_with(got, "list:")) finding();

    for (const auto& a : args) {
        if (a.index() == 0) {
            check_number_reading(std::get<0>(a));
        } else {
            for (const auto& e : std::get<1>(a)) check_number_reading(e);
        }
    }
    return 0;
}
