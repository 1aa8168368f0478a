/*
 * Reports list limits and builds and sorts distributions of rows. A dist_t packs each row's cells
 * into bytes, each cell a varint length followed by its bytes, and an entry per row holds its
 * probability and its record's offset. dist_builder appends a row's record, then finish looks it
 * up in an open-addressing table whose slots hold the entry number plus one in the low _entry_bits
 * bits and hash bits above them. A new record gets an entry; a repeated one adds its probability
 * to the first one's and its bytes are dropped. sort_rows puts entries in falling probability,
 * ties in byte order, optionally keeping only the first rows.
 */
#include "grammar/dist.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bits.hpp"
#include "base/mxlib.hpp"

namespace grammar {

void list_too_many_words(const grammar_t& g, std::size_t max_words, const std::string& counted,
                         const std::string& advice) {
    throw word_limit_error(format_report(g.file, {{},
                                                  "list: more than " + std::to_string(max_words) +
                                                      " distinct words or partial words within the limits" +
                                                      counted + "; " + advice,
                                                  false,
                                                  {},
                                                  0}));
}

void list_too_much_text(const grammar_t& g, std::size_t max_bytes, const std::string& what,
                        const std::string& advice) {
    throw text_limit_error(format_report(
        g.file,
        {{}, "list: " + what + " take more than " + std::to_string(max_bytes >> 20) + " MiB of text; " + advice, false,
         {}, 0}));
}

// ---------------------------------------------------------------------------
// Distributions

std::string_view dist_t::cell_at(std::uint32_t off, std::size_t col) const {
    // Steps over cells by their varint lengths; col must be below ncols, as the loop has no other
    // end.
    const char* p = bytes.data() + off;
    for (std::size_t c = 0;; ++c) {
        const std::uint32_t len = get_varint(p);
        if (c == col) return {p, len};
        p += len;
    }
}

// The span covers every cell with its length prefix, the same bytes that are hashed and compared
// when a record is added.
std::string_view dist_t::record_at(std::uint32_t off) const {
    const char* const from = bytes.data() + off;
    const char* p = from;
    for (std::size_t c = 0; c < ncols; ++c) p += get_varint(p);
    return {from, static_cast<std::size_t>(p - from)};
}

double dist_t::total() const {
    double t = 0;
    for (const dist_entry_t& e : entries) t += e.prob;
    return t;
}

dist_builder::dist_builder(const grammar_t& g, dist_t& d, bool keep_sizes, std::size_t max_words)
    : _g(g), _d(d), _keep_sizes(keep_sizes), _max_words(max_words) {
    // Enough low bits for the largest stored value, max_words + 1: with max_words 1000,
    // bit_width(1001) is 10, leaving 22 hash bits as a tag. At 32 no tag bits remain.
    _entry_bits = static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(max_words) + 1));
    if (_entry_bits > 32) _entry_bits = 32;
    grow(64);
}

std::uint64_t dist_builder::hash(std::string_view record, std::uint32_t size) const {
    std::uint64_t h = std::hash<std::string_view>{}(record);
    // With sizes kept, two records with the same bytes but different sizes hash apart, and probe
    // tells them apart as well.
    if (_keep_sizes) h ^= static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ULL;
    return hash_mix(h);
}

void dist_builder::place(pod_buffer<std::uint32_t>& slots, std::uint32_t e, std::uint64_t h) const {
    const std::size_t cap = slots.size();
    const std::uint32_t emask = _entry_bits >= 32 ? ~0u : (1u << _entry_bits) - 1;
    // Multiply-shift maps the top 32 hash bits onto [0, cap) without a division: top bits 2^31
    // with cap 64 give slot 32.
    std::size_t i = static_cast<std::size_t>(((h >> 32) * cap) >> 32);
    while (slots[i] != none) i = i + 1 == cap ? 0 : i + 1;
    // The entry number is stored plus one so that entry 0 differs from a cleared slot; the high
    // bits keep part of the hash as a tag.
    slots[i] = (e + 1) | (static_cast<std::uint32_t>(h) & ~emask);
}

