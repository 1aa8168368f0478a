// The commands that run a grammar: gen writes words.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "grammar/expand.hpp"

namespace grammar {

// What the command line asks of the engine.
struct run_options_t {
    std::string file;
    std::string root;
    long long num = 1;
    std::string seed;               // empty: a seed from the system
    limits_t limits;
    std::vector<std::string> channels;  // -c, in order
    bool ipa = false;               // -p
    bool path = false;              // -P
    bool no_val = false;            // -V
    bool quiet = false;             // -q
};

// Collects output and hands it to a stream in large chunks; a stream that
// fails stops the run with std::ios_base::failure.
class output_buffer {
public:
    explicit output_buffer(std::ostream& out) : _out(out) { _buf.reserve(chunk + 4096); }
    ~output_buffer() noexcept(false);
    std::string& text() { return _buf; }
    void maybe_flush() {
        if (_buf.size() >= chunk) flush();
    }
    void flush();

private:
    static constexpr std::size_t chunk = 1 << 16;
    std::ostream& _out;
    std::string _buf;
};

// The printed columns: val unless -V, then -c in order, then ipa for -p and
// path for -P, each once. Throws grammar_error for a channel the datafile
// never names, or when no column is left.
std::vector<idx_t> select_columns(const grammar_t& g, const run_options_t& opt);

// The seed of a run: -r's value, or one from the system.
std::uint64_t run_seed(const run_options_t& opt);

// gen: loads the datafile and writes opt.num words to `out`. Returns the exit status.
int run_gen(const run_options_t& opt, std::ostream& out);

}  // namespace grammar
