/*
 * Tests falldown_array under its policies by filling arrays with set and checking what lookups,
 * info, get and the iterators report. A cerr_capture held across the sets collects the consistency
 * dumps the array writes. split_dumps cuts that text into dumps and slot_texts into per-slot
 * texts, so a test can compare whole states or single slots. The typed tests run once for
 * NV_Shadow_V and once for Default. Other tests set the same elements under two policies to show
 * where a non-variadic element does or does not shadow the variadic one below it.
 */
#include "selftest/fda.hpp"

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "cerr_capture.hpp"
#include "fda_examples.hpp"

using lm_containers::fda_policy;
using lm_containers::info_t;

namespace {

using nv_array = lm_containers::falldown_array<long long, fda_policy::NV_Shadow_V>;
using def_array = lm_containers::falldown_array<long long, fda_policy::Default>;
using deny_array = lm_containers::falldown_array<long long, fda_policy::DenyIteration>;

// The dumps in `s`, each without its separator line.
std::vector<std::string> split_dumps(const std::string& s) {
    // Text before the first separator is dropped, and input with no separator gives an empty
    // vector. For example, "--------\na\n--------\nb\n" gives {"a\n", "b\n"}.
    static const std::string sep = "--------\n";
    std::vector<std::string> out;
    std::size_t pos = s.find(sep);
    while (pos != std::string::npos) {
        std::size_t next = s.find(sep, pos + sep.size());
        // The length runs from just after this separator to the next one, or to the end of the
        // text for the last dump.
        out.push_back(s.substr(pos + sep.size(), (next == std::string::npos ? s.size() : next) - pos - sep.size()));
        pos = next;
    }
    return out;
}

// The slot texts (after "| ") of one dump.
std::vector<std::string> slot_texts(const std::string& dump) {
    std::vector<std::string> out;
    std::istringstream in(dump);
    // Keeps what follows the first " | " on each line, so "0 b: -0 n: 0 v: 0 |
    // [7,F,4611686018427387903]" gives "[7,F,4611686018427387903]".
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(" | ") + 3));
    return out;
}

// One call of set, with its fields in set's argument order: index, variadic flag, value.
struct set_op {
    long long idx;
    bool variadic;
    long long val;
};

// Applies the sets and returns what the checks wrote.
template <typename Arr>
std::string fill(Arr& arr, const std::vector<set_op>& ops) {
    // The capture exists before the first set and is read once after the last, so the result holds
    // the output of every set in order.
    cerr_capture cap;
    for (const auto& o : ops) arr.set(o.idx, o.variadic, o.val);
    return cap.take();
}

// Uses a new array, so the last dump is the state after the final set; it returns an empty vector
// if nothing was written.
template <typename Arr>
std::vector<std::string> final_slots(const std::vector<set_op>& ops) {
    Arr arr;
    auto dumps = split_dumps(fill(arr, ops));
    return dumps.empty() ? std::vector<std::string>{} : slot_texts(dumps.back());
}

// One expected lookup: the value (none for an illegal lookup), and where
// info() ends.
struct lookup_case {
    long long idx;
    std::optional<long long> value;
    // Compared with info(idx).idx. On a miss this need not be idx: a new array reports 0 for index
    // 5.
    long long info_idx;
    bool variadic;
};

// On a hit, operator[], info and get must agree on both value and address and info must test true.
// On a miss, operator[] must throw out_of_range, both pointers must be null and info must test
// false. The index and flag from info are checked in both cases, and SCOPED_TRACE labels each
// failure with what and the index.
template <typename Arr>
void check_lookups(Arr& arr, const std::vector<lookup_case>& cases, const char* what) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(what) + ", index " + std::to_string(c.idx));
        auto info = arr.info(c.idx);
        if (c.value) {
            ASSERT_NO_THROW((void)arr[c.idx]);
            EXPECT_EQ(arr[c.idx], *c.value);
            EXPECT_EQ(info.ptr, &arr[c.idx]);
            EXPECT_EQ(arr.get(c.idx), &arr[c.idx]);
            EXPECT_TRUE(static_cast<bool>(info));
        } else {
            EXPECT_THROW((void)arr[c.idx], std::out_of_range);
            EXPECT_EQ(info.ptr, nullptr);
            EXPECT_EQ(arr.get(c.idx), nullptr);
            EXPECT_FALSE(static_cast<bool>(info));
        }
        EXPECT_EQ(info.idx, c.info_idx);
        EXPECT_EQ(info.variadic, c.variadic);
    }
}

