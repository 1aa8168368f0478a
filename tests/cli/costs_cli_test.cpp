// Hostile datafiles through the program, under a cap on its address space:
// what a file names (a high argument number, aliases of a large value, a
// long ilist, deep nesting behind a quote, many templates in one string)
// costs in proportion to the file, so each run fits in a few hundred
// megabytes where it once took gigabytes; and when memory does run out, the
// program says so in its own words, naming the command and what to lower.
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Runs lexmill with its address space capped at `megabytes`.
run_result run_capped(const std::vector<std::string>& args, rlim_t megabytes) {
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit cap = old;
    cap.rlim_cur = megabytes << 20;
    if (old.rlim_max != RLIM_INFINITY && cap.rlim_cur > old.rlim_max) cap.rlim_cur = old.rlim_max;
    setrlimit(RLIMIT_AS, &cap);
    run_result r = run_lexmill(args, ::testing::TempDir());
    setrlimit(RLIMIT_AS, &old);
    return r;
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(::testing::TempDir() + name, std::ios::binary) << bytes;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// prefix, i and suffix, appended one by one (GCC 12 warns wrongly about
// "text" + std::to_string(i)).
std::string numbered(const char* prefix, int i, const char* suffix) {
    std::string s = prefix;
    s += std::to_string(i);
    s += suffix;
    return s;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(CostsCli, RunningOutOfMemoryIsReportedInTheProgramsWords) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer reserves more address space than any cap";
    const std::string gen_msg =
        "lexmill: out of memory in gen: lower the depth limit with -d or the expansion limit with -e\n";
    const std::string list_msg =
        "lexmill: out of memory in list: lower the depth limit with -d, or draw a sample with gen -n\n";
    write_file("huge_word.yml", "N: [\"<.*(xy|100000000)>\"]\n");
    write_file("some_huge.yml", "N: [small, \"<.*(xy|100000000)>\"]\n");
    // Loading it takes more than the cap: a template and a noderef every six bytes.
    write_file("huge_load.yml", "N: [\"" + repeat("<1>{M}", 200000) + "\"]\nM: [m]\n");
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"huge_word.yml", "N", "gen"}, "", gen_msg},
        {{"huge_word.yml", "N", "list"}, "", list_msg},
        // Words finished before the one that ran out stay written.
        {{"some_huge.yml", "N", "gen", "-n", "3", "-r", "9"}, "small\nsmall\n", gen_msg},
        {{"huge_load.yml", "N", "gen"}, "", "lexmill: out of memory in gen while loading datafile \"huge_load.yml\"\n"},
        {{"huge_load.yml", "N", "list"}, "", "lexmill: out of memory in list while loading datafile \"huge_load.yml\"\n"},
    };
    for (const auto& c : cases) {
        const run_result r = run_capped(c.args, 64);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(r.err, banner + c.err) << c.args[0] << " " << c.args[2];
    }
}

// Each of these once took from half a gigabyte to several; a cap of 256 MB
// leaves them ten times what they need now.
TEST(CostsCli, CostFollowsTheFileNotWhatItNames) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer reserves more address space than any cap";
    std::string ilist;
    for (int i = 0; i < 100000; ++i) ilist += numbered(i ? " " : "", i, "");
    std::string alts;
    for (int i = 0; i < 100000; ++i) alts += numbered("  - m", i, "\n");
    write_file("high_arg.yml", "N: [\"<100000000>x\"]\n");
    write_file("long_ilist.yml", "N: [\"{M!" + ilist + "}\"]\nM:\n" + alts);
    std::string aliases;
    for (int i = 0; i < 200; ++i) aliases += numbered("M", i, ": [{val: y, freq: *f}]\n");
    write_file("freq_alias.yml", "N: [{val: x, freq: &f \"<+(" + repeat("1|", 1 << 17) + "1)>\"}]\n" + aliases);
    aliases.clear();
    for (int i = 0; i < 100; ++i) aliases += numbered("M", i, ": [*v, {val: y, ipa: *v}]\n");
    write_file("error_alias.yml", "N: [&v \"" + std::string(1 << 20, 'a') + "}\"]\n" + aliases);
    write_file("quoted_nest.yml", "N: [x\", " + std::string(2000000, '[') + std::string(2000001, ']') + "\n");
    write_file("many_templates.yml", "N: [\"" + repeat("<1>{M}", 20000) + "\"]\nM: [m]\n");

    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_start;  // the output begins with this
        std::string err_start;  // after the banner
        std::size_t reports;    // "error:" lines on standard error
    } cases[] = {
        {{"high_arg.yml", "N", "gen", "-n", "3"}, 0, "x\nx\nx\n", "", 0},
        {{"high_arg.yml", "N", "list"}, 0, "1\tx\n", "", 0},
        {{"long_ilist.yml", "N", "--bnf"}, 0, "N ::= M_0_1_2_3_4_5", "", 0},
        {{"freq_alias.yml", "N", "gen", "-n", "0"}, 0, "", "", 0},
        // One report per role of the faulty value, at its place, however often it is aliased.
        {{"error_alias.yml", "N", "gen", "-n", "0"}, 1, "", "error_alias.yml:1:5: error: N[0].val: unmatched '}'\n", 2},
        {{"quoted_nest.yml", "N", "gen", "-n", "0"},
         1,
         "",
         "lexmill: datafile \"quoted_nest.yml\": line 1, column 40: mappings and lists nested deeper than 32 levels\n",
         0},
        {{"many_templates.yml", "N", "gen", "-e", "20001"}, 0, std::string(20000, 'm') + "\n", "", 0},
    };
    for (const auto& c : cases) {
        const run_result r = run_capped(c.args, 256);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(r.out.compare(0, c.out_start.size(), c.out_start) == 0) << c.args[0] << ": " << r.out.substr(0, 80);
        EXPECT_EQ(r.err.substr(0, banner.size() + c.err_start.size()).substr(0, 400),
                  (banner + c.err_start).substr(0, 400))
            << c.args[0];
        EXPECT_EQ(count(r.err, ": error: "), c.reports) << c.args[0];
    }
}

}  // namespace
