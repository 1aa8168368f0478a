// The page's own logic under node, case by case: the worker's counting of
// output, the table reader, a key typed after a list item, the root an
// example opens with, the settings of a share link, the whole lines of an
// output cut short.
//
//   node web/test/units.mjs
//
// Ends with "N passed, M failed"; exits 1 on any failure.
import { Text } from '@codemirror/state';

import { rootOf } from '../examples.mjs';
import { keyOutdent } from '../src/editor.js';
import { Output } from '../src/output.js';
import { blobLines } from '../src/save.js';
import { fromParams, toParams } from '../src/share.js';
import { parseTable } from '../src/view.js';

let passed = 0;
let failed = 0;
function expectEqual(got, want, what) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g === w) {
    ++passed;
  } else {
    ++failed;
    console.log(`FAIL ${what}\n  got:  ${g}\n  want: ${w}`);
  }
}

const bytes = (s) => new TextEncoder().encode(s);
const text = async (blobs) => new Blob(blobs).text();

// The worker's output: rows ("</tr>") and lines counted across pieces cut
// anywhere; the head sent until its limits; every byte kept in the parts,
// in order, until the limit of what is kept.
{
  const html = '<table>\n<tr>\n<th>val</th>\n</tr>\n<tr>\n<td>a&lt;/tr&gt;</td>\n</tr>\n<tr>\n<td>b</td>\n</tr>\n</table>\n';
  const wrong = [];
  for (let cut = 1; cut < html.length; ++cut) {
    const posted = [];
    const out = new Output(1, { rows: true, keep: 1 << 20 }, (m) => posted.push(m));
    out.add(bytes(html.slice(0, cut)));
    out.add(bytes(html.slice(cut)));
    const last = out.take();
    const parts = [...posted.filter((m) => m.type === 'progress').map((m) => m.count.part), last.part].filter(Boolean);
    const got = { rows: last.rows, lines: last.lines, bytes: last.bytes, keptAll: last.keptAll, kept: await text(parts) };
    const want = { rows: 3, lines: 11, bytes: html.length, keptAll: true, kept: html };
    if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push({ cut, got });
  }
  expectEqual(wrong, [], 'output: rows and lines counted, every byte kept, wherever the pieces are cut');
  const cases = [
    // want, pieces, what is expected of the head and of what is kept
    { what: 'the head ends at its bytes', want: { head: 4 }, pieces: ['ab', 'cd', 'ef'], sent: 'abcd', keptAll: false },
    { what: 'the head ends after its rows', want: { headRows: 1, rows: true }, pieces: ['<tr></tr>', '<tr></tr>', 'x'], sent: '<tr></tr><tr></tr>', keptAll: false },
    { what: 'all kept within the limit', want: { head: 0, keep: 6 }, pieces: ['abc', 'def'], sent: '', keptAll: true, kept: 'abcdef' },
    { what: 'past the limit, no longer all', want: { head: 0, keep: 5 }, pieces: ['abc', 'def'], sent: '', keptAll: false },
  ];
  for (const c of cases) {
    const posted = [];
    const out = new Output(2, c.want, (m) => posted.push(m));
    for (const p of c.pieces) out.add(bytes(p));
    const last = out.take();
    const sent = posted.filter((m) => m.type === 'output').map((m) => new TextDecoder().decode(m.bytes)).join('');
    expectEqual({ sent, keptAll: last.keptAll }, { sent: c.sent, keptAll: c.keptAll }, `output: ${c.what}`);
    if (c.kept !== undefined) expectEqual(await text([last.part]), c.kept, `output: ${c.what}, the bytes`);
  }
}

// The engine's HTML table as the page reads it.
{
  const cases = [
    { what: 'a header and escaped cells', html: '<table>\n<tr>\n<th>val</th>\n<th>ipa</th>\n</tr>\n<tr>\n<td>a&amp;b</td>\n<td>&lt;x&gt; &quot;</td>\n</tr>\n<tr>\n<td></td>\n<td>q</td>\n</tr>\n</table>\n',
      want: { header: ['val', 'ipa'], rows: [['a&b', '<x> "'], ['', 'q']] } },
    { what: 'no header (-q), a limit', html: '<tr>\n<td>1</td>\n</tr>\n<tr>\n<td>2</td>\n</tr>\n<tr>\n<td>3</td>\n</tr>\n', limit: 2,
      want: { header: null, rows: [['1'], ['2']] } },
    { what: 'a row cut short is left out', html: '<tr>\n<td>1</td>\n</tr>\n<tr>\n<td>2', want: { header: null, rows: [['1']] } },
    { what: 'cells over several lines', html: '<tr>\n<td>a\nb</td>\n</tr>\n', want: { header: null, rows: [['a\nb']] } },
  ];
  for (const c of cases) expectEqual(parseTable(c.html, c.limit), c.want, `table: ${c.what}`);
}

