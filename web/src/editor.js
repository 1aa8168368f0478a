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

// `onRun`: Ctrl-Enter (Cmd-Enter); `onChange`: the text after each change.
export function createEditor(parent, text, onRun, onChange) {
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