// Copies the values in the order begin to end visits them.
template <typename Arr>
std::vector<long long> forward_values(const Arr& arr) {
    return std::vector<long long>(arr.begin(), arr.end());
}

// Final dumps of the two filling sequences of the start-up self-test.
const std::vector<set_op> nv_example = {{1, false, 0}, {4, true, 2}, {2, false, 1},
                                        {6, false, 3}, {9, true, 4}, {12, true, 5}};
// Same as nv_example, except that a non-variadic 10 is set before the variadic 9.
const std::vector<set_op> def_example = {{1, false, 0}, {4, true, 2},  {2, false, 1}, {6, false, 3},
                                         {10, false, 6}, {9, true, 4}, {12, true, 5}};



// ---------------------------------------------------------------------------
// Lookups

template <typename Arr>
class FdaBothPolicies : public ::testing::Test {};
using both_policies = ::testing::Types<nv_array, def_array>;
// Runs each TYPED_TEST once with nv_array and once with def_array.
TYPED_TEST_SUITE(FdaBothPolicies, both_policies);

TYPED_TEST(FdaBothPolicies, NewArrayHasOneTombstoneAndNoElement) {
    TypeParam arr;
    // Every index, including npos, throws, and the exception's what() is empty.
    for (long long i : {0LL, 1LL, 5LL, 1000000LL, static_cast<long long>(TypeParam::npos)}) {
        try {
            (void)arr[i];
            ADD_FAILURE() << "index " << i << " did not throw";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "");
        }
    }
    auto info = arr.info(5);
    EXPECT_EQ(info.ptr, nullptr);
    // Reports index 0 and no flag, which matches the single tombstone named in the test.
    EXPECT_EQ(info.idx, 0);
    EXPECT_FALSE(info.variadic);
    EXPECT_EQ(arr.size(), 0u);
    EXPECT_EQ(arr.empty(), 1u);
    EXPECT_TRUE(arr.begin() == arr.end());
    EXPECT_EQ(arr.cbegin().get(), arr.cend().get());
}

TYPED_TEST(FdaBothPolicies, LookupsFallToTheVariadicElementBelow) {
    TypeParam arr;
    fill(arr, {{1, false, 0}, {4, true, 2}});
    // Indexes 5 and 100 fall to the variadic 4, while 0, 2 and 3 find nothing and info reports the
    // index asked for.
    check_lookups(arr,
                  {{4, 2, 4, true},
                   {5, 2, 4, true},
                   {100, 2, 4, true},
                   {1, 0, 1, false},
                   {0, std::nullopt, 0, false},
                   {2, std::nullopt, 2, false},
                   {3, std::nullopt, 3, false}},
                  "non-variadic 1, variadic 4");
}

TEST(FdaLookups, PolicyDecidesWhetherANonVariadicElementShadows) {
    const std::vector<set_op> ops = {{1, false, 0}, {4, true, 2}, {6, false, 3}};
    def_array d;
    fill(d, ops);
    // Under Default the non-variadic 6 does not stop the fall, so 7 and 100 still reach 4. Under
    // NV_Shadow_V they miss and info reports 7.
    check_lookups(d, {{7, 2, 4, true}, {100, 2, 4, true}, {6, 3, 6, false}, {5, 2, 4, true}}, "Default");
    nv_array n;
    fill(n, ops);
    check_lookups(n, {{7, std::nullopt, 7, false}, {100, std::nullopt, 7, false}, {6, 3, 6, false}, {5, 2, 4, true}},
                  "NV_Shadow_V");
}

