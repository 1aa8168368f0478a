// Throughput of the arithmetic builtins and of the number conversions they
// rest on, in values per second. Each conversion runs beside a reference on
// the same inputs in the same process (the C library's strtod / strtoul /
// snprintf, and a plain string stream), so ratios stay meaningful on a noisy
// machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/mxlib.hpp"
#include "template/builtins.hpp"
#include "template/machine.hpp"

namespace {

// Numeric texts in the shapes templates hold: small integers, decimals,
// negatives, exponent forms, and a few with leading blanks or trailing words.
const std::vector<std::string>& double_texts() {
    // Built once on first use and shared by every benchmark; the fixed seed 12345 gives the same
    // 1024 texts in every run, so rates stay comparable between runs.
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(12345);
        // Eight equally likely shapes: 0 and 1 give integers, 2 and 3 fixed three-place decimals,
        // and 4 to 7 one shape each, so integers and fixed decimals are each about a quarter of
        // the texts.
        std::uniform_int_distribution<int> shape(0, 7);
        std::uniform_int_distribution<int> small(-999, 999);
        std::uniform_real_distribution<double> real(-1e4, 1e4);
        std::uniform_int_distribution<int> expo(-30, 30);
        std::vector<std::string> out;
        char buf[64];
        for (int i = 0; i < 1024; ++i) {
            switch (shape(rng)) {
                case 0: case 1: std::snprintf(buf, sizeof buf, "%d", small(rng)); break;
                case 2: case 3: std::snprintf(buf, sizeof buf, "%.3f", real(rng)); break;
                case 4: std::snprintf(buf, sizeof buf, "%.6g", real(rng)); break;
                // Scaling by a power of ten between -30 and 30 spreads the exponent forms far
                // beyond the ±1e4 range of the other shapes.
                case 5: std::snprintf(buf, sizeof buf, "%.4e", real(rng) * std::pow(10.0, expo(rng))); break;
                case 6: std::snprintf(buf, sizeof buf, "  %d", small(rng)); break;
                // strtod and the stream both stop at the blank before the word, so only the
                // leading number is read.
                default: std::snprintf(buf, sizeof buf, "%.2f apples", real(rng)); break;
            }
            // The 64-byte buffer holds every shape: the longest is about 20 characters, for
            // example "-9999.99 apples".
            out.emplace_back(buf);
        }
        return out;
    }();
    return texts;
}

const std::vector<std::string>& unsigned_texts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(54321);
        std::uniform_int_distribution<unsigned> small(0, 100);
        // Covers the whole 32-bit unsigned range, so the longest texts have ten digits.
        std::uniform_int_distribution<unsigned> any(0, 4294967295u);
        std::vector<std::string> out;
        // When i % 4 is nonzero the text comes from 0..100; only every fourth text (i = 0, 4, 8,
        // …) draws from the full range.
        for (int i = 0; i < 1024; ++i) out.push_back(std::to_string(i % 4 ? small(rng) : any(rng)));
        return out;
    }();
    return texts;
}

const std::vector<double>& doubles() {
    static const std::vector<double> values = [] {
        std::vector<double> out;
        // Reading the same texts back keeps the write benchmarks on the very values the read
        // benchmarks produce; leading blanks are skipped and trailing words ignored.
        for (const auto& t : double_texts()) out.push_back(std::strtod(t.c_str(), nullptr));
        return out;
    }();
    return values;
}

// The stream-based definitions the conversions must match.
double stream_read_double(const std::string& s) {
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    std::stringstream in(s, std::ios::in | std::ios::out);
    in.imbue(std::locale::classic());
    double d{};
    in >> d;
    // Extraction skips leading blanks, and every text here starts with a number, so on these
    // inputs this throw is only a check, not a path that is taken.
    if (in.fail()) throw std::runtime_error(s);
    return d;
}

std::string stream_write_double(double d) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // The default stream precision is six significant digits, the same as "%g" in BM_ref_snprintf,
    // so both references write the same digits.
    out << d;
    return out.str();
}

// ---------------------------------------------------------------------------
// Conversions

