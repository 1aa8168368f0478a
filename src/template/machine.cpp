// The machine: its tables, the evaluator, and "invoke", which searches the
// table of the machine that owns it.
#include "template/machine.hpp"

#include <cassert>
#include <stdexcept>

#include "template/builtins.hpp"

// transformers is initialised before arg_names because it is declared first. default_transformers
// binds "invoke" to this machine, and "." is then added under the name of the table's last entry
// as an Echo.
bytecode_machine::bytecode_machine() : transformers(default_transformers(this)), arg_names(default_names()) {
    transformers[std::string(builtin_table.back().name)] = std::make_unique<Echo>();
}

// The tables are taken as given, with nothing added. Without a "." entry in `t`, to_bytes throws
// std::out_of_range.
bytecode_machine::bytecode_machine(transformer_table t, arg_name_table names)
    : transformers(std::move(t)), arg_names(std::move(names)) {}

bytecode_machine::~bytecode_machine() = default;

namespace {

// An argument array read as a source.
class array_source final : public argument_source {
public:
    // The source keeps a reference to the array, not a copy; eval builds it for the duration of a
    // single call.
    explicit array_source(const bytecode_machine::ArgsType& a) : _a(a) {}
    std::string at(std::ptrdiff_t index) const override { return _a.at(index); }

private:
    const bytecode_machine::ArgsType& _a;
};

}  // namespace

std::string bytecode_machine::eval(const std::vector<bytecode_op>& in, const ArgsType& args) const {
    return eval(in, array_source(args));
}

// Evaluation uses a stack of open calls. push_func opens a frame, and text and argument
// instructions append to the top frame's argument list. call_func runs the top frame, pops it and
// appends the result to the frame below. For the instructions func(. text "a" func(len arg 1 call)
// call), the result of len becomes the second argument of ".".
std::string bytecode_machine::eval(const std::vector<bytecode_op>& in, const argument_source& args) const {
    assert(!in.empty() && in.front().type == op::push_func);

    struct frame {
        const transformer* call;
        argslist args;
    };
    std::vector<frame> stack;

    for (const bytecode_op& o : in) {
        // The exception, including the printed instruction, is built only when one is thrown.
        auto ill_formed = [&]() -> std::invalid_argument {
            return std::invalid_argument("invalid bytecode received: ill-formed operation\nop = " +
                                         to_string(o, *this));
        };
        switch (o.type) {
            case op::null:
                break;
            case op::push_func: {
                auto* f = std::get_if<const transformer*>(&o.data);
                if (!f) throw ill_formed();
                stack.push_back({*f, {}});
                break;
            }
            case op::text: {
                auto* s = std::get_if<std::string>(&o.data);
                if (!s) throw ill_formed();
                stack.back().args.emplace_back(*s);
                break;
            }
            case op::argument: {
                auto* n = std::get_if<int>(&o.data);
                if (!n) throw ill_formed();
                stack.back().args.emplace_back(args.at(*n));
                break;
            }
            case op::special_argument: {
                auto* s = std::get_if<std::string>(&o.data);
                if (!s) throw ill_formed();
                stack.back().args.emplace_back(args.at(special_argument(*s)));
                break;
            }
            // The ellipsis reads the named reference "...", at whatever index the argument-name
            // table gives it.
            case op::ellipsis:
                stack.back().args.emplace_back(args.at(special_argument("...")));
                break;
            case op::call_func: {
                frame& top = stack.back();
                // An unknown name compiles to a null function; it fails only when run.
                if (!top.call) throw std::out_of_range("template calls an unknown function");
                // The arguments are moved into the call. If the function throws, the frame is
                // still on the stack, but the stack is discarded with the exception.
                arg_t result = (*top.call)(std::move(top.args));
                stack.pop_back();
                // The outermost call, the "." wrapper, ends the evaluation, so instructions after
                // it are never run.
                if (stack.empty()) return stringize(std::move(result));
                stack.back().args.push_back(std::move(result));
                break;
            }
            default:
                throw std::invalid_argument("invalid bytecode received: type = " +
                                            std::to_string(static_cast<int>(o.type)));
        }
    }
    // Running out of instructions with frames still open means some push_func had no matching
    // call.
    throw std::invalid_argument("invalid bytecode received: not enough pops");
}

const transformer& bytecode_machine::lookup(const std::string& name) const { return *transformers.at(name); }

// This is a linear scan that matches by object identity, not by name. The empty message is never
// shown, because payload_text catches the exception.
const std::string& bytecode_machine::reverse_lookup(const transformer& t) const {
    for (const auto& [name, fn] : transformers)
        if (fn.get() == &t) return name;
    throw std::out_of_range("");
}

bool bytecode_machine::set(std::string name, std::unique_ptr<transformer> t) {
    return transformers.emplace(std::move(name), std::move(t)).second;
}

void bytecode_machine::reset(const std::string& name, std::unique_ptr<transformer> t) {
    transformers[name] = std::move(t);
}

void bytecode_machine::unset(const std::string& name) {
    auto it = transformers.find(name);
    if (it != transformers.end()) transformers.erase(it);
}

// The scan returns the index of the first entry with this name.
int bytecode_machine::special_argument(std::string_view name) const {
    for (const auto& [n, idx] : arg_names)
        if (n == name) return idx;
    throw std::runtime_error("invalid argref '#" + std::string(name) + "'");
}

// Index 0 of the first argument is the text alternative of arg_t. The name is removed from the
// arguments, and the rest go to the named entry. The owner's table is searched at call time, so
// entries added by set or reset after construction are found, and a null entry counts as missing.
// For example, invoke len x calls the len entry with [x].
arg_t Evaluator::operator()(argslist args) const {
    if (args.empty()) throw std::runtime_error("Invoke requires arguments.");
    if (args.front().index() != 0)
        throw std::runtime_error("The first argument to invoke must be a string, not a list");
    std::string name = std::get<0>(std::move(args.front()));
    args.erase(args.begin());
    const auto it = owner->transformers.find(name);
    if (it == owner->transformers.end() || !it->second)
        throw std::out_of_range("\"invoke\": there is no function called \"" + name + "\"");
    return (*it->second)(std::move(args));
}
