// A grammar in a link: its UTF-8 text, compressed (raw deflate), in
// base64url, in the URL's fragment, which never reaches a server.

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

// The fragment for a grammar and the settings that go with it.
export async function encodeShare(text, settings) {
  const packed = await through(new CompressionStream('deflate-raw'), new TextEncoder().encode(text));
  const params = new URLSearchParams(settings);
  params.set('g', toBase64url(packed));
  return `#${params.toString()}`;
}

// The grammar and settings of a fragment, or null when it carries none.
// Throws when the fragment is damaged.
export async function decodeShare(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const g = params.get('g');
  if (!g) return null;
  const bytes = await through(new DecompressionStream('deflate-raw'), fromBase64url(g));
  params.delete('g');
  return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), settings: Object.fromEntries(params) };
}
