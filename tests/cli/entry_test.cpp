// The engine's entry, as an embedding program or the browser page uses it,
// gives the same bytes, statuses and messages as the command line.
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "grammar/engine.hpp"

namespace {

using namespace grammar;

// Writes a file of the given bytes into the test's scratch folder.
void scratch_file(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when the next line runs.
    std::ofstream(::testing::TempDir() + name, std::ios::binary) << bytes;
}

// Path to a file in the examples folder of the source tree.
std::string example(const std::string& name) { return std::string(LEXMILL_SOURCE_DIR) + "/examples/" + name; }

// One command-line run: datafile, root node, command, and the flags after them, kept as they would
// be typed.
struct same_case {
    std::string file, root, command;
    std::vector<std::string> opts;  // -r, -n, -c, -p, -P, -K, -F, -d, -q
};

// Runs one case through the entry, reading the options the way the command line does.
outcome_t through_entry(const datafile& df, const same_case& c, std::string& out) {
    // Columns, format and limits start from their defaults, and each flag below changes only its
    // own field.
    columns_t cols;
    format_t form;
    limits_t lim;
    std::string seed;
    // gen makes one word unless -n is given, while list receives no count at all without -n.
    long long n = 1;
    bool n_given = false;
    for (std::size_t i = 0; i < c.opts.size(); ++i) {
        const std::string& o = c.opts[i];
        // Flags that take a value read the next element by advancing i. Here -d also sets the
        // expansion limit to the depth squared, so -d 3 gives 9; a case using -d agrees with the
        // command line only if the program derives the limit the same way. Any other flag fails
        // the test instead of being ignored.
        if (o == "-r") seed = c.opts[++i];
        else if (o == "-n") n = std::stoll(c.opts[++i]), n_given = true;
        else if (o == "-c") cols.channels.push_back(c.opts[++i]);
        else if (o == "-F") form.fmt = c.opts[++i];
        else if (o == "-d") lim.depth = std::stoll(c.opts[++i]), lim.expansions = lim.depth * lim.depth;
        else if (o == "-p") cols.ipa = true;
        else if (o == "-P") cols.path = true;
        else if (o == "-K") form.keep_history = true;
        else if (o == "-q") form.quiet = true;
        else if (o == "-H") form.html = true;
        else ADD_FAILURE() << "option not handled here: " << o;
    }
    // Collects everything that is written, so the text can be compared byte for byte with the
    // binary's standard output.
    string_sink s;
    outcome_t r = c.command == "list"
                      ? df.list(c.root, n_given ? std::optional<long long>(n) : std::nullopt, false, lim, cols, form, s)
                      : df.gen(c.root, n, seed, lim, cols, form, s);
    out = s.text;
    return r;
}

// Runs each example through the entry and through the binary with the same flags; statuses,
// standard output and messages must agree, with the binary's banner in front of the messages.
TEST(Entry, SameBytesAsTheCommandLine) {
    const std::vector<same_case> cases = {
        {"words.yml", "Word", "gen", {"-r", "5", "-n", "50", "-p"}},
        {"words.yml", "Word", "gen", {"-r", "abc", "-n", "20", "-P", "-q"}},
        {"sentences.yml", "Sentence", "gen", {"-r", "3", "-n", "10", "-F", "{#n}: {val}"}},
        {"soundchange.yml", "Word", "gen", {"-r", "42", "-n", "30", "-K"}},
        {"soundchange.yml", "Word", "gen", {"-r", "42", "-n", "5", "-H"}},
        {"palindrome.yml", "Pal", "list", {"-d", "3"}},
        {"ilist.yml", "Labial", "list", {}},
        {"dyck.yml", "Dyck", "gen", {"-r", "9", "-n", "40"}},
    };
    for (const same_case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.root + " " + c.command);
        const std::string path = example(c.file);
        outcome_t loaded;
        const auto df = datafile::load(path, read_file(path), loaded);
        ASSERT_TRUE(df) << loaded.messages;
        std::string out;
        const outcome_t r = through_entry(*df, c, out);
        std::vector<std::string> args = {path, c.root, c.command};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        const run_result cli = run_lexmill(args);
        // Guards against both sides agreeing on empty output.
        EXPECT_FALSE(cli.out.empty());
        EXPECT_EQ(r.status, cli.status);
        EXPECT_EQ(out, cli.out);
        EXPECT_EQ(banner + r.messages, cli.err);
    }
}

TEST(Entry, ProblemsComeBackWithTheirPlaces) {
    const std::string yaml = "Word: [\"{Syl}{Syl}\"]\nSyl:\n  - \"{On}a}\"\n  - ba\n";
    outcome_t r;
    EXPECT_FALSE(datafile::load("t.yml", yaml, r));
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.places.size(), 1u) << r.messages;
    EXPECT_EQ(r.places[0].line, 3u);
    EXPECT_EQ(r.places[0].column, 5u);
    EXPECT_EQ(r.places[0].kind, "error");
    EXPECT_NE(r.places[0].message.find("Syl[0].val"), std::string::npos) << r.places[0].message;
    EXPECT_EQ(r.messages.substr(0, 10), "t.yml:3:5:");
}

