// The command table: which command word runs which function.
//
// Contract: run_command runs the extended help when the datafile argument is
// "help", else the command named by the command word. An unknown word is
// reported on standard error ("did you mean" for a near miss, or how to
// write an option glued to its value) with status 1. Each command returns
// the process's exit status.
// Throws: what the commands throw. lexmill_error (a template error) is left
// to main's boundary, which prints it and exits 0; file_error and every other
// std::exception become the one-line "lexmill: ..." report and status 1.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/options.hpp"

// An error that names the file it concerns, for the top-level report.
struct file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct command_t {
    std::string_view name;
    int (*run)(const options_t&);
};

// gen: writes words from the datafile's grammar. list: every word within the
// limits with its exact probability. Both read and load the datafile through
// the engine's entry and run what --nodes, --bnf, --regex or --retest ask
// instead when one is given; the engine's reports go to standard error.
int run_gen(const options_t& o);
int run_list(const options_t& o);
// diag: prints the limits, or runs the --tstr files in order.
int run_diag(const options_t& o);

inline constexpr std::array<command_t, 3> command_table = {{
    {"gen", run_gen},
    {"list", run_list},
    {"diag", run_diag},
}};

// Runs what the options ask for; returns the exit status.
int run_command(const options_t& o);