TEST(FdaLookups, ElementAtZeroThenNonVariadicNeighbour) {
    const std::vector<set_op> ops = {{0, true, 9}, {1, false, 8}};
    def_array d;
    fill(d, ops);
    check_lookups(d, {{5, 9, 0, true}, {2, 9, 0, true}, {1, 8, 1, false}}, "Default");
    // The third field of a slot is the distance to the next element, and npos for the last one.
    // Slot 2 holds "b -2", pointing two slots back to the variadic 0.
    EXPECT_EQ(final_slots<def_array>(ops), (std::vector<std::string>{"[9,T,1]", "[8,F,4611686018427387903]", "b -2"}));
    nv_array n;
    fill(n, ops);
    // Here the non-variadic 1 shadows 0, which is why slot 2 is "X" below. Index 5, beyond the
    // three slots, reports the last slot, 2.
    check_lookups(n, {{5, std::nullopt, 2, false}, {2, std::nullopt, 2, false}, {0, 9, 0, true}}, "NV_Shadow_V");
    EXPECT_EQ(final_slots<nv_array>(ops), (std::vector<std::string>{"[9,T,1]", "[8,F,4611686018427387903]", "X"}));
}

TEST(FdaLookups, VariadicArrivingBeforeNonVariadicElementsRepointsTheirRuns) {
    def_array arr;
    fill(arr, {{1, false, 0}, {4, true, 2}, {6, false, 3}, {10, false, 6}, {9, true, 4}});
    // The variadic 9 arrives after 10 is set, yet 11 and 12 fall to 9 while 7 and 8 still fall to
    // 4. Slot 11 points two back to 9, and slot 8 points four back to 4.
    check_lookups(arr, {{11, 4, 9, true}, {8, 2, 4, true}, {7, 2, 4, true}, {12, 4, 9, true}}, "Default");
    auto slots = final_slots<def_array>({{1, false, 0}, {4, true, 2}, {6, false, 3}, {10, false, 6}, {9, true, 4}});
    ASSERT_EQ(slots.size(), 12u);
    EXPECT_EQ(slots[11], "b -2");
    EXPECT_EQ(slots[8], "b -4");
}

TYPED_TEST(FdaBothPolicies, WritingThroughAFallenDownReferenceChangesTheElement) {
    TypeParam arr;
    fill(arr, {{1, false, 0}, {4, true, 2}});
    // The reference from a fallen lookup is element 4 itself, so a write through it shows at every
    // index that falls to 4.
    long long& r = arr[7];
    EXPECT_EQ(&r, &arr[4]);
    r = 42;
    for (long long i : {4LL, 5LL, 7LL, 1000LL}) EXPECT_EQ(arr[i], 42) << "index " << i;
    EXPECT_EQ(arr[1], 0);
    EXPECT_EQ(*arr.info(6).ptr, 42);
    *arr.get(9) = 43;  // get() writes through as well
    EXPECT_EQ(arr[4], 43);
}

TEST(FdaInfo, PrintsPointerIndexAndFlag) {
    nv_array arr;
    fill(arr, nv_example);
    std::ostringstream nul;
    nul << arr.info(3);
    // A null pointer prints as "(nil)", and idx is the index asked for.
    EXPECT_EQ(nul.str(), "{ptr: (nil), idx: 3, variadic: 0}");

    auto i = arr.info(4);
    std::ostringstream addr, got;
    addr << static_cast<const void*>(&arr[4]);
    got << i;
    EXPECT_EQ(got.str(), "{ptr: " + addr.str() + ", idx: 4, variadic: 1}");
    EXPECT_EQ(got.str().rfind("{ptr: 0x", 0), 0u);

    const nv_array& c = arr;
    std::ostringstream caddr, cgot;
    caddr << static_cast<const void*>(&c[9]);
    // Index 11 lies between the variadic 9 and 12, so the const info falls to 9.
    cgot << c.info(11);
    EXPECT_EQ(cgot.str(), "{ptr: " + caddr.str() + ", idx: 9, variadic: 1}");
}

// ---------------------------------------------------------------------------
// Insertion and the consistency dumps

