#include "base/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// std::cout's buffer: bytes go to descriptor 1 with write(2) when the buffer
// fills, on flush, and directly for writes larger than the buffer. After a
// failed write every later write fails too; the first error is kept.
class stdout_buffer : public std::streambuf {
public:
    stdout_buffer() : _buf(std::size_t{1} << 16) { setp(_buf.data(), _buf.data() + _buf.size()); }

    int error() const noexcept { return _error; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= epptr() - pptr()) {
            std::memcpy(pptr(), s, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
            return n;
        }
        if (!drain() || !write_all(s, static_cast<std::size_t>(n))) return 0;
        return n;
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    // Writes out what the buffer holds; false once any write has failed.
    bool drain() {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        setp(_buf.data(), _buf.data() + _buf.size());
        return write_all(_buf.data(), n);
    }

    bool write_all(const char* p, std::size_t n) {
        if (_error) return false;
        while (n > 0) {
            const ssize_t w = ::write(STDOUT_FILENO, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                _error = errno;
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    std::vector<char> _buf;
    int _error = 0;
};

// Installs the buffer and, at exit, flushes it and gives std::cout its own
// buffer back before the standard streams are flushed for the last time.
struct installed_buffer {
    stdout_buffer buf;
    std::streambuf* old;
    installed_buffer() : old(std::cout.rdbuf(&buf)) {}
    ~installed_buffer() {
        std::cout.flush();
        std::cout.rdbuf(old);
    }
};

installed_buffer* installed = nullptr;

}  // namespace

write_error::write_error(int error_number)
    : std::runtime_error(std::string("cannot write output: ") + std::strerror(error_number)), _errno(error_number) {}

void use_output_buffer() {
    static installed_buffer b;
    installed = &b;
}

void check_stdout() {
    errno = 0;
    std::cout.flush();
    if (installed && std::cout.rdbuf() == &installed->buf) {
        if (installed->buf.error()) throw write_error(installed->buf.error());
        return;
    }
    // Without the program's buffer (in a test, say) the reason may be lost.
    if (!std::cout) throw write_error(errno ? errno : EIO);
}
