// The distributions list works with: distinct rows of cells, each with its
// probability (and, below the root, the expansions it took), kept as
// records in one arena of bytes; the builder that merges equal rows as they
// come; the sort into printed order; the limits of words and text.
#pragma once

#include <bitset>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_buffer.hpp"
#include "grammar/model.hpp"
#include "grammar/report.hpp"

namespace grammar {

// Beyond this many distinct words (or partial words of one node) list stops.
constexpr std::size_t list_max_words = 20000000;
// Beyond this much rendered text, the words and the distributions of the
// nodes in use, list stops.
constexpr std::size_t list_max_bytes = std::size_t{2} << 30;
// "No limit" for the number of rows wanted.
constexpr std::size_t all_rows = static_cast<std::size_t>(-1);

#pragma pack(push, 4)
// An entry of a distribution: its probability and where its record starts.
struct dist_entry_t {
    double prob;
    std::uint32_t off;
};
#pragma pack(pop)
static_assert(sizeof(dist_entry_t) == 12, "entries are packed");

// What every cell of one column of a distribution has in common, enough to
// tell two sets of rows apart: their lengths, from least to most, and the
// bytes they can start and end with (256: the empty cell). With no rows,
// least is above most and no byte is set.
struct cell_bounds_t {
    std::uint64_t least = UINT64_MAX, most = 0;
    std::bitset<257> firsts, lasts;
};

// The enumerator's description of rows it has not written out (see
// enumerate_parts.hpp).
struct dist_view;

// A distribution of renderings. Each entry's cells lie together in `bytes`
// as one record: per column, the cell's length (a base-128 varint) and its
// bytes. Records are self-delimiting, so two records are equal exactly when
// their bytes are.
//
// Below the root, the enumerator may leave a distribution unwritten, as a
// view: its rows are then described by `view` and have no entries until
// written out.
struct dist_t {
    std::size_t ncols = 0;
    pod_buffer<char> bytes;
    pod_buffer<dist_entry_t> entries;
    pod_buffer<std::uint32_t> sizes;  // expansions per entry (not kept for the root)
    double cut_depth = 0, cut_exp = 0;  // probability cut by each limit
    bool hit_depth = false, hit_exp = false;
    std::uint32_t extent = 0;  // most expansions any derivation reached, finished or cut
    std::size_t counted = 0;   // bytes the enumerator counts while the distribution lives
    long long budget = 0;      // the expansions it was worked out with
    // Without printed columns (ncols 0), so that one worked out with more
    // expansions stands for one with fewer: the probability the depth limit
    // cut, by the expansions made before the cut, and the fewest such
    // (no_depth_cut: none).
    static constexpr std::uint32_t no_depth_cut = UINT32_MAX;
    std::vector<double> depth_cut_at;
    std::uint32_t first_depth_cut = no_depth_cut;
    std::shared_ptr<dist_view> view;  // set while the rows are not written out
    std::size_t view_rows = 0;        // with a view: how many rows it stands for
    std::size_t view_bytes = 0;       // with a view: the memory it holds
    std::vector<cell_bounds_t> bounds;  // per column, once worked out (empty: not yet)

    std::size_t count() const {
        assert(!view);
        return entries.size();
    }
    // The rows, written out or not.
    std::size_t rows() const { return view ? view_rows : entries.size(); }
    double prob(std::size_t e) const { return entries[e].prob; }
    std::uint32_t size(std::size_t e) const { return sizes[e]; }
    std::string_view cell(std::size_t e, std::size_t col) const { return cell_at(entries[e].off, col); }
    // The cell of column `col` of the record at `off`.
    std::string_view cell_at(std::uint32_t off, std::size_t col) const;
    // The whole record at `off`.
    std::string_view record_at(std::uint32_t off) const;
    // The probabilities added up in entry order.
    double total() const;
    // Bytes held.
    std::size_t memory() const {
        return bytes.size() + entries.size() * sizeof(dist_entry_t) + sizes.size() * sizeof(std::uint32_t) +
               depth_cut_at.size() * sizeof(double) + view_bytes;
    }
};

// Appends `v` as a base-128 varint at `p` (at most 5 bytes); returns the end.
inline char* put_varint(char* p, std::uint32_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}
inline std::uint32_t get_varint(const char*& p) {
    std::uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint32_t>(b & 0x7f) << shift;
        if (b < 0x80) return v;
    }
}

