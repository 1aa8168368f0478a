// The engine in WebAssembly against the native program: the same command
// lines must give the same exit status, the same standard output and the
// same messages, byte for byte.
//
//   node web/test/compare.mjs --lexmill build/release/lexmill --engine build/web-obj
//        [--selftest build/web-obj/selftest.js] [--corpus DIR]
//
// Runs the seeded command lines of cases.mjs, every node of every example,
// with --selftest the start-up self-test of the falldown array (the same
// lines, pointers aside), and with --corpus each input of the engine's fuzz
// corpus as the fuzz target runs it. Ends with "N passed, M failed"; exits 1 on any failure.
//
// Out of memory is the engine's own report: in WebAssembly's heap of 2 GiB
// a list can run out of memory before it reaches its limit of 2 GiB of
// text, which the native program reports instead. That one difference is
// allowed; a datafile made to run out of memory is run in WebAssembly only.
//
// One difference is allowed, and only for a datafile that fails to load:
// the command line checks the root while loading and adds its report
// ("root node ... is not defined") to the datafile's, where the engine's
// entry checks the root when a command runs. Such a report is taken out of
// the native messages before they are compared.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { corpusLines, exampleLines, lines } from './cases.mjs';
import { loadEngine, runNative, runWasm } from './cli.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const lexmill = path.resolve(option('--lexmill', path.join(repo, 'build/release/lexmill')));
const engineDir = path.resolve(option('--engine', path.join(repo, 'build/web-obj')));
const corpus = option('--corpus', null);
const selftest = option('--selftest', null);

let { engine, make } = await loadEngine(engineDir);
let passed = 0;
let failed = 0;

// Where two byte strings first differ, with some context.
function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) ++i;
  const show = (x) => JSON.stringify(x.subarray(Math.max(0, i - 40), i + 40).toString('latin1'));
  return `at byte ${i}: native ${show(a)}, wasm ${show(b)}`;
}

// The native messages without the root's report made at load time.
function withoutLoadRootReport(err, file, root) {
  const text = err.toString('latin1');
  const line = `${file}: error: root node "${Buffer.from(root).toString('latin1')}" is not defined\n`;
  if (text.endsWith(line)) return Buffer.from(text.slice(0, -line.length), 'latin1');
  // Past the 50 reports shown, it only adds to the count of those not shown.
  const more = new RegExp(`${file.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}: (\\d+) more errors not shown\\n$`);
  const m = text.match(more);
  if (m) {
    const n = Number(m[1]) - 1;
    const tail = n > 0 ? `${file}: ${n} more errors not shown\n` : '';
    return Buffer.from(text.slice(0, m.index) + tail, 'latin1');
  }
  return err;
}

// The one allowed difference of a list that runs out of room: where the
// native program stops at its limit of 2 GiB of text, the engine in
// WebAssembly's heap of 2 GiB has run out of memory first. Returns the
// native messages with the first report in place of the second.
const outOfMemory = 'lexmill: out of memory in list: lower the depth limit with -d, or draw a sample with gen -n\n';
function textLimitAsOutOfMemory(nativeErr, wasmErr) {
  const n = nativeErr.toString();
  const m = /[^\n]*: error: list: the words within the limits and the parts they are made of take more than 2048 MiB of text; [^\n]*\n$/.exec(n);
  if (!m || !wasmErr.toString().endsWith(outOfMemory)) return nativeErr;
  return Buffer.from(n.slice(0, m.index) + outOfMemory);
}

async function check(args, { stdin = '', datafile = null, loadFailed = false } = {}) {
  const t0 = Date.now();
  const label = args.map((a) => (/^[\w./:-]+$/.test(a) ? a : JSON.stringify(a))).join(' ');
  let native;
  let wasm;
  try {
    native = runNative(lexmill, args, { cwd: repo, stdin });
    wasm = runWasm(engine, args, datafile ?? readFileSync(path.join(repo, args[0])), stdin);
  } catch (e) {
    ++failed;
    console.log(`FAIL ${label}: ${e.message}`);
    // A trap leaves the instance unusable: start afresh.
    engine = await make();
    return;
  }
  let nativeErr = loadFailed ? withoutLoadRootReport(native.err, args[0], args[1]) : native.err;
  nativeErr = textLimitAsOutOfMemory(nativeErr, wasm.err);
  const problems = [];
  if (native.status !== wasm.status) problems.push(`status: native ${native.status}, wasm ${wasm.status}`);
  if (!native.out.equals(wasm.out)) problems.push(`output ${firstDifference(native.out, wasm.out)}`);
  if (!nativeErr.equals(wasm.err)) problems.push(`messages ${firstDifference(nativeErr, wasm.err)}`);
  if (process.env.LEXMILL_WEB_TIMES && Date.now() - t0 > 500) console.log(`${Date.now() - t0} ms: ${label}`);
  if (problems.length) {
    ++failed;
    console.log(`FAIL ${label}\n  ${problems.join('\n  ')}`);
  } else {
    ++passed;
  }
}

