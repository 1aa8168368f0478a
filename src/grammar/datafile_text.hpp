// The bytes a datafile may hold: UTF-8 text without NUL bytes, at most
// max_file_bytes of it. One check, for a file read chunk by chunk by a
// front end and for text handed to the engine from memory, with the same
// messages either way.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace grammar {

// The largest datafile.
constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

// Checks a datafile's text as it grows, so that binary input is refused at
// its first chunk. Throws std::runtime_error: "datafile NAME is not UTF-8
// text: byte 0xNN at offset N", "datafile NAME is larger than 1024 MiB".
class text_check {
public:
    // `what` names the kind of file in messages ("datafile", "lexicon").
    explicit text_check(std::string name, std::string what = "datafile")
        : _name(std::move(name)), _what(std::move(what)) {}

    // Before `more` bytes are appended to `text`: refuses a datafile that
    // would grow too large.
    void before_adding(const std::string& text, std::size_t more) const;
    // After bytes were appended to `text`: checks the new ones (a sequence cut
    // by the end of the chunk waits for the next).
    void added(const std::string& text);
    // At the end of the text.
    void end(const std::string& text) const;

    [[noreturn]] void too_large() const;
    [[noreturn]] void not_utf8(const std::string& text, std::size_t at) const;

private:
    std::string _name, _what;
    std::size_t _checked = 0;  // bytes known to be valid UTF-8
};

// Refuses, with the messages above, text that reading it from a file would
// have refused; a fault within the first max_file_bytes is named before the
// size. For datafiles that come from memory.
void check_datafile_text(const std::string& name, const std::string& text);

}  // namespace grammar
