// End-to-end: transformations through the program itself, with the exit
// status and the exact bytes on both streams.
#include <string>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

const std::string example = std::string(LEXMILL_SOURCE_DIR) + "/examples/soundchange.yml";

TEST(TransformCli, StagesOfTheSoundChangeExample) {
    // The README shows this run.
    const run_result r = run_lexmill({example, "Word", "gen", "-K", "-r", "42", "-n", "6"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out,
              "muo\n"
              "nekulu \xe2\x86\x92 negulu\n"
              "doponi \xe2\x86\x92 doboni\n"
              "kita \xe2\x86\x92 \xc4\x8dita \xe2\x86\x92 \xc4\x8dida\n"
              "nudad \xe2\x86\x92 nudat\n"
              "tole\n");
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

TEST(TransformCli, RetestOnEmptyInputPrintsNothing) {
    const run_result r = run_lexmill({example, "Word", "gen", "--retest", "-K"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner);
}

}  // namespace
