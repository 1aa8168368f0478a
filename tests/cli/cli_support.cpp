/*
 * Starts the built lexmill binary with posix_spawn, sends its standard output and error to files,
 * waits for it and hands the captured text back to the tests. spawn_lexmill does the process work:
 * an optional /bin/sh wrapper that sets ulimit bounds, redirection of standard input, the SIGPIPE
 * disposition and the mapping of the exit status. run_lexmill_raw wraps it with temporary files,
 * and run_lexmill then cuts the start-up self-test block off both streams and compares it with
 * fixtures read once per process, after masking pointer values in the standard output.
 */
#include "cli_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// POSIX headers need not declare environ, so it is declared here; passing it lets the child
// inherit the test process's environment.
extern char** environ;

// Binary mode keeps the bytes exactly as written, so line ends reach the comparisons unchanged.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string data_path(const std::string& name) { return std::string(LEXMILL_TEST_DATA) + "/" + name; }

// Only lowercase hex digits count, and "0x" needs at least one after it: "p=0x7ffd12ab," becomes
// "p=ADDR,", "0x" at the end stays, and "0x1A" becomes "ADDRA" because 'A' ends the run.
std::string mask_pointers(const std::string& s) {
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        // compare() on fewer than two remaining bytes gives nonzero, and the i + 2 check keeps s[i
        // + 2] in range.
        if (s.compare(i, 2, "0x") == 0 && i + 2 < s.size() && is_hex(s[i + 2])) {
            i += 2;
            while (i < s.size() && is_hex(s[i])) ++i;
            out += "ADDR";
        } else {
            out += s[i++];
        }
    }
    return out;
}

const std::string& expected_selftest_out() {
    // A function-local static, so the fixture is read on the first call only; a missing fixture
    // yields an empty string that every later check compares against.
    static const std::string s = read_file(data_path("selftest.stdout"));
    return s;
}

const std::string& expected_selftest_err() {
    static const std::string s = read_file(data_path("selftest.stderr"));
    return s;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ and Clang reports the sanitizer through __has_feature; the flag
// only switches off the address-space bound below.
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

// Counts line feeds, so a last line without one is not counted.
std::size_t count_lines(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Offset just past the first `lines` line feeds of `s` (s.size() if fewer).
std::size_t skip_lines(const std::string& s, std::size_t lines) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        auto nl = s.find('\n', pos);
        // With fewer line feeds than asked, the whole text counts as skipped, so the part after it
        // is empty.
        if (nl == std::string::npos) return s.size();
        pos = nl + 1;
    }
    return pos;
}

}  // namespace

int spawn_lexmill(const std::vector<std::string>& args, int out_fd, int err_fd, const std::string& cwd,
                  sigpipe_t sigpipe, run_bounds_t bounds, const char* input) {
    std::vector<std::string> argv_s;
    // The shell wrapper is used only when a bound is set; otherwise lexmill is spawned directly.
    if (bounds.cpu_seconds || bounds.megabytes) {
        // The bounds are set in a shell that then becomes lexmill.
        std::string set;
        if (bounds.cpu_seconds) set += "ulimit -t " + std::to_string(bounds.cpu_seconds) + " && ";
        if (bounds.megabytes && !address_sanitizer)
            set += "ulimit -v " + std::to_string(std::size_t{bounds.megabytes} << 10) + " && ";
        // With sh -c the next word becomes $0 and the rest $@, so the binary and arguments pushed
        // below are exec'd in place of the shell; the waited-for pid then is lexmill itself, and a
        // signal that ends it is seen directly.
        argv_s = {"/bin/sh", "-c", set + "exec \"$0\" \"$@\""};
    }
    argv_s.push_back(LEXMILL_BINARY);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into argv_s, which stays alive until posix_spawn has returned.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A nullptr input leaves the child without descriptor 0; any other value is opened read-only
    // as descriptor 0.
    if (input)
        posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
    else
        posix_spawn_file_actions_addclose(&fa, 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    // File actions run in the order added, so a relative input path was already opened against the
    // test's directory before this chdir.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    // A child inherits an ignored SIGPIPE; reset it, or pass the ignoring on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // For sigpipe_t::ignored the set stays empty, so nothing is reset and the ignored disposition
    // passes through exec.
    if (sigpipe == sigpipe_t::default_action) sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    // The parent ignores SIGPIPE itself only for the duration of the spawn, since only an ignored
    // disposition survives exec; the old handler is restored right after.
    if (sigpipe == sigpipe_t::ignored) sigaction(SIGPIPE, &ignore, &old);

    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be a path: /bin/sh or LEXMILL_BINARY.
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    if (sigpipe == sigpipe_t::ignored) sigaction(SIGPIPE, &old, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // ADD_FAILURE marks the test failed but lets it continue, with -1 as the status.
        ADD_FAILURE() << "cannot start " << argv[0];
        return -1;
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A run ended by a signal maps above 128, e.g. SIGKILL gives 128 + 9 = 137.
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

run_result run_lexmill_raw(const std::vector<std::string>& args, const std::string& cwd, run_bounds_t bounds,
                           const char* input) {
    char out_tmpl[] = "/tmp/lexmill-cli-out-XXXXXX";
    char err_tmpl[] = "/tmp/lexmill-cli-err-XXXXXX";
    // The child writes through these descriptors; the parent reads the files back by name
    // afterwards.
    int out_fd = mkstemp(out_tmpl);
    int err_fd = mkstemp(err_tmpl);
    run_result r;
    // On failure the result keeps status -1 and empty streams.
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "cannot create temporary files";
        return r;
    }

    // Runs through this helper always reset SIGPIPE to its default action in the child.
    r.status = spawn_lexmill(args, out_fd, err_fd, cwd, sigpipe_t::default_action, bounds, input);
    close(out_fd);
    close(err_fd);
    r.raw_out = read_file(out_tmpl);
    r.raw_err = read_file(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    // Here the split fields equal the raw streams; run_lexmill narrows them.
    r.out = r.raw_out;
    r.err = r.raw_err;
    return r;
}

run_result run_lexmill(const std::vector<std::string>& args, const std::string& cwd, run_bounds_t bounds,
                       const char* input) {
    run_result r = run_lexmill_raw(args, cwd, bounds, input);
    // Every run starts with the self-test: a fixed number of lines on standard
    // output (pointer values vary) and a fixed block on standard error.
    const std::string& exp_out = expected_selftest_out();
    const std::string& exp_err = expected_selftest_err();
    // Standard output is split by the fixture's line count, not its length, because masking
    // changes the length; e.g. a three-line fixture splits just past the third line feed of the
    // raw output.
    std::size_t out_split = skip_lines(r.raw_out, count_lines(exp_out));
    EXPECT_EQ(mask_pointers(r.raw_out.substr(0, out_split)), exp_out) << "self-test standard output";
    EXPECT_EQ(r.raw_err.substr(0, std::min(exp_err.size(), r.raw_err.size())), exp_err)
        << "self-test standard error";
    r.out = r.raw_out.substr(out_split);
    // Standard error has no pointers, so it is split by the fixture's byte length; a shorter
    // stream gives an empty err instead of substr throwing std::out_of_range.
    r.err = r.raw_err.size() >= exp_err.size() ? r.raw_err.substr(exp_err.size()) : std::string();
    return r;
}
