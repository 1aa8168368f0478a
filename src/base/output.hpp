// Standard output and its write errors.
//
// use_output_buffer() makes std::cout write through one large buffer of the
// program's own, straight to file descriptor 1 in big chunks. That buffer
// keeps the error of the first write that fails, so the reason ("No space
// left on device") is still known when the output is checked, however much
// was written after it.
//
// Contract: everything written through std::cout is covered. Code that writes
// a large amount calls check_stdout() after each chunk to stop early; the
// program calls it once more before it ends. A closed pipe raises SIGPIPE as
// usual (the default action ends the process quietly); where SIGPIPE is
// ignored, the failure is a write_error whose error_number() is EPIPE.
// Throws: check_stdout throws write_error.
#pragma once

#include <stdexcept>

// Standard output could not be written. what(): "cannot write output: " and
// the system's text for the error, e.g. "No space left on device".
class write_error : public std::runtime_error {
public:
    explicit write_error(int error_number);
    int error_number() const noexcept { return _errno; }

private:
    int _errno;
};

// Routes std::cout through the program's output buffer (once, first thing in
// main); the buffer is flushed and std::cout restored when the program ends.
void use_output_buffer();

// Flushes std::cout; throws write_error when anything written to standard
// output since the start could not be written.
void check_stdout();
