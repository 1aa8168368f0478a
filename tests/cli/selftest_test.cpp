// The start-up self-test block: its standard output, its standard error, how
// the two interleave, and the texts its checks would quote on failure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "fda_examples.hpp"
#include "selftest/fda.hpp"

extern char** environ;

namespace {

// Standard output of the self-test, pointer values written as ADDR.
const std::vector<std::string> expected_out_lines = {
    "0: [0,F] 1: [1,F] 2: X 3: [2,T] 4: b -1 5: [3,F] 6: X 7: X 8: [4,T] 9: b -1 10: b -2 11: [5,T] 12: b -1 ",
    "[4]  == 2",
    "info(4) == {ptr: ADDR, idx: 4, variadic: 1}",
    "[11] == 4",
    "info(11) == {ptr: ADDR, idx: 9, variadic: 1}",
    "[16] == 5",
    "info(16) == {ptr: ADDR, idx: 12, variadic: 1}",
    "[3]  == info(3) == {ptr: (nil), idx: 3, variadic: 0}",
    "[7]  == info(7) == {ptr: (nil), idx: 7, variadic: 0}",
    "0: [0,F] 1: [1,F] 2: X 3: [2,T] 4: b -1 5: [3,F] 6: b -3 7: b -4 8: [4,T] 9: [6,F] 10: b -2 11: [5,T] 12: b -1 ",
    "[4]  == 2",
    "info(4) == {ptr: ADDR, idx: 4, variadic: 1}",
    "[11] == 4",
    "info(11) == {ptr: ADDR, idx: 9, variadic: 1}",
    "[16] == 5",
    "info(16) == {ptr: ADDR, idx: 12, variadic: 1}",
    "[3]  == info(3) == {ptr: (nil), idx: 3, variadic: 0}",
    "[7]  == 2",
    "info(7) == {ptr: ADDR, idx: 4, variadic: 1}",
};

std::string join_lines(std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += expected_out_lines[i] + "\n";
    return s;
}

// Slots per dump: 17 while the first array is filled, 19 for the second.
const std::vector<std::size_t> dump_sizes = {1, 3, 3, 3, 6, 6, 6, 6, 6, 8, 8, 8, 11, 11, 11, 14, 14, 1,
                                             3, 3, 3, 6, 6, 6, 6, 6, 8, 8, 8, 12, 12, 12, 12, 12, 14, 14};
// Dumps per set call, in order, for both arrays.
const std::vector<std::size_t> dumps_per_set = {3, 3, 2, 3, 3, 3, 3, 3, 2, 3, 3, 2, 3};

const std::string first_three_dumps =
    "--------\n"
    "0 b: -0 n: 4611686018427387903 v: 0 | X\n"
    "--------\n"
    "0 b: -0 n: 4611686018427387903 v: 0 | X\n"
    "1 b: -1 n: 4611686018427387902 v: 0 | X\n"
    "2 b: -2 n: 4611686018427387901 v: 0 | X\n"
    "--------\n"
    "0 b: -0 n: 1 v: 0 | X\n"
    "1 b: -1 n: 0 v: 0 | [0,F,4611686018427387903]\n"
    "2 b: -1 n: 4611686018427387902 v: 0 | X\n";

const std::string final_dump_first = "--------\n" + nv_example_dump;

const std::string final_dump_second = "--------\n" + def_example_dump;

const std::string separator = "--------\n";
const std::string illegal = "illegal lookup\n";

// Parsing helpers: each consumes what it matches from s at p.
bool digits(const std::string& s, std::size_t& p) {
    const std::size_t from = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    return p > from;
}

bool lit(const std::string& s, std::size_t& p, const std::string& t) {
    if (s.compare(p, t.size(), t) != 0) return false;
    p += t.size();
    return true;
}

// "<slot> b: -<counter> n: <toNext> v: <0|1> | " and X, b -<dist> or
// [<val>,<T|F>,<next>].
bool is_dump_line(const std::string& s) {
    std::size_t p = 0;
    if (!(digits(s, p) && lit(s, p, " b: -") && digits(s, p) && lit(s, p, " n: ") && digits(s, p) &&
          lit(s, p, " v: ") && (lit(s, p, "0") || lit(s, p, "1")) && lit(s, p, " | ")))
        return false;
    if (lit(s, p, "X")) return p == s.size();
    if (lit(s, p, "b -")) return digits(s, p) && p == s.size();
    if (!lit(s, p, "[")) return false;
    lit(s, p, "-");
    return digits(s, p) && lit(s, p, ",") && (lit(s, p, "T") || lit(s, p, "F")) && lit(s, p, ",") && digits(s, p) &&
           lit(s, p, "]") && p == s.size();
}

// The self-test's standard error cut into its pieces: each dump (with its
// separator) and each "illegal lookup" line, in order; whatever follows the
// last piece is returned in `rest`.
std::vector<std::string> split_err(const std::string& err, std::string& rest) {
    std::vector<std::string> pieces;
    std::istringstream in(err);
    std::string line;
    std::size_t consumed = 0;
    while (std::getline(in, line)) {
        if (line + "\n" == separator) {
            pieces.push_back(separator);
        } else if (line + "\n" == illegal) {
            pieces.push_back(illegal);
        } else if (!pieces.empty() && pieces.back() != illegal && is_dump_line(line)) {
            pieces.back() += line + "\n";
        } else {
            break;
        }
        consumed += line.size() + 1;
    }
    rest = err.substr(std::min(consumed, err.size()));
    return pieces;
}

std::size_t slot_count(const std::string& dump) {
    return static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n')) - 1;
}

// The pointer values of the info lines, in output order.
std::vector<unsigned long long> pointers(const std::string& out) {
    std::vector<unsigned long long> v;
    for (std::size_t p = out.find("ptr: 0x"); p != std::string::npos; p = out.find("ptr: 0x", p + 1))
        v.push_back(std::stoull(out.substr(p + 7), nullptr, 16));
    return v;
}

// Runs lexmill with standard output and standard error on one file, so the
// order of the writes to the two streams is kept.
std::string run_combined(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/lexmill-selftest-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file";
        return "";
    }
    spawn_lexmill(args, fd, fd);
    close(fd);
    std::string s = read_file(tmpl);
    unlink(tmpl);
    return s;
}

