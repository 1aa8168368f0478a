#include "tstr_test.hpp"

#include "tstrings.hpp"

bool test_file(std::istream& tfile, const bytecode_machine& BM) {
    (void)tfile;
    (void)BM;
    return true;
}
