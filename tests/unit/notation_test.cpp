// Rules in the notation of the field, in the rules layer alone: each element
// on a word, the faults with the place they point at, repeating rules, and
// the notation against the same rules written by hand as regular
// expressions on random words.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/regex.hpp"
#include "rules/chars.hpp"
#include "rules/compile.hpp"
#include "rules/rewrite.hpp"

namespace {

// Builds the class table that every notation rule here is compiled against; a segment may be
// several code points (tʃ, or a with a combining tilde), and Tone holds bare combining marks, so
// matching must work on whole segments rather than bytes.
rules::class_table make_classes() {
    rules::class_table t;
    t.present = true;
    t.classes = {
        {"V", {"a", "e", "i", "o", "u", "ə"}},
        {"Front", {"e", "i"}},
        {"Voiceless", {"p", "t", "k"}},
        {"Voiced", {"b", "d", "g"}},
        {"Aff", {"t", "tʃ", "ts"}},
        {"Nasal", {"a\xcc\x83", "o\xcc\x83"}},  // a and o with U+0303
        {"Oral", {"a", "o"}},
        {"Tone", {"\xcc\x81", "\xcc\x80"}},  // combining acute and grave
    };
    return t;
}

// Built once, before any test, and shared by all of them; with_targets copies it to add the class
// the hand-written regular expressions need.
const rules::class_table classes = make_classes();

// `word` through `rule`: the word it becomes, "(rejected)", or
// "failure: MESSAGE".
std::string run_compiled(const rules::rule_t& r, const std::string& word, rules::rewriter& rw) {
    // The rewriter changes the text in place, so the word is copied and the caller's string stays
    // as given.
    std::string text = word;
    // A list of one rule, run from index 0.
    const rules::rule_t* list[] = {&r};
    try {
        // A return other than size_t(-1) is read as a rule of the list rejecting the word;
        // size_t(-1) means the word went through and `text` holds the result.
        if (rw.run(list, 0, text, nullptr) != static_cast<std::size_t>(-1)) return "(rejected)";
    } catch (const rules::rule_failure& f) {
        // A repeating rule that never settles throws rule_failure, and its message becomes the
        // result, as RepeatingRulesThatNeverSettleFail expects.
        return std::string("failure: ") + f.what();
    }
    return text;
}

// `word` through `rule` (in the notation): as run_compiled, or "fault at N:
// MESSAGE".
std::string run(const std::string& rule, const std::string& word, bool repeat = false) {
    // The rule goes in the match field with notation on; on failure compile_rule returns no rule
    // and leaves the message and its byte offset in `fault`.
    rules::rule_fault_t fault;
    rules::rule_source_t src;
    src.match = rule;
    src.notation = true;
    src.repeat = repeat;
    const std::optional<rules::rule_t> r = rules::compile_rule(src, classes, fault);
    // fault.at counts bytes from the start of the rule: in "a > b / c" the c stands at 8.
    if (!r) return "fault at " + std::to_string(fault.at) + ": " + fault.message;
    // A fresh rewriter each call, so no state carries from one case to the next.
    rules::rewriter rw;
    return run_compiled(*r, word, rw);
}

// A rule in the notation, compiled.
rules::rule_t compiled(const std::string& rule) {
    rules::rule_fault_t fault;
    // The fifth field turns the notation on and the last, repeat, off; the rejection check in
    // FaultsPointAtTheirPlace sets that last field to ask for repeating.
    std::optional<rules::rule_t> r = rules::compile_rule({rule, "", "", false, true, false}, classes, fault);
    EXPECT_TRUE(r) << rule << ": " << fault.message;
    // A failure is recorded by the EXPECT above, and an empty rule is returned so the caller can
    // go on.
    return r ? *r : rules::rule_t{};
}

// One rule on one word and the text run should give; repeat defaults to off, so only the repeating
// cases name it.
struct case_t {
    const char* what;
    const char* rule;
    const char* word;
    const char* expected;
    bool repeat = false;
};

// Each case is read as: the rule on the word gives the expected text. For "aa > b" on "aaa" the
// first two a make one target and the third a is left, giving "ba". For "a > e / e_" on "eaaa"
// only the a after the first e changes, because places are found on the word as it was before the
// rule; with repeat each pass adds one e, "eeaa", "eeea", "eeee".
TEST(Notation, EachElement) {
    const case_t cases[] = {
        {"a literal", "a > e", "bad ab", "bed eb"},
        {"two characters that must both match", "tʃ > ʃ", "tʃat tat", "ʃat tat"},
        {"a literal matches the first of two characters", "t > d", "tʃa", "dʃa"},
        {"a class", "{Voiceless} > x", "pataka", "xaxaxa"},
        {"a class, longest segment first", "{Aff} > x", "tʃa tsa ta", "xa xa xa"},
        {"an inline set", "[p tʃ] > x", "tʃa pa ta", "xa xa ta"},
        {"an inline set, commas and blanks", "[p,t , k] > x", "pataka", "xaxaxa"},
        {"a class maps to a class", "{Voiceless} > {Voiced}", "pataka", "badaga"},
        {"a set maps to a set", "[p t k] > [b d g]", "pataka", "badaga"},
        {"a class maps to a set", "{Voiceless} > [f θ x]", "pataka", "faθaxa"},
        {"a set of longer segments maps", "[tʃ ts t] > [č c d]", "tʃa tsa ta", "ča ca da"},
        {"two mappings, in order", "{Voiceless}[a i] > {Voiced}[o u]", "pati", "bodu"},
        {"literals around a mapping", "a{Voiceless} > o{Voiced}h", "apa", "obha"},
        {"Ø deletes", "h > Ø", "aha", "aa"},
        {"∅ deletes", "h > ∅", "aha", "aa"},
        {"nothing deletes", "h >", "aha", "aa"},
        {"Ø inserts", "Ø > j / i_a", "ia iia", "ija iija"},
        {"nothing inserts", "> j / i_a", "ia", "ija"},
        {"_ with the right side", "k > č / _{Front}", "kiko ke", "čiko če"},
        {"_ with the left side", "{Voiceless} > {Voiced} / {V}_{V}", "apata pa", "abada pa"},
        {"a left side of segments of different lengths", "a > o / {Aff}_", "tʃa tsa ta pa", "tʃo tso to pa"},
        {"# at the start of a word", "> ə / #_s{Voiceless}", "stap spa asta", "əstap əspa asta"},
        {"# at the end of a word", "ə > / _#", "katə tə əta", "kat t əta"},
        {"# on both sides", "a > o / #_#", "a ba a", "o ba o"},
        {"# beside any white space", "k > g / #_", "ka\tka\u00a0ka", "ga\tga\u00a0ga"},
        {"( ) on the right", "a > o / _(n)#", "ban ba bat", "bon bo bat"},
        {"( ) on the left", "a > o / #(k)_", "ka a ta", "ko o ta"},
        {"( ) holding a class", "e > i / i({Voiceless})_", "ie ipe ibe", "ii ipi ibe"},
        {"... on the right", "a > e / _...{Front}", "kasati kasata", "keseti kasata"},
        {"… on the right", "a > e / _…{Front}", "kasati", "keseti"},
        {"... stops at a word's edge", "a > e / _...{Front}", "ka ti", "ka ti"},
        {"... on the left", "u > y / {Front}..._", "ikutu kutu", "ikyty kutu"},
        {"... on the left stops at a word's edge", "u > y / {Front}..._", "i ku", "i ku"},
        {"... on the left after #", "u > y / #i..._", "ikutu kiku", "ikyty kiku"},
        {"several environments", "a > e / p_, _t", "pa at ka", "pe et ka"},
        {"an exception on the right", "[p t k] > [f θ x] / {V}_ // _#", "apat", "afat"},
        {"an exception on the left", "a > e // k_", "kaka ta", "kaka te"},
        {"an exception on both sides", "a > e // k_t", "kat kap tat", "kat kep tet"},
        {"an exception with ... on its left", "a > e // i..._", "paka ipaka", "peke ipaka"},
        {"several exceptions", "a > e // k_, _#", "pakap", "pekap"},
        {"environments overlap other places' targets", "t > d / t_", "ttt", "tdd"},
        {"targets do not overlap", "aa > b", "aaa", "ba"},
        {"every place is found on the word before the rule", "a > e / e_", "eaaa", "eeaa"},
        {"repeat: again until the word settles", "a > e / e_", "eaaa", "eeee", true},
        {"repeat with a stretch", "o > u / u({Voiceless})_", "kupotoko", "kuputuku", true},
        {"a segment never ends inside a character", "a > e", "ta\xcc\x83ta", "ta\xcc\x83te"},
        {"a class that lists ã matches it", "{Nasal} > {Oral}", "ta\xcc\x83to\xcc\x83", "tato"},
        {"a mark the environment matches belongs to it", "a > e / _{Tone}", "ta\xcc\x81 ta", "te\xcc\x81 ta"},
        {"an environment's segment is whole too", "t > d / _a", "ta\xcc\x83 ta", "ta\xcc\x83 da"},
        {"a left environment's segment is whole", "p > b / a_", "a\xcc\x83p ap", "a\xcc\x83p ab"},
        {"no insertion between a letter and its mark", "> h / a_", "a\xcc\x83 a", "a\xcc\x83 ah"},
        {"a stretch never starts inside a character", "x > y / a..._", "a\xcc\x83x ax", "a\xcc\x83x ay"},
        {"a rejection", "! {V}{V}{V}", "kaeia", "(rejected)"},
        {"a rejection that does not apply", "! {V}{V}{V}", "kaek", "kaek"},
        {"a rejection in an environment", "! h / _#", "bah", "(rejected)"},
        {"a rejection outside its environment", "! h / _#", "hab", "hab"},
        {"escapes", "\\_\\#\\> > \\ \\!\\\\", "a_#>b", "a !\\b"},
        {"an escaped Ø is the letter", "\\Ø > o", "Øl", "ol"},
        {"an escaped dot", "\\.\\.\\. > \\…", "a...b", "a…b"},
        {"→ for >", "p → b / a_a", "apa", "aba"},
        {"blanks are ignored", "  t ʃ  >  ʃ  /  a _  ", "atʃ tʃ", "aʃ tʃ"},
        {"special characters of PCRE2 are literal", "$ > ^", "a$b.", "a^b."},
        {"an empty word", "a > b", "", ""},
    };
    // The rule and the case's name are printed with a mismatch, so the failing element is
    // identified.
    for (const case_t& c : cases) EXPECT_EQ(run(c.rule, c.word, c.repeat), c.expected) << c.what << ": " << c.rule;
}

// Two ways of never settling, each reported differently: "ab" swaps to "ba" and back without end,
// so the 1000-pass limit ends it; "a > aa" doubles the word each pass, 1 byte becoming 2^21 =
// 2097152 bytes after 21 passes, where the length check ends it.
TEST(Notation, RepeatingRulesThatNeverSettleFail) {
    const case_t cases[] = {
        {"a rule that changes the word back and forth", "[a b] > [b a]", "ab",
         "failure: the rule keeps changing the word \"ab\": it did not settle in 1000 passes; a rule that repeats "
         "must settle",
         true},
        {"a rule that makes the word longer at every pass", "a > aa", "a",
         "failure: the rule keeps changing the word \"a\": after 21 passes it is 2097152 bytes long; a rule that "
         "repeats must settle",
         true},
    };
    // run is called with repeat on even though the cases also carry it.
    for (const case_t& c : cases) EXPECT_EQ(run(c.rule, c.word, true), c.expected) << c.what;
    // One that settles after many passes, one more a each.
    EXPECT_EQ(run("a > b / b_", "b" + std::string(998, 'a'), true), std::string(999, 'b'));
}

// Each malformed rule must fail with its message and the byte offset of its place: in "{Voiceless}
// > {V}" the offset 14 is the { of {V}, after the 11 bytes of {Voiceless} and " > ".
TEST(Notation, FaultsPointAtTheirPlace) {
    struct fault_case_t {
        const char* rule;
        std::size_t at;
        const char* message;
    };
    const fault_case_t cases[] = {
        {"a > b / c", 8, "an environment needs _ where the target stands"},
        {"a > b / _c_", 10, "a second _ in one environment"},
        {"a > b // c", 9, "an exception needs _ where the target stands"},
        {"a > b / c#_", 9, "# is the edge of a word: only first or last in an environment (write \\# for the character)"},
        {"a# > b", 1, "# is the edge of a word, first or last in an environment (write \\# for the character)"},
        {"(a) > b", 0, "( ) holds an optional part of an environment (write \\( and \\) for the characters)"},
        {"a > b / (_)c", 9, "_ inside ( ): the target is never optional"},
        {"a... > b", 1, "... is a stretch of the word, in an environment"},
        {"a > _", 4, "_ stands for the target in an environment (write \\_ for the character)"},
        {"> b", 0, "an empty target inserts, and needs an environment that says where (> ə / #_s)"},
        {"> b / _", 0, "an empty target inserts, and needs an environment that says where (> ə / #_s)"},
        {"Ø > Ø / a_", 0, "the rule changes nothing: its target and its replacement are both empty"},
        {"{Nope} > b", 0, "no class named \"Nope\""},
        {"{1V} > b", 0, "a class name is a letter, then letters, digits or _"},
        {"{V > b", 0, "'{' without its '}'"},
        {"V} > b", 1, "'}' without its '{'"},
        {"a > b / (c_", 8, "'(' without its ')'"},
        {"a > b / c)_", 9, "')' without its '('"},
        {"[a b > c", 0, "'[' without its ']'"},
        {"a] > c", 1, "']' without its '['"},
        {"[] > c", 0, "an empty set: list its segments, [p t k]"},
        {"[a b a] > c", 5, "\"a\" is in the set twice"},
        {"[a {V}] > c", 3, "a class inside a set: write the class on its own, or list its segments"},
        {"a b", 0, "no '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT"},
        {"a > b > c", 6, "a second '>' (write \\> for the character)"},
        {"a > b / _ > c", 10, "'>' in an environment (write \\> for the character)"},
        {"a / _b > c", 2, "'/' before '>': a rule is TARGET > REPLACEMENT / ENVIRONMENT"},
        {"a > b / _c / d_", 11, "a second '/': environments are separated by commas"},
        {"a > b // _c / d_", 12, "'/' after '//': the environments come before the exceptions"},
        {"a, b > c", 1, "',' in the target: a set of segments is written [p t k]"},
        {"a > b / _, ", 10, "an empty environment (in YAML, a # after a space starts a comment: quote the rule)"},
        {"a > b / , _c", 7, "an empty environment"},
        {"a > b / (c, d)_", 10, "',' inside ( ): environments are separated outside them"},
        {"a > b / ()_", 8, "an empty ( )"},
        {"a > b // _", 9, "an exception of _ alone leaves the rule no place"},
        {"a ! b", 2, "! starts a rejection and stands first (write \\! for the character)"},
        {"! a > b", 4, "a rejection has no replacement: ! TARGET / ENVIRONMENT"},
        {"! / _", 0, "a rejection with an empty target needs an environment that says where"},
        {"aØ > b", 1, "Ø stands for an empty target and stands alone (write \\Ø for the letter)"},
        {"a > b / Ø_", 8, "Ø stands for an empty target or replacement, not in an environment"},
        {"{Voiceless} > {V}", 14, "{V} has 6 segments and {Voiceless}, the one it maps from, has 3"},
        {"[p t] > [b d g]", 8, "[b d g] has 3 segments and [p t], the one it maps from, has 2"},
        {"a > {V}", 4, "{V} has no class or set in the target to map from (the target has 0)"},
        {"a > b\\", 5, "'\\' at the end (write \\\\ for a backslash)"},
        {"a\xff > b", 1, "not UTF-8 text"},
        {"a > b / (c)(c)(c)(c)(c)(c)(c)_", 8, "more than 64 ways to read the optional parts"},
    };
    // Every case has its own fault, so no message or offset leaks in from a previous case.
    for (const fault_case_t& c : cases) {
        rules::rule_fault_t fault;
        rules::rule_source_t src;
        src.match = c.rule;
        src.notation = true;
        EXPECT_FALSE(rules::compile_rule(src, classes, fault)) << c.rule;
        EXPECT_EQ(fault.message, c.message) << c.rule;
        EXPECT_EQ(fault.at, c.at) << c.rule;
        // All these rules sit in the match field, so none of the faults may be flagged as lying in
        // the replacement.
        EXPECT_FALSE(fault.in_replace) << c.rule;
    }
    // A rejection does not repeat.
    rules::rule_fault_t fault;
    // The last field asks for repeating on a rejection, which compile_rule refuses.
    rules::rule_source_t src{"! a", "", "", false, true, true};
    EXPECT_FALSE(rules::compile_rule(src, classes, fault));
    EXPECT_EQ(fault.message, "a rejection does not repeat");
}

// The rewriter tells white space and combining marks apart without PCRE2
// where it can; it must agree with PCRE2's \s and \p{M} on every
// character, and say what a text holds as a whole.
TEST(Notation, CharactersAsThePatternsReadThem) {
    // Anchored at both ends, so a match means the one character is white space; PCRE2_UTF and
    // PCRE2_UCP make \s and \p{M} follow Unicode properties rather than ASCII.
    const mxlib::regex space = mxlib::regex::fixed("^\\s$", PCRE2_UTF | PCRE2_UCP);
    const mxlib::regex mark = mxlib::regex::fixed("^\\p{M}$", PCRE2_UTF | PCRE2_UCP);
    mxlib::regex_matcher m;
    int spaces = 0, marks = 0;
    // Every code point from 1 up, skipping the surrogates D800 to DFFF, which have no UTF-8 form.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char buf[4];
        std::size_t n;
        // UTF-8 by hand, one to four bytes by range: U+0303, below 0x800, becomes 0xC0|0x0C = 0xCC
        // and 0x80|0x03 = 0x83, the "\xcc\x83" of the Nasal class.
        if (c < 0x80) {
            buf[0] = static_cast<char>(c);
            n = 1;
        } else if (c < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (c >> 6));
            buf[1] = static_cast<char>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (c >> 12));
            buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (c >> 18));
            buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (c & 0x3F));
            n = 4;
        }
        const std::string_view text(buf, n);
        // A match count above zero is taken as a match.
        const bool s = m.match(space, text) > 0, k = m.match(mark, text) > 0;
        // The decoder must give back the same code point from the bytes just built.
        ASSERT_EQ(rules::code_point_at(text, 0), c);
        ASSERT_EQ(rules::is_space(c), s) << std::hex << static_cast<unsigned long>(c);
        ASSERT_EQ(rules::is_mark(c), k) << std::hex << static_cast<unsigned long>(c);
        // kind_of flags what a text lacks: no_space is set when the character is no white space,
        // no_mark when it is no mark, and 0 means it holds both.
        ASSERT_EQ(rules::kind_of(text), (s ? 0u : rules::no_space) | (k ? 0u : rules::no_mark));
        spaces += s;
        marks += k;
    }
    // Lower bounds, so that the loop cannot agree only because both regular expressions match
    // nothing.
    EXPECT_GT(spaces, 20);
    EXPECT_GT(marks, 1000);
    const struct {
        const char* text;
        unsigned kind;
    } texts[] = {
        {"", rules::no_space | rules::no_mark},
        {"tʃəθaː", rules::no_space | rules::no_mark},
        {"abcdefgh ijklmnop", rules::no_mark},  // a blank among eight bytes of ASCII
        {"abcdefgh\x01ijklmnop", rules::no_space | rules::no_mark},  // a control byte is no blank
        {"ta\xcc\x83ta", rules::no_space},
        {"a\xc2\xa0" "b\xcc\x81", 0},
    };
    // For valid UTF-8 check_and_kind returns npos and writes the kind, which must equal what
    // kind_of gives; kind starts at 99 so a kind left unwritten shows.
    for (const auto& t : texts) {
        unsigned kind = 99;
        EXPECT_EQ(rules::check_and_kind(t.text, kind), std::string_view::npos) << t.text;
        EXPECT_EQ(kind, t.kind) << t.text;
        EXPECT_EQ(rules::kind_of(t.text), t.kind) << t.text;
    }
    unsigned kind = 0;
    // "\xc3" opens a two-byte sequence that "(" cannot continue, so the result is 10, the byte
    // offset after the ten ASCII letters.
    EXPECT_EQ(rules::check_and_kind("abcdefghij\xc3(", kind), 10u);
}

