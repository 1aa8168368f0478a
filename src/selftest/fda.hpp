// lm_containers::falldown_array: a sparse array indexed from 0 whose empty
// indices "fall down" to the variadic element that governs them.
//
// Over 600 lines on purpose: a class template with its policies and
// iterators, all of which must be in the header that instantiates them.
//
// Each element carries a value and a flag, variadic. Reading an index that
// holds no element yields the element that governs it; an index that nothing
// governs is an illegal lookup (std::out_of_range with an empty message).
// Every index at or beyond the end of the storage reads the last slot, so a
// trailing variadic element answers for all higher indices.
//
// Governing element of an empty index j (the policy):
//   Default      the nearest variadic element below j, whatever lies between.
//   NV_Shadow_V  the nearest element below j, provided that it is variadic:
//                a non-variadic element shadows the variadic ones before it.
//   DenyIteration (a flag bit) removes the iterator types and the stored
//                `next` distances; on its own it governs like Default.
//
// Complexity
//   operator[], info, get        O(1): at most one jump back.
//   set, emplace                 O(number of slots): the runs behind the new
//                                element are rewritten, live elements are
//                                recounted, and the consistency check runs
//                                three or four times, writing one line per
//                                slot to std::cerr each time (unconditionally).
//   iterator ++                  O(1) (follows `next`).
//   iterator --                  O(gap to the previous element).
//   storage                      one slot per index from 0 to one past the
//                                highest index ever set.
//
// Invariants (checked, with a dump, on entry to and exit from every insertion)
//   1. The last slot is never live. After the first insertion the storage
//      holds exactly one slot more than the highest index ever set, so the
//      last element always sits in the last slot but one.
//   2. _first is the first live slot (npos while there is none); each
//      element's `next` is the distance to the next live slot, npos for the
//      last one; _size is the number of live slots.
//   3. An empty slot governed by a variadic element is a back-reference with
//      dist_var = the distance back to that element; any other empty slot is
//      a tombstone.
//   4. A tombstone's dist is the distance back to the nearest live slot, or
//      to slot 0 when none precedes it.
//
// Iteration (policies without DenyIteration)
//   begin()..end() visit the live elements in index order; dereferencing
//   yields the element's value. f_iterator::get() exposes the raw slot, so a
//   walk from cbegin().get() to cend().get() sees every slot from the first
//   element to the end of the storage, empty ones included.
//   An insertion that grows the storage invalidates every iterator, pointer
//   and reference; one that does not grow keeps them valid. There is no
//   removal: a slot once live stays live.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/mxlib.hpp"

namespace lm_containers {

// Indices and distances within the array. 64 bits on every target: npos
// below does not fit the 32-bit std::ptrdiff_t of 32-bit targets.
using fda_index = std::int64_t;

// 2^62 - 1: the `next` of the last element and the _first of an empty array.
inline constexpr fda_index fda_npos = 4611686018427387903;

// An empty slot that no variadic element governs.
struct tombstone_t {
    fda_index dist = 0;  // back to the nearest live slot, or to slot 0
};

// A live element. `next` (the distance to the next live slot) exists only
// when the array supports iteration.
template <typename T, bool SaveNext>
struct el_impl {
    T val;
    bool variadic;
    fda_index next;
};

template <typename T>
struct el_impl<T, false> {
    T val;
    bool variadic;
};

// An empty slot governed by the variadic element dist_var slots before it.
struct backref_t {
    fda_index dist_var;
    fda_index dist_nvar;  // bookkeeping only; nothing reads it
};

// One slot; alternative 1 is the live one.
template <typename T, bool AllowIteration>
using element = std::variant<tombstone_t, el_impl<T, AllowIteration>, backref_t>;

// Bits: NV_Shadow_V turns shadowing on, DenyIteration turns iteration off.
enum class fda_policy : unsigned int { Default = 0, NV_Shadow_V = 1, DenyIteration = 2 };

// Where a lookup ended: the value's address (null when nothing governs the
// index), the slot, and the flag of the element reached.
template <typename P>
struct info_t {
    P ptr;
    fda_index idx;
    bool variadic;