TEST(Entry, NodesChannelsAndAnUnknownRoot) {
    const std::string yaml = "A: [{val: \"{B}\", ipa: \"{B}\"}]\nB: [x, {val: y, gloss: why}]\n";
    outcome_t r;
    const auto df = datafile::load("t.yml", yaml, r);
    ASSERT_TRUE(df) << r.messages;
    // Nodes come in file order; the channels list val and path first, then the others in the order
    // they appear.
    EXPECT_EQ(df->nodes(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(df->channels(), (std::vector<std::string>{"val", "path", "ipa", "gloss"}));
    string_sink s;
    const outcome_t bad = df->gen("C", 3, "1", {}, {}, {}, s);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.messages, "t.yml: error: root node \"C\" is not defined\n");
    ASSERT_EQ(bad.places.size(), 1u);
    EXPECT_EQ(bad.places[0].line, 0u);
    EXPECT_EQ(s.text, "");
    // The columns value names only gloss, yet the header holds val and gloss. The failed call
    // wrote nothing to s, so its text starts with this run.
    const outcome_t good = df->gen("A", 3, "1", {}, {{"gloss"}, false, false, false}, {}, s);
    EXPECT_EQ(good.status, 0) << good.messages;
    EXPECT_EQ(s.text.substr(0, 10), "val\tgloss\n");
}

// Text the command line would refuse to read is refused by the entry with
// the same message; a datafile that loads brings its warnings along.
TEST(Entry, LoadSaysWhatTheCommandLineSays) {
    // Each case is also written to disk, so the binary reads the same bytes the entry is given.
    const struct {
        const char* what;
        std::string yaml;
        int status;
    } cases[] = {
        {"a NUL byte", std::string("W: [a\0b]\n", 9), 1},
        {"a byte that is not UTF-8", "W: [a\xff]\n", 1},
        {"a sequence cut at the end", "W: [a]\n\xe2\x86", 1},
        {"a warning", "W:\n  - {val: a, frq: 2}\n", 0},
        {"nothing to say", "W: [\xc3\xa9]\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ::testing::TempDir() + "lexmill_entry_load.yml";
        {
            std::ofstream f(path, std::ios::binary);
            f << c.yaml;
        }
        outcome_t loaded;
        // This load also names the root W, unlike the three-argument load used in the other tests.
        const auto df = datafile::load(path, c.yaml, "W", loaded);
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_EQ(static_cast<bool>(df), c.status == 0);
        // With -n 0 the binary checks the file without making words, so its standard error holds
        // only the banner and the load messages.
        const run_result cli = run_lexmill({path, "W", "gen", "-n", "0"});
        EXPECT_EQ(cli.status, c.status);
        EXPECT_EQ(banner + loaded.messages, cli.err);
        if (std::string(c.what) == "a warning") {
            EXPECT_NE(loaded.messages.find(": warning: "), std::string::npos) << loaded.messages;
        }
    }
}

// What the caller's sink throws (a closed pipe, say) is not turned into a
// message: it reaches the caller as it was thrown, from every command.
TEST(Entry, WhatTheSinkThrowsPassesThrough) {
    // A type of its own, so EXPECT_THROW can tell the sink's exception from any other.
    struct closed : std::runtime_error {
        closed() : std::runtime_error("closed") {}
    };
    struct closed_sink final : sink {
        void write(std::string_view) override { throw closed(); }
    };
    outcome_t loaded;
    // Loaded once and shared by the six commands below.
    const auto df = datafile::load("t.yml", "W: [ka, ki]\ntransform:\n  val: [[k, g]]\n", loaded);
    ASSERT_TRUE(df) << loaded.messages;
    const struct {
        const char* what;
        std::function<outcome_t(sink&)> run;
    } cases[] = {
        {"gen", [&](sink& s) { return df->gen("W", 100000, "1", {}, {}, {}, s); }},
        {"list", [&](sink& s) { return df->list("W", std::nullopt, false, {}, {}, {}, s); }},
        {"retest", [&](sink& s) { return df->retest("ka\nki\n", {}, {}, s); }},
        {"nodes", [&](sink& s) { return df->print_nodes(s); }},
        {"bnf", [&](sink& s) { return df->print_bnf(s); }},
        {"rules", [&](sink& s) { return df->print_rules(false, s); }},
    };
    // Each command must let the sink's exception out unchanged. A second run into a string sink
    // shows that the command succeeds and writes text, so the throw came from a write and not from
    // some other failure.
    for (const auto& c : cases) {
        closed_sink s;
        EXPECT_THROW(c.run(s), closed) << c.what;
        string_sink ok;
        EXPECT_EQ(c.run(ok).status, 0) << c.what;
        EXPECT_FALSE(ok.text.empty()) << c.what;
    }
}

TEST(Entry, RefusesTheTextTheCommandLineRefuses) {
    // Bytes that loading must refuse or accept; each case is also written to a scratch file for
    // the binary.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bin.yml", std::string("A: [a]\n\xff\xfe", 9)},
        {"nul.yml", std::string("A: [a]\n\0", 8)},
        {"cut.yml", std::string("A: [\"\xc3\xa9\"]\n\xe2\x86", 12)},
        {"surrogate.yml", std::string("A: [\xed\xa0\x80]\n", 10)},
        {"fine.yml", std::string("A: [\"\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80\"]\n")},
    };
    // The explicit lengths keep the embedded NUL, which the char pointer constructor would stop
    // at; fine.yml holds multibyte UTF-8 text, so the comparison also covers a file that loads.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_file(c.name, c.bytes);
        outcome_t loaded;
        const auto df = datafile::load(c.name, c.bytes, loaded);
        string_sink s;
        // When loading fails, the load outcome is compared in place of a gen run.
        const outcome_t r = df ? df->gen("A", 1, "1", {}, {}, {}, s) : loaded;
        // The binary runs from the scratch folder, so its messages name the file by the same bare
        // name the entry was given.
        const run_result cli = run_lexmill({c.name, "A", "gen", "-r", "1"}, ::testing::TempDir());
        EXPECT_EQ(r.status, cli.status);
        EXPECT_EQ(s.text, cli.out);
        EXPECT_EQ(banner + r.messages, cli.err);
    }
}

}  // namespace
