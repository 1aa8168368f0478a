// Near misses: how many single-character edits turn one word into another,
// for "did you mean" suggestions.
//
// Contract: edit_distance counts insertions, deletions, substitutions and
// swaps of two neighbouring characters (each one edit), byte by byte; it is
// symmetric and 0 only for equal words. Words are short (command words,
// channel names): the work is proportional to the product of the lengths.
// Throws: nothing but std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace mxlib {

inline std::size_t edit_distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    // Three rows of the table: two back (for swaps), one back and this one.
    std::vector<std::size_t> before(m + 1), prev(m + 1), cur(m + 1);
    for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                cur[j] = std::min(cur[j], before[j - 2] + 1);
        }
        std::swap(before, prev);
        std::swap(prev, cur);
    }
    return prev[m];
}

}  // namespace mxlib
