// The start-up self-test of the reverse search helpers and the falldown array.
//
// Contract: c_test_func prints slot lines and lookups to standard output and
// the arrays' consistency dumps to standard error, the same bytes on every
// run, and flushes standard output before it returns.
// Throws: nothing; a failed check aborts with the assertion diagnostic.
#pragma once

void c_test_func();
