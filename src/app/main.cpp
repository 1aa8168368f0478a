// lexmill: a sentence generator for annotated context-free grammars.
//
// main() runs the start-up self-test, prints the banner, parses the command
// line and runs the command. Two error boundaries turn template errors and
// argument errors into reports; anything else that escapes a command (a
// missing or malformed datafile, for one) is reported on one line with status
// 1 instead of aborting the process.
#include <iostream>

#include <tclap/CmdLine.h>

#include "app/commands.hpp"
#include "app/options.hpp"
#include "app/version.hpp"
#include "base/error.hpp"
#include "selftest/fda_selftest.hpp"

namespace {

int run(int argc, char** argv) {
    try {
        std::clog << "lexmill v" << vnum << std::endl;
        const options_t o = parse_options(argc, argv);
        try {
            return run_command(o);
        } catch (const lexmill_error& e) {
            std::cerr << *e.l1 << *e.l2 << *e.l3 << *e.l4 << std::flush;
            return 0;
        }
    } catch (const TCLAP::ArgException& e) {
        std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    c_test_func();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "lexmill: " << e.what() << std::endl;
        return 1;
    }
}
