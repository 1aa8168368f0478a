// The fixed random generator of word generation.
//
// A seed must give the same words on every platform, compiler and version, so
// nothing here comes from the standard library's engines: xoshiro256** seeded
// by four successive SplitMix64 outputs, one independent stream per word, and
// 64-bit FNV-1a for seeds written as text. Everything is exact integer
// arithmetic; the only floating-point step is the draw, which scales a 53-bit
// integer by a power of two.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace grammar {

// One SplitMix64 step: advances `state` and returns the next output.
inline std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// 64-bit FNV-1a of the bytes of `s`.
inline std::uint64_t fnv1a64(std::string_view s) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    return h;
}

// The seed a -r value stands for: a decimal number from 0 to 2^64-1 is taken
// as it is, any other text is hashed.
inline std::uint64_t seed_from_text(std::string_view s) {
    if (!s.empty() && s.size() <= 20) {
        std::uint64_t v = 0;
        bool ok = true;
        for (char c : s) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            if (v > (UINT64_MAX - d) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + d;
        }
        if (ok) return v;
    }
    return fnv1a64(s);
}

// xoshiro256**: the generator of one word's stream.
class xoshiro256ss {
public:
    // Seeds the four state words with successive SplitMix64 outputs of `seed`.
    explicit xoshiro256ss(std::uint64_t seed) {
        for (auto& w : _s) w = splitmix64(seed);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(_s[1] * 5, 7) * 9;
        const std::uint64_t t = _s[1] << 17;
        _s[2] ^= _s[0];
        _s[3] ^= _s[1];
        _s[1] ^= _s[2];
        _s[0] ^= _s[3];
        _s[2] ^= t;
        _s[3] = rotl(_s[3], 45);
        return result;
    }

    // A uniform double in [0, total): the top 53 bits of one output, scaled.
    double draw(double total) { return static_cast<double>(next() >> 11) * 0x1.0p-53 * total; }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t _s[4];
};

// The stream of word `i` (from 0) under `seed`: it depends on nothing else,
// so the first words of a long run are the words of a short one.
inline xoshiro256ss word_stream(std::uint64_t seed, std::uint64_t i) {
    return xoshiro256ss(seed + i * 0x9E3779B97F4A7C15ULL);
}

}  // namespace grammar
