// The bits of a value read as another type of the same size: std::bit_cast,
// which not every standard library this program is built with has yet.
#pragma once

#include <cstring>
#include <type_traits>

template <typename To, typename From>
To bit_copy(const From& from) {
    static_assert(sizeof(To) == sizeof(From), "the same size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>, "plain values");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}
