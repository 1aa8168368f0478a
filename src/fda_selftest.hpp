#pragma once

// Start-up self-test of the reverse search helpers and the falldown array.
// Prints slot lines and lookups to standard output and consistency dumps to
// standard error; a failed check aborts with the assertion diagnostic.
void c_test_func();