// A key typed after the items of a list, at their indentation: the next
// key of the mapping that holds the list. Anywhere else the colon is typed
// as it is (null).
{
  const cases = [
    { what: 'after a list item', doc: 'Word:\n  - val: a\n  Syl', want: 'Word:\n  - val: a\nSyl:' },
    { what: 'after an item of several lines', doc: 'Word:\n  - val: a\n    ipa: b\n  Syl', want: 'Word:\n  - val: a\n    ipa: b\nSyl:' },
    { what: 'past blank lines and comments', doc: 'Word:\n  - a\n\n  # next\n  Syl', want: 'Word:\n  - a\n\n  # next\nSyl:' },
    { what: 'a list inside a mapping', doc: 'A:\n  B:\n    - x\n    C', want: 'A:\n  B:\n    - x\n  C:' },
    { what: 'an item\'s own key', doc: 'Word:\n  - val: a\n    ipa', want: null },
    { what: 'a key among keys', doc: 'Word:\n  a: 1\n  b', want: null },
    { what: 'a key at the left edge', doc: 'Word:\n  - a\nSyl', want: null },
    { what: 'a list item typed', doc: 'Word:\n  - a\n  - val', want: null },
    { what: 'no list above', doc: '  Syl', want: null },
  ];
  for (const c of cases) {
    const doc = Text.of(c.doc.split('\n'));
    const changes = keyOutdent(doc, doc.length);
    let got = null;
    if (changes) {
      // Applied from the end, so that the places stay right.
      got = c.doc;
      for (const ch of [...changes].sort((a, b) => b.from - a.from)) got = got.slice(0, ch.from) + ch.insert + got.slice(ch.to ?? ch.from);
    }
    expectEqual(got, c.want, `key outdent: ${c.what}`);
  }
  const doc = Text.of(['Word:', '  - a', '  Syl x']);
  expectEqual(keyOutdent(doc, doc.length - 2), null, 'key outdent: not in the middle of a line');
}

// The root an example opens with.
{
  const cases = [
    { what: 'the first node', text: 'A:\n  - "{B}"\nB: [x]\n', want: 'A' },
    { what: 'the node the others build on', text: 'Stop:\n  - val: p\nLabial:\n  - val: "{Stop!0:.5 3}"\n', want: 'Labial' },
    { what: 'a node that refers to itself', text: 'Pal:\n  - val: ""\n  - val: "a{Pal}a"\n', want: 'Pal' },
    { what: 'comments, classes and rules aside', text: '# A: no\nW: ["{V}"]\nV: [a]\nclasses:\n  V: [a]\ntransform:\n  - match: "{V}"\n', want: 'W' },
    { what: 'a name that only begins another', text: 'Stop: [p]\nStops:\n  - "{Stop}"\n', want: 'Stops' },
    { what: 'every node referred to', text: 'A: ["{B}"]\nB: ["{A}"]\n', want: 'A' },
  ];
  for (const c of cases) expectEqual(rootOf(c.text), c.want, `root: ${c.what}`);
}

// Settings through a share link's fields and back.
{
  const fields = { root: '', count: '20', seed: '', listmax: '10000' };
  const cases = [
    { what: 'all set', s: { root: 'W', count: '5', seed: '42', listmax: '', stages: true, quiet: false, columns: ['val', 'a,b'], tab: 'list' },
      want: { root: 'W', count: '5', seed: '42', listmax: '', stages: true, columns: ['val', 'a,b'], tab: 'list' } },
    { what: 'defaults left out', s: { root: 'W', count: '20', seed: '', listmax: '10000', stages: false, columns: ['val'], tab: 'words' },
      want: { root: 'W', columns: ['val'], tab: 'words' } },
    { what: 'no column ticked', s: { root: 'W', count: '20', seed: '', listmax: '10000', columns: [], tab: 'words' },
      want: { root: 'W', columns: [], tab: 'words' } },
  ];
  for (const c of cases) {
    const params = new URLSearchParams(toParams(c.s, fields).toString());
    expectEqual(fromParams(params, fields), c.want, `share: ${c.what}`);
  }
  expectEqual(fromParams(new URLSearchParams('r=Syllable'), fields), { root: 'Syllable' }, 'share: a link of the page before');
}

// The whole lines of an output cut anywhere.
{
  const big = `${'x'.repeat(9 << 20)}\nend`;
  const cases = [
    { what: 'cut mid-line', text: 'a\nbc\nde', want: 'a\nbc\n' },
    { what: 'cut after a line', text: 'a\nb\n', want: 'a\nb\n' },
    { what: 'no whole line', text: 'abc', want: '' },
    { what: 'the last line feed far back', text: big, want: `${'x'.repeat(9 << 20)}\n` },
  ];
  for (const c of cases) {
    const got = await (await blobLines(new Blob([c.text]))).text();
    expectEqual(got.length === c.want.length && got === c.want, true, `whole lines: ${c.what}`);
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
