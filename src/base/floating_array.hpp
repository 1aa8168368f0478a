// floating_array: a deque whose valid indices run from `low()` to `high()`,
// where the first index may be any integer, negative included.
//
// Contract: push_front and pop_front keep the index of every other element;
// assign and the initializer-list forms without an origin_tag keep the current
// origin. Iterators and references behave as std::deque's.
// Throws: at() throws std::out_of_range outside [low(), high()]; operator[]
// is unchecked. Allocation failures throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>

namespace mxlib {

// Names the index of the first element when an array is built or re-filled.
struct origin_tag {
    std::ptrdiff_t value = 0;
    constexpr explicit origin_tag(std::ptrdiff_t v = 0) noexcept : value(v) {}
    constexpr operator long() const noexcept { return static_cast<long>(value); }
};

template <typename T, typename Allocator = std::allocator<T>>
class floating_array : private std::deque<T, Allocator> {
    using base = std::deque<T, Allocator>;

public:
    using value_type = T;
    using allocator_type = Allocator;
    using size_type = typename base::size_type;
    using difference_type = std::ptrdiff_t;
    using index_type = std::ptrdiff_t;
    using reference = typename base::reference;
    using const_reference = typename base::const_reference;

    // Arrays built without an origin start at index 0.
    floating_array() = default;
    explicit floating_array(const Allocator& a) : base(a) {}
    floating_array(size_type count, const T& value, const Allocator& a = Allocator()) : base(count, value, a) {}
    explicit floating_array(size_type count, const Allocator& a = Allocator()) : base(count, a) {}
    floating_array(const floating_array&) = default;
    floating_array(floating_array&&) noexcept = default;
    floating_array(const floating_array& o, const Allocator& a) : base(o, a), offset(o.offset) {}
    floating_array(floating_array&& o, const Allocator& a) : base(std::move(o), a), offset(o.offset) {}
    floating_array(std::initializer_list<T> init, const Allocator& a = Allocator()) : base(init, a) {}
    floating_array(origin_tag o, size_type count, const T& value, const Allocator& a = Allocator())
        : base(count, value, a), offset(o.value) {}
    floating_array(origin_tag o, size_type count, const Allocator& a = Allocator())
        : base(count, a), offset(o.value) {}
    floating_array(origin_tag o, std::initializer_list<T> init, const Allocator& a = Allocator())
        : base(init, a), offset(o.value) {}

    floating_array& operator=(const floating_array&) = default;
    floating_array& operator=(floating_array&&) noexcept = default;
    // Keeps the current origin.
    floating_array& operator=(std::initializer_list<T> init) {
        base::operator=(init);
        return *this;
    }

    // The assign forms without a tag keep the current origin.
    void assign(size_type count, const T& value) { base::assign(count, value); }
    void assign(std::initializer_list<T> init) { base::assign(init); }
    void assign(origin_tag o, size_type count, const T& value) {
        base::assign(count, value);
        offset = o.value;
    }
    void assign(origin_tag o, std::initializer_list<T> init) {
        base::assign(init);
        offset = o.value;
    }

    // Bounds-tested access; an index outside [low(), high()] throws std::out_of_range.
    reference at(index_type i) { return base::at(static_cast<size_type>(i - offset)); }
    const_reference at(index_type i) const { return base::at(static_cast<size_type>(i - offset)); }
    // Unchecked access.
    reference operator[](index_type i) { return base::operator[](static_cast<size_type>(i - offset)); }
    const_reference operator[](index_type i) const {
        return base::operator[](static_cast<size_type>(i - offset));
    }

    // First valid index, and the last valid index (low() - 1 when empty).
    index_type low() const noexcept { return offset; }
    index_type high() const noexcept { return offset + static_cast<index_type>(base::size()) - 1; }

    using base::empty;
    using base::size;

    // Empties the array; the origin stays.
    void clear() noexcept { base::clear(); }
    // Adds an element before the first; existing elements keep their indices.
    void push_front(const T& v) {
        base::push_front(v);
        --offset;
    }
    void push_front(T&& v) {
        base::push_front(std::move(v));
        --offset;
    }
    // Adds an element after the last.
    void push_back(const T& v) { base::push_back(v); }
    void push_back(T&& v) { base::push_back(std::move(v)); }
    // Removes the first element; the others keep their indices.
    void pop_front() {
        base::pop_front();
        ++offset;
    }
    void swap(floating_array& o) noexcept {
        base::swap(o);
        std::swap(offset, o.offset);
    }

private:
    difference_type offset = 0;
};

}  // namespace mxlib
