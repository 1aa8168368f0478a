// Sound classes in patterns: {Name} stands for one segment of class Name.
//
// A class table names classes of segments (`Vowel: [a, e, i]`, `Affricate:
// [ts, tʃ]`). In a regex-form pattern, when there is a table, `{Name}`
// outside [...] and \Q...\E is written out as an alternation of the
// class's segments, longest first, so that `tʃ` is tried before `t`; a class
// of single characters becomes a character class. Inside [...], `{Name}`
// stands for the class's characters (a class whose segments are each one
// character; any other is a fault). `\{` is a literal brace, and PCRE2's
// quantifiers `{2}`, `{2,3}` are left alone (a class name starts with a
// letter).
//
// A segment mapping in a replacement needs to know which segment a class
// reference matched. References inside lookaround assertions are context
// and are not counted; the first references outside them that mappings use
// capture it in a group of their own, named `_map0`, `_map1` and so on.
// Those groups would shift the numbers of the pattern's own groups that come
// after them; numbered references inside the pattern (\2, \g{-1}, (?1),
// (?(2)...)) are rewritten to keep pointing at the groups they meant, and a
// replacement's $N is looked up through `captures_before`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rules {

using class_index = std::uint32_t;
constexpr class_index no_class = UINT32_MAX;

// A sound class: a name and its segments (each one or more characters), in
// the order they were written.
struct class_t {
    std::string name;
    std::vector<std::string> segments;
};

// The classes rules may name. Without any (not even an empty table), a
// pattern of the regex form reads braces as PCRE2 does.
struct class_table {
    std::vector<class_t> classes;
    bool present = false;

    // Adds an empty class called `name` (not yet in the table); its index.
    class_index add(std::string name);
    // The class called `name`, or no_class.
    class_index find(std::string_view name) const;
    const class_t& operator[](class_index i) const { return classes[i]; }
    std::size_t size() const { return classes.size(); }

private:
    // By name: a table of 100,000 classes is looked up once per reference.
    std::unordered_map<std::string, class_index> _index;
};

// Whether `name` may name a class: a letter, then letters, digits or _
// (every character beyond ASCII counts as a letter).
bool valid_class_name(std::string_view name);

// If a {Name} starts at `s[at]` ('{', a valid name, '}'), its length, else 0.
std::size_t class_reference_at(const std::string& s, std::size_t at);

// A pattern with its classes written out.
struct expanded_pattern_t {
    std::string text;                // what PCRE2 compiles
    bool written = false;            // some class was written out
    // The class of every reference that mappings count (those outside
    // lookaround assertions and [...]), in order, and where each is written.
    std::vector<class_index> refs;
    std::vector<std::size_t> ref_at;
    std::size_t mapped = 0;          // the first `mapped` references capture
    // Where each piece of the pattern as written went in `text`, for carets
    // of compile errors: a piece copied as written maps byte for byte, one
    // written out (a class, a renumbered reference) to its first byte.
    struct place_t {
        std::size_t text_at, pattern_at;
        bool copied;
    };
    std::vector<place_t> places;
    // Per group of the pattern as written (from 1; [0] unused): the mapped
    // references before it.
    std::vector<std::size_t> captures_before;
    // Per mapped reference: the pattern's own groups opened before it.
    std::vector<std::size_t> groups_before_map;

    // The offset in the pattern as written of the byte at `text[at]`.
    std::size_t original_offset(std::size_t at) const;
};

// Writes out the class references of `pattern`, the first `mapped` of them
// capturing. On a reference to a class that does not exist, returns false
// with the offset of its '{' in `at` and the message in `message`.
bool expand_classes(const class_table& classes, const std::string& pattern, std::size_t mapped, expanded_pattern_t& out,
                    std::size_t& at, std::string& message);

// The name of the group that captures mapped reference `k`.
std::string map_group_name(std::size_t k);

}  // namespace rules
