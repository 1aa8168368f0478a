// lexmill: a sentence generator for annotated context-free grammars.
//
// main() routes standard output through the program's buffer, runs the
// start-up self-test, prints the banner, parses the command line and runs the
// command. Two error boundaries turn template errors and argument errors into
// reports; anything else that escapes a command (a missing or malformed
// datafile, for one) is reported on one line with status 1 instead of
// aborting the process. Last, a run whose standard output could not be
// written says so and ends with status 1.
#include <cerrno>
#include <iostream>
#include <new>
#include <optional>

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
    c_test_func();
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
