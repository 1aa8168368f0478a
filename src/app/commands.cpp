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

bool is_command(const std::string& word) {
    for (const command_t& c : command_table)
        if (word == c.name) return true;
    return false;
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
    else if (is_command(o.file) || is_command(o.root))
        // lexmill gen words.yml Word: the words are in the wrong places.
        std::cerr << "lexmill: the command comes last: lexmill "
                  << (is_command(o.file) ? o.root + " " + o.command + " " + o.file
                                         : o.file + " " + o.command + " " + o.root)
                  << '\n';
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