// --- the notation against hand-written regular expressions ---

// One side of an environment, written in the notation and as a careful user
// would write it by hand: a left side as the branches of a lookbehind (one
// length each), a right side as the inside of a lookahead.
struct side_t {
    // The side as the notation writes it; empty when the side has no condition.
    std::string note;
    std::vector<std::string> left;  // branches; empty: no condition
    std::string right;              // empty: no condition
};

// A random rule in the notation and the same rule in the regex form.
struct random_rule_t {
    // The rule in the notation, and the same rule as a match pattern and replacement for
    // compile_rule with the notation off.
    std::string notation, match, replace;
};

// Draws a random rule from its seed and writes it twice, in the notation and as regular
// expressions, step by step in parallel: a form, zero to two environments, then sometimes an
// exception.
class rule_maker {
public:
    // The same seed always makes the same rule, so a failing seed can be replayed.
    explicit rule_maker(std::uint64_t seed) : _rng(seed) {}

    random_rule_t make() {
        // The target, the replacement, and whether the replacement maps.
        struct form_t {
            const char *target, *target_re, *repl, *repl_re;
            bool maps, fixed;  // fixed: one length, so that a lookbehind can hold it
        };
        // The regular-expression forms keep {Name} classes; {AffTo} in them is found only in the
        // table with_targets builds.
        static const form_t forms[] = {
            {"a", "a", "o", "o", false, true},
            {"tʃ", "tʃ", "Ø", "", false, true},
            {"ə", "ə", "", "", false, true},
            {"t", "t", "dʒ", "dʒ", false, true},
            {"{Voiceless}", "{Voiceless}", "{Voiced}", "{Voiced}", true, true},
            {"[t tʃ ts]", "{Aff}", "[d dʒ dz]", "{AffTo}", true, false},
            {"a{Aff}", "a{Aff}", "e[d dʒ dz]", "e{AffTo}", true, false},
            {"{Voiceless}", "{Voiceless}", "x", "x", false, true},
            {"Ø", "", "j", "j", false, true},
        };
        const form_t& f = forms[pick(std::size(forms))];
        const bool insertion = std::string(f.target) == "Ø";
        // A mapping reads the one copy of the target a single environment has.
        const std::size_t envs = insertion ? 1 + pick(2) : f.maps ? pick(2) : pick(3);
        std::vector<side_t> lefts, rights;
        std::string note = std::string(f.target) + " > " + f.repl, body;
        for (std::size_t e = 0; e < envs; ++e) {
            lefts.push_back(left_side());
            rights.push_back(right_side());
            // An insertion at "_" alone is a fault ("> b / _"), so its right side becomes a, which
            // must not be followed by a combining mark.
            if (insertion && lefts.back().note.empty() && rights.back().note.empty())
                rights.back() = {"a", {}, "a(?!\\p{M})"};
            // The first environment follows " / ", later ones ", ", as the notation separates
            // them.
            note += (e ? ", " : " / ") + lefts.back().note + "_" + rights.back().note;
        }
        // Joins the branches into one lookbehind, each followed by `then`; with no branches the
        // side has no condition and nothing is written.
        auto lookbehind = [](const std::vector<std::string>& branches, const std::string& then, bool negative) {
            if (branches.empty()) return std::string();
            std::string out = negative ? "(?<!" : "(?<=";
            for (std::size_t i = 0; i < branches.size(); ++i) out += (i ? "|" : "") + branches[i] + then;
            return out + ")";
        };
        // The target with its left side behind it and its right side ahead; with no right side,
        // (?!\p{M}) keeps a target from ending before a combining mark, as the notation's whole
        // segments do.
        auto place = [&](std::size_t e) {
            return lookbehind(lefts[e].left, "", false) + f.target_re +
                   (rights[e].right.empty() ? "(?!\\p{M})" : "(?=" + rights[e].right + ")");
        };
        // No environment: the target anywhere, but never just before a mark.
        if (envs == 0) {
            body = std::string(f.target_re) + "(?!\\p{M})";
        } else if (envs == 1) {
            body = place(0);
        } else {
            // Two environments are two alternative places for the same target.
            body = "(?:" + place(0) + "|" + place(1) + ")";
        }
        // An exception, sometimes: the left side is read before the target,
        // the right after it; both at once need a target of one length.
        std::string before, after;
        // One rule in three gets an exception.
        if (pick(3) == 0) {
            side_t l = left_side(), r = right_side();
            // A target of several lengths gets no left side in its exception.
            if (!f.fixed) l = {};
            // An exception of _ alone is a fault, so an empty one becomes # on the right, (?!\S),
            // the end of a word.
            if (l.note.empty() && r.note.empty()) r = {"#", {}, "(?!\\S)"};
            note += " // " + l.note + "_" + r.note;
            // Only a left side: a negative lookbehind ahead of the body. Only a right side: a
            // negative lookahead after it.
            if (r.right.empty()) {
                before = lookbehind(l.left, "", true);
            } else if (l.left.empty()) {
                after = "(?!" + r.right + ")";
            } else {
                // Both sides: from the end of the target, a lookbehind over the left side and the
                // target itself, then the right side, all inside one negative lookahead; with left
                // a, target ə and right t this is (?!(?<=aə)t…).
                after = "(?!" + lookbehind(l.left, f.target_re, false) + r.right + ")";
            }
        }
        return {note, before + body + after, f.repl_re};
    }

private:
    // A draw from 0 to n - 1; n must not be 0.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(_rng() % n); }

