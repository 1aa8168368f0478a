#include "tstr_test.hpp"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mxlib.hpp"
#include "tstrings.hpp"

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

}  // namespace

bool test_file(std::istream& tfile, const bytecode_machine& BM) {
    std::string cTestCase;
    while (std::getline(tfile, cTestCase)) {
        const std::vector<bytecode_op> tokens = compile_case(cTestCase, BM);
        for (const bytecode_op& t : tokens) {
            const std::string cToken = next_line(tfile);
            const std::string got = serialize(t, BM);
            if (cToken.empty()) {
                std::cerr << "Test case failed:\nCase: " + cTestCase + "\nParsed:   " + got +
                                 "\nExpected: end of tokens\n";
                return false;
            }
            if (got != cToken) {
                std::cerr << "Test case failed:\nCase: " + cTestCase + "\nParsed:   " + got + "\nExpected: " + cToken +
                                 "\n";
                return false;
            }
        }
        const std::string cToken = next_line(tfile);
        if (!cToken.empty()) {
            std::cerr << "Test case failed:\nCase: " + cTestCase + "\nParsed:   end of tokens\nExpected: " + cToken +
                             "\n";
            return false;
        }
    }
    return true;
}
