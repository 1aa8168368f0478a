// The start-up self-test of the falldown array, alone: the web tests compare
// what it prints here with what the native program prints.
#include "selftest/fda_selftest.hpp"

int main() {
    c_test_func();
    return 0;
}
