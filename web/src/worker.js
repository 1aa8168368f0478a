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
// `out` says what the page wants of the output (see output.js):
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
import { Output } from './output.js';

/* global createLexmill */

let engine = null;
const queue = [];

function handle(msg) {
  const { id } = msg;
  const out = new Output(id, msg.out, (m) => postMessage(m));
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