    // True when the lookup reached an element.
    explicit operator bool() const noexcept { return ptr != nullptr; }
};

// Writes {ptr: ..., idx: ..., variadic: ...}. A null pointer is written as
// (nil) whatever the standard library would make of it, so the text is the
// same on every platform.
template <typename P>
std::ostream& operator<<(std::ostream& os, const info_t<P>& i) {
    os << "{ptr: ";
    if (i.ptr)
        os << static_cast<const void*>(i.ptr);
    else
        os << "(nil)";
    return os << ", idx: " << i.idx << ", variadic: " << i.variadic << "}";
}

// Bidirectional iterator over the live elements of a falldown_array.
// BI is an iterator into the slot vector.
template <typename T, typename BI>
class f_iterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using iterator_concept = std::bidirectional_iterator_tag;
    using value_type = std::remove_cv_t<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    f_iterator() = default;
    explicit f_iterator(BI p) : _p(p) {}
    // A mutable iterator converts to a constant one.
    template <typename U, typename BJ>
        requires(!std::is_same_v<BJ, BI> && std::is_convertible_v<const BJ&, BI>)
    f_iterator(const f_iterator<U, BJ>& o) : _p(o.base()) {}

    // The value of the element designated (which must be live).
    reference operator*() const { return std::get<1>(*_p).val; }
    pointer operator->() const { return std::addressof(**this); }

    // To the next element; from the last one to the end, which is two slots
    // further since exactly one empty slot follows the last element.
    f_iterator& operator++() {
        const fda_index n = std::get<1>(*_p).next;
        _p += n == fda_npos ? 2 : static_cast<std::ptrdiff_t>(n);
        return *this;
    }
    f_iterator operator++(int) {
        f_iterator t = *this;
        ++*this;
        return t;
    }
    // To the previous element (from the end: to the last element).
    f_iterator& operator--() {
        do --_p;
        while (_p->index() != 1);
        return *this;
    }
    f_iterator operator--(int) {
        f_iterator t = *this;
        --*this;
        return t;
    }

    // The slot itself, whatever it holds (valid for the end position too).
    auto get() const { return std::to_address(_p); }
    const BI& base() const noexcept { return _p; }

    friend bool operator==(const f_iterator& a, const f_iterator& b) { return a._p == b._p; }

private:
    BI _p{};
};

template <typename T, fda_policy policy, typename Alloc = void>
class falldown_array {
public:
    static constexpr bool AllowIteration = (mxlib::etoi(policy) & mxlib::etoi(fda_policy::DenyIteration)) == 0;
    static constexpr bool DoShadow = (mxlib::etoi(policy) & mxlib::etoi(fda_policy::NV_Shadow_V)) != 0;

    using size_type = std::size_t;
    using index_type = fda_index;
    using difference_type = std::ptrdiff_t;
    using value_type = T;
    using reference = value_type&;
    using const_reference = const value_type&;
    using pointer = value_type*;
    using const_pointer = const value_type*;
    using element_type = element<T, AllowIteration>;
    using live_type = el_impl<value_type, AllowIteration>;
    using allocator_type = std::conditional_t<std::is_void_v<Alloc>, std::allocator<element_type>, Alloc>;
    using BC = std::vector<element_type, allocator_type>;
    using iterator = std::conditional_t<AllowIteration, f_iterator<value_type, typename BC::iterator>, void>;
    using const_iterator =
        std::conditional_t<AllowIteration, f_iterator<const value_type, typename BC::const_iterator>, void>;
    using reverse_iterator = std::conditional_t<AllowIteration, std::reverse_iterator<iterator>, void>;
    using const_reverse_iterator = std::conditional_t<AllowIteration, std::reverse_iterator<const_iterator>, void>;

    static constexpr index_type npos = fda_npos;

    // One element for list construction and assignment.
    struct el_val {
        index_type idx;
        bool variadic;
        value_type val;
    };

    // An empty array: one tombstone.
    falldown_array() : backing(1) {}
    explicit falldown_array(const allocator_type& a) : backing(1, a) {}
    // Sets the elements in list order (later ones win for a repeated index).
    falldown_array(std::initializer_list<el_val> il) : falldown_array() {
        for (const el_val& e : il) set(e.idx, e.variadic, e.val);
    }
    falldown_array(const falldown_array&) = default;
    // The source is left as a new, empty array.
    falldown_array(falldown_array&& o) : falldown_array(o.get_allocator()) { swap(o); }
    falldown_array& operator=(const falldown_array&) = default;
    falldown_array& operator=(falldown_array&& o) {
        if (this != &o) {
            swap(o);
            o.clear();
        }
        return *this;
    }
    falldown_array& operator=(std::initializer_list<el_val> il) {
        assign(il);
        return *this;
    }
    ~falldown_array() = default;