    // Half the time no left side; otherwise one or two elements, each multiplying the branches, so
    // {Aff}a gives ta, tʃa and tsa, each branch of one length as a lookbehind needs.
    side_t left_side() {
        side_t s;
        if (pick(2)) return s;
        s.left = {""};
        if (pick(4) == 0) {
            s.note = "#";
            // # as a word's start: no non-space character before it, which also holds at the start
            // of the text.
            s.left = {"(?<!\\S)"};
        }
        const std::size_t n = 1 + pick(2);
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<std::string> with;
            switch (pick(3)) {
                case 0: s.note += "a"; with = {"a"}; break;
                case 1: s.note += "{Front}"; with = {"[ei]"}; break;
                default: s.note += "{Aff}"; with = {"t", "tʃ", "ts"}; break;
            }
            std::vector<std::string> next;
            for (const std::string& b : s.left)
                for (const std::string& w : with) next.push_back(b + w);
            s.left = next;
        }
        if (s.note == "#") s.left = {"(?<!\\S)"};
        return s;
    }

    // Half the time no right side; otherwise up to two elements, optionally ending in #. A stretch
    // is drawn only when another element follows it, and becomes a in last place.
    side_t right_side() {
        side_t s;
        if (pick(2)) return s;
        const std::size_t n = pick(3);
        bool segment_last = false;
        for (std::size_t i = 0; i < n; ++i) {
            switch (pick(4)) {
                case 0: s.note += "a"; s.right += "a"; segment_last = true; break;
                case 1: s.note += "{Front}"; s.right += "[ei]"; segment_last = true; break;
                case 2: s.note += "{Aff}"; s.right += "(?:tʃ|ts|t)"; segment_last = true; break;
                default:
                    if (i + 1 < n) {
                        s.note += "...";
                        // A stretch of non-space characters that does not start on a combining
                        // mark, so it never starts inside a character.
                        s.right += "(?!\\p{M})\\S*";
                        segment_last = false;
                    } else {
                        s.note += "a";
                        s.right += "a";
                        segment_last = true;
                    }
                    break;
            }
        }
        // After a segment, no combining mark may follow, so the segment is whole.
        if (segment_last) s.right += "(?!\\p{M})";
        if (pick(3) == 0) {
            s.note += "#";
            // # as a word's end: no non-space character follows.
            s.right += "(?!\\S)";
        } else if (!segment_last && !s.right.empty()) {
            s.right += "(?!\\p{M})";
        }
        if (s.note.empty()) s.right.clear();
        return s;
    }

    std::mt19937_64 _rng;
};

