// Where the engine's output goes and where --retest's lines come from.
//
// The engine never touches the standard streams or the file system: a front
// end hands it a sink for the output and, for --retest, a source of lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace grammar {

// Where a command's output goes, in chunks of up to 64 KiB. write() may
// throw to stop the command (a closed pipe, say); the exception passes
// through the engine unchanged.
class sink {
public:
    virtual ~sink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// Output kept in memory.
class string_sink final : public sink {
public:
    std::string text;
    void write(std::string_view bytes) override { text.append(bytes); }
};

// Output handed to a stream, flushed after each chunk; a stream that fails
// stops the command with std::ios_base::failure.
class ostream_sink final : public sink {
public:
    explicit ostream_sink(std::ostream& os) : _os(os) {}
    void write(std::string_view bytes) override {
        _os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        _os.flush();
        if (!_os) throw std::ios_base::failure("cannot write output");
    }

private:
    std::ostream& _os;
};

// Bytes to read, such as standard input. read() fills up to `n` bytes of
// `buf` and returns how many, 0 at the end; it may throw to stop the command.
class source {
public:
    virtual ~source() = default;
    virtual std::size_t read(char* buf, std::size_t n) = 0;
};

// Bytes from memory.
class string_source final : public source {
public:
    explicit string_source(std::string_view text) : _text(text) {}
    std::size_t read(char* buf, std::size_t n) override {
        const std::size_t k = std::min(n, _text.size());
        _text.copy(buf, k);
        _text.remove_prefix(k);
        return k;
    }

private:
    std::string_view _text;
};

}  // namespace grammar
