/*
 * Implements name_index, a linear-probing hash table that maps node names to numbers over a single
 * byte string of names. Slots hold an entry's number plus one, with 0 marking an empty slot; the
 * slot count is a power of two, and the table is kept at most half full, so every probe reaches an
 * empty slot. Entries are never removed. near_node finds a likely intended node name, and
 * undefined_root_message builds its report text from it, or explains that the datafile has no
 * nodes.
 */
#include "grammar/model.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "base/spelling.hpp"

namespace grammar {

idx_t name_index::at(std::string_view name) const {
    const idx_t n = find(name);
    if (n == no_index) throw std::out_of_range("no node called \"" + std::string(name) + "\"");
    return n;
}

idx_t name_index::find(std::string_view name) const {
    // Before the first insert there are no slots at all.
    if (_slots.empty()) return no_index;
    const std::uint32_t s = _slots[slot(name, std::hash<std::string_view>{}(name))];
    return s ? _entries[s - 1].number : no_index;
}

std::size_t name_index::slot(std::string_view name, std::size_t hash) const {
    // The mask works as a modulus because the slot count is a power of two, and the loop ends
    // because try_emplace keeps at least half the slots empty.
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t s = _slots[i];
        if (!s || name_of(_entries[s - 1]) == name) return i;
    }
}

void name_index::reserve(std::size_t n) {
    _entries.reserve(n);
    // For n = 20: 16 goes to 32 and then to 64, the first size of at least 40. The table only ever
    // grows here.
    std::size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    if (slots > _slots.size()) rehash(slots);
}

void name_index::grow() { rehash(_slots.empty() ? 16 : _slots.size() * 2); }

void name_index::rehash(std::size_t slots) {
    std::vector<std::uint32_t> wider(slots, 0);
    _slots.swap(wider);
    // Entries are reinserted in the order they were added. Names are unique, so slot() always
    // lands on an empty slot.
    for (std::uint32_t e = 0; e < _entries.size(); ++e) {
        const std::string_view name = name_of(_entries[e]);
        _slots[slot(name, std::hash<std::string_view>{}(name))] = e + 1;
    }
}

std::pair<idx_t, bool> name_index::try_emplace(std::string_view name, idx_t number) {
    // At most half full, so that a search ends soon.
    if (2 * (_entries.size() + 1) > _slots.size()) grow();
    const std::size_t i = slot(name, std::hash<std::string_view>{}(name));
    // A name already present keeps its first number, and `number` is ignored.
    if (_slots[i]) return {_entries[_slots[i] - 1].number, false};
    _entries.push_back({static_cast<std::uint32_t>(_bytes.size()), static_cast<std::uint32_t>(name.size()), number});
    _bytes.append(name);
    _slots[i] = static_cast<std::uint32_t>(_entries.size());
    return {number, true};
}

std::string undefined_root_message(const grammar_t& g, const std::string& root) {
    const bool any = std::any_of(g.nodes.begin(), g.nodes.end(), [](const node_t& n) { return n.defined; });
    // No defined node, but classes or rules are present: the report explains how such a file is
    // run.
    if (!any && (g.classes.present || !g.rules.empty()))
        return "root node \"" + root +
               "\" is not defined: the datafile has no nodes to draw words from (a file of only classes and "
               "transform runs with --retest or --regex, as in: lexmill FILE - --retest < words.tsv)";
    const std::string near = near_node(g, root);
    return "root node \"" + root + "\" is not defined" + (near.empty() ? "" : "; did you mean " + near + "?");
}

std::string near_node(const grammar_t& g, std::string_view name) {
    // Names this long are no typing slips, and comparing them costs.
    constexpr std::size_t longest = 64;
    if (name.size() > longest) return {};
    const auto lower = [](std::string_view s) {
        std::string l(s);
        for (char& c : l)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return l;
    };
    const std::string low = lower(name);
    const node_t* one_edit = nullptr;
    for (const node_t& n : g.nodes) {
        // Only names whose length is within one byte of `name` can match case-insensitively or be
        // one edit away.
        if (!n.defined || n.name.size() + 1 < name.size() || n.name.size() > name.size() + 1) continue;
        // A match that differs only in ASCII case is returned at once, ahead of any one-edit match
        // found earlier.
        if (n.name.size() == name.size() && lower(n.name) == low) return n.name;
        // Any two names of one or two letters are an edit apart.
        if (!one_edit && name.size() > 2 && n.name.size() > 2 && mxlib::edit_distance(name, n.name) == 1) one_edit = &n;
    }
    return one_edit ? one_edit->name : std::string();
}

}  // namespace grammar
