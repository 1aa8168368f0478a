// pod_vector: the std::vector subset the grammar's large arrays use, grown
// with realloc.
#include "base/pod_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct item_t {
    std::uint32_t a = 7;
    double b = 0.5;
};

// Two fields of different types, so every comparison below checks that both the integer and the
// double of an element survived each growth.
TEST(PodVector, GrowsKeepingEveryValue) {
    mxlib::pod_vector<item_t> v;
    std::vector<item_t> ref;
    // Every step is applied to v and to the std::vector ref alike: 100000 plain pushes, plus one
    // extra push at each i divisible by 1000 (0, 1000, ..., 99000), give 100100 elements.
    for (std::uint32_t i = 0; i < 100000; ++i) {
        v.push_back({i, i * 0.25});
        ref.push_back({i, i * 0.25});
        // An element of the vector itself, pushed while the vector grows.
        if (i % 1000 == 0) {
            // v[i / 2] refers into v's own storage, so its value has to be read before any growth
            // moves that storage; ref shows what the copy should hold.
            v.push_back(v[i / 2]);
            ref.push_back(ref[i / 2]);
        }
    }
    ASSERT_EQ(v.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(v[i].a, ref[i].a) << i;
        ASSERT_EQ(v[i].b, ref[i].b) << i;
    }
    EXPECT_EQ(v.back().a, ref.back().a);
    EXPECT_EQ(static_cast<std::size_t>(v.end() - v.begin()), v.size());
}

TEST(PodVector, EditsAtTheEnd) {
    const struct {
        const char* what;
        void (*edit)(mxlib::pod_vector<int>&);
        std::vector<int> expected;
    } cases[] = {
        {"insert a range at the end",
         [](mxlib::pod_vector<int>& v) {
             const std::vector<int> more{4, 5};
             v.insert(v.end(), more.begin(), more.end());
         },
         {1, 2, 3, 4, 5}},
        {"insert nothing", [](mxlib::pod_vector<int>& v) { v.insert(v.end(), v.end(), v.end()); }, {1, 2, 3}},
        {"pop_back", [](mxlib::pod_vector<int>& v) { v.pop_back(); }, {1, 2}},
        {"resize up value-initializes", [](mxlib::pod_vector<int>& v) { v.resize(5); }, {1, 2, 3, 0, 0}},
        {"resize down", [](mxlib::pod_vector<int>& v) { v.resize(1); }, {1}},
        {"clear", [](mxlib::pod_vector<int>& v) { v.clear(); }, {}},
        {"copy", [](mxlib::pod_vector<int>& v) { v = mxlib::pod_vector<int>(v); }, {1, 2, 3}},
        {"move", [](mxlib::pod_vector<int>& v) {
             // After being moved from, v must still accept assignment, and moving back must return
             // all three elements.
             mxlib::pod_vector<int> w = std::move(v);
             v = std::move(w);
         },
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        mxlib::pod_vector<int> v;
        for (int i : {1, 2, 3}) v.push_back(i);
        c.edit(v);
        EXPECT_EQ(std::vector<int>(v.begin(), v.end()), c.expected) << c.what;
        // Checked apart from the contents, so the clear case also shows empty() turning true.
        EXPECT_EQ(v.empty(), c.expected.empty()) << c.what;
    }
}

}  // namespace