TEST(FdaInsert, FinalDumpsOfBothExamplesAreExact) {
    nv_array n;
    auto nd = split_dumps(fill(n, nv_example));
    // Each set writes an entry and an exit dump, and a set that grows the array adds one more.
    // Five of the six sets grow, giving 12 + 5 = 17.
    ASSERT_EQ(nd.size(), 17u);
    EXPECT_EQ(nd.back(), nv_example_dump);
    def_array d;
    auto dd = split_dumps(fill(d, def_example));
    // The seven sets give 14 dumps plus 5 growth dumps. Setting 9 does not grow the array, since
    // 10 is already there.
    ASSERT_EQ(dd.size(), 19u);
    EXPECT_EQ(dd.back(), def_example_dump);
}

TYPED_TEST(FdaBothPolicies, IndexZeroOnANewArrayGivesTwoSlots) {
    TypeParam arr;
    std::string err = fill(arr, {{0, false, 7}});
    // An entry dump with one slot, a growth dump with two, then the exit dump with 7 stored at
    // slot 0.
    EXPECT_EQ(err,
              "--------\n"
              "0 b: -0 n: 4611686018427387903 v: 0 | X\n"
              "--------\n"
              "0 b: -0 n: 4611686018427387903 v: 0 | X\n"
              "1 b: -1 n: 4611686018427387902 v: 0 | X\n"
              "--------\n"
              "0 b: -0 n: 0 v: 0 | [7,F,4611686018427387903]\n"
              "1 b: -1 n: 4611686018427387902 v: 0 | X\n");
    // Index 9 lies past both slots, so info reports the last slot, 1.
    check_lookups(arr, {{0, 7, 0, false}, {1, std::nullopt, 1, false}, {9, std::nullopt, 1, false}}, "index 0");
    EXPECT_EQ(arr.size(), 1u);
}

TYPED_TEST(FdaBothPolicies, SameFlagReplacesOnlyTheValue) {
    TypeParam arr;
    const bool nv = std::is_same_v<TypeParam, nv_array>;
    const std::string before = nv ? nv_example_dump : def_example_dump;
    fill(arr, nv ? nv_example : def_example);
    std::string err = fill(arr, {{4, true, 99}, {6, false, -3}});
    auto dumps = split_dumps(err);
    // Replacing existing values adds only entry and exit dumps, so two sets give four.
    ASSERT_EQ(dumps.size(), 4u);  // no growth: entry and exit dump per set
    EXPECT_EQ(dumps[0], before);
    std::string after = before;
    // Replaces the five characters "[2,T," so that only the value changes and the flag and
    // distance stay.
    after.replace(after.find("[2,T,"), 5, "[99,T,");
    EXPECT_EQ(dumps[1], after);
    after.replace(after.find("[3,F,"), 5, "[-3,F,");
    // dumps[3] is the exit dump of the second set, so it holds both changes.
    EXPECT_EQ(dumps[3], after);
    EXPECT_EQ(arr[5], 99);
    EXPECT_EQ(arr[6], -3);
}