// Fills a distribution, merging entries whose records are equal (and, when
// sizes are kept, that took the same number of expansions). A new entry's
// record is written at the end of the distribution's bytes and taken back
// when it merges into an earlier one.
class dist_builder {
public:
    // Throws grammar_error (naming g's file) beyond `max_words` entries.
    dist_builder(const grammar_t& g, dist_t& d, bool keep_sizes, std::size_t max_words);

    dist_t& dist() { return _d; }
    // Room in the merge table for `n` entries in all.
    void reserve(std::size_t n);
    // Drops every entry.
    void clear();
    // Adds an entry of the cells cells[0 .. ncols). Returns the entry it
    // is, or merged into.
    std::size_t add(const std::string_view* cells, double prob, std::uint32_t size = 0);
    // Adds the entry whose record was written at the end of the bytes,
    // starting at `from`. Returns the entry it is, or merged into.
    std::size_t finish(std::size_t from, double prob, std::uint32_t size);
    // Whether an entry has the record written at the end of the bytes,
    // starting at `from` (and the size).
    bool contains(std::size_t from, std::uint32_t size = 0) const;

private:
    static constexpr std::uint32_t none = 0;
    std::uint64_t hash(std::string_view record, std::uint32_t size) const;
    // The slot of the entry whose record (and size) equals the one written
    // at the end of the bytes from `from`, or the empty slot where it would
    // go; `tag` gets the hash's tag for that slot.
    std::size_t probe(std::size_t from, std::uint32_t size, std::uint32_t& tag) const;
    void place(pod_buffer<std::uint32_t>& slots, std::uint32_t e, std::uint64_t h) const;
    void grow(std::size_t cap);

    const grammar_t& _g;
    dist_t& _d;
    bool _keep_sizes;
    std::size_t _max_words;
    unsigned _entry_bits;  // slots hold entry + 1 in these low bits, a tag of the hash above
    pod_buffer<std::uint32_t> _slots;
};

// Records are found by 32-bit offsets, so no distribution may hold more.
constexpr std::size_t max_record_bytes = std::size_t{3} << 30;

// The errors of the word limit (which the census tells apart from the
// others) and of the text limit.
class word_limit_error : public grammar_error {
public:
    using grammar_error::grammar_error;
};
class text_limit_error : public grammar_error {
public:
    using grammar_error::grammar_error;
};

// What a list beyond its limits advises when nothing better is known.
inline const std::string list_limit_advice = "lower the depth limit with -d, or draw a sample with gen -n";

// Throw the errors of the word limit and of the text limit, naming g's file.
// `counted` follows the count of words ("", or what it counts them before);
// `what` says what holds the text; `advice` what to do.
[[noreturn]] void list_too_many_words(const grammar_t& g, std::size_t max_words, const std::string& counted = "",
                                      const std::string& advice = list_limit_advice);
[[noreturn]] void list_too_much_text(
    const grammar_t& g, std::size_t max_bytes,
    const std::string& what = "the words within the limits and the parts they are made of",
    const std::string& advice = list_limit_advice);

// Mixes the bits of a hash (the finalizer of MurmurHash3).
inline std::uint64_t hash_mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Puts the rows in printed order: most probable first, words whose
// probabilities print the same in byte order of their columns. Keeps only
// the first `first` (all of them with all_rows).
void sort_rows(dist_t& d, std::size_t first = all_rows);

}  // namespace grammar