// The regular-expression replacement for [t tʃ ts] > [d dʒ dz] names {AffTo}; the notation writes
// the set inline and is compiled against the table without it.
rules::class_table with_targets() {
    rules::class_table t = classes;
    t.classes.push_back({"AffTo", {"d", "dʒ", "dz"}});
    return t;
}

TEST(Notation, AgreesWithTheSameRulesWrittenAsRegularExpressions) {
    // A blank makes several words in one text, and a with a combining tilde tests whole segments.
    static const char* const sounds[] = {"a", "e", "i", "o", "t", "tʃ", "ts", "p", "k", "ə", "a\xcc\x83", " ", "s", "d"};
    const rules::class_table hand_classes = with_targets();
    rules::rewriter rw;
    // Words come from one fixed seed apart from the rules, so every run draws the same words.
    std::mt19937_64 words(7);
    int changed = 0, compared = 0;
    for (std::uint64_t seed = 1; seed <= 500; ++seed) {
        const random_rule_t r = rule_maker(seed).make();
        rules::rule_fault_t fault;
        const std::optional<rules::rule_t> note =
            rules::compile_rule({r.notation, "", "", false, true, false}, classes, fault);
        ASSERT_TRUE(note) << r.notation << ": " << fault.message;
        const std::optional<rules::rule_t> hand =
            rules::compile_rule({r.match, r.replace, "", false, false, false}, hand_classes, fault);
        ASSERT_TRUE(hand) << r.notation << " by hand: " << r.match << ": " << fault.message;
        for (int w = 0; w < 80; ++w) {
            std::string word;
            // Zero to eight sounds, so the empty word is drawn too.
            for (std::size_t n = words() % 9; n > 0; --n) word += sounds[words() % std::size(sounds)];
            const std::string got = run_compiled(*note, word, rw), want = run_compiled(*hand, word, rw);
            ++compared;
            changed += got != word;
            // The first disagreement is reported with both compiled forms, and the rest of that
            // rule's words are skipped.
            if (got != want) {
                ADD_FAILURE() << r.notation << "\n  compiled " << note->compiled << "\n  by hand  " << r.match
                              << " -> " << r.replace << "\n  on \"" << word << "\": \"" << got << "\", by hand \""
                              << want << "\"";
                break;
            }
        }
    }
    // Every rule met every word: 500 rules of 80 words each.
    EXPECT_EQ(compared, 500 * 80);
    EXPECT_GT(changed, compared / 10);  // the rules did apply, often
}

