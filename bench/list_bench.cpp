// list in-process: the words of examples/words.yml (about 8.3 million
// distinct words from 8.6 million derivations), with and without the
// per-node memoization, and the palindrome grammar at a depth that keeps it
// small.
#include <benchmark/benchmark.h>

#include <string>

#include "app/read_datafile.hpp"
#include "grammar/enumerate.hpp"
#include "grammar/load.hpp"

namespace {

// The grammar is loaded once, outside the timing loop; memo only switches the per-node memoization
// in the enumerator.
void list_example(benchmark::State& state, const char* file, const char* root, grammar::limits_t lim, bool memo) {
    bytecode_machine bm;
    grammar::grammar_t g;
    // LEXMILL_SOURCE_DIR has to be defined when this is built, since the example files are found
    // through it.
    const std::string path = std::string(LEXMILL_SOURCE_DIR) + "/examples/" + file;
    grammar::load_grammar(g, bm, path, read_datafile(path), root);
    // at() throws if the root name is not a node of the loaded grammar.
    const grammar::idx_t r = g.node_index.at(root);
    std::size_t words = 0;
    for (auto _ : state) {
        // A fresh enumerator in every iteration keeps memoized results from one pass out of the
        // next.
        grammar::enumerator en(g, bm, lim, {grammar::val_channel}, false, memo);
        const grammar::dist_t d = en.list(r);
        words = d.count();
        benchmark::DoNotOptimize(d.entries.data());
    }
    state.counters["words"] = static_cast<double>(words);
    // kIsRate divides this total by the elapsed time, which gives words per second.
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

}  // namespace

// One iteration only, since a single pass over the words grammar enumerates millions of words.
BENCHMARK_CAPTURE(list_example, words_memoized, "words.yml", "Word", grammar::limits_t{24, 576}, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(list_example, words_plain, "words.yml", "Word", grammar::limits_t{24, 576}, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(list_example, palindrome_d14_memoized, "palindrome.yml", "Pal", grammar::limits_t{14, 576}, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(list_example, palindrome_d14_plain, "palindrome.yml", "Pal", grammar::limits_t{14, 576}, false)
    ->Unit(benchmark::kMillisecond);