TEST(FdaInsert, FlagChangeRewritesTheRunBehindAndBack) {
    // NV_Shadow_V: the run behind 4 turns into a tombstone, and back.
    nv_array n;
    fill(n, nv_example);
    // Changing only the flag of 4 writes two dumps and does not grow the array.
    auto flipped = split_dumps(fill(n, {{4, false, 2}}));
    ASSERT_EQ(flipped.size(), 2u);
    auto s = slot_texts(flipped.back());
    // Slot 4 now shows distance 2 to element 6, and the slots it used to govern become tombstones.
    EXPECT_EQ(s[4], "[2,F,2]");
    EXPECT_EQ(s[5], "X");
    EXPECT_EQ(s[7], "X");   // behind non-variadic 6: unchanged
    EXPECT_EQ(s[10], "b -1");  // behind variadic 9: unchanged
    EXPECT_THROW((void)n[5], std::out_of_range);
    // Turning 4 variadic again restores the exact dump from before.
    EXPECT_EQ(split_dumps(fill(n, {{4, true, 2}})).back(), nv_example_dump);

    // Default: the runs behind the following non-variadic elements up to the
    // next variadic one change too.
    def_array d;
    fill(d, def_example);
    auto dflip = slot_texts(split_dumps(fill(d, {{4, false, 2}})).back());
    // Slots 5, 7 and 8 become tombstones, while the runs behind the variadic 9 and 12 keep their
    // back references.
    EXPECT_EQ(dflip, (std::vector<std::string>{"X", "[0,F,1]", "[1,F,2]", "X", "[2,F,2]", "X", "[3,F,3]", "X", "X",
                                               "[4,T,1]", "[6,F,2]", "b -2", "[5,T,4611686018427387903]", "b -1"}));
    check_lookups(d, {{7, std::nullopt, 7, false}, {5, std::nullopt, 5, false}, {11, 4, 9, true}}, "flipped");
    EXPECT_EQ(split_dumps(fill(d, {{4, true, 2}})).back(), def_example_dump);

    // A non-variadic element turning variadic governs the runs behind the
    // non-variadic elements that follow it.
    def_array e;
    fill(e, {{1, false, 1}, {3, false, 2}, {6, false, 3}});
    // Only the flag of 1 changes, but lookups at 2, 4 and 8 now fall to it past the non-variadic 3
    // and 6.
    fill(e, {{1, true, 1}});
    check_lookups(e, {{2, 1, 1, true}, {4, 1, 1, true}, {8, 1, 1, true}}, "turned variadic");
    // Slots 2, 4, 5 and 7 all point back to slot 1, with distances 1, 3, 4 and 6.
    EXPECT_EQ(slot_texts(split_dumps(fill(e, {{0, false, 0}})).back()),
              (std::vector<std::string>{"[0,F,1]", "[1,T,2]", "b -1", "[2,F,3]", "b -3", "b -4", "[3,F,4611686018427387903]",
                                        "b -6"}));
}

TEST(FdaInsert, GrowthKeepsTheLastRunGoing) {
    const std::vector<set_op> ops = {{1, false, 0}, {4, true, 2}, {6, false, 3}};
    auto d = final_slots<def_array>(ops);
    ASSERT_EQ(d.size(), 8u);
    // In both arrays slot 5 points back to 4. Past the non-variadic 6, slot 7 points back three
    // slots under Default but is a tombstone under NV_Shadow_V.
    EXPECT_EQ(d[5], "b -1");
    EXPECT_EQ(d[7], "b -3");
    auto n = final_slots<nv_array>(ops);
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[5], "b -1");
    EXPECT_EQ(n[7], "X");

    // The growth dump already shows the old run carried over the new slots.
    nv_array arr;
    fill(arr, {{4, true, 2}});
    auto dumps = split_dumps(fill(arr, {{8, false, 1}}));
    // The entry dump has six slots (0 to 4 plus one after), the growth dump ten, then comes the
    // exit dump.
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(slot_texts(dumps[0]).size(), 6u);
    EXPECT_EQ(slot_texts(dumps[1]), (std::vector<std::string>{"X", "X", "X", "X", "[2,T,4611686018427387903]", "b -1",
                                                              "b -2", "b -3", "b -4", "b -5"}));
    // Element 4 now shows distance 4 to 8. Slot 9 is a tombstone because the non-variadic 8
    // shadows 4.
    EXPECT_EQ(slot_texts(dumps[2]), (std::vector<std::string>{"X", "X", "X", "X", "[2,T,4]", "b -1", "b -2", "b -3",
                                                              "[1,F,4611686018427387903]", "X"}));
}

TYPED_TEST(FdaBothPolicies, SetReturnsAnIteratorToTheSlot) {
    TypeParam arr;
    cerr_capture cap;
    arr.set(3, true, 5);
    auto it = arr.set(8, false, 6);
    EXPECT_EQ(&*it, &arr[8]);
    EXPECT_TRUE(std::holds_alternative<typename TypeParam::live_type>(*it.get()));
    // Setting 3 again returns its iterator, and the next element after it is 8.
    auto first = arr.set(3, true, 7);
    EXPECT_EQ(*first, 7);
    EXPECT_EQ(std::next(first), it);
}

