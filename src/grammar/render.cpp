/*
 * Renders a derivation tree as text in one channel. The path channel writes node names with
 * parentheses; every other channel walks a stack of frames, each holding a node's chosen string
 * and the next segment to emit. Text segments are appended, template segments are evaluated by the
 * evaluator, and a reference resolves to a child whose string is pushed as a new frame. Both
 * stacks are members reused across calls and cleared at the start.
 */
#include "grammar/render.hpp"

namespace grammar {

void renderer::render(const derivation_t& tree, idx_t channel, std::string& out) {
    if (channel == path_channel) {
        render_path(tree, out);
        return;
    }
    // The string a node renders in the channel: its own, or val.
    auto string_of = [&](idx_t dn) -> frame_t {
        const alt_t& alt = _g.alts[tree.nodes[dn].alt];
        if (channel != val_channel)
            for (idx_t c = 0; c < alt.chan_count; ++c) {
                const alt_chan_t& ac = _g.alt_chans[alt.chan_first + c];
                // The alternative's own string for this channel wins; without one, the val string
                // is used with chan false, so its references are matched to children by position.
                if (ac.channel == channel) return {dn, ac.str, 0, true};
            }
        return {dn, alt.val, 0, false};
    };
    _stack.clear();
    _stack.push_back(string_of(0));
    while (!_stack.empty()) {
        // f is read and its pos advanced before any push_back below, because a push may reallocate
        // _stack and leave f dangling.
        frame_t& f = _stack.back();
        const cstr_t& s = _g.strs[f.str];
        if (f.pos == s.seg_count) {
            _stack.pop_back();
            continue;
        }
        const seg_t seg = _g.segs[s.seg_first + f.pos++];
        const dnode_t& d = tree.nodes[f.dnode];
        switch (seg.kind) {
            case seg_kind::text:
                out += _g.text(seg.index);
                break;
            case seg_kind::tmpl:
                out += _ev.eval(seg.index, tree, d);
                break;
            case seg_kind::ref: {
                idx_t child;
                if (!f.chan) {
                    // A val reference's place among the string's references is the child's place:
                    // with ref_first 7 and seg.index 9, it is the third child.
                    child = d.first_child + (seg.index - _g.strs[_g.alts[d.alt].val].ref_first);
                } else {
                    // The k-th child called Name.
                    const chan_ref_t& cr = _g.chan_refs[seg.index];
                    idx_t seen = 0;
                    child = d.first_child;
                    for (idx_t c = 0; c < d.child_count; ++c) {
                        if (tree.nodes[d.first_child + c].node != cr.node) continue;
                        // occurrence counts from zero, so 1 selects the second child whose node
                        // matches.
                        if (seen++ == cr.occurrence) {
                            child = d.first_child + c;
                            break;
                        }
                    }
                }
                const frame_t next = string_of(child);
                const cstr_t& cs = _g.strs[next.str];
                // A leaf of plain text needs no frame of its own.
                if (cs.seg_count == 1 && _g.segs[cs.seg_first].kind == seg_kind::text) {
                    out += _g.text(_g.segs[cs.seg_first].index);
                } else if (cs.seg_count) {
                    _stack.push_back(next);
                }
                break;
            }
        }
    }
}

void renderer::render_path(const derivation_t& tree, std::string& out) {
    // (node, next child to write)
    _path_stack.clear();
    _path_stack.emplace_back(0, 0);
    // The root's name is written here; each child's name and '(' are written as it is pushed, and
    // ')' when its children run out, so A with children B and C(D) gives A(B C(D)).
    out += _g.nodes[tree.nodes[0].node].name;
    if (tree.nodes[0].child_count) out += '(';
    while (!_path_stack.empty()) {
        auto& [dn, next] = _path_stack.back();
        const dnode_t& d = tree.nodes[dn];
        if (next == d.child_count) {
            if (d.child_count) out += ')';
            _path_stack.pop_back();
            continue;
        }
        if (next) out += ' ';
        const idx_t child = d.first_child + next++;
        const dnode_t& c = tree.nodes[child];
        out += _g.nodes[c.node].name;
        if (c.child_count) out += '(';
        _path_stack.emplace_back(child, 0);
    }
}

}  // namespace grammar
