/*
 * Reads a whole file into a string with POSIX calls, refusing a directory, and a regular file
 * whose stated size is too large, before reading anything. Each chunk passes through
 * grammar::text_check, with before_adding ahead of the append, added after it and end once at end
 * of file, so the check can stop early. Failures become std::runtime_error naming the kind of file
 * and the quoted path.
 */
#include "app/read_datafile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/mxlib.hpp"
#include "grammar/engine.hpp"

namespace {

std::string quote_name(const std::string& s) { return mxlib::quoted(s, mxlib::quote_style::name); }

}  // namespace

std::string read_datafile(const std::string& path, const std::string& what) {
    using grammar::max_file_bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + what + " " + quote_name(path) + ": " + std::strerror(errno));
    // The guard closes the descriptor on every exit, including each throw below.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    grammar::text_check check(path, what);
    struct stat st {};
    // If fstat fails, st stays zeroed, so neither test holds and the file is simply read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        throw std::runtime_error("cannot read " + what + " " + quote_name(path) + ": Is a directory");
    // A regular file says its size: one too large is refused unread.
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_file_bytes) check.too_large();
    std::string text;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        text.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_file_bytes) + 1);
    char buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            // An interrupted read is retried rather than reported.
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read " + what + " " + quote_name(path) + ": " + std::strerror(errno));
        }
        if (got == 0) break;
        check.before_adding(text, static_cast<std::size_t>(got));
        text.append(buf, static_cast<std::size_t>(got));
        // Checked as it comes, so that binary input stops at its first chunk.
        check.added(text);
    }
    check.end(text);
    return text;
}
