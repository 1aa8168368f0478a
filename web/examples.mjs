// The bundled examples, as the page's menu offers them (the build puts them
// in the page).
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

// The root a datafile opens with: the first node no other node refers to
// (the top of the grammar: Labial in ilist.yml, not the Stop it draws
// from), else the first node.
export function rootOf(text) {
  const keys = [...text.matchAll(/^([^\s#:'"-][^:\n]*):/gm)];
  const sections = keys.map((m, i) => ({ name: m[1], body: text.slice(m.index + m[0].length, keys[i + 1]?.index ?? text.length) }))
    .filter((s) => s.name !== 'classes' && s.name !== 'transform');
  const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const referred = (name) => sections.some((s) => s.name !== name && new RegExp(`\\{${esc(name)}(?![\\w-])`).test(s.body));
  return (sections.find((s) => !referred(s.name)) ?? sections[0])?.name ?? '';
}

// The examples in `dir`, words.yml first: file name, root, text.
export function examples(dir) {
  const files = readdirSync(dir).filter((f) => f.endsWith('.yml')).sort();
  files.sort((a, b) => (b === 'words.yml') - (a === 'words.yml'));
  return files.map((file) => {
    const text = readFileSync(path.join(dir, file), 'utf8');
    return { file, root: rootOf(text), text };
  });
}