TYPED_TEST(FdaBothPolicies, NegativeIndexIsRejectedWithoutTouchingTheArray) {
    TypeParam arr;
    fill(arr, {{2, true, 1}});
    EXPECT_THROW((void)arr[-1], std::out_of_range);
    EXPECT_EQ(arr.get(-1), nullptr);
    auto info = arr.info(-3);
    EXPECT_EQ(info.ptr, nullptr);
    // A negative index is reported back unchanged in info.
    EXPECT_EQ(info.idx, -3);
    EXPECT_FALSE(info.variadic);
    cerr_capture cap;
    EXPECT_THROW(arr.set(-1, true, 4), std::out_of_range);
    EXPECT_EQ(cap.take(), "");  // refused before any check ran
    EXPECT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr[5], 1);
}

TYPED_TEST(FdaBothPolicies, IndexTooLargeThrowsAndLeavesTheArrayAsItWas) {
    TypeParam arr;
    fill(arr, {{2, true, 1}, {4, false, 2}});
    // Setting 4 to its current value leaves the contents as they are but writes a dump, which
    // serves as a snapshot.
    std::string before = split_dumps(fill(arr, {{4, false, 2}})).back();
    // Index npos throws length_error, and the later snapshot must match the one taken before.
    EXPECT_THROW(fill(arr, {{TypeParam::npos, true, 3}}), std::length_error);
    EXPECT_EQ(split_dumps(fill(arr, {{4, false, 2}})).back(), before);
    EXPECT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[3], 1);
}

TYPED_TEST(FdaBothPolicies, ValueTakenFromTheArrayItselfSurvivesGrowth) {
    TypeParam arr;
    fill(arr, {{1, true, 5}});
    cerr_capture cap;
    arr.set(5000, false, arr[1]);  // the reference dies when the storage grows
    // arr[2] falls to the variadic 1, so 9000 gets 5 as well.
    arr.emplace(9000, true, arr[2]);
    EXPECT_EQ(arr[5000], 5);
    EXPECT_EQ(arr[9000], 5);
}

// ---------------------------------------------------------------------------
// Members

TYPED_TEST(FdaBothPolicies, CopiesAreIndependent) {
    TypeParam a;
    fill(a, {{1, true, 1}, {3, false, 2}});
    TypeParam b(a);
    cerr_capture cap;
    // Changing b leaves a untouched, so a[2] still falls to 1 and reads 1.
    b.set(1, true, 10);
    b.set(6, true, 11);
    EXPECT_EQ(a[2], 1);
    EXPECT_EQ(b[2], 10);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    // After assignment a shares b's contents, including the variadic 6 that 9 falls to.
    a = b;
    EXPECT_EQ(a[9], 11);
    EXPECT_EQ(a.size(), 3u);
    b.set(1, true, 12);
    // a keeps 10 after b changes again.
    EXPECT_EQ(a[1], 10);
}

TYPED_TEST(FdaBothPolicies, MovedFromArrayIsNewAndUsable) {
    TypeParam a;
    fill(a, {{1, true, 1}, {3, false, 2}});
    TypeParam b(std::move(a));
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(a.size(), 0u);  // NOLINT: the moved-from state is specified
    EXPECT_THROW((void)a[2], std::out_of_range);
    EXPECT_TRUE(a.begin() == a.end());
    // It takes elements again like a new array.
    EXPECT_EQ(split_dumps(fill(a, {{0, false, 7}})).size(), 3u);
    EXPECT_EQ(a[0], 7);

    TypeParam c;
    fill(c, {{5, true, 9}});
    c = std::move(b);
    EXPECT_EQ(c[2], 1);
    EXPECT_EQ(c[3], 2);
    EXPECT_THROW((void)c[0], std::out_of_range);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_THROW((void)b[6], std::out_of_range);
    // info reports index 0, as on a new array.
    EXPECT_EQ(b.info(6).idx, 0);  // one tombstone again
}

