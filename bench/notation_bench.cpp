// Rules in the notation beside the same rules written as regular
// expressions: each pair runs over the same 20,000 words, taking turns
// within every iteration, and the counters give the time per word of each
// and their ratio (notation / regex). The rules are those of a language
// family's first stage; a stretch on the left (tested by the rewriter, as
// PCRE2 cannot hold it in a lookbehind) stands beside the same stretch on
// the right.
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "rules/compile.hpp"
#include "rules/rewrite.hpp"

namespace {

rules::class_table make_classes() {
    rules::class_table t;
    t.present = true;
    t.classes = {{"V", {"a", "e", "i", "o", "u", "ə"}}, {"Front", {"e", "i"}},   {"Voiceless", {"p", "t", "k"}},
                 {"Voiced", {"b", "d", "g"}},          {"Fric", {"f", "θ", "x"}}};
    return t;
}

std::vector<std::string> make_words() {
    static const char* const onsets[] = {"p", "t", "k", "b", "d", "g", "m", "n", "s", "l", "st", "sp", ""};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ə"};
    std::mt19937_64 rng(1);
    std::vector<std::string> words;
    for (int i = 0; i < 20000; ++i) {
        std::string w;
        for (std::size_t s = 2 + rng() % 3; s > 0; --s) {
            w += onsets[rng() % std::size(onsets)];
            w += vowels[rng() % std::size(vowels)];
        }
        words.push_back(std::move(w));
    }
    return words;
}

rules::rule_t compile(const rules::rule_source_t& src, const rules::class_table& classes) {
    rules::rule_fault_t fault;
    std::optional<rules::rule_t> r = rules::compile_rule(src, classes, fault);
    if (!r) throw std::runtime_error(src.match + ": " + fault.message);
    return *r;
}

// The thread's CPU time in nanoseconds: the machine is shared, and wall
// time counts the others' work too.
double cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds to run `r` over every word.
double pass(const rules::rule_t& r, const std::vector<std::string>& words, rules::rewriter& rw, std::string& text) {
    const rules::rule_t* list[] = {&r};
    const double t0 = cpu_ns();
    for (const std::string& w : words) {
        text = w;
        benchmark::DoNotOptimize(rw.run(list, 0, text, nullptr));
    }
    return cpu_ns() - t0;
}

void pair(benchmark::State& state, const char* notation, const char* match, const char* replace, bool reject) {
    static const rules::class_table classes = make_classes();
    static const std::vector<std::string> words = make_words();
    const rules::rule_t a = compile({notation, "", "", false, true, false}, classes);
    const rules::rule_t b = compile({match, replace, "", reject, false, false}, classes);
    rules::rewriter rw;
    std::string text;
    double ns_a = 0, ns_b = 0;
    for (auto _ : state) {
        // Turn about, so that a slow moment of the machine falls on both.
        ns_a += pass(a, words, rw, text);
        ns_b += pass(b, words, rw, text);
    }
    const double n = static_cast<double>(words.size()) * static_cast<double>(state.iterations());
    state.counters["notation_ns"] = ns_a / n;
    state.counters["reference_ns"] = ns_b / n;
    state.counters["ratio"] = ns_a / ns_b;
}

}  // namespace

BENCHMARK_CAPTURE(pair, palatalisation, "k > č / _{Front}", "k(?={Front})", "č", false);
BENCHMARK_CAPTURE(pair, voicing, "{Voiceless} > {Voiced} / {V}_{V}", "(?<={V}){Voiceless}(?={V})", "{Voiced}", false);
BENCHMARK_CAPTURE(pair, apocope, "ə > / _#", "ə$", "", false);
BENCHMARK_CAPTURE(pair, prothesis, "> ə / #_s{Voiceless}", "^(?=s{Voiceless})", "ə", false);
BENCHMARK_CAPTURE(pair, umlaut, "a > e / _...{Front}", "a(?=\\S*{Front})", "e", false);
BENCHMARK_CAPTURE(pair, harmony, "o > u / u_", "(?<=u)o", "u", false);
BENCHMARK_CAPTURE(pair, three_vowels, "! {V}{V}{V}", "{V}{V}{V}", "", true);
BENCHMARK_CAPTURE(pair, lenition_but_final, "{Voiceless} > {Fric} / {V}_ // _#", "(?<={V}){Voiceless}(?!$)",
                  "{Fric}", false);
// The stretch on the left, beside the same stretch on the right in the
// notation (both with their marks checked): what the rewriter's own test
// costs against PCRE2's lookahead.
BENCHMARK_CAPTURE(pair, stretch_left_vs_right, "u > y / {Front}..._", "u(?=\\S*{Front})", "y", false);
