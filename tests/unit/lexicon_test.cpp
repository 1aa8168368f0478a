// A lexicon through the rules, files of sound changes alone, and text
// compared in NFC. --retest takes the first tab-separated field of each line
// as the word and keeps the other fields byte for byte; a word that any
// channel's rules reject keeps its row, marked; text from the datafile and
// from --retest is read in NFC while reports quote the file as written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/nfc.hpp"
#include "grammar/engine.hpp"
#include "grammar/gen.hpp"
#include "run_options.hpp"

namespace {

// The outcome of one run: what was written to the sink, the messages and the exit status; on a
// failed load `out` stays empty.
struct run_t {
    std::string out;
    std::string error;
    int status = 0;
};

// Which datafile operation `run` calls; only `retest` reads the input text.
enum class what_t { retest, regex, gen, list };

// Loads the datafile as t.yml with `root`; if the load gives nothing back, its messages and status
// are returned and no operation runs. Otherwise the chosen operation writes into a string sink and
// its outcome fills `error` and `status`. gen and list always start at node W, whatever `root`
// says.
run_t run(const std::string& datafile, const grammar::run_options_t& opt, const std::string& input,
          what_t what = what_t::retest, const std::string& root = "") {
    run_t r;
    grammar::outcome_t loaded;
    const auto df = grammar::datafile::load("t.yml", datafile, root, loaded);
    if (!df) {
        r.error = loaded.messages;
        r.status = loaded.status;
        return r;
    }
    grammar::string_sink out;
    grammar::outcome_t o;
    switch (what) {
        case what_t::retest: o = df->retest(input, opt.columns(), opt.form(), out); break;
        case what_t::regex: o = df->print_rules(true, out); break;
        case what_t::gen: o = df->gen("W", 1, "1", opt.limits, opt.columns(), opt.form(), out); break;
        case what_t::list: o = df->list("W", std::nullopt, false, opt.limits, opt.columns(), opt.form(), out); break;
    }
    r.out = out.text;
    r.error = o.messages;
    r.status = o.status;
    return r;
}

// Lenition then apocope on val, a rejection of q in val, voicing in desc.
const std::string lexicon_grammar =
    "W:\n  - {val: kaba, desc: kaba}\n"
    "transform:\n"
    "  val:\n"
    "    - {rule: \"b > v / a_a\", name: lenition}\n"
    "    - {rule: \"a > / _#\", name: apocope}\n"
    "    - {rule: \"! q\", name: noq}\n"
    "  desc:\n"
    "    - {rule: \"k > g\", name: voicing}\n";

// Each case sets -c, -V, -K, -H and -F and checks that only the first field goes through the
// rules. For example, kaba becomes kava by lenition (b between a's), then kav by apocope (the
// final a dropped); the gloss "baba a" would match lenition too but is printed unchanged.
TEST(Lexicon, RetestKeepsTheFieldsAfterTheWord) {
    struct retest_case {
        const char* what;
        std::vector<std::string> channels;  // -c
        bool no_val, keep_history, html;
        const char* format;  // -F, or ""
        std::string input, expected;
    };
    // A header line appears only when more than one column is printed: -c desc puts desc beside
    // val, but -V drops val again, so that case has one column and no header. There qaka becomes
    // qaga by voicing, and val's noq rejects the word, so the desc cell is marked.
    const retest_case cases[] = {
        {"a gloss", {}, false, false, false, "", "kaba\tdog\n", "kav\tdog\n"},
        {"a gloss that the rules would change", {}, false, false, false, "", "kaba\tbaba a\n", "kav\tbaba a\n"},
        {"empty fields", {}, false, false, false, "", "kaba\t\tnote\t\n", "kav\t\tnote\t\n"},
        {"an empty word", {}, false, false, false, "", "\tgloss\n", "\tgloss\n"},
        {"no gloss", {}, false, false, false, "", "kaba\n", "kav\n"},
        {"CR LF", {}, false, false, false, "", "kaba\tdog\r\nbaba\tcat\r\n", "kav\tdog\nbav\tcat\n"},
        {"a last line without a line feed", {}, false, false, false, "", "kaba\tdog", "kav\tdog\n"},
        {"a gloss that is not UTF-8", {}, false, false, false, "", "kaba\t\xff\xfe\n", "kav\t\xff\xfe\n"},
        {"-K", {}, false, true, false, "", "kaba\tdog\n",
         "kaba \xe2\x86\x92 kava (lenition) \xe2\x86\x92 kav (apocope)\tdog\n"},
        {"-K rejected", {}, false, true, false, "", "qa\tx\n",
         "qa \xe2\x86\x92 q (apocope) (rejected: noq)\tx\n"},
        {"-V -c desc: val's rejection applies", {"desc"}, true, false, false, "", "qaka\tx\nkaba\tdog\n",
         "qaga (rejected: noq)\tx\ngaba\tdog\n"},
        {"header line, every column marked", {"desc"}, false, false, false, "", "qa\tx\nkaba\tdog\n",
         "val\tdesc\nq (rejected: noq)\tqa (rejected: noq)\tx\nkav\tgaba\tdog\n"},
        {"-F", {}, false, false, false, "<{val}>", "kaba\tdog\tnote\n", "<kav>\tdog\tnote\n"},
        {"-H, a cell each", {}, false, false, true, "", "kaba\ta<b\t\n",
         "<table class=\"lexmill\">\n<tr>\n<th>val</th>\n</tr>\n<tr>\n<td>kav</td>\n<td>a&lt;b</td>\n<td></td>\n</tr>\n</table>\n"},
    };
    // Each case starts from fresh options, so no setting carries over from the case before.
    for (const auto& c : cases) {
        grammar::run_options_t opt;
        opt.channels = c.channels;
        opt.no_val = c.no_val;
        opt.keep_history = c.keep_history;
        opt.html = c.html;
        opt.format = c.format;
        const run_t r = run(lexicon_grammar, opt, c.input);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

TEST(Lexicon, AWordThatIsNotUtf8IsReportedAtItsLine) {
    grammar::run_options_t opt;
    const run_t r = run(lexicon_grammar, opt, "kaba\tdog\nka\xff\tcat\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "kav\tdog\n");  // lines before stay written
    EXPECT_NE(r.error.find("line 2 is not UTF-8 text (byte 0xff)"), std::string::npos) << r.error;
}

TEST(Lexicon, AHundredThousandGlossesPassByteForByte) {
    // Glosses with tabs, spaces, marks, empty fields and bytes the rules
    // would rewrite; every tenth line ends in CR LF.
    std::string input, expected;
    // i % 3 == 0 picks baba (bav), otherwise kaba (kav); i % 7 == 0 adds an extra empty field; i %
    // 10 == 0 ends the line in CR LF, while the output always ends in LF. For i = 0: "baba\tgloss
    // 0\tbaba a\xcc\x83\t\t0\r\n" gives "bav\tgloss 0\tbaba a\xcc\x83\t\t0\n", the decomposed mark
    // left as written.
    for (int i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        const std::string word = i % 3 ? "kaba" : "baba";
        const std::string gloss = "gloss " + n + "\tbaba a\xcc\x83" + (i % 7 ? "" : "\t") + "\t" + n;
        input += word + "\t" + gloss + (i % 10 ? "\n" : "\r\n");
        expected += (i % 3 ? "kav" : "bav") + ("\t" + gloss) + "\n";
    }
    grammar::run_options_t opt;
    const run_t r = run(lexicon_grammar, opt, input);
    EXPECT_EQ(r.error, "");
    // EXPECT_TRUE keeps a failure from printing both hundred-thousand-line texts; only their sizes
    // are shown.
    EXPECT_TRUE(r.out == expected) << "outputs differ; sizes " << r.out.size() << " and " << expected.size();
}

// A file of only classes and rules.
const std::string changes =
    "classes:\n  V: [a, e]\n"
    "transform:\n  val:\n    - {rule: \"k > g / {V}_{V}\", name: voicing}\n";

// A datafile with classes and rules but no nodes: --retest and --regex work, while gen and list
// fail with status 1, and so does a root named at load. eka becomes ega because k lies between two
// members of V.
TEST(Lexicon, AFileOfSoundChangesAlone) {
    struct changes_case {
        const char* what;
        what_t run_what;
        std::string root;
        int status;
        std::string out, error_part;
    };
    const changes_case cases[] = {
        {"--retest", what_t::retest, "", 0, "ega\tto go\n", ""},
        {"--regex", what_t::regex, "", 0, "val\t0\treplace\tvoicing\tk > g / {V}_{V}\t", ""},
        {"gen", what_t::gen, "", 1, "", "the datafile has no nodes to draw words from"},
        {"list", what_t::list, "", 1, "", "the datafile has no nodes to draw words from"},
        {"a root at load", what_t::gen, "W", 1, "", "root node \"W\" is not defined: the datafile has no nodes"},
    };
    for (const auto& c : cases) {
        grammar::run_options_t opt;
        // Every case gets the same input, but only the retest case reads it.
        const run_t r = run(changes, opt, "eka\tto go\n", c.run_what, c.root);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.error;
        // Only the first c.out.size() bytes are compared, so the --regex case checks the start of
        // its row and not the regex printed after it; an empty expected `out` checks nothing.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.what;
        if (c.error_part.empty()) EXPECT_EQ(r.error, "") << c.what;
        else EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.what << ": " << r.error;
    }
}

// ã as one code point, and as a and a combining tilde.
const std::string precomposed = "\xc3\xa3", decomposed = "a\xcc\x83";

// Rules, classes and words are all compared after NFC. The "whole segments" cases show that the
// rules match whole characters after normalisation: a plus a combining tilde becomes one
// precomposed ã, so "a > e" does not touch it, and q with a tilde has no precomposed form but
// still stays one segment apart from the plain q that follows it.
TEST(Lexicon, TextIsComparedInNfc) {
    struct nfc_case {
        const char* what;
        std::string rules;  // the datafile after its W node
        std::string input, expected;
    };
    const nfc_case cases[] = {
        {"class of precomposed, word decomposed",
         "classes:\n  N: [" + precomposed + "]\ntransform:\n  val:\n    - \"{N} > an\"\n", "k" + decomposed + "\n",
         "kan\n"},
        {"class of decomposed, word precomposed",
         "classes:\n  N: [" + decomposed + "]\ntransform:\n  val:\n    - \"{N} > an\"\n", "k" + precomposed + "\n",
         "kan\n"},
        {"literal target decomposed", "transform:\n  val:\n    - \"" + decomposed + " > o\"\n", precomposed + "\n",
         "o\n"},
        {"whole segments: a stays out of the nasal vowel", "transform:\n  val:\n    - \"a > e\"\n",
         "a" + decomposed + "\n", "e" + precomposed + "\n"},
        {"whole segments: a mark with no precomposed form", "transform:\n  val:\n    - \"q > k\"\n",
         "q\xcc\x83q\n", "q\xcc\x83k\n"},
        {"the gloss stays as written", "transform:\n  val:\n    - \"x > y\"\n",
         decomposed + "x\t" + decomposed + "\n", precomposed + "y\t" + decomposed + "\n"},
        {"a regex rule", "transform:\n  val:\n    - [\"" + precomposed + "\", o]\n", decomposed + "\n", "o\n"},
    };
    for (const auto& c : cases) {
        grammar::run_options_t opt;
        // A W node comes first so that the file loads as a grammar with nodes; each case adds only
        // its rules.
        const run_t r = run("W:\n  - a\n" + c.rules, opt, c.input);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.out, c.expected) << c.what;
    }
}

// The node's decomposed kã is normalised when the file is read, so the class of precomposed ã
// matches it in the generated word.
TEST(Lexicon, NodeStringsAreReadInNfc) {
    grammar::run_options_t opt;
    const run_t r = run("W:\n  - k" + decomposed + "\nclasses:\n  N: [" + precomposed +
                            "]\ntransform:\n  val:\n    - \"{N} > an\"\n",
                        opt, "", what_t::gen, "W");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "kan\n");
}

// {Nope} names no class, so loading fails and `error` holds the report.
TEST(Lexicon, ReportsQuoteTheFileAsWritten) {
    // The same mistake after ã typed either way: the report quotes each
    // file's own bytes, the caret under the same character.
    const auto report = [](const std::string& ao) {
        grammar::run_options_t opt;
        return run("W:\n  - a\ntransform:\n  val:\n    - \"" + ao + ao + " > {Nope}\"\n", opt, "").error;
    };
    const std::string pre = report(precomposed), de = report(decomposed);
    ASSERT_NE(pre, "");
    EXPECT_NE(de.find(decomposed + decomposed + " > {Nope}"), std::string::npos) << de;
    // Every precomposed ã in the first report is swapped for the decomposed form; if that equals
    // the second report, the two differ only in ã's own bytes, caret line included.
    std::string expected = pre;
    // The search restarts from the front each time; this ends because the decomposed form holds no
    // precomposed ã.
    for (std::size_t at; (at = expected.find(precomposed)) != std::string::npos;)
        expected.replace(at, precomposed.size(), decomposed);
    EXPECT_EQ(de, expected);
}

// lexicon_words keeps the first tab-separated field of each line, drops the CR, skips the empty
// line and returns each word in NFC.
TEST(Lexicon, ExcludedWordsAreComparedInNfc) {
    EXPECT_EQ(grammar::lexicon_words("k" + decomposed + "\tgloss\r\nbe\n\n"),
              (std::vector<std::string>{"k" + precomposed, "be"}));
}

// nfc_original_offset maps a byte offset in the NFC text back into the text as written. For "x",
// a, U+0303, "y" (5 bytes written, 4 after NFC), offset 3 is y and maps to 4, and offset 2, inside
// the 2-byte ã, maps to ã's start, 1.
TEST(Nfc, OffsetsMapBackToTheTextAsWritten) {
    struct offset_case {
        std::string written;
        std::size_t at, expected;
    };
    const offset_case cases[] = {
        {"abc", 2, 2},
        {"x" + decomposed + "y", 1, 1},      // the start of ã
        {"x" + decomposed + "y", 2, 1},      // inside ã (normalised) maps to its start
        {"x" + decomposed + "y", 3, 4},      // y
        {"x" + decomposed + "y", 4, 5},      // the end
        {"x" + precomposed + "y", 3, 3},     // unchanged text maps byte for byte
        {"q\xcc\x83" "b", 3, 3},             // a mark with no precomposed form
        {"e\xcc\x81\xcc\xa3z", 5, 5},        // two marks reordered and composed: z
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::nfc_original_offset(c.written, c.at), c.expected) << c.written << " at " << c.at;
    }
    EXPECT_EQ(base::nfc(decomposed), precomposed);
    // With an invalid byte present, nfc returns the text unchanged: the decomposed ã after 0xff is
    // not composed either.
    EXPECT_EQ(base::nfc("\xff" + decomposed), "\xff" + decomposed);  // not UTF-8: as it is
}

}  // namespace