TYPED_TEST(FdaBothPolicies, ListConstructionAssignmentAndAssign) {
    cerr_capture cap;
    // Each entry is index, variadic flag and value. The two entries for 4 count once, so size is
    // 2.
    TypeParam a{{4, true, 2}, {1, false, 0}, {4, true, 3}};
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[5], 3);  // the later entry for 4 wins
    EXPECT_EQ(a[1], 0);
    a = {{9, true, 8}};
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a[12], 8);
    EXPECT_THROW((void)a[1], std::out_of_range);
    a.assign({{0, true, 1}, {3, false, 4}});
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a[2], 1);
    EXPECT_EQ(a[3], 4);
    // The elements sit at 0 and 3, plus the one slot after the last, giving five slots.
    EXPECT_EQ(a.cend().get() - a.cbegin().get(), 5);  // only the new content's slots
    EXPECT_NE(cap.take().find("--------\n"), std::string::npos);
}

TYPED_TEST(FdaBothPolicies, SizeEmptyAndClear) {
    TypeParam a;
    fill(a, {{3, true, 1}, {1, false, 2}, {3, true, 5}});
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.empty(), 0u);
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.empty(), 1u);
    EXPECT_THROW((void)a[3], std::out_of_range);
    EXPECT_TRUE(a.begin() == a.end());
    TypeParam fresh;
    // A cleared array writes the same dumps as a new one.
    EXPECT_EQ(fill(a, {{2, true, 4}}), fill(fresh, {{2, true, 4}}));
}

TYPED_TEST(FdaBothPolicies, CapacityReserveAndShrink) {
    TypeParam a;
    a.reserve(100);
    EXPECT_GE(a.capacity(), 100u);
    fill(a, {{1, true, 1}});
    const long long* p = &a[1];
    fill(a, {{99, false, 2}});  // fits: no reallocation
    // Capacity was reserved, so setting 99 keeps element 1 at the same address.
    EXPECT_EQ(&a[1], p);
    a.shrink_to_fit();
    EXPECT_GE(a.capacity(), 100u);
    EXPECT_EQ(a[50], 1);
    EXPECT_EQ(a[99], 2);
    using element_type = typename TypeParam::element_type;
    // Always one less than a std::vector of the same element type.
    EXPECT_EQ(a.max_size(), std::vector<element_type>().max_size() - 1);
    static_assert(std::is_same_v<typename TypeParam::allocator_type, std::allocator<element_type>>);
    EXPECT_TRUE(a.get_allocator() == std::allocator<element_type>());
}

TYPED_TEST(FdaBothPolicies, ConstantLookups) {
    TypeParam a;
    fill(a, {{1, false, 0}, {4, true, 2}});
    const TypeParam& c = a;
    static_assert(std::is_same_v<decltype(c[4]), const long long&>);
    static_assert(std::is_same_v<decltype(c.info(4)), info_t<const long long*>>);
    static_assert(std::is_same_v<decltype(c.get(4)), const long long*>);
    EXPECT_EQ(&c[9], &a[4]);
    EXPECT_THROW((void)c[2], std::out_of_range);
    EXPECT_EQ(c.info(9).ptr, &a[4]);
    EXPECT_EQ(c.info(9).idx, 4);
    EXPECT_EQ(c.get(2), nullptr);
    EXPECT_EQ(c.get(1), &a[1]);
}