void dist_builder::grow(std::size_t cap) {
    pod_buffer<std::uint32_t> slots;
    slots.resize(cap);
    std::memset(slots.data(), 0, cap * sizeof(std::uint32_t));
    // Every entry is hashed again from its record bytes (and size) into the new, cleared table.
    for (std::size_t e = 0; e < _d.count(); ++e) {
        const std::uint32_t size = _keep_sizes ? _d.sizes[e] : 0;
        place(slots, static_cast<std::uint32_t>(e), hash(_d.record_at(_d.entries[e].off), size));
    }
    _slots.swap(slots);
}

void dist_builder::clear() {
    _d.bytes.clear();
    _d.entries.clear();
    _d.sizes.clear();
    // The slot capacity stays; only its contents are cleared.
    std::memset(_slots.data(), 0, _slots.size() * sizeof(std::uint32_t));
}

void dist_builder::reserve(std::size_t n) {
    // More than max_words + 1 rows cannot be stored before the limit error. cap leaves a quarter
    // of room: n 100 gives 126 slots, below the four-fifths point at which finish grows.
    n = std::min(n, _max_words + 1);
    const std::size_t cap = n + n / 4 + 1;
    if (cap > _slots.size()) grow(cap);
}

void dist_builder::add(const std::string_view* cells, double prob, std::uint32_t size) {
    std::size_t len = 0;
    for (std::size_t c = 0; c < _d.ncols; ++c) len += cells[c].size();
    const std::size_t from = _d.bytes.size();
    // A 32-bit varint takes at most 5 bytes, so this is the most a record can need; commit keeps
    // only what was written.
    char* const start = _d.bytes.extend(len + 5 * _d.ncols);
    char* p = start;
    for (std::size_t c = 0; c < _d.ncols; ++c) {
        p = put_varint(p, static_cast<std::uint32_t>(cells[c].size()));
        // An empty cell may have a null data pointer, which memcpy must not get.
        if (!cells[c].empty()) std::memcpy(p, cells[c].data(), cells[c].size());
        p += cells[c].size();
    }
    _d.bytes.commit(static_cast<std::size_t>(p - start));
    finish(from, prob, size);
}

std::size_t dist_builder::probe(std::size_t from, std::uint32_t size, std::uint32_t& tag) const {
    // The record to look up is the one just appended: from `from` to the end of the bytes.
    const std::string_view rec(_d.bytes.data() + from, _d.bytes.size() - from);
    const std::uint64_t h = hash(rec, size);
    const std::uint32_t emask = _entry_bits >= 32 ? ~0u : (1u << _entry_bits) - 1;
    tag = static_cast<std::uint32_t>(h) & ~emask;
    const std::size_t cap = _slots.size();
    for (std::size_t i = static_cast<std::size_t>(((h >> 32) * cap) >> 32);; i = i + 1 == cap ? 0 : i + 1) {
        const std::uint32_t s = _slots[i];
        if (s == none) return i;
        // A different tag skips the entry without touching its record bytes.
        if ((s & ~emask) != tag) continue;
        const std::size_t e = (s & emask) - 1;
        if (_keep_sizes && _d.sizes[e] != size) continue;
        // Returns the slot of an equal record, or the first empty slot reached; the caller tells
        // which by reading the slot. With no columns the record is empty and any entry whose tag
        // and size match counts as equal.
        if (rec.empty() || std::memcmp(_d.bytes.data() + _d.entries[e].off, rec.data(), rec.size()) == 0) return i;
    }
}

// Looks up a record appended at `from` without adding it or removing its bytes.
bool dist_builder::contains(std::size_t from, std::uint32_t size) const {
    std::uint32_t tag;
    return _slots[probe(from, size, tag)] != none;
}

