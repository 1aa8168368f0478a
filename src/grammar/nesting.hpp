// How deep flow collections ([...] and {...}) nest, found before the YAML
// parser runs.
//
// The parser reads a whole flow collection ahead before it reports the
// collection's first event, keeping some hundred bytes per bracket, so a
// file of deeply nested brackets would cost gigabytes before the loader
// could count a level. This scan finds the nesting first, in one pass of no
// memory beyond the open block collections, by reading the text the way the
// parser reads it: brackets in quoted scalars, comments, block scalars (| and
// >) and plain scalars (including the lines that continue one) open nothing,
// and a quote opens a quoted scalar only where the parser starts a token.
#pragma once

#include <string>

#include "grammar/model.hpp"

namespace grammar {

// The place of the first bracket at which flow collections nest deeper than
// `limit`, or a mark of line 0 when they never do.
mark_t flow_too_deep(const std::string& text, int limit);

}  // namespace grammar