    // Replaces the whole content by the listed elements.
    void assign(std::initializer_list<el_val> il) {
        falldown_array tmp(il);
        swap(tmp);
    }

    void swap(falldown_array& o) noexcept {
        using std::swap;
        swap(backing, o.backing);
        swap(_first, o._first);
        swap(_size, o._size);
    }
    friend void swap(falldown_array& a, falldown_array& b) noexcept { a.swap(b); }

    allocator_type get_allocator() const { return backing.get_allocator(); }

    // Number of elements set.
    size_type size() const noexcept { return _size; }
    // 1 when no element is set.
    size_type empty() const noexcept { return _size == 0; }
    // Indices 0 to capacity() - 1 can be set without reallocating.
    size_type capacity() const noexcept { return backing.capacity() - 1; }
    size_type max_size() const noexcept { return backing.max_size() - 1; }
    // Makes room for indices below n.
    void reserve(size_type n) { backing.reserve(n + 1); }
    void shrink_to_fit() { backing.shrink_to_fit(); }
    // Back to a new, empty array.
    void clear() {
        backing.assign(1, tombstone_t{});
        _first = npos;
        _size = 0;
    }

    // The value that idx reads; throws std::out_of_range (empty message) when
    // no element governs idx. Writing through the result changes the element.
    reference operator[](index_type idx) { return std::get<live_type>(backing[reach<false>(idx)]).val; }
    const_reference operator[](index_type idx) const {
        return std::get<live_type>(backing[reach<false>(idx)]).val;
    }

    // Where the lookup of idx ends; never throws.
    info_t<pointer> info(index_type idx) { return info_impl<pointer>(*this, idx); }
    info_t<const_pointer> info(index_type idx) const { return info_impl<const_pointer>(*this, idx); }

    // The value that idx reads, or null where operator[] would throw.
    pointer get(index_type idx) { return info(idx).ptr; }
    const_pointer get(index_type idx) const { return info(idx).ptr; }

    // Iterators over the elements; an empty array's begin is its end.
    iterator begin()
        requires AllowIteration
    {
        return iterator(first_slot(backing));
    }
    const_iterator begin() const
        requires AllowIteration
    {
        return cbegin();
    }
    const_iterator cbegin() const
        requires AllowIteration
    {
        return const_iterator(first_slot(backing));
    }
    iterator end()
        requires AllowIteration
    {
        return iterator(backing.end());
    }
    const_iterator end() const
        requires AllowIteration
    {
        return cend();
    }
    const_iterator cend() const
        requires AllowIteration
    {
        return const_iterator(backing.cend());
    }
    reverse_iterator rbegin()
        requires AllowIteration
    {
        return reverse_iterator(end());
    }
    const_reverse_iterator rbegin() const
        requires AllowIteration
    {
        return crbegin();
    }
    const_reverse_iterator crbegin() const
        requires AllowIteration
    {
        return const_reverse_iterator(cend());
    }
    reverse_iterator rend()
        requires AllowIteration
    {
        return reverse_iterator(begin());
    }
    const_reverse_iterator rend() const
        requires AllowIteration
    {
        return crend();
    }
    const_reverse_iterator crend() const
        requires AllowIteration
    {
        return const_reverse_iterator(cbegin());
    }

    // Sets index idx to v with the given flag; returns an iterator to it.
    iterator set(index_type idx, bool variadic, const_reference v) { return emplace(idx, variadic, v); }

