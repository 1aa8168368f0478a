#include "app/commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string_view>
#include <utility>

#include "app/helptext.hpp"
#include "base/error.hpp"
#include "base/mxlib.hpp"
#include "base/spelling.hpp"
#include "template/machine.hpp"
#include "template/tstr_harness.hpp"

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

namespace {

// The options that take a value: short letter (or none) and long name.
struct value_option_t {
    char letter;
    std::string_view name;
};
constexpr value_option_t value_options[] = {
    {'c', "channel"}, {'d', "depth"}, {'e', "expansions"}, {'n', "num"}, {'F', "fmt"},
    {'r', "seed"},    {0, "tstr"},    {0, "KHSep"},      {0, "exclude"},
};

// What to say about an option glued to its value (-n5, --num=5), which
// TCLAP does not take apart and so leaves for a positional argument; empty
// for any other word.
std::string glued_hint(const std::string& word) {
    if (word.size() < 3 || word[0] != '-') return {};
    std::string flag, value;
    if (word[1] == '-') {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) return {};
        const std::string_view name = std::string_view(word).substr(2, eq - 2);
        for (const value_option_t& v : value_options)
            if (v.name == name) flag = "--" + std::string(name);
        value = word.substr(eq + 1);
    } else {
        for (const value_option_t& v : value_options)
            if (v.letter && word[1] == v.letter) flag = std::string{'-', v.letter};
        value = word.substr(2);
    }
    if (flag.empty()) return {};
    return "an option and its value are separate words: write \"" + flag + " " + value + "\"";
}

// What to say about a word that filled a positional argument although it
// starts with a dash; empty for other words.
std::string option_hint(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return {};
    std::string h = glued_hint(word);
    return h.empty() ? "there is no option " + word + " (lexmill --help lists the options)" : h;
}

// The command a mistyped word most likely meant, or none: a word that
// differs only in case, begins with a command (generate), or is one or two
// edits away (two only for words of four letters or more).
std::string_view near_command(const std::string& word) {
    std::string lower = word;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const command_t& c : command_table)
        if (lower == c.name || (lower.size() > c.name.size() && lower.compare(0, c.name.size(), c.name) == 0))
            return c.name;
    std::string_view best;
    std::size_t best_d = word.size() >= 4 ? 3 : 2;
    for (const command_t& c : command_table) {
        const std::size_t d = mxlib::edit_distance(lower, c.name);
        if (d < best_d) {
            best_d = d;
            best = c.name;
        }
    }
    return best;
}

// An unknown command word: the report, with what may have caused it.
int unknown_command(const options_t& o) {
    const auto quote = [](const std::string& s) { return mxlib::quoted(s, mxlib::quote_style::name); };
    std::cout << std::flush;
    std::cerr << "lexmill: unknown command " << quote(o.command) << "; the commands are gen, list and diag\n";
    const std::string_view near = near_command(o.command);
    if (o.command == "help")
        std::cerr << "lexmill: help stands in place of the datafile: lexmill help x\n";
    else if (const std::string glued = glued_hint(o.command); !glued.empty())
        std::cerr << "lexmill: " << glued << '\n';
    else if (!near.empty())
        std::cerr << "lexmill: did you mean " << near << "?\n";
    else if (const std::string hint = option_hint(o.command); !hint.empty())
        std::cerr << "lexmill: " << hint << '\n';
    // A misplaced option can also push a word into the datafile's or the
    // root's place, and the command along with it.
    const std::pair<const char*, const std::string*> places[] = {{"datafile", &o.file}, {"root", &o.root}};
    for (const auto& [what, word] : places) {
        const std::string h = option_hint(*word);
        if (!h.empty()) std::cerr << "lexmill: " << quote(*word) << " was read as the " << what << ": " << h << '\n';
    }
    std::cerr << std::flush;
    return 1;
}

}  // namespace

int run_command(const options_t& o) {
    if (o.file == "help") {
        printHelpText();
        return 0;
    }
    for (const command_t& c : command_table)
        if (c.name == o.command) return c.run(o);
    return unknown_command(o);
}
