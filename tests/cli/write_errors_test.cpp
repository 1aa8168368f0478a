// Standard output that cannot be written: every command says so on standard
// error and ends with status 1; a closed pipe ends quietly.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"

namespace {

struct outcome_t {
    int status;
    std::string err;  // standard error after the self-test block
};

// Runs lexmill with standard output on `out_fd` and standard error in a file.
outcome_t run_with_stdout(const std::vector<std::string>& args, int out_fd, sigpipe_t sigpipe) {
    char err_tmpl[] = "/tmp/lexmill-out-err-XXXXXX";
    const int err_fd = mkstemp(err_tmpl);
    EXPECT_GE(err_fd, 0);
    outcome_t o;
    o.status = spawn_lexmill(args, out_fd, err_fd, LEXMILL_TEST_DATA, sigpipe);
    close(err_fd);
    const std::string raw = read_file(err_tmpl);
    unlink(err_tmpl);
    const std::string& selftest = expected_selftest_err();
    // A run killed by SIGPIPE stops inside the self-test.
    o.err = raw.compare(0, selftest.size(), selftest) == 0 ? raw.substr(selftest.size()) : raw;
    return o;
}

const std::string full = "lexmill: cannot write output: No space left on device\n";

TEST(Output, EveryCommandReportsAFullDevice) {
    const int dev_full = open("/dev/full", O_WRONLY);
    if (dev_full < 0) GTEST_SKIP() << "no /dev/full";
    const struct {
        std::vector<std::string> args;
        std::string err;  // what the command itself writes to standard error
    } cases[] = {
        {{"f", "r", "diag"}, banner},
        {{"f", "r", "diag", "--tstr", "tstr_pass.txt"}, banner},
        {{"help", "x"}, banner},
        {{"--version"}, banner},
        {{"-h"}, banner},
        {{"cli_grammar.yml", "Word", "gen"}, banner},
        {{"cli_grammar.yml", "Word", "list"}, banner},
        {{"missing.yml", "r", "gen"}, banner + "lexmill: cannot open datafile \"missing.yml\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const outcome_t o = run_with_stdout(c.args, dev_full, sigpipe_t::default_action);
        EXPECT_EQ(o.status, 1) << c.args[0];
        EXPECT_EQ(o.err, c.err + full) << c.args[0];
    }
    // A parse failure keeps TCLAP's report and status, and adds the line.
    const outcome_t o = run_with_stdout({}, dev_full, sigpipe_t::default_action);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.substr(0, banner.size()), banner);
    EXPECT_EQ(o.err.substr(o.err.size() - full.size()), full);
    close(dev_full);
}

TEST(Output, ClosedPipeEndsQuietly) {
    for (const sigpipe_t sp : {sigpipe_t::default_action, sigpipe_t::ignored}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);  // nobody reads
        const outcome_t o = run_with_stdout({"help", "x"}, fds[1], sp);
        close(fds[1]);
        if (sp == sigpipe_t::default_action) {
            EXPECT_EQ(o.status, 128 + SIGPIPE);
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, banner);
        }
        EXPECT_EQ(o.err.find("cannot write"), std::string::npos);
    }
}

}  // namespace
