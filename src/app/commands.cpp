#include "app/commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>

#include "app/helptext.hpp"
#include "base/error.hpp"
#include "base/mxlib.hpp"
#include "template/machine.hpp"
#include "template/tstr_harness.hpp"

int run_list(const options_t& o) { return run_engine("list", o); }

int run_diag(const options_t& o) {
    bytecode_machine BM;
    if (o.tstr.empty()) {
        const limits_t lim = derive_limits(o.depth, o.expansions);
        std::cout << "d: " << lim.cdepth << " e: " << lim.cexps << " n: " << o.num << '\n';
        return 0;
    }
    for (const auto& t : o.tstr) {
        const std::string name = mxlib::quoted(t, mxlib::quote_style::name);
        try {
            errno = 0;
            std::ifstream tfile(t);
            tfile.exceptions(std::ios::badbit);
            if (!tfile.is_open()) {
                // A test file that cannot be opened would otherwise pass as empty.
                std::cerr << "Error: cannot open file" << (errno ? std::string(": ") + std::strerror(errno) : "")
                          << "\nWhile reading test file: " << name << "\nContinuing...\n";
                continue;
            }
            if (!test_file(tfile, BM)) break;
        } catch (const std::ios_base::failure& e) {
            std::cerr << "Error: " << e.what() << "\nWhile reading test file: " << name << "\nContinuing...\n";
        } catch (const lexmill_error&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw file_error("test file " + name + ": " + e.what());
        }
    }
    return 0;
}

int run_command(const options_t& o) {
    if (o.file == "help") {
        printHelpText();
        return 0;
    }
    for (const command_t& c : command_table)
        if (c.name == o.command) return c.run(o);
    return 0;
}