TEST(SelfTest, StandardOutputIsTheNineteenLines) {
    run_result r = run_lexmill({"--version"});
    const std::string masked = mask_pointers(r.raw_out);
    const std::string want = join_lines(0, expected_out_lines.size());
    ASSERT_GE(masked.size(), want.size());
    EXPECT_EQ(masked.substr(0, want.size()), want);
    EXPECT_EQ(expected_selftest_out(), want) << "tests/data/selftest.stdout";
    EXPECT_EQ(r.out, r.raw_out.substr(r.raw_out.size() - r.out.size()));
    EXPECT_NE(r.out.find("0.0.02n9"), std::string::npos);  // --version follows the block

    // Nine addresses: slots 4, 9, 12 of each array, then slot 4 again.
    auto p = pointers(r.raw_out);
    ASSERT_EQ(p.size(), 7u);
    using nv = lm_containers::falldown_array<long long, lm_containers::fda_policy::NV_Shadow_V>;
    const unsigned long long slot = sizeof(nv::element_type);
    EXPECT_EQ(p[1] - p[0], 5 * slot);
    EXPECT_EQ(p[2] - p[0], 8 * slot);
    EXPECT_EQ(p[4] - p[3], 5 * slot);
    EXPECT_EQ(p[5] - p[3], 8 * slot);
    EXPECT_EQ(p[6], p[3]);  // index 7 of the second array falls to slot 4
}