if (selftest) {
  // The native block: the self-test's lines and dumps, before the banner.
  // diag prints one line of its own after the self-test's: it goes.
  const n = spawnSync(lexmill, ['none.yml', 'Root', 'diag']);
  n.stdout = n.stdout.subarray(0, n.stdout.lastIndexOf(10, n.stdout.length - 2) + 1);
  const w = spawnSync(process.execPath, [path.resolve(selftest)]);
  const mask = (b) => b.toString('latin1').replace(/0x[0-9a-f]+/g, 'ADDR');
  const nativeErr = n.stderr.toString('latin1');
  const banner = nativeErr.slice(nativeErr.lastIndexOf('\n', nativeErr.length - 2) + 1);  // its last line
  const problems = [];
  if (w.status !== 0) problems.push(`exit status ${w.status}: ${w.stderr.toString().slice(-300)}`);
  if (mask(w.stdout) !== mask(n.stdout)) problems.push(`standard output ${firstDifference(Buffer.from(mask(n.stdout)), Buffer.from(mask(w.stdout)))}`);
  if (!banner.startsWith('lexmill v') || w.stderr.toString('latin1') !== nativeErr.slice(0, -banner.length))
    problems.push(`standard error ${firstDifference(n.stderr, w.stderr)}`);
  if (problems.length) {
    ++failed;
    console.log(`FAIL the start-up self-test\n  ${problems.join('\n  ')}`);
  } else {
    ++passed;
  }
}

const started = Date.now();
for (const c of lines) {
  const { args, stdin } = Array.isArray(c) ? { args: c } : c;
  await check(args, { stdin });
}
// A language proven over the word limit before any word is made.
await check(['examples/dyck.yml', 'Dyck', 'list', '-d', '7']);
{
  // 9 million words of 400 bytes.
  const alts = (tag) => Array.from({ length: 3000 }, (_, i) => `  - "${tag}${String(i).padStart(5, '0')}${'x'.repeat(200)}"`).join('\n');
  const args = ['big.yml', 'W', 'list'];
  const r = runWasm(engine, args, Buffer.from(`W: ["{A}{B}"]\nA:\n${alts('a')}\nB:\n${alts('b')}\n`));
  const want = outOfMemory;
  if (r.status === 1 && r.out.length === 0 && r.err.toString() === want) {
    ++passed;
  } else {
    ++failed;
    console.log(`FAIL ${args.join(' ')}: status ${r.status}, messages ${JSON.stringify(r.err.toString())}, want ${JSON.stringify(want)}`);
  }
  engine = await make();  // give the memory back
}
const examples = readdirSync(path.join(repo, 'examples')).filter((f) => f.endsWith('.yml')).sort();
for (const name of examples) {
  const file = `examples/${name}`;
  const loaded = engine.load(file, readFileSync(path.join(repo, file)));
  if (loaded.status !== 0) {
    ++failed;
    console.log(`FAIL ${file} does not load: ${Buffer.from(loaded.messages)}`);
    continue;
  }
  for (const args of exampleLines(file, loaded.nodes, loaded.channels)) await check(args);
}
console.log(`examples: ${passed} passed, ${failed} failed (${((Date.now() - started) / 1000).toFixed(1)} s)`);

if (corpus) {
  const dir = path.relative(repo, path.resolve(corpus));
  const inputs = readdirSync(path.join(repo, dir)).sort();
  const before = { passed, failed };
  const t0 = Date.now();
  for (const name of inputs) {
    const file = `${dir}/${name}`;
    const bytes = readFileSync(path.join(repo, file));
    const loaded = engine.load(file, bytes);
    const loadFailed = loaded.status !== 0;
    const argsList = loadFailed ? corpusLines(file, [], []).slice(0, 1) : corpusLines(file, loaded.nodes, loaded.channels);
    for (const args of argsList) await check(args, { datafile: bytes, loadFailed });
  }
  console.log(`fuzz corpus (${inputs.length} inputs): ${passed - before.passed} passed, ${failed - before.failed} failed ` +
              `(${((Date.now() - t0) / 1000).toFixed(1)} s)`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
