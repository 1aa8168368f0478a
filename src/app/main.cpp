// lexmill: a sentence generator for annotated context-free grammars.
//
// main() routes standard output through the program's buffer, runs the
// start-up self-test, prints the banner, parses the command line and runs the
// command. Two error boundaries turn template errors and argument errors into
// reports; anything else that escapes a command (a missing or malformed
// datafile, for one) is reported on one line with status 1 instead of
// aborting the process. Last, a run whose standard output could not be
// written says so and ends with status 1.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>

#include <unistd.h>

// GCC 12 sees a bogus overlapping copy in the library's usage printer once it
// is inlined here; the library is not ours to change.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <tclap/CmdLine.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "app/commands.hpp"
#include "app/options.hpp"
#include "app/version.hpp"
#include "base/error.hpp"
#include "base/output.hpp"
#include "selftest/fda_selftest.hpp"

namespace {

// Keeps what is written to it in a fixed buffer, so that it can be written out
// from a signal handler; what does not fit is dropped.
class kept_text : public std::streambuf {
public:
    void write_to(int fd) const {
        std::size_t done = 0;
        while (done < _n) {
            const ssize_t w = ::write(fd, _text + done, _n - done);
            if (w <= 0) return;
            done += static_cast<std::size_t>(w);
        }
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof() && _n < sizeof _text) _text[_n++] = static_cast<char>(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t k = std::min(static_cast<std::size_t>(n), sizeof _text - _n);
        std::memcpy(_text + _n, s, k);
        _n += k;
        return n;
    }

private:
    char _text[1 << 18];
    std::size_t _n = 0;
};

kept_text quiet_out, quiet_err;

// A check of a quiet self-test failed: after the assertion's diagnostic, what
// the self-test had written, then the abort as usual.
extern "C" void show_kept_selftest(int) {
    quiet_out.write_to(STDOUT_FILENO);
    quiet_err.write_to(STDERR_FILENO);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// The start-up self-test runs on every run. With LEXMILL_SELFTEST=quiet in
// the environment its checks run as always, but what it writes is shown only
// if one of them fails.
void selftest() {
    const char* mode = std::getenv("LEXMILL_SELFTEST");
    if (mode == nullptr || std::strcmp(mode, "quiet") != 0) {
        c_test_func();
        // A misspelt value would otherwise go unnoticed under the trace.
        if (mode != nullptr && *mode != '\0')
            std::cerr << "lexmill: warning: LEXMILL_SELFTEST=" << mode
                      << " is not known; LEXMILL_SELFTEST=quiet keeps the self-test quiet" << std::endl;
        return;
    }
    std::cout.flush();
    std::streambuf* const out = std::cout.rdbuf(&quiet_out);
    std::streambuf* const err = std::cerr.rdbuf(&quiet_err);
    const auto previous = std::signal(SIGABRT, show_kept_selftest);
    c_test_func();
    std::signal(SIGABRT, previous);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
}

int run(int argc, char** argv) {
    try {
        std::clog << "lexmill v" << vnum << std::endl;
        int status = 0;
        const std::optional<options_t> o = parse_options(argc, argv, status);
        if (!o) return status;
        try {
            return run_command(*o);
        } catch (const lexmill_error& e) {
            std::cerr << *e.l1 << *e.l2 << *e.l3 << *e.l4 << std::flush;
            return 0;
        } catch (const std::bad_alloc&) {
            // The command's memory is freed by now; the report needs none.
            std::cout << std::flush;
            std::cerr << "lexmill: out of memory in " << o->command << std::endl;
            return 1;
        }
    } catch (const TCLAP::ArgException& e) {
        std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
        return 1;
    }
}

// A failed write of standard output: "lexmill: cannot write output: ..." and
// status 1. A closed pipe (where SIGPIPE is ignored) ends quietly.
int report(const write_error& e) {
    if (e.error_number() != EPIPE) std::cerr << "lexmill: " << e.what() << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    use_output_buffer();
    selftest();
    try {
        const int status = run(argc, argv);
        check_stdout();
        return status;
    } catch (const write_error& e) {
        return report(e);
    } catch (const std::bad_alloc&) {
        std::cout << std::flush;
        std::cerr << "lexmill: out of memory" << std::endl;
        try {
            check_stdout();
        } catch (const write_error& w) {
            report(w);
        }
        return 1;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        // The library's own name for running out of memory is no message.
        std::cerr << "lexmill: " << (dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what())
                  << std::endl;
        try {
            check_stdout();
        } catch (const write_error& w) {
            report(w);
        }
        return 1;
    }
}
