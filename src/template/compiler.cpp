// The compiler (tokens to instructions) and the printed forms of instructions.
#include <cassert>
#include <charconv>
#include <climits>
#include <stdexcept>

#include "base/mxlib.hpp"
#include "template/machine.hpp"
#include "template/tokenizer.hpp"

// Text, ellipsis and named-reference tokens keep their string as the payload. A function name is
// looked up in `m` now, so the instruction holds the table's transformer pointer rather than the
// name. A name the table lacks gives a null pointer, which fails only when eval reaches the
// matching call.
bytecode_op token_to_bytecode(token in, const bytecode_machine& m) {
    assert(in.type != op::null);
    switch (in.type) {
        case op::text:
        case op::ellipsis:
        case op::special_argument:
            return {in.type, std::move(in.o_val)};
        case op::push_func: {
            auto found = m.transformers.find(std::string_view(in.o_val));
            const transformer* f = found == m.transformers.end() ? nullptr : found->second.get();
            return {op::push_func, f};
        }
        case op::call_func:
            return {op::call_func, {}};
        case op::argument: {
            // The tokenizer gives digits only (leading zeros allowed).
            int n = 0;
            const char* end = in.o_val.data() + in.o_val.size();
            // The value is parsed into an int. With digits only, the one failure left is a value
            // above INT_MAX, such as 2147483648, which makes from_chars report out of range. That
            // case, and any unconsumed tail, throws argument_number_error carrying the digits as
            // written.
            const auto r = std::from_chars(in.o_val.data(), end, n, 10);
            if (r.ec != std::errc() || r.ptr != end) throw argument_number_error(std::move(in.o_val));
            return {op::argument, n};
        }
        // Any other token type becomes a null instruction, which eval skips.
        default:
            return {op::null, {}};
    }
}

// The limit is enforced only by parsing into an int, so the constant must stay equal to INT_MAX
// for the error message to be true.
static_assert(max_argument_number == INT_MAX, "argument numbers are ints");

argument_number_error::argument_number_error(std::string d)
    : std::out_of_range("argument number " + d + " is larger than " + std::to_string(max_argument_number) +
                        ", the largest an argument may have"),
      digits(std::move(d)) {}

// The length check comes first, so an oversized template is rejected before tokenizing. The output
// always starts with a push of "." and ends with a call, making the whole template one call of "."
// whose arguments are the tokens' instructions. A template of n tokens gives n + 2 instructions.
// This is also the shape eval's opening assert expects. transformers.at throws std::out_of_range
// when the table has no "." entry.
std::vector<bytecode_op> bytecode_machine::to_bytes(const std::string& s) const {
    if (s.size() > max_template_length)
        throw std::length_error("template of " + std::to_string(s.size()) + " bytes is longer than the limit of " +
                                std::to_string(max_template_length) + " bytes (16 MiB)");
    std::vector<bytecode_op> out;
    out.push_back({op::push_func, transformers.at(".").get()});
    for (token_iterator it(s), end; it != end; ++it) out.push_back(token_to_bytecode(std::move(it.curr), *this));
    out.push_back({op::call_func, {}});
    return out;
}

namespace {

// The two printed forms differ only in how an empty payload and a function
// are written.
enum class payload_form {
    diagnostic,  // NULL, "name(" in quotes
    line,        // null, the bare name
};

// Both printed forms share this visit, and only the empty payload and the function case depend on
// `form`. A function pointer is turned back into its name by searching the table.
std::string payload_text(const op_data& d, const bytecode_machine& m, payload_form form) {
    return std::visit(mxlib::visitor{
                          [form](std::monostate) -> std::string {
                              return form == payload_form::diagnostic ? "NULL" : "null";
                          },
                          [](int n) { return std::to_string(n); },
                          [](const std::string& s) { return mxlib::quoted(s); },
                          [&m, form](const transformer* f) -> std::string {
                              // A null pointer, which comes from an unknown name at compile time,
                              // prints as INVALID.
                              if (!f) return "INVALID";
                              try {
                                  const std::string& name = m.reverse_lookup(*f);
                                  return form == payload_form::diagnostic ? "\"" + name + "(\"" : name;
                              } catch (const std::out_of_range&) {
                                  return "INVALID";
                              }
                          },
                      },
                      d);
}

}  // namespace

std::string to_string(const op_data& d, const bytecode_machine& m) {
    return payload_text(d, m, payload_form::diagnostic);
}

std::string to_string(const bytecode_op& op, const bytecode_machine& m) {
    return "{type: " + std::to_string(static_cast<int>(op.type)) + ", data: " + to_string(op.data, m) + "}";
}

// An argument instruction holding 1 gives "arg \t1", and a push of the "len" entry gives
// "func(\tlen". A type value outside the listed cases keeps the "ERROR\t" prefix.
std::string serialize(const bytecode_op& op, const bytecode_machine& m) {
    std::string payload = payload_text(op.data, m, payload_form::line);
    const char* prefix = "ERROR\t";
    switch (op.type) {
        case op::null: prefix = "null\t"; break;
        case op::text: prefix = "text\t"; break;
        case op::push_func: prefix = "func(\t"; break;
        case op::call_func: prefix = "call)\t"; break;
        case op::argument: prefix = "arg \t"; break;
        case op::special_argument: prefix = "sparg\t"; break;
        case op::ellipsis: prefix = "dots\t"; break;
    }
    return prefix + payload;
}
