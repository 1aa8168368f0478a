// Index and last-match searches over forward ranges.
//
// Contract: every function takes a half-open range [begin, end) of forward
// iterators, looks at each element at most once per call to the underlying
// forward search, allocates nothing and throws only what the predicate or the
// element comparison throws. "Not found" is `end` (iterator forms) or the
// length of the range (index forms).
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace mxlib {

// Position of the first element equal to `v`, or the length of the range.
template <typename It, typename V>
std::size_t find_in(It begin, It end, const V& v) {
    return static_cast<std::size_t>(std::distance(begin, std::find(begin, end, v)));
}

namespace detail {
// Repeats a forward search from just past each match; the last match wins.
// Every element is looked at once, so forward iterators suffice.
template <typename It, typename Find>
It find_last_by(It begin, It end, Find find) {
    It result = end;
    for (;;) {
        It found = find(begin, end);
        if (found == end) return result;
        result = found;
        begin = std::next(found);
    }
}
}  // namespace detail

// The last element equal to `v`, or `end`.
template <typename It, typename V>
It find_last(It begin, It end, const V& v) {
    return detail::find_last_by(begin, end, [&v](It b, It e) { return std::find(b, e, v); });
}

// The last element for which `p` holds, or `end`.
template <typename It, typename P>
It find_last_if(It begin, It end, P p) {
    return detail::find_last_by(begin, end, [&p](It b, It e) { return std::find_if(b, e, p); });
}

// The last element for which `p` does not hold, or `end`.
template <typename It, typename P>
It find_last_if_not(It begin, It end, P p) {
    return detail::find_last_by(begin, end, [&p](It b, It e) { return std::find_if_not(b, e, p); });
}

// Index of the first element for which `p` holds, or the length of the range.
template <typename It, typename P>
std::size_t find_in_if(It begin, It end, P p) {
    return static_cast<std::size_t>(std::distance(begin, std::find_if(begin, end, p)));
}

// Index of the last element for which `p` holds, or the length of the range.
template <typename It, typename P>
std::size_t find_last_in_if(It begin, It end, P p) {
    return static_cast<std::size_t>(std::distance(begin, find_last_if(begin, end, p)));
}

}  // namespace mxlib
