// The program's error model: numbered codes with fixed messages, and the
// exception that carries a code plus the context that locates it.
//
// Contract: every template-language error (tokenizer, evaluator, builtins) is
// a lexmill_error; its four parts print, in order, as the user's report. The
// message table is complete for every enumerator and never changes after
// static initialisation.
// Throws: format_err throws std::out_of_range for a value that is not an
// enumerator; building a lexmill_error may throw std::bad_alloc.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

// Codes group by origin: 0-1 general, 400-414 template parser, 500 evaluator.
enum class ec : int {
    unknown = 0,
    internal = 1,
    p_internal = 400,
    bad_format = 401,
    blank_fname = 402,
    invalid_fname = 403,
    call_arg = 404,
    eos = 405,
    extra_rp = 406,
    extra_lp = 407,
    extra_p = 408,
    extra_ab = 409,
    extra_h = 410,
    extra_h_t = 411,
    early_close = 412,
    escape_nostr = 413,
    overmarked_arg = 414,
    e_internal = 500,
};

// The message of every code; built before main() and never changed.
extern const std::map<ec, std::string> err_strs;

// The header line of a code: "E" + code padded to three digits + ": " + message + "\n".
// Throws std::out_of_range for a value that is not an enumerator.
std::string format_err(ec err);

// A template-language error. what() is l1 + l2 + l3 + l4; copies share the strings.
class lexmill_error : public std::runtime_error {
public:
    std::shared_ptr<std::string> l1;  // header line (format_err)
    std::shared_ptr<std::string> l2;  // context, e.g. the quoted template
    std::shared_ptr<std::string> l3;  // location, e.g. the caret line
    std::shared_ptr<std::string> l4;  // further information

    // The parts are taken by value: a report of a long template moves its
    // context and caret lines in instead of copying them.
    lexmill_error(ec err, std::string context, std::string loc, std::string info);
};
