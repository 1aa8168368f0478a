// What the parts of the loader share: the kinds of lists and mappings the
// walk over the YAML events can be in.
//
// The loader has three parts besides the walk (load.cpp):
//   node_reader (load_nodes.hpp)  the top mapping, nodes, alternatives, channels
//   transform_reader, classes_reader (load_rules.hpp)  the two special structures
// The walk keeps the stack of open lists and mappings, the anchors, the
// places and the limits; each part reads the events of the kinds it owns,
// through the same four calls:
//   scalar(at, key, mark, value ...)  a scalar, or an alias of one
//   alias(at, key, mark ...)          an alias of something else
//   nested(at, key, mark, seq)        a list (seq) or mapping opens: returns
//                                     its kind, ctx::skip to pass over it
//   closed(what ...)                  a list or mapping of kind `what` ends
// where `at` is the kind of the innermost open list or mapping and `key`
// says whether the event is a key of that mapping (never in a list).
#pragma once

#include <cstdint>

namespace grammar {

enum class ctx : std::uint8_t {
    top,        // the top mapping
    node,       // a node's list of alternatives
    alt,        // an alternative's mapping
    skip,       // something already reported, or left unread
    transform,  // the transform mapping: channel names to lists of rules or chains
    chain,      // {from: CHANNEL, rules: [...]}
    rules,      // a channel's list of rules
    rule_long,  // {match: ..., replace: ..., name: ...}, {reject: ..., name: ...} or {rule: ..., name: ...}
    rule_short, // [match, replace]
    classes,    // the classes mapping: class names to lists of segments
    segments,   // a class's list of segments
};

}  // namespace grammar