TEST(SelfTest, StandardErrorIsThirtySixDumpsAndThreeIllegalLookups) {
    run_result r = run_lexmill({"--version"});
    std::string rest;
    auto pieces = split_err(r.raw_err, rest);
    EXPECT_EQ(rest, banner);  // nothing but the banner follows the block

    std::vector<std::string> dumps;
    std::vector<std::size_t> illegal_after;  // number of dumps before each illegal line
    for (const auto& p : pieces) {
        if (p == illegal)
            illegal_after.push_back(dumps.size());
        else
            dumps.push_back(p);
    }
    ASSERT_EQ(dumps.size(), 36u);
    EXPECT_EQ(illegal_after, (std::vector<std::size_t>{17, 17, 36}));
    for (std::size_t i = 0; i < dumps.size(); ++i) EXPECT_EQ(slot_count(dumps[i]), dump_sizes[i]) << "dump " << i;
    EXPECT_EQ(dumps[0] + dumps[1] + dumps[2], first_three_dumps);
    EXPECT_EQ(dumps[16], final_dump_first);
    EXPECT_EQ(dumps[35], final_dump_second);
    EXPECT_EQ(dumps[17], "--------\n0 b: -0 n: 4611686018427387903 v: 0 | X\n");  // the second array starts new

    // Each set starts from the state the previous one ended with.
    std::size_t at = 0;
    for (std::size_t k = 0; k < dumps_per_set.size(); ++k) {
        if (k != 0 && k != 6) {
            EXPECT_EQ(dumps[at], dumps[at - 1]) << "entry dump of set " << k;
        }
        at += dumps_per_set[k];
    }
    EXPECT_EQ(at, dumps.size());

    // The fixture the other end-to-end tests strip is this very block.
    const std::string block = r.raw_err.substr(0, r.raw_err.size() - rest.size());
    EXPECT_EQ(expected_selftest_err(), block) << "tests/data/selftest.stderr";
}

TEST(SelfTest, IllegalLookupLinesSitBetweenPrefixAndInfo) {
    const std::string combined = mask_pointers(run_combined({"--version"}));
    std::string first_dumps, second_dumps;
    {
        run_result r = run_lexmill({"--version"});
        std::string rest;
        auto pieces = split_err(r.raw_err, rest);
        ASSERT_EQ(pieces.size(), 39u);
        for (std::size_t i = 0; i < 17; ++i) first_dumps += pieces[i];
        for (std::size_t i = 19; i < 38; ++i) second_dumps += pieces[i];
    }
    const std::string want = first_dumps + join_lines(0, 7) + "[3]  == " + illegal +
                             "info(3) == {ptr: (nil), idx: 3, variadic: 0}\n" + "[7]  == " + illegal +
                             "info(7) == {ptr: (nil), idx: 7, variadic: 0}\n" + second_dumps + join_lines(9, 16) +
                             "[3]  == " + illegal + "info(3) == {ptr: (nil), idx: 3, variadic: 0}\n" +
                             join_lines(17, 19) + banner;
    ASSERT_GE(combined.size(), want.size());
    EXPECT_EQ(combined.substr(0, want.size()), want);
}

TEST(SelfTest, EveryRunStartsWithTheBlock) {
    const std::vector<std::vector<std::string>> runs = {{"--version"}, {"--help"}, {}, {"--no-such-option"},
                                                        {"f", "r", "list"}};
    for (const auto& args : runs) {
        run_result r = run_lexmill(args);
        SCOPED_TRACE(args.empty() ? std::string("(no arguments)") : args[0]);
        EXPECT_EQ(mask_pointers(r.raw_out.substr(0, r.raw_out.size() - r.out.size())), join_lines(0, 19));
        EXPECT_EQ(r.raw_err.substr(0, r.raw_err.size() - r.err.size()), expected_selftest_err());
        EXPECT_EQ(r.err.substr(0, banner.size()), banner);
    }
}

