// End-to-end: transformations through the program itself, with the exit
// status and the exact bytes on both streams.
#include <string>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

const std::string example = std::string(LEXMILL_SOURCE_DIR) + "/examples/soundchange.yml";

TEST(TransformCli, StagesOfTheSoundChangeExample) {
    // The README shows this run.
    const run_result r = run_lexmill({example, "Word", "gen", "-c", "desc", "-K", "-r", "42", "-n", "6"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out,
              "val\tdesc\n"
              "muo\tmuo\n"
              "nekulu\tnekulu \xe2\x86\x92 negulu (voicing)\n"
              "doponi\tdoponi \xe2\x86\x92 doboni (voicing)\n"
              "kita\tkita \xe2\x86\x92 \xc4\x8dita (palatalisation) \xe2\x86\x92 \xc4\x8dida (voicing)\n"
              "nudad\tnudad \xe2\x86\x92 nudat (final devoicing)\n"
              "tole\ttole\n");
}

TEST(TransformCli, StagesOfTheFamilyExample) {
    // The README shows this run: each language's stages from the word it inherited.
    const run_result r = run_lexmill({std::string(LEXMILL_SOURCE_DIR) + "/examples/family.yml", "Word", "gen", "-c",
                                      "west", "-c", "east", "-c", "insular", "-K", "-r", "11", "-n", "6"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out,
              "val\twest\teast\tinsular\n"
              "tetis\ttetis → tedis (voicing)\ttetis\ttedis\n"
              "sekan\tsekan → segan (voicing)\tsekan\tsegan\n"
              "nise\tnise → nize (voicing)\tnise\tnize → nizi (harmony)\n"
              "tasi\ttasi → tazi (voicing)\ttasi → tesi (umlaut)\ttazi\n"
              "tipa\ttipa → tiba (voicing) → tib (apocope) → tip (devoicing)\ttipa → tifa (lenition)\ttip\n"
              "keni\tkeni → čeni (palatalisation)\tkeni\tčeni → šeni (deaffrication)\n");
}

TEST(TransformCli, RunawayPatternEndsWithStatusOne) {
    const run_result r = run_lexmill({data_path("transform_runaway.yml"), "W", "gen", "-n", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + data_path("transform_runaway.yml") +
                         ":10:15: error: transform.val[1] (runaway): the pattern backtracks too much on the word "
                         "\"" + std::string(40, 'a') +
                         "b\" (matching stopped at the match limit); simplify the pattern\n");
}

TEST(TransformCli, ListAgreesWithTheRules) {
    // No listed daughter form keeps a k before e or i, or a voiced stop at
    // its end; and the merged words sum to the whole probability.
    const run_result r = run_lexmill({example, "Word", "list", "-V", "-c", "desc", "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    double total = 0;
    std::size_t rows = 0;
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t tab = r.out.find('\t', at), end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string word = r.out.substr(tab + 1, end - tab - 1);
        total += std::stod(r.out.substr(at, tab - at));
        ++rows;
        EXPECT_EQ(word.find("ke"), std::string::npos) << word;
        EXPECT_EQ(word.find("ki"), std::string::npos) << word;
        EXPECT_TRUE(word.back() != 'b' && word.back() != 'd' && word.back() != 'g') << word;
        at = end + 1;
    }
    EXPECT_NEAR(total, 1, 1e-3);
    // Fewer daughter forms than old forms: the changes merged some.
    const run_result old = run_lexmill({example, "Word", "list", "-q"});
    std::size_t old_rows = 0;
    for (const char c : old.out) old_rows += c == '\n';
    EXPECT_LT(rows, old_rows);
}

TEST(TransformCli, RetestOnEmptyInputPrintsNothing) {
    const run_result r = run_lexmill({example, "Word", "gen", "--retest", "-K"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner);
}

}  // namespace
