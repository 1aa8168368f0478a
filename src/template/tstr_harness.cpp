#include "template/tstr_harness.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/mxlib.hpp"
#include "template/machine.hpp"

namespace {

// The longest instruction line a template within the limit can give: a text
// payload writes a byte as at most ten characters (\xffffffc3), plus the
// quotes and the kind word.
constexpr std::size_t max_instruction_line = 10 * max_template_length + 16;

// Reads a test file line by line, as std::getline does, but never more than a
// buffer past the longest line it accepts, so a file without line feeds (or
// /dev/zero) cannot make it read without end. It reads the stream's buffer in
// large blocks and finds line feeds with memchr.
class line_reader {
public:
    explicit line_reader(std::istream& in) : _in(in), _buf(block) {}

    // Reads the next line into `line`, without its line feed; false at the
    // end of the input. A line longer than `limit` throws std::length_error
    // naming its number; `what` says what the line is.
    bool next(std::string& line, std::size_t limit, const std::string& what) {
        line.clear();
        if (_done || !_in) return false;
        ++_number;
        bool extracted = false;
        for (;;) {
            if (_pos == _end && !fill()) {
                _done = true;
                return extracted;
            }
            const char* start = _buf.data() + _pos;
            const std::size_t take = std::min(_end - _pos, limit + 1 - line.size());
            if (const auto* lf = static_cast<const char*>(std::memchr(start, '\n', take))) {
                line.append(start, static_cast<std::size_t>(lf - start));
                _pos += static_cast<std::size_t>(lf - start) + 1;
                return true;
            }
            line.append(start, take);
            _pos += take;
            extracted = true;
            if (line.size() > limit)
                throw std::length_error("line " + std::to_string(_number) + " is longer than " + what);
        }
    }

    // The next line; a line that cannot be read counts as empty.
    std::string next_instruction() {
        std::string line;
        next(line, max_instruction_line, "any instruction line of a template within the limit");
        return line;
    }

private:
    static constexpr std::size_t block = std::size_t{1} << 16;

    // Reads the next block; false at the end of the input. A read error is
    // handled as the stream's own extraction would: it sets badbit, and the
    // error propagates when the stream's exception mask asks for it.
    bool fill() {
        std::streamsize got = 0;
        try {
            // sgetc() refills the stream's own buffer (and reports a read
            // error as extraction does); then take what that buffer holds.
            std::streambuf* sb = _in.rdbuf();
            if (sb && sb->sgetc() != std::streambuf::traits_type::eof()) {
                const std::streamsize ready = std::max<std::streamsize>(sb->in_avail(), 1);
                got = sb->sgetn(_buf.data(), std::min(ready, static_cast<std::streamsize>(_buf.size())));
            }
        } catch (...) {
            if (_in.exceptions() & std::ios::badbit) throw;
            _in.setstate(std::ios::badbit);
            return false;
        }
        if (got <= 0) {
            _in.setstate(std::ios::eofbit);
            return false;
        }
        _pos = 0;
        _end = static_cast<std::size_t>(got);
        return true;
    }

    std::istream& _in;
    std::vector<char> _buf;
    std::size_t _pos = 0, _end = 0;
    std::size_t _number = 0;
    bool _done = false;
};

// What a case line longer than the limit is longer than.
std::string template_limit() {
    return "the " + std::to_string(max_template_length) + " bytes (" + std::to_string(max_template_length >> 20) +
           " MiB) a template may hold";
}

std::vector<bytecode_op> compile_case(const std::string& cTestCase, const bytecode_machine& BM) {
    try {
        return BM.to_bytes(cTestCase);
    } catch (const std::out_of_range&) {
        // Without a "." entry the machine itself is at fault; say nothing about the case.
        if (BM.transformers.find(".") == BM.transformers.end()) throw;
        // Otherwise the only out-of-range value is an argument number beyond int.
        throw std::out_of_range("argument number out of range in case " + mxlib::quoted(cTestCase));
    }
}

// Writes the report of a failed case and returns false.
bool report_failure(const std::string& cTestCase, const std::string& parsed, const std::string& expected) {
    std::cerr << "Test case failed:\nCase: " + cTestCase + "\nParsed:   " + parsed + "\nExpected: " + expected + "\n";
    return false;
}

}  // namespace

bool test_file(std::istream& tfile, const bytecode_machine& BM) {
    line_reader lines(tfile);
    std::string cTestCase;
    while (lines.next(cTestCase, max_template_length, template_limit())) {
        const std::vector<bytecode_op> tokens = compile_case(cTestCase, BM);
        for (const bytecode_op& t : tokens) {
            const std::string cToken = lines.next_instruction();
            const std::string got = serialize(t, BM);
            if (cToken.empty()) return report_failure(cTestCase, got, "end of tokens");
            if (got != cToken) return report_failure(cTestCase, got, cToken);
        }
        const std::string cToken = lines.next_instruction();
        if (!cToken.empty()) return report_failure(cTestCase, "end of tokens", cToken);
    }
    return true;
}
