/*
 * Runs the engine's entry points on a loaded grammar and turns every failure into an outcome_t. A
 * load compiles the text into an impl holding a bytecode machine and the grammar; each command
 * then wraps the caller's sink in a watched_sink and runs its body through guarded. guarded
 * catches what the body throws and writes the report into the outcome's messages with status 1. It
 * lets throws from the caller's own sink through unchanged. find_places then parses those messages
 * into places for editors.
 */
#include "grammar/engine.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

#include "base/quote.hpp"
#include "grammar/datafile_text.hpp"
#include "grammar/gen.hpp"
#include "grammar/inspect.hpp"
#include "grammar/list.hpp"
#include "grammar/load.hpp"
#include "grammar/report.hpp"
#include "grammar/transform.hpp"
#include "template/machine.hpp"

namespace grammar {

namespace {

// The caller's sink, watched: what it throws is the caller's own (a closed
// pipe, say) and passes through the command unchanged.
class watched_sink final : public sink {
public:
    explicit watched_sink(sink& s) : _s(s) {}
    // The flag is set before rethrowing, so that guarded can tell a throw from the caller's sink
    // apart from one raised by the command itself, even after the exception has passed up through
    // the command's code.
    void write(std::string_view bytes) override {
        try {
            _s.write(bytes);
        } catch (...) {
            failed = true;
            throw;
        }
    }
    bool failed = false;

private:
    sink& _s;
};

// The places of the reports in `text`: lines "FILE:LINE:COL: KIND: ..." and
// "FILE: KIND: ...".
void find_places(const std::string& file, outcome_t& out) {
    const std::string& t = out.messages;
    std::size_t pos = 0;
    while (pos < t.size()) {
        std::size_t end = t.find('\n', pos);
        if (end == std::string::npos) end = t.size();
        const std::string_view line(t.data() + pos, end - pos);
        pos = end + 1;
        if (line.substr(0, file.size()) != file || line.size() <= file.size() || line[file.size()] != ':') continue;
        std::string_view rest = line.substr(file.size() + 1);
        place_t p;
        // Optional LINE:COL:
        auto number = [&](std::uint32_t& v) {
            std::size_t i = 0;
            std::uint64_t n = 0;
            while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10) n = n * 10 + (rest[i++] - '0');
            if (i == 0 || i >= rest.size() || rest[i] != ':' || n > UINT32_MAX) return false;
            v = static_cast<std::uint32_t>(n);
            rest = rest.substr(i + 1);
            return true;
        };
        const std::string_view saved = rest;
        // A line number without a column is not a place: rest is restored and then fails the check
        // for a space, so "FILE:12: error: x" is skipped.
        if (number(p.line)) {
            if (!number(p.column)) {
                rest = saved;
                p.line = p.column = 0;
            }
        }
        if (rest.substr(0, 1) != " ") continue;
        rest = rest.substr(1);
        const std::size_t colon = rest.find(": ");
        if (colon == std::string_view::npos) continue;
        const std::string_view kind = rest.substr(0, colon);
        if (kind != "error" && kind != "warning" && kind != "note") continue;
        p.kind = kind;
        p.message = rest.substr(colon + 2);
        out.places.push_back(std::move(p));
    }
}

// The report when memory runs out in `what` (a command, or "" for a load
// of `file`): everything the command held is freed by now.
std::string out_of_memory(const std::string& what, const std::string& file) {
    // An empty `what` marks a load, which names the datafile rather than a command.
    if (what.empty()) return "lexmill: out of memory while loading datafile " + mxlib::quoted(file, mxlib::quote_style::name) + "\n";
    std::string msg = "lexmill: out of memory in " + what;
    if (what == "gen") msg += ": lower the depth limit with -d or the expansion limit with -e";
    if (what == "list") msg += ": lower the depth limit with -d, or draw a sample with gen -n";
    return msg + "\n";
}

// Runs `body`, turning what it throws into the outcome the command line
// would show; what the caller's sink throws passes through. `what` names
// the command for a report of memory running out ("" for a load).
template <typename Body>
outcome_t guarded(const std::string& file, const watched_sink* s, const std::string& what, Body&& body) {
    outcome_t out;
    try {
        out.status = body(out.messages);
    } catch (...) {
        // The sink failed, so the exception belongs to the caller and goes out as it came.
        if (s && s->failed) throw;
        try {
            // Rethrowing inside a nested try sorts the exception by type. Any exception that
            // matches none of these handlers still propagates out of guarded.
            throw;
        } catch (const grammar_error& e) {
            out.messages += e.what();
            out.status = 1;
        } catch (const std::bad_alloc&) {
            out.messages += out_of_memory(what, file);
            out.out_of_memory = true;
            out.status = 1;
        } catch (const std::length_error&) {
            out.messages += out_of_memory(what, file);
            out.out_of_memory = true;
            out.status = 1;
        } catch (const std::exception& e) {
            out.messages += std::string("lexmill: ") + e.what() + "\n";
            out.status = 1;
        }
    }
    // This runs on success too, so the warnings of a load that succeeds also get places.
    find_places(file, out);
    return out;
}

}  // namespace