// A failed check quotes its condition text as written in the source (the
// assertion macro turns the condition into that text, blanks collapsed).
// Reading the binary instead would miss the checks the optimiser proves true.
TEST(SelfTest, CheckTextsAreTheDocumentedOnes) {
    struct case_t {
        const char* file;
        const char* text;
    };
    const case_t cases[] = {
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last(begin, end, 10) == end"},
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last(begin, end, 0) == begin"},
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last(begin, end, 4) == begin+8"},
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last_if(begin, end, [](int i) {return i == 2;}) == begin+6"},
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last_if_not(begin, end, [](int i) {return i == 2;}) == begin+9"},
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last_if(begin, end, [](int) {return false;}) == end"},
        {"src/selftest/fda_selftest.cpp", "mxlib::find_last_if_not(begin, end, [](int) {return true;}) == end"},
        {"src/selftest/fda_selftest.cpp", "arr[4] == 2"},
        {"src/selftest/fda_selftest.cpp", "arr[11] == 4"},
        {"src/selftest/fda_selftest.cpp", "arr[16] == 5"},
        {"src/selftest/fda_selftest.cpp", "arr[7] == 2"},
        {"src/selftest/fda_selftest.cpp", "false"},
        {"src/selftest/fda.hpp", "!var"},
        {"src/selftest/fda.hpp", "toNext == 0"},
        {"src/selftest/fda.hpp", "b.dist_var == counter"},
        {"src/selftest/fda.hpp", "var"},
        {"src/selftest/fda.hpp", "!std::holds_alternative<live_type>(backing.back())"},
        {"src/selftest/fda.hpp", "start < backing.size()"},
        {"src/selftest/fda.hpp", "std::holds_alternative<live_type>(*pos)"},
    };
    for (const auto& c : cases) {
        const std::string src = read_file(std::string(LEXMILL_SOURCE_DIR) + "/" + c.file);
        ASSERT_FALSE(src.empty()) << c.file;
        EXPECT_NE(src.find(std::string("assert(") + c.text + ");"), std::string::npos) << c.file << ": " << c.text;
    }
    // The checks that can fail at run time are in the program as quoted.
    const std::string bin = read_file(LEXMILL_BINARY);
    for (const char* t : {"arr[4] == 2", "toNext == 0", "b.dist_var == counter"})
        EXPECT_NE(bin.find(std::string(t) + '\0'), std::string::npos) << t;
}

}  // namespace

// LEXMILL_SELFTEST=quiet: the self-test still runs, and a run prints exactly
// what the default run prints after the self-test's block, status included.
// Any other value prints the block and a warning that names the value.
class SelfTestEnv : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("LEXMILL_SELFTEST"); }
};

TEST_F(SelfTestEnv, QuietRunIsTheDefaultRunWithoutTheBlock) {
    const std::string ex = std::string(LEXMILL_SOURCE_DIR) + "/examples/";
    const std::vector<std::vector<std::string>> runs = {
        {ex + "words.yml", "Word", "gen", "-n", "5", "-r", "7", "-c", "ipa"},
        {ex + "soundchange.yml", "Word", "list", "-n", "3"},
        {ex + "words.yml", "Wrod", "gen"},
        {"--no-such-option"},
        {"help"},
        {"/nonexistent.yml", "Word", "gen"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        unsetenv("LEXMILL_SELFTEST");
        const run_result loud = run_lexmill(args);
        setenv("LEXMILL_SELFTEST", "quiet", 1);
        const run_result quiet = run_lexmill_raw(args);
        EXPECT_EQ(quiet.raw_out, loud.out);
        EXPECT_EQ(quiet.raw_err, loud.err);
        EXPECT_EQ(quiet.status, loud.status);
    }
}

TEST_F(SelfTestEnv, OtherValuesPrintTheBlockAndAWarning) {
    const struct {
        const char* value;
        std::string warning;
    } cases[] = {
        {"quite", "lexmill: warning: LEXMILL_SELFTEST=quite is not known; LEXMILL_SELFTEST=quiet keeps the "
                  "self-test quiet\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("LEXMILL_SELFTEST", c.value, 1);
        const run_result r = run_lexmill({"--version"});  // checks the block
        EXPECT_EQ(r.err.substr(0, c.warning.size() + banner.size()), c.warning + banner);
        EXPECT_EQ(r.status, 0);
    }
}
