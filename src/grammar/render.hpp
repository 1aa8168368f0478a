// Rendering a derivation tree in one channel.
//
// val: each node's chosen val-string with its noderefs replaced by the
// children's val. A channel X: a node whose alternative defines X renders X's
// string, whose k-th {Name} is the k-th child called Name; a node whose
// alternative does not define X renders its val-string with every child in X.
// path: the tree itself, Name(Child Child(...)).
//
// Rendering walks the tree with an explicit stack, so deep derivations need
// no deep call stack. Template failures throw grammar_error.
#pragma once

#include <string>
#include <vector>

#include "grammar/expand.hpp"

namespace grammar {

class renderer {
public:
    explicit renderer(const evaluator& ev) : _ev(ev), _g(ev.grammar()) {}

    // Appends channel `channel` (channel_names index) of `tree` to `out`.
    void render(const derivation_t& tree, idx_t channel, std::string& out);

private:
    void render_path(const derivation_t& tree, std::string& out);

    struct frame_t {
        idx_t dnode;
        idx_t str;  // strs index
        idx_t pos;  // next segment
        bool chan;  // str is a channel string
    };
    const evaluator& _ev;
    const grammar_t& _g;
    std::vector<frame_t> _stack;
    std::vector<std::pair<idx_t, idx_t>> _path_stack;
};

}  // namespace grammar