struct datafile::impl_t {
    // bm is declared before g, so it is destroyed after g, and the templates compiled into g never
    // point into a machine that is already gone.
    bytecode_machine bm;  // compiled templates point into it: it lives as long as the grammar
    grammar_t g;
};

datafile::datafile() : _p(std::make_unique<impl_t>()) {}
datafile::~datafile() = default;

std::unique_ptr<datafile> datafile::load(const std::string& name, const std::string& text, outcome_t& out) {
    // An empty root means no root is checked during the load.
    return load(name, text, std::string(), out);
}

std::unique_ptr<datafile> datafile::load(const std::string& name, const std::string& text, const std::string& root,
                                         outcome_t& out) {
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<datafile> df(new datafile());
    out = guarded(name, nullptr, std::string(), [&](std::string& messages) {
        check_datafile_text(name, text);
        load_grammar(df->_p->g, df->_p->bm, name, text, root, &messages);
        return 0;
    });
    // On failure the caller gets nullptr, with the reports left in `out`.
    if (out.status != 0) df.reset();
    return df;
}

const grammar_t& datafile::grammar() const { return _p->g; }

std::vector<std::string> datafile::nodes() const {
    std::vector<std::string> names;
    names.reserve(_p->g.nodes.size());
    // Only nodes the file defines are listed, in grammar order.
    for (const node_t& n : _p->g.nodes)
        if (n.defined) names.push_back(n.name);
    return names;
}

std::vector<std::string> datafile::channels() const {
    std::vector<std::string> names;
    for (idx_t c = 0; c < _p->g.channel_names.size(); ++c)
        if (c != freq_channel) names.push_back(_p->g.channel_names[c]);
    return names;
}

namespace {

// The report for a root the datafile does not define.
void check_root(const grammar_t& g, const std::string& root) {
    if (g.find(root)) return;
    throw grammar_error(format_report(g.file, {{}, undefined_root_message(g, root), false, {}, 0}));
}

}  // namespace

outcome_t datafile::gen(const std::string& root, long long count, const std::string& seed, const limits_t& lim,
                        const columns_t& cols, const format_t& form, sink& out, const draw_filter_t& filter) const {
    watched_sink w(out);
    return guarded(_p->g.file, &w, "gen", [&](std::string& messages) {
        check_root(_p->g, root);
        // check_root has run first, so at() finds the root here.
        return run_gen(_p->g, _p->bm, _p->g.node_index.at(root), count, run_seed(seed), lim, cols, form, w,
                       messages, filter);
    });
}

outcome_t datafile::list(const std::string& root, std::optional<long long> count, bool zeros, const limits_t& lim,
                         const columns_t& cols, const format_t& form, sink& out) const {
    watched_sink w(out);
    return guarded(_p->g.file, &w, "list", [&](std::string& messages) {
        check_root(_p->g, root);
        // A negative count keeps no rows, and no count at all keeps every row. For example, -3
        // gives first = 0.
        const std::size_t first = count ? static_cast<std::size_t>(std::max(*count, 0LL)) : all_rows;
        return run_list(_p->g, _p->bm, _p->g.node_index.at(root), first, zeros, lim, cols, form, w, messages);
    });
}

outcome_t datafile::retest(std::string_view lines, const columns_t& cols, const format_t& form, sink& out) const {
    // The lines are read through a view, so the text must outlive the call.
    string_source in(lines);
    return retest(in, cols, form, out);
}

outcome_t datafile::retest(source& in, const columns_t& cols, const format_t& form, sink& out) const {
    watched_sink w(out);
    return guarded(_p->g.file, &w, "--retest", [&](std::string&) { return run_retest(_p->g, cols, form, in, w); });
}

outcome_t datafile::print_nodes(sink& out) const {
    watched_sink w(out);
    return guarded(_p->g.file, &w, "--nodes", [&](std::string&) { return grammar::print_nodes(_p->g, w); });
}

outcome_t datafile::print_bnf(sink& out) const {
    watched_sink w(out);
    return guarded(_p->g.file, &w, "--bnf", [&](std::string&) { return grammar::print_bnf(_p->g, w); });
}

outcome_t datafile::print_rules(bool quiet, sink& out) const {
    watched_sink w(out);
    return guarded(_p->g.file, &w, "--regex", [&](std::string&) {
        // The whole listing is built first and handed to the sink in a single write.
        w.write(list_rules(_p->g, quiet));
        return 0;
    });
}

}  // namespace grammar
