/*
 * Defines c_test_func, declared in the header, with an empty body.
 */
#include "fda_selftest.hpp"

void c_test_func() {}
