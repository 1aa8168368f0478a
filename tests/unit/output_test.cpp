// The program's standard output buffer: big writes pass through whole, and
// the first failed write is reported with its reason by check_stdout.
#include "base/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string read_fd_file(const char* path) {
    std::string out;
    const int fd = open(path, O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

TEST(Output, WriteErrorNamesTheReason) {
    const write_error e(ENOSPC);
    EXPECT_STREQ(e.what(), "cannot write output: No space left on device");
    EXPECT_EQ(e.error_number(), ENOSPC);
}

// Standard output is pointed at a file, then at /dev/full; the buffer keeps
// the first error, so this runs once, in this order.
TEST(Output, BufferWritesEverythingThenKeepsTheFirstError) {
    std::cout.flush();
    const int saved = dup(STDOUT_FILENO);
    char path[] = "/tmp/lexmill-stdout-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    use_output_buffer();

    // Small pieces, then chunks larger than the buffer, as a writer of words would.
    std::string expected;
    for (int i = 0; i < 10000; ++i) expected += "word" + std::to_string(i) + "\n";
    expected += std::string(300000, 'x');
    std::cout << expected.substr(0, 20000) << std::flush;
    std::cout << expected.substr(20000);
    EXPECT_NO_THROW(check_stdout());
    EXPECT_EQ(read_fd_file(path), expected);

    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        dup2(full, STDOUT_FILENO);
        std::cout << "lost\n";
        try {
            check_stdout();
            ADD_FAILURE() << "no write_error";
        } catch (const write_error& e) {
            EXPECT_EQ(e.error_number(), ENOSPC);
        }
        // Later writes change nothing: the first reason stays.
        std::cout << std::string(100000, 'y');
        EXPECT_THROW(check_stdout(), write_error);
        close(full);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    unlink(path);
}

}  // namespace
