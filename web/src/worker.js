// The engine's worker: runs the engine off the page's thread, so that a
// long run never freezes the page (the page stops one by ending the worker).
// The build puts Emscripten's loader (createLexmill) before this code in the
// same file, so that the page fetches one file for both of its workers.
//
// Messages in:
//   { type: 'init', module }                    a compiled WebAssembly.Module
//   { id, type: 'load', name, text }            text: a string
//   { id, type: 'gen' | 'list', opts, out }     opts as Engine.gen and list take
//   { id, type: 'retest', lines, opts, out }    lines: a string
//   { id, type: 'print', what, out }            printWhat
// `out` says what the page wants of the output (see Output below):
//   head: bytes sent as they come (Infinity: all of them), headRows: the
//   head ends after that many HTML rows too; keep: the most bytes kept in
//   parts for the page (0: none); rows: count the HTML form's rows.
// Messages out:
//   { type: 'ready' }
//   { id, type: 'output', bytes }               the head, as it is written
//   { id, type: 'progress', count }             every 200 ms during a run
//   { id, type: 'done', result, ms, memory, count }
//                                               result: the outcome (and for
//                                               load its nodes and channels);
//                                               ms: the engine's time
//   { id, type: 'failed', message }             the engine stopped abnormally
//                                               (the page starts a new worker)
// `count`: { bytes, rows, lines } written so far, and `part`: a Blob of the
// bytes kept since the last count, or null. The bytes of the parts received
// up to a count are exactly the first `bytes` of the output while all are
// kept, so a run stopped between two counts still has a whole beginning.
import { Engine } from './engine.js';

/* global createLexmill */

const partBytes = 8 << 20;   // parts this large go to the page at once
const tick = 200;            // ms between counts

// The output of one request: its head goes to the page as it comes, its
// rows and lines are counted here (off the page's thread), and the bytes
// kept go to the page in parts (Blobs, which the browser may keep on disk).
class Output {
  constructor(id, want = {}) {
    this.id = id;
    this.head = want.head ?? Infinity;
    this.headRows = want.headRows ?? Infinity;
    this.keep = want.keep ?? 0;
    this.countRows = !!want.rows;
    this.bytes = 0;
    this.rows = 0;
    this.lines = 0;
    this.sent = 0;
    this.kept = 0;
    this.keptAll = this.keep > 0;
    this.pending = [];
    this.pendingBytes = 0;
    this.match = 0;      // bytes of "</tr>" matched at the end of the last piece
    this.last = performance.now();
  }

  add(bytes) {
    if (this.sent < this.head && this.rows <= this.headRows) {
      postMessage({ id: this.id, type: 'output', bytes });
      this.sent += bytes.length;
    }
    this.bytes += bytes.length;
    for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) ++this.lines;
    if (this.countRows) this.count(bytes);
    if (this.keptAll) {
      if (this.kept + bytes.length > this.keep) {
        // More than the page can hold: what is kept is no longer all.
        this.keptAll = false;
        this.pending = [];
        this.pendingBytes = 0;
      } else {
        this.pending.push(bytes);
        this.pendingBytes += bytes.length;
        this.kept += bytes.length;
      }
    }
    const now = performance.now();
    if (this.pendingBytes >= partBytes || now - this.last >= tick) {
      this.last = now;
      postMessage({ id: this.id, type: 'progress', count: this.take() });
    }
  }

  // Counts "</tr>", the end of an HTML row, across the pieces.
  count(bytes) {
    const end = [0x3c, 0x2f, 0x74, 0x72, 0x3e];
    let m = this.match;
    let i = 0;
    while (i < bytes.length) {
      if (m === 0) {
        i = bytes.indexOf(0x3c, i);
        if (i < 0) break;
        m = 1;
        ++i;
        continue;
      }
      if (bytes[i] === end[m]) {
        if (++m === end.length) { ++this.rows; m = 0; }
        ++i;
      } else {
        m = 0;
      }
    }
    this.match = m;
  }

  // The count so far, with the bytes kept since the last one.
  take() {
    const part = this.pending.length ? new Blob(this.pending) : null;
    this.pending = [];
    this.pendingBytes = 0;
    return { bytes: this.bytes, rows: this.rows, lines: this.lines, part, keptAll: this.keptAll };
  }
}

let engine = null;
const queue = [];

function handle(msg) {
  const { id } = msg;
  const out = new Output(id, msg.out);
  const output = (bytes) => out.add(bytes);
  let result;
  const started = performance.now();
  try {
    switch (msg.type) {
      case 'load': result = engine.load(msg.name, msg.text); break;
      case 'gen': result = engine.gen(msg.opts, output); break;
      case 'list': result = engine.list(msg.opts, output); break;
      case 'retest': result = engine.retest(msg.lines, msg.opts, output); break;
      case 'print': result = engine.print(msg.what, output); break;
      default: throw new Error(`unknown request ${msg.type}`);
    }
  } catch (e) {
    // A trap (an internal check that failed, a stack too deep for the
    // browser) leaves the engine's memory as it was mid-run: this worker is
    // done, and the page starts another.
    postMessage({ id, type: 'failed', message: String(e && e.message ? e.message : e) });
    engine = null;
    return;
  }
  const ms = performance.now() - started;
  postMessage({ id, type: 'done', result, ms, memory: engine.memoryBytes(), count: out.take() }, [result.messages.buffer]);
}

onmessage = (e) => {
  const msg = e.data;
  if (msg.type === 'init') {
    createLexmill({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(msg.module, imports).then((instance) => receive(instance, msg.module));
        return {};
      },
    }).then((m) => {
      engine = new Engine(m);
      postMessage({ type: 'ready' });
      while (queue.length) handle(queue.shift());
    });
    return;
  }
  if (!engine) {
    queue.push(msg);
    return;
  }
  handle(msg);
};
