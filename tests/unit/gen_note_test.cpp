// gen's note on the draws the limits cut: absent when nothing was cut, and
// when something was, counts equal to those of an independent replay of the
// draws.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/mxlib.hpp"
#include "grammar/engine.hpp"
#include "grammar/rng.hpp"

namespace {

// W is a chain of a's; with `five`, a link may also end in five X's. The
// replay follows the draws of gen on it: one draw per node (X too, though it
// has one alternative), a node deeper than the depth limit or past the
// expansion limit ends the attempt, which is made again on the same stream.
struct counts_t {
    std::uint64_t made = 0, cut_depth = 0, cut_exp = 0;
};

counts_t replay(bool five, std::uint64_t seed, long long words, long long depth, long long expansions) {
    counts_t c;
    for (long long i = 0; i < words; ++i) {
        grammar::xoshiro256ss rng = grammar::word_stream(seed, static_cast<std::uint64_t>(i));
        for (bool done = false; !done;) {
            ++c.made;
            long long used = 0;
            // Expands a node at depth d; false when a limit ends the attempt.
            const auto enter = [&](long long d) {
                if (d > depth) return ++c.cut_depth, false;
                if (used + 1 > expansions) return ++c.cut_exp, false;
                ++used;
                return true;
            };
            for (long long d = 1;; ++d) {
                if (!enter(d)) break;
                const double x = rng.draw(five ? 3.0 : 2.0);
                if (x < 1.0) continue;  // a{W}
                if (five && x < 2.0) {
                    int k = 0;
                    for (; k < 5 && enter(d + 1); ++k) rng.draw(1.0);
                    done = k == 5;
                    break;
                }
                done = true;
                break;
            }
        }
    }
    return c;
}

std::string share(std::uint64_t n, std::uint64_t of) {
    return std::to_string(n) + " (" + mxlib::toStr(static_cast<double>(n) / static_cast<double>(of)) + ")";
}

TEST(GenNote, CountsTheDrawsEachLimitCut) {
    const std::string chain = "W: [\"a{W}\", \"\"]\n";
    const std::string branchy = "W: [\"a{W}\", \"{X}{X}{X}{X}{X}\", \"\"]\nX: [x]\n";
    enum kind_t { none, chain_counts, branchy_counts };
    const struct case_t {
        const char* what;
        std::string text;
        long long depth, expansions, words;
        kind_t kind;  // which replay gives the counts; none: no note at all
    } cases[] = {
        {"no recursion: nothing to cut", "W: [a, b, c]\n", 24, 576, 1000, none},
        {"deep limits: the chain is never cut", chain, 200, 576, 1000, none},
        {"depth", chain, 3, 576, 2000, chain_counts},
        {"expansions", chain, 100, 4, 2000, chain_counts},
        {"one cut", chain, 1, 576, 1, chain_counts},
        {"both limits", branchy, 4, 7, 2000, branchy_counts},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A seed under which a single word needs exactly two draws, for the
        // one-cut case; "11" for the others.
        std::string seed = "11";
        if (c.words == 1)
            for (int s = 0; s < 100; ++s)
                if (replay(false, grammar::seed_from_text(std::to_string(s)), 1, c.depth, c.expansions).made == 2) {
                    seed = std::to_string(s);
                    break;
                }
        grammar::outcome_t loaded;
        const auto df = grammar::datafile::load("g.yml", c.text, "W", loaded);
        ASSERT_TRUE(df) << loaded.messages;
        grammar::string_sink words;
        const grammar::outcome_t out = df->gen("W", c.words, seed, {c.depth, c.expansions}, {}, {}, words);
        ASSERT_EQ(out.status, 0) << out.messages;
        if (c.kind == none) {
            EXPECT_EQ(out.messages, "");
            continue;
        }
        const counts_t r =
            replay(c.kind == branchy_counts, grammar::seed_from_text(seed), c.words, c.depth, c.expansions);
        std::string cut, opts;
        if (r.cut_depth) {
            cut = "the depth limit (-d " + std::to_string(c.depth) + ") cut " + share(r.cut_depth, r.made);
            opts = "-d";
        }
        if (r.cut_exp) {
            cut += std::string(cut.empty() ? "" : " and ") + "the expansion limit (-e " + std::to_string(c.expansions) +
                   ") cut " + share(r.cut_exp, r.made);
            opts += opts.empty() ? "-e" : " and -e";
        }
        ASSERT_FALSE(cut.empty()) << "the case must make the limits cut";
        if (c.kind == branchy_counts) {
            ASSERT_TRUE(r.cut_depth && r.cut_exp) << "the case must make both limits cut";
        }
        const std::string pronoun = r.cut_depth + r.cut_exp == 1 ? "it was" : "they were";
        EXPECT_EQ(out.messages, "g.yml: note: of the " + std::to_string(r.made) + " draws, " + cut + "; " + pronoun +
                                    " drawn again, so the words follow the grammar's distribution within the limits "
                                    "(raise " + (r.cut_depth && r.cut_exp ? "them" : "it") + " with " + opts + ")\n");
        ASSERT_EQ(out.places.size(), 1u);
        EXPECT_EQ(out.places[0].kind, "note");
    }
}

}  // namespace
