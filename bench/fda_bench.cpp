// Falldown array lookups at growing sizes (they must stay constant-time) and
// the cost of one whole start-up self-test.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <streambuf>
#include <vector>

#include "selftest/fda.hpp"
#include "selftest/fda_selftest.hpp"

namespace {

using lm_containers::fda_policy;
using def_array = lm_containers::falldown_array<long long, fda_policy::Default>;
using nv_array = lm_containers::falldown_array<long long, fda_policy::NV_Shadow_V>;

class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends std::cout and std::cerr nowhere while it lives (and unties them, so
// the many small writes of the consistency dump do not flush anything).
class silence {
public:
    silence()
        : _out(std::cout.rdbuf(&_null)), _err(std::cerr.rdbuf(&_null)), _tie(std::cerr.tie(nullptr)) {}
    ~silence() {
        std::cerr.tie(_tie);
        std::cerr.rdbuf(_err);
        std::cout.rdbuf(_out);
    }

private:
    null_buffer _null;
    std::streambuf* _out;
    std::streambuf* _err;
    std::ostream* _tie;
};

constexpr int elements = 16;

// An array of `slots` slots holding 16 evenly spread elements, alternately
// variadic and non-variadic, the first variadic at index 0: every index
// reads an element under Default, and under NV_Shadow_V every other run is
// illegal. Elements go in from the lowest index up, which keeps the
// always-on dumps as short as they can be. Built once per size.
template <typename Arr>
const Arr& array_of(long long slots) {
    static std::map<long long, std::unique_ptr<Arr>> built;
    auto& a = built[slots];
    if (!a) {
        silence quiet;
        a = std::make_unique<Arr>();
        const long long step = (slots - 2) / (elements - 1);
        for (int k = 0; k < elements; ++k) a->set(k == elements - 1 ? slots - 2 : k * step, k % 2 == 0, k);
    }
    return *a;
}

// Random indices over the whole array and a little beyond its end.
std::vector<long long> indices(long long slots) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<long long> d(0, slots + slots / 16);
    std::vector<long long> v(4096);
    for (auto& i : v) i = d(rng);
    return v;
}

void BM_lookup_default(benchmark::State& state) {
    const auto& arr = array_of<def_array>(state.range(0));
    const auto idx = indices(state.range(0));
    std::size_t k = 0;
    long long sum = 0;
    for (auto _ : state) {
        sum += arr[idx[k++ & 4095]];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lookup_default)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_info_shadow(benchmark::State& state) {
    const auto& arr = array_of<nv_array>(state.range(0));
    const auto idx = indices(state.range(0));
    std::size_t k = 0;
    for (auto _ : state) {
        auto i = arr.info(idx[k++ & 4095]);
        benchmark::DoNotOptimize(i);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_info_shadow)->Arg(100)->Arg(10000)->Arg(1000000);

// Reference measured in the same run: a plain vector read at the same
// random indices (clamped), to tell the memory hierarchy from the algorithm.
void BM_vector_reference(benchmark::State& state) {
    const long long n = state.range(0);
    std::vector<long long> v(static_cast<std::size_t>(n), 1);
    const auto idx = indices(n);
    std::size_t k = 0;
    long long sum = 0;
    for (auto _ : state) {
        const long long i = idx[k++ & 4095];
        sum += v[static_cast<std::size_t>(i < n ? i : n - 1)];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_vector_reference)->Arg(100)->Arg(10000)->Arg(1000000);

// One whole start-up self-test, output discarded.
void BM_c_test_func(benchmark::State& state) {
    silence quiet;
    for (auto _ : state) c_test_func();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_c_test_func);

}  // namespace
