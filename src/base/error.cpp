/*
 * Turns error codes into report text. format_err looks a code up in err_strs and prefixes its
 * zero-padded number. lexmill_error joins that header with the caller's context, location and
 * information into what(), and also keeps each part as its own shared string.
 */
#include "base/error.hpp"

#include <iomanip>
#include <sstream>

// Each enumerator needs an entry here: format_err uses at(), so a missing code throws
// std::out_of_range while the error is being reported.
const std::map<ec, std::string> err_strs = {
    {ec::unknown, "Unknown error"},
    {ec::internal, "Internal error"},
    {ec::p_internal, "Internal error in parser"},
    {ec::bad_format, "Invalid argref"},
    {ec::blank_fname, "Function names cannot be blank"},
    {ec::invalid_fname, "Invalid character in function name"},
    {ec::call_arg, "Arguments cannot be used as functions"},
    {ec::eos, "Unexpected end-of-input"},
    {ec::extra_rp, "Unmatched )"},
    {ec::extra_lp, "Unmatched (; or unexpected >"},
    {ec::extra_p, "Unexpected top-level |"},
    {ec::extra_ab, "unescaped < in template context"},
    {ec::extra_h, "encountered unexpected # in argument context"},
    {ec::extra_h_t, "encountered unexpected # in top-level context"},
    {ec::early_close, "blank argref is invalid"},
    {ec::escape_nostr, "escape sequence outside of string context"},
    {ec::overmarked_arg, "Argrefs at topmost level do not need #"},
    {ec::e_internal, "Internal error in template evaluator"},
};

std::string format_err(ec err) {
    std::ostringstream out;
    // setw pads only the number, so ec::eos (405) gives "E405: Unexpected end-of-input\n" and
    // ec::internal (1) gives "E001: Internal error\n".
    out << 'E' << std::setw(3) << std::setfill('0') << static_cast<int>(err) << ": " << err_strs.at(err)
        << '\n';
    return out.str();
}

namespace {

// The four parts in one string, built with one allocation: a report can
// quote a template of many megabytes.
std::string joined(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + d.size());
    out += a;
    out += b;
    out += c;
    out += d;
    return out;
}

}  // namespace

// The base class is built before the members, so joined reads context, loc and info before they
// are moved into l2-l4.
lexmill_error::lexmill_error(ec err, std::string context, std::string loc, std::string info)
    : std::runtime_error(joined(format_err(err), context, loc, info)),
      l1(std::make_shared<std::string>(format_err(err))),
      l2(std::make_shared<std::string>(std::move(context))),
      l3(std::make_shared<std::string>(std::move(loc))),
      l4(std::make_shared<std::string>(std::move(info))) {}