TYPED_TEST(FdaBothPolicies, IteratorsVisitTheElementsInOrder) {
    TypeParam a;
    // Set out of order; iteration still visits 1, 2, 4, 6 and 12 in index order.
    fill(a, {{6, false, 3}, {1, false, 0}, {4, true, 2}, {12, true, 5}, {2, false, 1}});
    EXPECT_EQ(forward_values(a), (std::vector<long long>{0, 1, 2, 3, 5}));
    EXPECT_EQ(static_cast<std::size_t>(std::distance(a.begin(), a.end())), a.size());
    EXPECT_EQ(std::vector<long long>(a.rbegin(), a.rend()), (std::vector<long long>{5, 3, 2, 1, 0}));
    EXPECT_EQ(std::vector<long long>(a.crbegin(), a.crend()), (std::vector<long long>{5, 3, 2, 1, 0}));
    EXPECT_EQ(*std::prev(a.end()), 5);
    // Two steps back from end is element 6, one before the last element, 12.
    EXPECT_EQ(&*std::prev(a.end(), 2), &a[6]);

    for (auto& v : a) v *= 10;  // mutable iteration writes the elements
    EXPECT_EQ(a[5], 20);
    EXPECT_EQ(a[13], 50);

    typename TypeParam::iterator it = a.begin();
    typename TypeParam::const_iterator cit = it;  // converts
    EXPECT_TRUE(cit == a.cbegin());
    EXPECT_TRUE(it == cit);
    auto post = it++;
    EXPECT_EQ(*post, 0);
    EXPECT_EQ(*it, 10);
    EXPECT_EQ(*it--, 10);
    EXPECT_TRUE(it == a.begin());
    EXPECT_EQ(it.operator->(), &a[1]);

    // get() walks the raw slots from the first element to the end.
    std::size_t slots = 0;
    for (auto p = a.cbegin().get(); p != a.cend().get(); ++p) ++slots;
    // The last slot is the trailing one after element 12, and the one before it is element 12.
    EXPECT_EQ(slots, 13u);  // slots 1 to 13
    EXPECT_FALSE(std::holds_alternative<typename TypeParam::live_type>(*(a.cend().get() - 1)));
    EXPECT_TRUE(std::holds_alternative<typename TypeParam::live_type>(*(a.cend().get() - 2)));
    static_assert(std::bidirectional_iterator<typename TypeParam::iterator>);
    static_assert(std::bidirectional_iterator<typename TypeParam::const_iterator>);
    static_assert(std::is_same_v<typename TypeParam::iterator::reference, long long&>);
}

TEST(FdaPolicies, DenyIterationDropsIteratorsAndNextButKeepsTheDefaultRule) {
    // DenyIteration leaves no iterator types, and set returns void.
    static_assert(!deny_array::AllowIteration && !deny_array::DoShadow);
    static_assert(std::is_void_v<deny_array::iterator> && std::is_void_v<deny_array::const_reverse_iterator>);
    static_assert(std::is_void_v<decltype(std::declval<deny_array&>().set(0, true, 1))>);
    // Its live slot type is smaller than Default's.
    static_assert(sizeof(deny_array::live_type) < sizeof(def_array::live_type));
    deny_array a;
    def_array d;
    // Same dumps as Default, the distances to the next element computed.
    EXPECT_EQ(fill(a, def_example), fill(d, def_example));
    EXPECT_EQ(fill(a, {{4, false, 2}, {13, true, 1}}), fill(d, {{4, false, 2}, {13, true, 1}}));
    check_lookups(a, {{7, std::nullopt, 7, false}, {11, 4, 9, true}, {30, 1, 13, true}}, "DenyIteration");

    using shadow_deny = lm_containers::falldown_array<long long, static_cast<fda_policy>(3)>;
    static_assert(!shadow_deny::AllowIteration && shadow_deny::DoShadow);
    shadow_deny s;
    fill(s, {{1, false, 0}, {4, true, 2}, {6, false, 3}});
    check_lookups(s, {{7, std::nullopt, 7, false}, {5, 2, 4, true}}, "NV_Shadow_V | DenyIteration");
}

TEST(FdaPolicies, ConstantsAndTypes) {
    static_assert(nv_array::npos == 4611686018427387903LL);
    static_assert(nv_array::AllowIteration && nv_array::DoShadow);
    static_assert(def_array::AllowIteration && !def_array::DoShadow);
    static_assert(std::is_same_v<nv_array::element_type,
                                 std::variant<lm_containers::tombstone_t, lm_containers::el_impl<long long, true>,
                                              lm_containers::backref_t>>);
    static_assert(static_cast<unsigned>(fda_policy::NV_Shadow_V) == 1 &&
                  static_cast<unsigned>(fda_policy::DenyIteration) == 2);
    // An info_t holding a null pointer tests false.
    info_t<int*> none{nullptr, 0, false};
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(lm_containers::tombstone_t{}.dist, 0);
}

}  // namespace