void dist_builder::finish(std::size_t from, double prob, std::uint32_t size) {
    // The limit covers all record bytes, the just-appended record included, before the record is
    // found to be a repeat.
    if (_d.bytes.size() > max_record_bytes) list_too_much_text(_g, max_record_bytes);
    std::uint32_t tag;
    const std::size_t i = probe(from, size, tag);
    const std::uint32_t s = _slots[i];
    if (s == none) {
        const std::size_t e = _d.count();
        _slots[i] = static_cast<std::uint32_t>(e + 1) | tag;
        _d.entries.push_back({prob, static_cast<std::uint32_t>(from)});
        if (_keep_sizes) _d.sizes.push_back(size);
        // The entry is pushed before the check, so the error fires on the row after the limit.
        if (_d.count() > _max_words) list_too_many_words(_g, _max_words);
        // Doubles the table once it is over four fifths full: with 64 slots, the 52nd entry gives
        // 260 > 256 and the table grows to 128.
        if (_d.count() * 5 > _slots.size() * 4) grow(_slots.size() * 2);
        return;
    }
    const std::uint32_t emask = _entry_bits >= 32 ? ~0u : (1u << _entry_bits) - 1;
    dist_entry_t& e = _d.entries[(s & emask) - 1];
    // A repeated record adds its probability to the stored entry, and resize drops its bytes
    // again.
    e.prob = e.prob + prob;
    _d.bytes.resize(from);
}

namespace {

// A row while sorting: its probability (or, within a block of ties, the
// first bytes of its first column) and where its record starts.
struct sort_key_t {
    // Holds the probability's bits, or the first column's prefix while a tie block is being
    // ordered by bytes.
    std::uint64_t a;
    std::uint32_t off;
    // A row's position within a tie block of mixed values, used to give its own probability back
    // after the byte sort.
    std::uint32_t unused;
};
static_assert(sizeof(sort_key_t) == 16);

double key_prob(const sort_key_t& k) { return bit_copy<double>(k.a); }

std::uint64_t prefix8(std::string_view c) {
    std::uint64_t v = 0;
    // Packs the first eight bytes big-endian, padding short cells with 0, so comparing numbers
    // compares bytes: "ab" gives 0x6162000000000000.
    for (std::size_t k = 0; k < 8; ++k) v = (v << 8) | (k < c.size() ? static_cast<unsigned char>(c[k]) : 0u);
    return v;
}

}  // namespace