void BM_fromStr_double(benchmark::State& state) {
    const auto& in = double_texts();
    for (auto _ : state)
        for (const auto& s : in) benchmark::DoNotOptimize(mxlib::fromStr<double>(s, "double"));
    // Each iteration converts all 1024 texts, so items per second are values per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_fromStr_double);

void BM_ref_strtod(benchmark::State& state) {
    const auto& in = double_texts();
    for (auto _ : state)
        for (const auto& s : in) benchmark::DoNotOptimize(std::strtod(s.c_str(), nullptr));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ref_strtod);

void BM_ref_stream_read_double(benchmark::State& state) {
    const auto& in = double_texts();
    for (auto _ : state)
        for (const auto& s : in) benchmark::DoNotOptimize(stream_read_double(s));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ref_stream_read_double);

void BM_fromStr_unsigned(benchmark::State& state) {
    const auto& in = unsigned_texts();
    for (auto _ : state)
        for (const auto& s : in) benchmark::DoNotOptimize(mxlib::fromStr<unsigned int>(s, "unsigned"));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_fromStr_unsigned);

void BM_ref_strtoul(benchmark::State& state) {
    const auto& in = unsigned_texts();
    for (auto _ : state)
        for (const auto& s : in) benchmark::DoNotOptimize(std::strtoul(s.c_str(), nullptr, 10));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ref_strtoul);

void BM_toStr_double(benchmark::State& state) {
    const auto& in = doubles();
    for (auto _ : state)
        for (double d : in) benchmark::DoNotOptimize(mxlib::toStr(d));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_toStr_double);

void BM_ref_snprintf(benchmark::State& state) {
    const auto& in = doubles();
    // Thirty-two bytes is more than "%g" needs for any double at six significant digits.
    char buf[32];
    for (auto _ : state)
        for (double d : in) {
            std::snprintf(buf, sizeof buf, "%g", d);
            // Building a std::string gives this reference the same allocation a string-returning
            // conversion pays.
            benchmark::DoNotOptimize(std::string(buf));
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ref_snprintf);

void BM_ref_stream_write_double(benchmark::State& state) {
    const auto& in = doubles();
    for (auto _ : state)
        for (double d : in) benchmark::DoNotOptimize(stream_write_double(d));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ref_stream_write_double);

// ---------------------------------------------------------------------------
// Arithmetic folds through the builtin table: one call over `range(0)` texts.
// Items are the values folded.

void fold(benchmark::State& state, const char* name) {
    // One static machine serves every fold benchmark and argument size; it is built on the first
    // call.
    static const bytecode_machine machine;
    const transformer& f = machine.lookup(name);
    const auto& texts = double_texts();
    // Strictly positive operands keep "^" and "/" finite and readable.
    argslist args;
    for (int i = 0; i < state.range(0); ++i) {
        std::string t = texts[static_cast<std::size_t>(i) % texts.size()];
        // Any text containing '-', whether a negative number or a negative exponent such as
        // "1.2345e-05", and any text reading as zero becomes "1.5".
        if (t.find('-') != std::string::npos || mxlib::fromStr<double>(t, "double") == 0) t = "1.5";
        // Arguments are built before the timing loop, so only the call f(args) is measured.
        args.emplace_back(std::move(t));
    }
    for (auto _ : state) benchmark::DoNotOptimize(f(args));
    // Items are the operands of one call, so the two sizes of "+" and "-" separate the cost of
    // each call from the cost of each operand.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_fold_plus(benchmark::State& s) { fold(s, "+"); }
void BM_fold_minus(benchmark::State& s) { fold(s, "-"); }
void BM_fold_times(benchmark::State& s) { fold(s, "*"); }
void BM_fold_divide(benchmark::State& s) { fold(s, "/"); }
void BM_fold_power(benchmark::State& s) { fold(s, "^"); }
BENCHMARK(BM_fold_plus)->Arg(2)->Arg(64);
BENCHMARK(BM_fold_minus)->Arg(2)->Arg(64);
BENCHMARK(BM_fold_times)->Arg(64);
BENCHMARK(BM_fold_divide)->Arg(64);
BENCHMARK(BM_fold_power)->Arg(64);

// The same 64 values summed by strtod plus snprintf: the floor a fold can reach.
void BM_ref_fold_plus_c(benchmark::State& state) {
    const auto& texts = double_texts();
    char buf[32];
    for (auto _ : state) {
        // This floor uses the first 64 texts unchanged, negatives included, unlike fold's
        // substitution.
        double acc = 0;
        for (int i = 0; i < 64; ++i) acc += std::strtod(texts[static_cast<std::size_t>(i)].c_str(), nullptr);
        // One write per 64 reads, as a fold returns one text for all its operands.
        std::snprintf(buf, sizeof buf, "%g", acc);
        benchmark::DoNotOptimize(std::string(buf));
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ref_fold_plus_c);

void BM_rpn(benchmark::State& state) {
    static const bytecode_machine machine;
    const transformer& f = machine.lookup("rpn");
    const argslist args = {"1.5", "2", "+", "3", "*", "4", "-", "x", ".", "0.25", "2", "^", "."};
    for (auto _ : state) benchmark::DoNotOptimize(f(args));
    // All 13 tokens count as items, operators included.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(args.size()));
}
BENCHMARK(BM_rpn);

}  // namespace
