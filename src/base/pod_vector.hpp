// pod_vector: a vector of trivially copyable values that grows with realloc.
//
// A std::vector grows by moving its elements into a block twice as large, so
// for a moment it holds both: the old block and the copy. For the arrays a
// large datafile fills (hundreds of megabytes) that moment is the peak of
// the whole load. realloc grows a large block in place or moves its pages
// (mremap), without a second copy, so the peak is what the array holds.
//
// Contract: the subset of std::vector the grammar uses; iterators are
// pointers, invalidated by any growth. Elements are value-initialized by
// resize.
// Throws: std::bad_alloc when memory runs out; the vector is unchanged then.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace mxlib {

template <typename T>
class pod_vector {
    static_assert(std::is_trivially_copyable_v<T>, "pod_vector holds trivially copyable values");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    pod_vector() = default;
    pod_vector(const pod_vector& o) { append(o.begin(), o.end()); }
    pod_vector(pod_vector&& o) noexcept
        : _p(std::exchange(o._p, nullptr)), _size(std::exchange(o._size, 0)), _cap(std::exchange(o._cap, 0)) {}
    pod_vector& operator=(const pod_vector& o) {
        if (this != &o) {
            clear();
            append(o.begin(), o.end());
        }
        return *this;
    }
    pod_vector& operator=(pod_vector&& o) noexcept {
        if (this != &o) {
            std::free(_p);
            _p = std::exchange(o._p, nullptr);
            _size = std::exchange(o._size, 0);
            _cap = std::exchange(o._cap, 0);
        }
        return *this;
    }
    ~pod_vector() { std::free(_p); }

    size_type size() const noexcept { return _size; }
    size_type capacity() const noexcept { return _cap; }
    bool empty() const noexcept { return _size == 0; }
    T* data() noexcept { return _p; }
    const T* data() const noexcept { return _p; }
    T& operator[](size_type i) noexcept { return _p[i]; }
    const T& operator[](size_type i) const noexcept { return _p[i]; }
    T& back() noexcept { return _p[_size - 1]; }
    const T& back() const noexcept { return _p[_size - 1]; }
    iterator begin() noexcept { return _p; }
    iterator end() noexcept { return _p + _size; }
    const_iterator begin() const noexcept { return _p; }
    const_iterator end() const noexcept { return _p + _size; }

    void reserve(size_type n) {
        if (n <= _cap) return;
        if (n > static_cast<size_type>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = std::realloc(_p, n * sizeof(T));
        if (!p) throw std::bad_alloc();
        _p = static_cast<T*>(p);
        _cap = n;
    }
    void push_back(const T& v) {
        const T copy = v;  // `v` may be an element of this vector
        if (_size == _cap) grow(_size + 1);
        _p[_size++] = copy;
    }
    void pop_back() noexcept { --_size; }
    void clear() noexcept { _size = 0; }
    void resize(size_type n) {
        if (n > _cap) grow(n);
        for (size_type i = _size; i < n; ++i) _p[i] = T{};
        _size = n;
    }
    // Appends [first, last) at the end; `at` must be end().
    template <typename It>
    iterator insert(const_iterator at, It first, It last) {
        assert(at == end());
        const auto offset = static_cast<size_type>(at - _p);
        const auto n = static_cast<size_type>(std::distance(first, last));
        if (_size + n > _cap) grow(_size + n);
        for (; first != last; ++first) _p[_size++] = *first;
        return _p + offset;
    }

private:
    void append(const T* first, const T* last) {
        const auto n = static_cast<size_type>(last - first);
        if (!n) return;
        if (_size + n > _cap) grow(_size + n);
        std::memcpy(static_cast<void*>(_p + _size), first, n * sizeof(T));
        _size += n;
    }
    // At least `need`, growing by half again.
    void grow(size_type need) {
        size_type n = _cap < 16 ? 16 : _cap + _cap / 2;
        reserve(n < need ? need : n);
    }

    T* _p = nullptr;
    size_type _size = 0, _cap = 0;
};

}  // namespace mxlib
