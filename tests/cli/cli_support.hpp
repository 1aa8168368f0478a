// Runs the built lexmill binary and splits its output into the start-up
// self-test block and what follows it.
#pragma once

#include <string>
#include <vector>

struct run_result {
    std::string out;     // standard output after the self-test lines
    std::string err;     // standard error after the self-test block (starts with the banner)
    int status = -1;     // exit status, or 128 + signal number
    std::string raw_out; // whole standard output
    std::string raw_err; // whole standard error
};

// What a child does on SIGPIPE: the default action (end quietly), or nothing
// (a write to a closed pipe then fails with EPIPE).
enum class sigpipe_t { default_action, ignored };

// Safety bounds on a run: seconds of processor time and megabytes of
// address space (0: none). A run that passes one ends with a signal (or,
// for memory, the program's own report), so a test of a case that once took
// minutes or gigabytes fails instead of hanging the suite. The address
// space is not bounded under AddressSanitizer, which reserves more than any
// bound.
struct run_bounds_t {
    unsigned cpu_seconds = 0;
    unsigned megabytes = 0;
};

// Runs lexmill with `args`, standard input opened from the file `input`
// (closed when it is nullptr), standard output and error on the given
// descriptors (they may be the same), in `cwd` when given. Returns the exit
// status, 128 + signal number, or -1 when it cannot start.
int spawn_lexmill(const std::vector<std::string>& args, int out_fd, int err_fd, const std::string& cwd = "",
                  sigpipe_t sigpipe = sigpipe_t::default_action, run_bounds_t bounds = {},
                  const char* input = "/dev/null");

// Runs lexmill with `args`, standard input from `input` as spawn_lexmill
// takes it, in `cwd` when given. Fails the current test (ADD_FAILURE) when
// the self-test block is not the expected one.
run_result run_lexmill(const std::vector<std::string>& args, const std::string& cwd = "", run_bounds_t bounds = {},
                       const char* input = "/dev/null");

// Runs lexmill like run_lexmill, but leaves its output whole: `out` and
// `err` are the raw streams, nothing is checked.
run_result run_lexmill_raw(const std::vector<std::string>& args, const std::string& cwd = "",
                           run_bounds_t bounds = {}, const char* input = "/dev/null");

// The self-test block as the fixtures in tests/data give it: standard output
// with pointer values written as ADDR, and standard error.
const std::string& expected_selftest_out();
const std::string& expected_selftest_err();

// `s` with every pointer value (0x followed by hex digits) replaced by ADDR.
std::string mask_pointers(const std::string& s);

// Whole contents of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Path of a file under tests/data.
std::string data_path(const std::string& name);

// The banner line every run writes to standard error.
inline const std::string banner = "lexmill v0.0.02n9\n";
