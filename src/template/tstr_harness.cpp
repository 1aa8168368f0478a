#include "template/tstr_harness.hpp"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/mxlib.hpp"
#include "template/machine.hpp"

namespace {

// The next line of `in`; a line that cannot be read counts as empty.
std::string next_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) line.clear();
    return line;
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
    std::string cTestCase;
    while (std::getline(tfile, cTestCase)) {
        const std::vector<bytecode_op> tokens = compile_case(cTestCase, BM);
        for (const bytecode_op& t : tokens) {
            const std::string cToken = next_line(tfile);
            const std::string got = serialize(t, BM);
            if (cToken.empty()) return report_failure(cTestCase, got, "end of tokens");
            if (got != cToken) return report_failure(cTestCase, got, cToken);
        }
        const std::string cToken = next_line(tfile);
        if (!cToken.empty()) return report_failure(cTestCase, "end of tokens", cToken);
    }
    return true;
}
