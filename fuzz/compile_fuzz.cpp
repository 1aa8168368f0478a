// Feeds arbitrary bytes to the template compiler and evaluates whatever
// compiles. Only the exceptions a template may legitimately raise are caught;
// anything else (another exception type, a crash, a sanitizer report, a
// failed check below) is a finding.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "fuzz_support.hpp"
#include "template/args.hpp"
#include "template/machine.hpp"

namespace {

bytecode_machine& machine() {
    static bytecode_machine BM;
    static bool wrapped = false;
    if (!wrapped) {
        bound_repeat(BM);
        wrapped = true;
    }
    return BM;
}

// The argument array of a node "0" that declares two arguments and is passed
// three: the third is the vararg.
const bytecode_machine::ArgsType& arguments() {
    static const std::string passed[] = {"1", "-2.5", "x y"};
    static const bytecode_machine::ArgsType args = build_args({.name = "0",
                                                               .numbered = passed,
                                                               .count = 3,
                                                               .declared = 2,
                                                               .depth = 3,
                                                               .max_depth = 24,
                                                               .expansion = 5,
                                                               .max_expansions = 576});
    return args;
}

void check_report(const lexmill_error& e) {
    const std::string& ctx = *e.l2;
    const std::string& loc = *e.l3;
    if (ctx.empty()) return;  // raised by a builtin, not by the tokenizer
    assert(ctx.size() >= 3 && ctx.front() == '"' && ctx.compare(ctx.size() - 2, 2, "\"\n") == 0);
    // The caret sits under a byte of the template or under the closing quote.
    assert(loc.size() >= 3 && loc.compare(loc.size() - 2, 2, "^\n") == 0);
    assert(loc.find_first_not_of(' ') == loc.size() - 2);
    assert(loc.size() - 2 <= ctx.size() - 2);
    assert(e.l4->empty());
}

void check_code(const std::vector<bytecode_op>& code, const bytecode_machine& BM) {
    assert(code.size() >= 2);
    assert(code.front().type == op::push_func && code.back().type == op::call_func);
    int depth = 0;
    for (const auto& o : code) {
        if (o.type == op::push_func) ++depth;
        if (o.type == op::call_func) --depth;
        assert(o.type != op::null);
        assert(!serialize(o, BM).empty());
        assert(!to_string(o, BM).empty());
    }
    assert(depth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bytecode_machine& BM = machine();
    const std::string tmpl(reinterpret_cast<const char*>(data), size);
    try {
        const std::vector<bytecode_op> code = BM.to_bytes(tmpl);
        check_code(code, BM);
        (void)BM.eval(code, arguments());
    } catch (const lexmill_error& e) {
        check_report(e);
    } catch (const std::length_error&) {
        assert(size > max_template_length);
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