    // Sets index idx to the value built from args. A negative idx throws
    // std::out_of_range; an index too large for the storage throws the
    // vector's exception. Either way the array is left as it was.
    template <typename... Args>
    iterator emplace(index_type idx, bool variadic, Args&&... args) {
        if (idx < 0) throw std::out_of_range("falldown_array: negative index");
        // Built before the storage can grow: args may refer into this array.
        value_type value(std::forward<Args>(args)...);
        assert_conditions();
        const auto n = static_cast<index_type>(backing.size());
        if (idx > n - 2) {
            const index_type start_adjusting = n;
            backing.resize(static_cast<size_type>(idx) + 2);
            // The old last slot's run goes on over the new slots.
            if (start_adjusting > 0) propagate_ref_end(start_adjusting - 1);
            assert_conditions();
        }
        auto pos = backing.begin() + idx;
        auto* live = std::get_if<live_type>(&*pos);
        if (live && live->variadic == variadic) {
            live->val = std::move(value);
        } else {
            if constexpr (AllowIteration)
                pos->template emplace<live_type>(live_type{std::move(value), variadic, 0});
            else
                pos->template emplace<live_type>(live_type{std::move(value), variadic});
            propagate_ref_mid(idx);
        }
        _first = std::min(idx, _first);
        _size = static_cast<size_type>(std::count_if(backing.cbegin() + _first, backing.cend(), is_live));
        assert_conditions();
        if constexpr (AllowIteration) return iterator(backing.begin() + idx);
    }

private:
    BC backing;
    index_type _first = npos;
    size_type _size = 0;

    static bool is_live(const element_type& s) noexcept { return std::holds_alternative<live_type>(s); }

    template <typename B>
    auto first_slot(B& b) const {
        return _first == npos ? std::end(b) : std::begin(b) + _first;
    }

    // The slot a lookup of idx starts on: idx itself, or the last slot for
    // anything at or beyond it.
    index_type lookup_slot(index_type idx) const noexcept {
        const auto n = static_cast<index_type>(backing.size());
        return n > idx ? idx : n - 1;
    }

    // Falls down from `slot`: stays on an element, jumps from a
    // back-reference to its element, and at a tombstone either stays
    // (nothrow) or throws.
    template <bool nothrow>
    index_type adjust_down(index_type slot) const {
        return std::visit(mxlib::visitor{[&](const tombstone_t&) -> index_type {
                                             if constexpr (!nothrow) throw std::out_of_range("");
                                             return slot;
                                         },
                                         [&](const live_type&) -> index_type { return slot; },
                                         [&](const backref_t& b) -> index_type { return slot - b.dist_var; }},
                          backing[slot]);
    }

    // Slot reached by the lookup of idx. Negative indices hold nothing: they
    // throw, or (nothrow) come back unchanged.
    template <bool nothrow>
    index_type reach(index_type idx) const {
        if (idx < 0) {
            if constexpr (nothrow)
                return idx;
            else
                throw std::out_of_range("");
        }
        return adjust_down<nothrow>(lookup_slot(idx));
    }

    template <typename P, typename Self>
    static info_t<P> info_impl(Self& self, index_type idx) {
        const index_type s = self.template reach<true>(idx);
        if (s >= 0) {
            if (auto* e = std::get_if<live_type>(&self.backing[s])) return {std::addressof(e->val), s, e->variadic};
        }
        return {nullptr, s, false};
    }

    // Distance from the element at `slot` to the next live slot, npos for
    // the last element.
    index_type next_of(const live_type& e, index_type slot) const noexcept {
        if constexpr (AllowIteration) {
            (void)slot;
            return e.next;
        } else {
            (void)e;
            const index_type f = scan_forward_for_next_entry(slot + 1);
            return f == static_cast<index_type>(backing.size()) ? npos : f - slot;
        }
    }

    // Rewrites the run of empty slots right after `start` to point at what
    // governs them now.
    void propagate_ref_end(index_type start) {
        const auto n = static_cast<index_type>(backing.size());
        if (start + 1 >= n) return;
        auto [count, governed] = scan_backward_for_last_var(start + 1);
        index_type dist_nvar = scan_backward_for_last_entry(start + 1);
        for (index_type j = start + 1; j < n && !is_live(backing[j]); ++j, ++count, ++dist_nvar) {
            if (governed)
                backing[j] = backref_t{count, dist_nvar};
            else
                backing[j] = tombstone_t{count};
        }
    }

