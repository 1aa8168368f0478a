// Template compile throughput (tokenizer + compiler), in bytes of template
// per second, beside a memchr scan over the same bytes as a reference for
// the machine's raw speed in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "template/machine.hpp"

namespace {

// Shapes of the strings found in datafiles: short text, argrefs, calls.
const char* const shapes[] = {
    "<1>",
    "a<1>b",
    "<0><1><2>",
    "plain word",
    "<cat(#1|-|#2)>",
    "<if(#1|yes|no)>",
    "<+(#1|1)>",
    "<...>",
    "x<<y>>z \\<w\\>",
    "<raw(a|b<c)>",
    "<?(#c|zero|one|two)> and <name>",
    "<cat(flatten(#A|...)|!)>",
    "pre <len(#a)> post",
    "<invoke(cat|x|y)>",
};

// 20,000 short templates (about 300 KB).
const std::vector<std::string>& short_templates() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 20000; ++i)
            out.push_back(std::string(shapes[i % std::size(shapes)]) + std::to_string(i % 97));
        return out;
    }();
    return v;
}

std::size_t total_bytes(const std::vector<std::string>& v) {
    std::size_t n = 0;
    for (const auto& s : v) n += s.size();
    return n;
}

// One template of about 1 MiB: the shapes above joined by plain text.
const std::string& long_template() {
    static const std::string s = [] {
        std::string out;
        for (int i = 0; out.size() < (1u << 20); ++i) {
            out += shapes[i % std::size(shapes)];
            out += " some words in between ";
        }
        return out;
    }();
    return s;
}

// 1 MiB of plain text with escapes: one token, one long match.
const std::string& plain_template() {
    static const std::string s = [] {
        std::string out;
        while (out.size() < (1u << 20)) out += "plain text, <<doubled>> and \\escaped\\ brackets; ";
        return out;
    }();
    return s;
}

void set_bytes(benchmark::State& state, std::size_t per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(per_iteration));
}

void BM_compile_short_templates(benchmark::State& state) {
    const bytecode_machine BM;
    const auto& v = short_templates();
    for (auto _ : state)
        for (const auto& t : v) benchmark::DoNotOptimize(BM.to_bytes(t));
    set_bytes(state, total_bytes(v));
}
BENCHMARK(BM_compile_short_templates)->Unit(benchmark::kMillisecond);

void BM_memchr_short_templates(benchmark::State& state) {
    const auto& v = short_templates();
    for (auto _ : state)
        for (const auto& t : v) benchmark::DoNotOptimize(std::memchr(t.data(), 0, t.size()));
    set_bytes(state, total_bytes(v));
}
BENCHMARK(BM_memchr_short_templates)->Unit(benchmark::kMillisecond);

void BM_compile_long_template(benchmark::State& state) {
    const bytecode_machine BM;
    const std::string& t = long_template();
    for (auto _ : state) benchmark::DoNotOptimize(BM.to_bytes(t));
    set_bytes(state, t.size());
}
BENCHMARK(BM_compile_long_template)->Unit(benchmark::kMillisecond);

void BM_memchr_long_template(benchmark::State& state) {
    const std::string& t = long_template();
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(t.data(), 0, t.size()));
    set_bytes(state, t.size());
}
BENCHMARK(BM_memchr_long_template)->Unit(benchmark::kMillisecond);

void BM_compile_plain_template(benchmark::State& state) {
    const bytecode_machine BM;
    const std::string& t = plain_template();
    for (auto _ : state) benchmark::DoNotOptimize(BM.to_bytes(t));
    set_bytes(state, t.size());
}
BENCHMARK(BM_compile_plain_template)->Unit(benchmark::kMillisecond);

void BM_memchr_plain_template(benchmark::State& state) {
    const std::string& t = plain_template();
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(t.data(), 0, t.size()));
    set_bytes(state, t.size());
}
BENCHMARK(BM_memchr_plain_template)->Unit(benchmark::kMillisecond);

// One call with many short arguments, at two sizes: equal rates mean the
// cost per byte does not grow with the length of the call.
void BM_compile_many_arguments(benchmark::State& state) {
    const bytecode_machine BM;
    std::string t = "<cat(";
    while (t.size() < static_cast<std::size_t>(state.range(0))) t += "ab|#1|";
    t += ")>";
    for (auto _ : state) benchmark::DoNotOptimize(BM.to_bytes(t));
    set_bytes(state, t.size());
}
BENCHMARK(BM_compile_many_arguments)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Malformed and extreme shapes, 10 KB to 10 MB. Each shape once took time in
// proportion to the square of its length (or ran out of JIT stack); the
// time per byte must stay flat from n to 4n. Compiling ends in the syntax
// error's report for the malformed ones, which is part of what is timed.
enum shape_kind : int {
    lone_backslashes,  // "<" and backslashes, no ">"
    unclosed_raws,     // "<f(" and "raw(|" repeated, no ")"
    unclosed_raw_text, // "<raw(" and plain text, no ")"
    plain_text,        // one run of plain text
    escape_pairs,      // "<<" and ">>" pairs
};

std::string shape(int kind, std::size_t n) {
    std::string t;
    t.reserve(n + 8);
    switch (kind) {
        case lone_backslashes: t.assign(n, '\\'); t[0] = '<'; break;
        case unclosed_raws: t = "<f("; while (t.size() < n) t += "raw(|"; break;
        case unclosed_raw_text: t.assign(n, 'a'); t.replace(0, 5, "<raw("); break;
        case plain_text: t.assign(n, 'a'); break;
        case escape_pairs: while (t.size() < n) t += "<<>>"; break;
    }
    return t;
}

void BM_compile_shape(benchmark::State& state) {
    const bytecode_machine BM;
    const std::string t = shape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(BM.to_bytes(t));
        } catch (const lexmill_error& e) {
            benchmark::DoNotOptimize(e.l3->size());
        }
    }
    set_bytes(state, t.size());
}
BENCHMARK(BM_compile_shape)
    ->ArgsProduct({{lone_backslashes, unclosed_raws, unclosed_raw_text, plain_text, escape_pairs},
                   {10 << 10, 40 << 10, 160 << 10, 640 << 10, 2560 << 10, 10240 << 10}})
    ->ArgNames({"shape", "bytes"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
