// The engine compiled to WebAssembly, as JavaScript calls it: the page's
// worker and the tests under node share this wrapper.
//
// Options follow the command line:
//   root, count (-n), seed (-r, '' for one from the system),
//   depth (-d) and expansions (-e), -1 when not given,
//   channels (-c, an array), ipa (-p), path (-P), noVal (-V), quiet (-q),
//   fmt (-F, '' for none), html (-H), keepHistory (-K),
//   historySep (--KHSep, undefined for the default),
//   zeros (-0) and countGiven (whether -n was given) for list.
// Every command returns { status, messages, places }: messages are bytes
// (what the command line writes to standard error after its banner), places
// their lines and columns. Output goes to the onOutput callback in pieces of
// bytes, as it is written.

const encoder = new TextEncoder();

const flagBits = {
  ipa: 1, path: 2, noVal: 4, quiet: 8, html: 16, keepHistory: 32, zeros: 64, countGiven: 128,
};
const hasSep = 256;

export const printWhat = { nodes: 0, bnf: 1, rules: 2, rulesQuiet: 3 };

export class Engine {
  // `module`: what createLexmill() resolved to.
  constructor(module) {
    this.m = module;
    this.m.onOutput = (bytes) => { if (this.sinkFn) this.sinkFn(bytes); };
    this.sinkFn = null;
  }

  // The bytes of a string or Uint8Array, copied into the heap with a NUL
  // after them. Returns the pointer; free it with _free.
  alloc(value) {
    const bytes = typeof value === 'string' ? encoder.encode(value) : value;
    const ptr = this.m._malloc(bytes.length + 1);
    if (!ptr) throw new Error('lexmill: out of memory');
    this.m.HEAPU8.set(bytes, ptr);
    this.m.HEAPU8[ptr + bytes.length] = 0;
    return { ptr, size: bytes.length };
  }

  // Calls `fn` with the strings copied into the heap, then frees them.
  withStrings(values, fn) {
    const held = [];
    try {
      for (const v of values) held.push(this.alloc(v));
      return fn(held);
    } finally {
      for (const h of held) this.m._free(h.ptr);
    }
  }

  lines(ptr) {
    const text = this.m.UTF8ToString(ptr);
    return text === '' ? [] : text.slice(0, -1).split('\n');
  }

  outcome(status) {
    const ptr = this.m._lm_messages();
    const size = this.m._lm_messages_size();
    const messages = this.m.HEAPU8.slice(ptr, ptr + size);
    const places = this.lines(this.m._lm_places()).map((line) => {
      const [l, c, kind, ...rest] = line.split('\t');
      return { line: Number(l), column: Number(c), kind, message: rest.join('\t') };
    });
    return { status, messages, places };
  }

  run(onOutput, fn) {
    this.sinkFn = onOutput || null;
    try {
      return this.outcome(fn());
    } finally {
      this.sinkFn = null;
    }
  }

  // Loads a datafile: `bytes` a string or Uint8Array, `name` as reports name it.
  load(name, bytes) {
    const status = this.withStrings([name, bytes], ([n, b]) => this.m._lm_load(n.ptr, b.ptr, b.size));
    const r = this.outcome(status);
    r.nodes = this.lines(this.m._lm_nodes());
    r.channels = this.lines(this.m._lm_channels());
    return r;
  }

  flags(o) {
    let f = 0;
    for (const [k, bit] of Object.entries(flagBits)) if (o[k]) f |= bit;
    if (o.historySep !== undefined) f |= hasSep;
    return f;
  }

  limits(o) {
    return [o.depth ?? -1, o.expansions ?? -1];
  }

  gen(o, onOutput) {
    const [d, e] = this.limits(o);
    return this.run(onOutput, () => this.withStrings(
      [o.root, o.seed ?? '', (o.channels || []).join('\n'), o.fmt ?? '', o.historySep ?? ''],
      ([root, seed, ch, fmt, sep]) =>
        this.m._lm_gen(root.ptr, o.count ?? 1, seed.ptr, d, e, ch.ptr, this.flags(o), fmt.ptr, sep.ptr)));
  }

  list(o, onOutput) {
    const [d, e] = this.limits(o);
    return this.run(onOutput, () => this.withStrings(
      [o.root, (o.channels || []).join('\n'), o.fmt ?? '', o.historySep ?? ''],
      ([root, ch, fmt, sep]) =>
        this.m._lm_list(root.ptr, o.count ?? 0, d, e, ch.ptr, this.flags(o), fmt.ptr, sep.ptr)));
  }

  // --retest: `lines` a string or Uint8Array.
  retest(lines, o, onOutput) {
    return this.run(onOutput, () => this.withStrings(
      [lines, (o.channels || []).join('\n'), o.fmt ?? '', o.historySep ?? ''],
      ([l, ch, fmt, sep]) => this.m._lm_retest(l.ptr, l.size, ch.ptr, this.flags(o), fmt.ptr, sep.ptr)));
  }

  // --nodes, --bnf, --regex (with quiet: -q).
  print(what, onOutput) {
    return this.run(onOutput, () => this.m._lm_print(what));
  }

  // Bytes of memory the engine holds now.
  memoryBytes() {
    return this.m.HEAPU8.length;
  }
}
