#include "selftest/fda_selftest.hpp"

#include <cassert>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "selftest/fda.hpp"
#include "base/mxlib.hpp"

namespace {

using lm_containers::fda_policy;

// One line of raw slots from the first element to the end of the storage,
// numbered from the first element: "0: [0,F] 1: X 2: b -1 ... ". Written at
// once and flushed.
template <typename Arr>
void print_slots(const Arr& arr) {
    std::ostringstream line;
    int i = 0;
    for (auto p = arr.cbegin().get(); p != arr.cend().get(); ++p, ++i) {
        line << i << ": ";
        std::visit(mxlib::visitor{[&line](const lm_containers::tombstone_t&) { line << "X"; },
                                  [&line](const typename Arr::live_type& e) {
                                      line << "[" << e.val << "," << (e.variadic ? "T" : "F") << "]";
                                  },
                                  [&line](const lm_containers::backref_t& b) { line << "b " << -b.dist_var; }},
                   *p);
        line << ' ';
    }
    line << '\n';
    std::cout << line.str() << std::flush;
}

// Indices 4, 11 and 16: each value and where its lookup ends.
template <typename Arr>
void print_lookups(Arr& arr) {
    std::ostringstream lines;
    lines << "[4]  == " << arr[4] << '\n';
    lines << "info(4) == " << arr.info(4) << '\n';
    lines << "[11] == " << arr[11] << '\n';
    lines << "info(11) == " << arr.info(11) << '\n';
    lines << "[16] == " << arr[16] << '\n';
    lines << "info(16) == " << arr.info(16) << '\n';
    std::cout << lines.str();
}

// A lookup that may be illegal. The prefix goes out first; std::cerr is tied
// to std::cout, so the "illegal lookup" line lands right after it.
template <typename Arr>
void print_guarded_lookup(Arr& arr, const char* prefix, const char* info_prefix, long long idx) {
    std::cout << prefix;
    try {
        std::cout << arr[idx] << '\n';
    } catch (const std::out_of_range&) {
        std::cerr << "illegal lookup\n";
    } catch (...) {
        assert(false);
    }
    std::cout << info_prefix << arr.info(idx) << '\n';
}

}  // namespace

void c_test_func() {
    int data[] = {0, 3, 4, 5, 6, 1, 2, 4, 4, 5};
    int* begin = data;
    int* end = data + 10;
    assert(mxlib::find_last(begin, end, 10) == end);
    assert(mxlib::find_last(begin, end, 0) == begin);
    assert(mxlib::find_last(begin, end, 4) == begin+8);
    assert(mxlib::find_last_if(begin, end, [](int i) {return i == 2;}) == begin+6);
    assert(mxlib::find_last_if_not(begin, end, [](int i) {return i == 2;}) == begin+9);
    assert(mxlib::find_last_if(begin, end, [](int) {return false;}) == end);
    assert(mxlib::find_last_if_not(begin, end, [](int) {return true;}) == end);

    {
        lm_containers::falldown_array<long long, fda_policy::NV_Shadow_V> arr;
        arr.set(1, false, 0);
        arr.set(4, true, 2);
        arr.set(2, false, 1);
        arr.set(6, false, 3);
        arr.set(9, true, 4);
        arr.set(12, true, 5);
        print_slots(arr);
        print_lookups(arr);
        assert(arr[4] == 2);
        assert(arr[11] == 4);
        assert(arr[16] == 5);
        print_guarded_lookup(arr, "[3]  == ", "info(3) == ", 3);
        print_guarded_lookup(arr, "[7]  == ", "info(7) == ", 7);
    }

    {
        lm_containers::falldown_array<long long, fda_policy::Default> arr;
        arr.set(1, false, 0);
        arr.set(4, true, 2);
        arr.set(2, false, 1);
        arr.set(6, false, 3);
        arr.set(10, false, 6);
        arr.set(9, true, 4);
        arr.set(12, true, 5);
        print_slots(arr);
        print_lookups(arr);
        print_guarded_lookup(arr, "[3]  == ", "info(3) == ", 3);
        std::cout << "[7]  == " << arr[7] << '\n';
        std::cout << "info(7) == " << arr.info(7) << '\n';
        assert(arr[4] == 2);
        assert(arr[11] == 4);
        assert(arr[16] == 5);
        assert(arr[7] == 2);
    }
    // Whatever the caller writes next, to either stream, comes after this.
    std::cout << std::flush;
}