void sort_rows(dist_t& d, std::size_t first) {
    const std::size_t n = d.count();
    if (n == 0) return;
    // The entries become sort keys where they lie: the block grows from 12
    // to 16 bytes a row (realloc moves large blocks without copying them),
    // filled from the end so that no entry is overwritten before it is read.
    auto* keys = static_cast<sort_key_t*>(std::realloc(static_cast<void*>(d.entries.data()), n * sizeof(sort_key_t)));
    if (!keys) throw std::bad_alloc();
    // The block now belongs to keys; entries gives it up so that it is not freed twice.
    d.entries.release();
    // Going from the end, key i is written at 16i, at or past every entry j < i at 12j, so no
    // entry is overwritten before it is read.
    for (std::size_t i = n; i-- > 0;) {
        dist_entry_t e;
        std::memcpy(static_cast<void*>(&e), reinterpret_cast<const char*>(keys) + i * sizeof(dist_entry_t), sizeof e);
        keys[i] = {bit_copy<std::uint64_t>(e.prob), e.off, 0};
    }
    // Descending order: the most likely rows come first.
    auto by_prob = [](const sort_key_t& x, const sort_key_t& y) { return key_prob(x) > key_prob(y); };

    // With `first`, only the first rows by probability matter, and every
    // row whose probability prints as the last of them does.
    std::size_t m = n;
    if (first < n) {
        if (first == 0) {
            m = 0;
        } else {
            // Puts the first-th most likely row at first - 1, with every row at least as likely
            // before it.
            std::nth_element(keys, keys + (first - 1), keys + n, by_prob);
            const double pk = key_prob(keys[first - 1]);
            const std::string text = mxlib::toStr(pk);
            // Rows equal to that boundary probability, or printing the same, join the sorted range
            // so that the byte order of ties decides which of them are kept. The 1e-4 test spares
            // formatting most rows. With first 3 and probabilities .5 .3 .2 .2 .1, both .2 rows
            // are in, m is 4, and the later cut keeps the byte-smaller one.
            sort_key_t* mid = std::partition(keys + first, keys + n, [&](const sort_key_t& k) {
                const double p = key_prob(k);
                return p == pk || (p > pk * (1 - 1e-4) && mxlib::toStr(p) == text);
            });
            m = static_cast<std::size_t>(mid - keys);
        }
    }
    std::sort(keys, keys + m, by_prob);

    // Probabilities that are equal in exact arithmetic can differ in their
    // last bits, having been multiplied and summed in other orders. Rows
    // whose probabilities print the same are ties: rounding keeps the order,
    // so they stand together, and each such block is put in byte order. The
    // first eight bytes of the first column, held in the key, decide most
    // comparisons without reaching into the records.
    auto by_bytes = [&](const sort_key_t& x, const sort_key_t& y) {
        // Within a tie block, a holds the first column's prefix, which decides most comparisons;
        // equal prefixes go on to full cell comparisons.
        if (x.a != y.a) return x.a < y.a;
        for (std::size_t c = 0; c < d.ncols; ++c) {
            const int r = d.cell_at(x.off, c).compare(d.cell_at(y.off, c));
            if (r) return r < 0;
        }
        return false;
    };
    std::string text, next;
    std::vector<double> probs;
    // A block runs on while each new probability value prints the same text as the block's first
    // row; keys with equal bits are not formatted again.
    for (std::size_t i = 0; i < m;) {
        text = mxlib::toStr(key_prob(keys[i]));
        std::size_t j = i + 1;
        bool mixed = false;
        while (j < m) {
            if (keys[j].a != keys[j - 1].a) {
                next = mxlib::toStr(key_prob(keys[j]));
                if (next != text) break;
                mixed = true;
            }
            ++j;
        }
        if (j - i > 1) {
            // Each row's probability goes with it: one value for the whole
            // block, or, when the block mixes values, one per row.
            const std::uint64_t one = keys[i].a;
            if (mixed) {
                probs.resize(j - i);
                for (std::size_t k = i; k < j; ++k) {
                    probs[k - i] = key_prob(keys[k]);
                    // Remembers each row's place in the block so that its own probability can be
                    // found after the byte sort.
                    keys[k].unused = static_cast<std::uint32_t>(k - i);
                }
            }
            // With no columns every prefix is 0, and the rows compare equal.
            for (std::size_t k = i; k < j; ++k) keys[k].a = d.ncols ? prefix8(d.cell_at(keys[k].off, 0)) : 0;
            std::sort(keys + i, keys + j, by_bytes);
            for (std::size_t k = i; k < j; ++k)
                keys[k].a = mixed ? bit_copy<std::uint64_t>(probs[keys[k].unused]) : one;
        }
        i = j;
    }

    // Back to entries, in printed order, shrinking the block.
    m = std::min(m, first);
    auto* ents = reinterpret_cast<char*>(keys);
    // Going forward, entry i is written at 12i, below key i + 1 at 16(i + 1), and key i was copied
    // before, so no unread key is overwritten.
    for (std::size_t i = 0; i < m; ++i) {
        const sort_key_t k = keys[i];
        const dist_entry_t e{key_prob(k), k.off};
        std::memcpy(ents + i * sizeof(dist_entry_t), static_cast<const void*>(&e), sizeof e);
    }
    // At least one element, so realloc is never asked for zero bytes.
    std::size_t cap = std::max<std::size_t>(m, 1);
    void* shrunk = std::realloc(static_cast<void*>(keys), cap * sizeof(dist_entry_t));
    if (!shrunk) {
        shrunk = keys;
        // If shrinking fails, the larger block stays, and its capacity in entries comes from its
        // byte size: n * 16 / 12.
        cap = n * sizeof(sort_key_t) / sizeof(dist_entry_t);
    }
    // Hands the block back to entries, holding the m kept rows.
    d.entries.adopt(static_cast<dist_entry_t*>(shrunk), m, cap);
}

}  // namespace grammar
