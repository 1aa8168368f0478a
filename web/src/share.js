// A grammar in a link: its UTF-8 text, compressed (raw deflate), in
// base64url, in the URL's fragment, which never reaches a server; the
// settings beside it as named fields.

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

function toBase64url(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
  return bytes;
}

// The fields of a link for the page's settings: `textFields` maps each text
// field to its default, left out when it holds that; boxes ticked are "1";
// every column ticked is a field "columns" of its own (one empty field when
// none is), so that any name comes through.
export function toParams(settings, textFields) {
  const params = new URLSearchParams();
  for (const [f, empty] of Object.entries(textFields)) if (settings[f] !== empty) params.set(f, settings[f]);
  for (const [f, v] of Object.entries(settings)) if (v === true) params.set(f, '1');
  for (const c of settings.columns.length ? settings.columns : ['']) params.append('columns', c);
  if (settings.tab) params.set('tab', settings.tab);
  return params;
}

// The settings of a link's fields, as toParams wrote them; fields it
// leaves out are missing here too. A link of an older page carries only
// `r`, the root.
export function fromParams(params, textFields) {
  const s = {};
  if (!params.has('root') && params.has('r')) return { root: params.get('r') };
  for (const f of Object.keys(textFields)) if (params.has(f)) s[f] = params.get(f);
  for (const [f, v] of params) if (v === '1' && !(f in textFields) && f !== 'columns' && f !== 'tab') s[f] = true;
  if (params.has('columns')) s.columns = params.getAll('columns').filter((c) => c !== '');
  if (params.has('tab')) s.tab = params.get('tab');
  return s;
}

// The fragment for a grammar and the fields of its settings.
export async function encodeShare(text, params) {
  const packed = await through(new CompressionStream('deflate-raw'), new TextEncoder().encode(text));
  const all = new URLSearchParams(params);
  all.set('g', toBase64url(packed));
  return `#${all.toString()}`;
}

// The grammar and the fields of a fragment (URLSearchParams), or null when
// it carries none. Throws when the fragment is damaged.
export async function decodeShare(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const g = params.get('g');
  if (!g) return null;
  const bytes = await through(new DecompressionStream('deflate-raw'), fromBase64url(g));
  params.delete('g');
  return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), settings: params };
}