// A stretch on the left is tested by the rewriter itself, not by PCRE2: on
// a word it must do what the same stretch on the right does on the word
// read backwards (one character a sound, so that backwards is a word too).
TEST(Notation, AStretchOnTheLeftMirrorsOneOnTheRight) {
    // Each pair is one side and its mirror: the same elements in reverse order, on the other side
    // of _.
    static const char* const sides[][2] = {
        {"{Front}..._", "_...{Front}"}, {"#{Front}..._", "_...{Front}#"}, {"a...t_", "_t...a"},
        {"{Front}...{Front}_", "_{Front}...{Front}"}, {"i..._k", "k_...i"}, {"#..._", "_...#"},
        {"{Front}...t..._", "_...t...{Front}"},
    };
    // The targets are one character or empty, so they read the same backwards.
    static const char* const targets[][2] = {{"a > o", "a > o"}, {"[t k] > [d g]", "[t k] > [d g]"},
                                             {"> h", "> h"}, {"! s", "! s"}};
    // Nine sounds, two of them blanks, so words often hold several parts; each sound is one byte,
    // so reversing the bytes reverses the word.
    static const char sounds[] = "aeiotks  ";
    rules::rewriter rw;
    std::mt19937_64 rng(11);
    for (const auto& side : sides)
        for (const auto& target : targets)
            for (const bool exception : {false, true}) {
                // An insertion needs an environment; as an exception, the side goes after //.
                const std::string base = target[0];
                const std::string left =
                    exception ? base + (base[0] == '>' ? " / a_" : "") + " // " + side[0] : base + " / " + side[0];
                const std::string right =
                    exception ? base + (base[0] == '>' ? " / _a" : "") + " // " + side[1] : base + " / " + side[1];
                const rules::rule_t l = compiled(left), r = compiled(right);
                for (int w = 0; w < 300; ++w) {
                    std::string word;
                    for (std::size_t n = rng() % 10; n > 0; --n) word += sounds[rng() % (sizeof sounds - 1)];
                    std::string backwards(word.rbegin(), word.rend());
                    std::string mirrored = run_compiled(r, backwards, rw);
                    // A rejection is compared as is; any other result is turned back to read
                    // forwards.
                    if (mirrored != "(rejected)") mirrored.assign(mirrored.rbegin(), mirrored.rend());
                    ASSERT_EQ(run_compiled(l, word, rw), mirrored)
                        << left << " against " << right << " on \"" << word << "\"";
                }
            }
}

}  // namespace
