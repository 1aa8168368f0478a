// The datafile's editor: CodeMirror with YAML highlighting, line numbers,
// undo, search, and the engine's reports as marks at their line and column.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { yaml } from '@codemirror/lang-yaml';
import { bracketMatching, defaultHighlightStyle, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { EditorState } from '@codemirror/state';
import {
  EditorView, drawSelection, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers,
} from '@codemirror/view';

const encoder = new TextEncoder();

// A key typed at the end of an indented line that holds only that key
// ("  Syl" + ":") where the lines above at this indentation are the items of
// a list ("  - val: a"): in YAML a key cannot stand among the items of a
// list, so it is the next key of the mapping that holds the list (in a
// datafile, the next node). The line moves to that mapping's indentation as
// the colon is typed. Returns the changes, or null to type the colon as is.
export function keyOutdent(doc, pos) {
  const line = doc.lineAt(pos);
  if (pos !== line.to) return null;
  const m = /^( +)([^\s#\-'"[{|>&*!%@`][^:#]*)$/.exec(line.text);
  if (!m) return null;
  const indent = m[1].length;
  const indentOf = (t) => /^ */.exec(t)[0].length;
  const content = (t) => t.trim() !== '' && !t.trim().startsWith('#');
  let n = line.number - 1;
  for (; n >= 1; --n) {
    const t = doc.line(n).text;
    if (!content(t) || indentOf(t) > indent) continue;
    if (indentOf(t) < indent || !/^ *-( |$)/.test(t)) return null;
    break;
  }
  if (n < 1) return null;
  // The mapping that holds the list: the nearest line above it indented less.
  let owner = 0;
  for (--n; n >= 1; --n) {
    const t = doc.line(n).text;
    if (content(t) && indentOf(t) < indent) { owner = indentOf(t); break; }
  }
  return [{ from: line.from, to: line.from + indent, insert: ' '.repeat(owner) }, { from: pos, insert: ':' }];
}

// `onRun`: Ctrl-Enter (Cmd-Enter); `onChange`: the text after each change;
// `label`: the editor's accessible name; `describedBy`: the id of the text
// that tells how to leave it with the keyboard.
export function createEditor(parent, text, onRun, onChange, { label = 'Datafile', describedBy = null } = {}) {
  return new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        history(),
        drawSelection(),
        indentOnInput(),
        bracketMatching(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        yaml(),
        lintGutter(),
        EditorState.tabSize.of(2),
        EditorView.lineWrapping,
        // tabindex: the editable area is a stop of Tab, as checkers of a
        // page's access by keyboard expect of a scrolling area's content.
        EditorView.contentAttributes.of({ 'aria-label': label, tabindex: '0', ...(describedBy ? { 'aria-describedby': describedBy } : {}) }),
        EditorView.inputHandler.of((view, from, to, typed) => {
          if (typed !== ':' || from !== to) return false;
          const changes = keyOutdent(view.state.doc, from);
          if (!changes) return false;
          const moved = changes[0].insert.length - (changes[0].to - changes[0].from);
          view.dispatch({ changes, selection: { anchor: from + 1 + moved }, userEvent: 'input.type' });
          return true;
        }),
        keymap.of([{ key: 'Mod-Enter', run: () => { onRun(); return true; } },
          ...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
        EditorView.updateListener.of((u) => { if (u.docChanged) onChange(u.state.doc.toString()); }),
      ],
    }),
  });
}

// The document position of a report's place: `line` from 1, `column` the
// 1-based byte within the line's UTF-8, as the engine counts them.
function position(doc, line, column) {
  if (line < 1 || line > doc.lines) return 0;
  const l = doc.line(line);
  if (column <= 1) return l.from;
  // Walk the line's characters until their UTF-8 length reaches the column.
  let bytes = 0;
  let i = 0;
  const text = l.text;
  while (i < text.length && bytes < column - 1) {
    const cp = text.codePointAt(i);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    i += cp > 0xffff ? 2 : 1;
  }
  return l.from + i;
}

// Marks the places of a command's reports in the editor. Each mark runs
// from its column to the end of its line; reports about the whole file (no
// line) are only in the messages.
export function showPlaces(view, places) {
  const doc = view.state.doc;
  const diagnostics = places.filter((p) => p.line > 0).map((p) => {
    const from = position(doc, p.line, p.column);
    const line = doc.lineAt(from);
    const to = Math.max(from, line.to);
    const severity = p.kind === 'note' ? 'info' : p.kind;
    return { from, to, severity, message: p.message };
  });
  view.dispatch(setDiagnostics(view.state, diagnostics));
}

export function setText(view, text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

export const utf8 = (s) => encoder.encode(s);
