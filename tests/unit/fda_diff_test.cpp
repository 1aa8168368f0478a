// Differential test: random set sequences against a plain model that
// computes the governing element of every index by brute force.
#include "selftest/fda.hpp"

#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cerr_capture.hpp"
#include "fda_examples.hpp"

using lm_containers::fda_policy;

namespace {

constexpr long long npos = lm_containers::fda_npos;

// A map from index to (value, flag) plus the number of slots the array must
// have; every answer is derived from the definitions, not from distances.
struct model {
    struct el {
        long long val;
        bool variadic;
    };
    std::map<long long, el> els;
    long long slots = 1;
    bool shadow = false;

    void set(long long idx, bool variadic, long long val) {
        els[idx] = {val, variadic};
        slots = std::max(slots, idx + 2);
    }

    const el* at(long long j) const {
        auto it = els.find(j);
        return it == els.end() ? nullptr : &it->second;
    }

    // Governing element of the empty slot j, if any.
    std::optional<long long> governor(long long j) const {
        for (long long k = j - 1; k >= 0; --k) {
            const el* e = at(k);
            if (!e) continue;
            if (shadow) return e->variadic ? std::optional<long long>(k) : std::nullopt;
            if (e->variadic) return k;
        }
        return std::nullopt;
    }

    // Next live slot after j, if any.
    std::optional<long long> next_live(long long j) const {
        auto it = els.upper_bound(j);
        return it == els.end() ? std::nullopt : std::optional<long long>(it->first);
    }

