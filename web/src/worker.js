// The engine's worker: runs the engine off the page's thread, so that a
// long run never freezes the page (the page stops one by ending the worker).
//
// Messages in:
//   { type: 'init', module }                    a compiled WebAssembly.Module
//   { id, type: 'load', name, text }            text: a string
//   { id, type: 'gen' | 'list', opts }          opts as Engine.gen and list take
//   { id, type: 'retest', lines, opts }         lines: a string
//   { id, type: 'print', what }                 printWhat
// Messages out:
//   { type: 'ready' }
//   { id, type: 'output', bytes }               output as it is written
//   { id, type: 'done', result, ms, memory }    result: the outcome (and for
//                                               load its nodes and channels);
//                                               ms: the engine's time
//   { id, type: 'failed', message }             the engine stopped abnormally
//                                               (the page starts a new worker)
import { Engine } from './engine.js';

/* global createLexmill, importScripts */
importScripts('lexmill.js');

let engine = null;
const queue = [];

function handle(msg) {
  const { id } = msg;
  const output = (bytes) => postMessage({ id, type: 'output', bytes }, [bytes.buffer]);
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
  postMessage({ id, type: 'done', result, ms, memory: engine.memoryBytes() }, [result.messages.buffer]);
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
