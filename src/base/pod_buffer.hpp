// A growable array of trivially copyable values that grows with realloc.
//
// std::vector grows by allocating a new block and copying, so while it
// grows from n to 2n bytes it holds 3n. Large blocks come from mmap, and
// realloc moves them with mremap, which remaps their pages instead of
// copying them: the array can grow to hundreds of megabytes without ever
// holding two copies, and the part not yet written takes no memory.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class pod_buffer {
    static_assert(std::is_trivially_copyable_v<T>, "pod_buffer holds trivially copyable values");

public:
    pod_buffer() = default;
    pod_buffer(const pod_buffer& o) { *this = o; }
    pod_buffer(pod_buffer&& o) noexcept { swap(o); }
    pod_buffer& operator=(const pod_buffer& o) {
        if (this != &o) {
            clear();
            append(o.data(), o.size());
        }
        return *this;
    }
    pod_buffer& operator=(pod_buffer&& o) noexcept {
        if (this != &o) {
            pod_buffer t(std::move(o));
            swap(t);
        }
        return *this;
    }
    ~pod_buffer() { std::free(_p); }

    void swap(pod_buffer& o) noexcept {
        std::swap(_p, o._p);
        std::swap(_n, o._n);
        std::swap(_cap, o._cap);
    }

    std::size_t size() const { return _n; }
    std::size_t capacity() const { return _cap; }
    bool empty() const { return _n == 0; }
    T* data() { return _p; }
    const T* data() const { return _p; }
    T& operator[](std::size_t i) {
        assert(i < _n);
        return _p[i];
    }
    const T& operator[](std::size_t i) const {
        assert(i < _n);
        return _p[i];
    }
    T& back() { return (*this)[_n - 1]; }
    T* begin() { return _p; }
    T* end() { return _p + _n; }
    const T* begin() const { return _p; }
    const T* end() const { return _p + _n; }

    void clear() { _n = 0; }
    void reserve(std::size_t n) {
        if (n > _cap) reallocate(n);
    }
    // Grows or shrinks to n values; new values are left unset.
    void resize(std::size_t n) {
        if (n > _cap) reallocate(grown(n));
        _n = n;
    }
    void push_back(const T& v) {
        if (_n == _cap) reallocate(grown(_n + 1));
        _p[_n++] = v;
    }
    void append(const T* v, std::size_t n) {
        if (n == 0) return;
        if (_n + n > _cap) reallocate(grown(_n + n));
        std::memcpy(static_cast<void*>(_p + _n), v, n * sizeof(T));
        _n += n;
    }
    // Room for n more values at the end; returns where they go. Call
    // commit(n) once they are written.
    T* extend(std::size_t n) {
        if (_n + n > _cap) reallocate(grown(_n + n));
        return _p + _n;
    }
    void commit(std::size_t n) {
        assert(_n + n <= _cap);
        _n += n;
    }
    void shrink_to_fit() {
        if (_n == 0) {
            std::free(_p);
            _p = nullptr;
            _cap = 0;
        } else if (_cap > _n) {
            reallocate(_n);
        }
    }

    // Hands the block to the caller (who frees it with std::free) and
    // leaves the buffer empty.
    T* release() {
        T* p = _p;
        _p = nullptr;
        _n = _cap = 0;
        return p;
    }
    // Takes a block from std::malloc or std::realloc holding n values of
    // room for cap.
    void adopt(T* p, std::size_t n, std::size_t cap) {
        std::free(_p);
        _p = p;
        _n = n;
        _cap = cap;
    }

private:
    std::size_t grown(std::size_t need) const {
        std::size_t c = _cap < 16 ? 16 : _cap * 2;
        return c < need ? need : c;
    }
    void reallocate(std::size_t cap) {
        void* p = std::realloc(static_cast<void*>(_p), cap * sizeof(T));
        if (!p) throw std::bad_alloc();
        _p = static_cast<T*>(p);
        _cap = cap;
    }

    T* _p = nullptr;
    std::size_t _n = 0, _cap = 0;
};