    // The dump the consistency check writes for this state with `n` slots.
    std::string dump(long long n) const {
        std::ostringstream out;
        out << "--------\n";
        for (long long j = 0; j < n; ++j) {
            // counter: slots since the nearest element below that resets it
            // (any element when shadowing, a variadic one otherwise).
            long long counter = j;
            bool var = false;
            bool seen_live = false;
            for (long long k = j - 1; k >= 0; --k) {
                const el* e = at(k);
                if (!e) continue;
                if (shadow || e->variadic) {
                    counter = j - k;
                    break;
                }
            }
            if (shadow) {
                for (long long k = j - 1; k >= 0; --k)
                    if (const el* e = at(k)) {
                        var = e->variadic;
                        break;
                    }
            } else {
                for (long long k = j - 1; k >= 0 && !var; --k)
                    if (const el* e = at(k)) var = e->variadic;
            }
            // toNext: distance to the next element at or after j; past the
            // last element it counts down from npos.
            long long to_next;
            auto nx = at(j) ? std::optional<long long>(j) : next_live(j);
            if (nx) {
                to_next = *nx - j;
            } else {
                long long last = -1;
                for (long long k = j - 1; k >= 0 && last < 0; --k)
                    if (at(k)) last = k;
                seen_live = last >= 0;
                to_next = seen_live ? npos - (j - last) : npos - j;
            }
            out << j << " b: -" << counter << " n: " << to_next << " v: " << var << " | ";
            if (const el* e = at(j)) {
                auto after = next_live(j);
                out << "[" << e->val << "," << (e->variadic ? 'T' : 'F') << "," << (after ? *after - j : npos) << "]\n";
            } else if (auto g = governor(j)) {
                out << "b -" << j - *g << "\n";
            } else {
                out << "X\n";
            }
        }
        return out.str();
    }
};

// Discards everything; keeps the heavy loops fast.
class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct op_t {
    long long idx;
    bool variadic;
    long long val;
};

std::string describe(const std::vector<op_t>& ops) {
    std::ostringstream out;
    for (const auto& o : ops) out << "(" << o.idx << "," << (o.variadic ? "T" : "F") << "," << o.val << ") ";
    return out.str();
}

// Checks every lookup, info result and (where iteration exists) the element
// sequence against the model.
template <typename Arr>
void check_state(Arr& arr, const model& m) {
    const Arr& c = arr;
    for (long long i = 0; i <= m.slots + 3; ++i) {
        const long long j = std::min(i, m.slots - 1);
        long long reached = j;
        const model::el* e = m.at(j);
        if (!e) {
            if (auto g = m.governor(j)) {
                reached = *g;
                e = m.at(*g);
            }
        }
        auto info = arr.info(i);
        auto cinfo = c.info(i);
        if (e) {
            long long got = 0;
            ASSERT_NO_THROW(got = arr[i]) << "index " << i;
            ASSERT_EQ(got, e->val) << "index " << i;
            ASSERT_EQ(info.ptr, &arr[i]) << "index " << i;
            ASSERT_EQ(cinfo.ptr, &c[i]) << "index " << i;
            ASSERT_EQ(info.variadic, e->variadic) << "index " << i;
        } else {
            ASSERT_THROW((void)arr[i], std::out_of_range) << "index " << i;
            ASSERT_THROW((void)c[i], std::out_of_range) << "index " << i;
            ASSERT_EQ(info.ptr, nullptr) << "index " << i;
            ASSERT_EQ(cinfo.ptr, nullptr) << "index " << i;
            ASSERT_FALSE(info.variadic) << "index " << i;
        }
        ASSERT_EQ(info.idx, reached) << "index " << i;
        ASSERT_EQ(cinfo.idx, reached) << "index " << i;
    }
    ASSERT_EQ(arr.size(), m.els.size());
    ASSERT_EQ(arr.empty(), m.els.empty() ? 1u : 0u);
    if constexpr (Arr::AllowIteration) {
        std::vector<long long> want;
        for (const auto& [k, v] : m.els) want.push_back(v.val);
        ASSERT_EQ(std::vector<long long>(arr.begin(), arr.end()), want);
        ASSERT_EQ(std::vector<long long>(arr.rbegin(), arr.rend()), std::vector<long long>(want.rbegin(), want.rend()));
        const long long first = m.els.empty() ? m.slots : m.els.begin()->first;
        ASSERT_EQ(arr.cend().get() - arr.cbegin().get(), m.slots - first);
    }
}

// Runs `sequences` random set sequences from `seed`. Every third sequence
// checks the dumps byte for byte against the model; the others only discard
// them (the check's own assertions still run).
template <typename Arr>
void run_differential(unsigned seed, int sequences) {
    std::mt19937 rng(seed);
    null_buffer nb;
    for (int s = 0; s < sequences; ++s) {
        const bool check_dumps = s % 3 == 0;
        const long long span = std::uniform_int_distribution<long long>(1, 40)(rng);
        const int length = std::uniform_int_distribution<int>(1, 24)(rng);
        Arr arr;
        model m;
        m.shadow = Arr::DoShadow;
        std::vector<op_t> ops;
        for (int step = 0; step < length; ++step) {
            op_t op;
            op.idx = std::uniform_int_distribution<long long>(0, span)(rng);
            if (std::uniform_int_distribution<int>(0, 19)(rng) == 0) op.idx += 50;  // an occasional far jump
            op.variadic = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
            op.val = std::uniform_int_distribution<long long>(-99, 99)(rng);
            ops.push_back(op);

            if (check_dumps) {
                // Entry dump, the grown storage before the element is set,
                // and the final dump.
                std::string want = m.dump(m.slots);
                if (op.idx + 2 > m.slots) want += m.dump(op.idx + 2);
                m.set(op.idx, op.variadic, op.val);
                want += m.dump(m.slots);
                cerr_capture cap;
                arr.set(op.idx, op.variadic, op.val);
                ASSERT_EQ(cap.take(), want) << "seed " << seed << ", sequence " << s << ": " << describe(ops);
            } else {
                m.set(op.idx, op.variadic, op.val);
                std::streambuf* old = std::cerr.rdbuf(&nb);
                std::ostream* tie = std::cerr.tie(nullptr);
                arr.set(op.idx, op.variadic, op.val);
                std::cerr.tie(tie);
                std::cerr.rdbuf(old);
            }
            check_state(arr, m);
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << "seed " << seed << ", sequence " << s << ": " << describe(ops);
                return;
            }
        }
    }
}

TEST(FdaDifferential, ShadowingPolicy) {
    run_differential<lm_containers::falldown_array<long long, fda_policy::NV_Shadow_V>>(20240611u, 2000);
}

TEST(FdaDifferential, DefaultPolicy) {
    run_differential<lm_containers::falldown_array<long long, fda_policy::Default>>(20240612u, 2000);
}

TEST(FdaDifferential, WithoutIteration) {
    run_differential<lm_containers::falldown_array<long long, fda_policy::DenyIteration>>(20240613u, 500);
    run_differential<lm_containers::falldown_array<long long, static_cast<fda_policy>(3)>>(20240614u, 500);
}

// The model itself must tell the policies apart, or the comparison above
// would prove little.
TEST(FdaDifferential, ModelReproducesTheKnownFinalDump) {
    model m;
    m.shadow = true;
    for (auto [i, v, x] : {std::tuple{1, false, 0}, {4, true, 2}, {2, false, 1}, {6, false, 3}, {9, true, 4},
                           {12, true, 5}})
        m.set(i, v, x);
    EXPECT_EQ(m.dump(m.slots), "--------\n" + nv_example_dump);
    m.shadow = false;
    EXPECT_NE(m.dump(m.slots).find("7 b: -3 n: 2 v: 1 | b -3\n"), std::string::npos);
}

}  // namespace