    // Repairs the distances around the element at `start`, which has just
    // become live or changed its flag.
    void propagate_ref_mid(index_type start) {
        // start is never negative here; compared unsigned, a negative one
        // would fail the check as well.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        assert(start < backing.size());
#pragma GCC diagnostic pop
        auto pos = backing.begin() + start;
        assert(std::holds_alternative<live_type>(*pos));
        propagate_ref_end(start);
        const auto n = static_cast<index_type>(backing.size());
        const index_type following = scan_forward_for_next_entry(start + 1);
        if constexpr (AllowIteration) {
            auto& e = std::get<live_type>(*pos);
            e.next = following - start;
            if (start + e.next == n) e.next = npos;
            const index_type last = scan_backward_for_last_entry(start - 1);
            if (last != start) std::get<live_type>(backing[last]).next = start - last;
        }
        if constexpr (!DoShadow) {
            // Without shadowing, the runs behind the following non-variadic
            // elements belong to the nearest variadic element before them,
            // which may just have appeared or disappeared at start.
            for (index_type k = following; k < n && !std::get<live_type>(backing[k]).variadic;
                 k = scan_forward_for_next_entry(k + 1))
                propagate_ref_end(k);
        }
    }

    // Distance from slot `start` to the element that decides what governs
    // it, and whether that is a governing variadic element.
    std::pair<index_type, bool> scan_backward_for_last_var(index_type start) const {
        using decision = std::optional<std::pair<index_type, bool>>;
        if (start == 0) return {0, false};
        std::optional<index_type> nvar_pos;
        for (index_type j = start - 1; j >= 0; --j) {
            const index_type steps = start - j;
            const decision d = std::visit(
                mxlib::visitor{[&](const live_type& e) -> decision {
                                   if constexpr (DoShadow) {
                                       return std::pair{steps, e.variadic};
                                   } else {
                                       if (e.variadic) return std::pair{steps, true};
                                       if (!nvar_pos) nvar_pos = steps;
                                       return std::nullopt;
                                   }
                               },
                               [&](const backref_t& b) -> decision { return std::pair{steps + b.dist_var, true}; },
                               [&](const tombstone_t& t) -> decision {
                                   if (nvar_pos) return std::pair{*nvar_pos, false};
                                   return std::pair{steps + t.dist, false};
                               }},
                backing[j]);
            if (d) return *d;
        }
        return {nvar_pos.value_or(start), false};
    }

    // First live slot at or after start, or the number of slots.
    index_type scan_forward_for_next_entry(index_type start) const noexcept {
        return start + static_cast<index_type>(mxlib::find_in_if(backing.cbegin() + start, backing.cend(), is_live));
    }

    // Last live slot at or before start, or start + 1.
    index_type scan_backward_for_last_entry(index_type start) const noexcept {
        return static_cast<index_type>(
            mxlib::find_last_in_if(backing.cbegin(), backing.cbegin() + (start + 1), is_live));
    }

    // Verifies the invariants and dumps every slot to std::cerr:
    //   <slot> b: -<slots since the resetting element> n: <slots to the next
    //   element> v: <governed> | X  or  [val,T|F,next]  or  b -<dist_var>
    // The dump is written with one write; a failing check first writes the
    // lines so far, so the diagnostic follows the slot at fault.
    void assert_conditions() const {
        std::ostringstream dump;
        dump << "--------\n";
        const auto write_dump_if = [&dump](bool failing) {
            if (failing) std::cerr << dump.str() << std::flush;
        };
        bool var = false;
        index_type counter = 0;
        index_type toNext = _first;
        index_type idx = 0;
        for (const element_type& slot : backing) {
            dump << idx << " b: -" << counter << " n: " << toNext << " v: " << var << " | ";
            ++idx;
            std::visit(mxlib::visitor{[&](const tombstone_t&) {
                                          dump << "X\n";
                                          write_dump_if(var);
                                          assert(!var);
                                      },
                                      [&](const live_type& e) {
                                          const index_type next = next_of(e, idx - 1);
                                          dump << "[" << e.val << "," << (e.variadic ? 'T' : 'F') << "," << next
                                               << "]\n";
                                          if constexpr (DoShadow) {
                                              var = e.variadic;
                                              counter = 0;
                                          } else if (e.variadic) {
                                              var = true;
                                              counter = 0;
                                          }
                                          write_dump_if(toNext != 0);
                                          assert(toNext == 0);
                                          toNext = next;
                                      },
                                      [&](const backref_t& b) {
                                          dump << "b -" << b.dist_var << "\n";
                                          write_dump_if(b.dist_var != counter || !var);
                                          assert(b.dist_var == counter);
                                          assert(var);
                                      }},
                       slot);
            --toNext;
            ++counter;
        }
        std::cerr << dump.str() << std::flush;
        if (backing.empty()) return;
        assert(!std::holds_alternative<live_type>(backing.back()));
    }
};

}  // namespace lm_containers
