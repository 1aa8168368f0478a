// Command lines run two ways: through the native program, and through the
// engine compiled to WebAssembly (the page's engine) with the same options.
// Both give { status, out, err }: the exit status, standard output as bytes
// and the messages as bytes (standard error after the banner).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { Engine, printWhat } from '../src/engine.js';

const require = createRequire(import.meta.url);

// The engine built with Emscripten (a folder with lexmill.js and
// lexmill.wasm, build/web-obj), instantiated under node (where the loader
// cannot fetch the .wasm file itself).
export async function loadEngine(engineDir) {
  const createLexmill = require(path.resolve(engineDir, 'lexmill.js'));
  const wasmBinary = readFileSync(path.resolve(engineDir, 'lexmill.wasm'));
  const make = async () => new Engine(await createLexmill({ wasmBinary }));
  return { engine: await make(), make };
}

// The options of a command line, as the page's engine takes them.
// Understands the options lexmill has for gen and list.
export function parseArgs(args) {
  const o = { channels: [], depth: -1, expansions: -1, count: 1, seed: '' };
  const positional = [];
  const value = (i) => {
    if (i + 1 >= args.length) throw new Error(`${args[i]} needs a value`);
    return args[i + 1];
  };
  const integer = (i) => {
    const v = value(i);
    if (!/^-?\d+$/.test(v)) throw new Error(`${args[i]} ${v}: not an integer`);
    return Number(v);
  };
  for (let i = 0; i < args.length; ++i) {
    const a = args[i];
    switch (a) {
      case '-c': case '--channel': o.channels.push(value(i)); ++i; break;
      case '-d': case '--depth': o.depth = integer(i); ++i; break;
      case '-e': case '--expansions': o.expansions = integer(i); ++i; break;
      case '-n': case '--num': o.count = integer(i); o.countGiven = true; ++i; break;
      case '-r': case '--seed': o.seed = value(i); ++i; break;
      case '-F': case '--fmt': o.fmt = value(i); ++i; break;
      case '--KHSep': o.historySep = value(i); ++i; break;
      case '-p': case '--ipa': o.ipa = true; break;
      case '-P': case '--path': o.path = true; break;
      case '-V': case '--noVal': o.noVal = true; break;
      case '-q': case '--quiet': o.quiet = true; break;
      case '-H': case '--html': o.html = true; break;
      case '-K': case '--keepHistory': o.keepHistory = true; break;
      case '-0': case '--listZeros': o.zeros = true; break;
      case '--nodes': case '--bnf': case '--regex': case '--retest': break;
      default:
        if (a.startsWith('-') && a.length > 1) throw new Error(`option not handled here: ${a}`);
        positional.push(a);
    }
  }
  if (positional.length < 2 || positional.length > 3) throw new Error(`need FILE ROOT [COMMAND]: ${args.join(' ')}`);
  const [file, root, command = 'gen'] = positional;
  o.root = root;
  // --nodes, --bnf and --regex come before --retest, which comes before the command.
  const order = ['nodes', 'bnf', 'rules', 'retest'];
  const asked = order.filter((w) => args.includes({ nodes: '--nodes', bnf: '--bnf', rules: '--regex', retest: '--retest' }[w]));
  return { file, root, command, what: asked[0] ?? command, o };
}

const concat = (chunks) => Buffer.concat(chunks.map((c) => Buffer.from(c.buffer, c.byteOffset, c.byteLength)));

// Runs a command line through the engine. `datafile` is the file's bytes.
export function runWasm(engine, args, datafile, stdin = '') {
  const { file, what, o } = parseArgs(args);
  const loaded = engine.load(file, datafile);
  if (loaded.status !== 0) return { status: loaded.status, out: Buffer.alloc(0), err: Buffer.from(loaded.messages) };
  const chunks = [];
  const sink = (b) => chunks.push(b);
  let r;
  switch (what) {
    case 'nodes': r = engine.print(printWhat.nodes, sink); break;
    case 'bnf': r = engine.print(printWhat.bnf, sink); break;
    case 'rules': r = engine.print(o.quiet ? printWhat.rulesQuiet : printWhat.rules, sink); break;
    case 'retest': r = engine.retest(stdin, o, sink); break;
    case 'gen': r = engine.gen(o, sink); break;
    case 'list': r = engine.list(o, sink); break;
    default: return { status: 0, out: Buffer.alloc(0), err: Buffer.alloc(0) };
  }
  // The datafile's warnings come first, as the command line prints them.
  return { status: r.status, out: concat(chunks), err: Buffer.concat([Buffer.from(loaded.messages), Buffer.from(r.messages)]) };
}

// The native program's start-up block: the self-test's lines on standard
// output, its dumps and the banner on standard error.
let startup = null;
function nativeStartup(lexmill) {
  if (!startup) {
    // diag prints one line of its own after the self-test's.
    const r = spawnSync(lexmill, ['none.yml', 'Root', 'diag'], { maxBuffer: 1 << 20 });
    const out = r.stdout.toString('latin1').split('\n');
    startup = { outLines: out.length - 2, err: r.stderr };
    if (r.status !== 0 || !/\nlexmill v[^\n]*\n$/.test(r.stderr.toString('latin1'))) throw new Error('unexpected start-up output of the native program');
  }
  return startup;
}

// Runs a command line through the native program, in `cwd`.
export function runNative(lexmill, args, { cwd, stdin = '', timeout = 120000 } = {}) {
  const s = nativeStartup(lexmill);
  const r = spawnSync(lexmill, args, { cwd, input: stdin, maxBuffer: 1 << 30, timeout });
  if (r.error) throw r.error;
  if (r.status === null) throw new Error(`native program ended by ${r.signal}: ${args.join(' ')}`);
  // Drop the self-test's lines (their pointers differ from run to run).
  let at = 0;
  for (let k = 0; k < s.outLines; ++k) at = r.stdout.indexOf(10, at) + 1;
  if (!r.stderr.subarray(0, s.err.length).equals(s.err)) throw new Error(`start-up block missing: ${args.join(' ')}`);
  return { status: r.status, out: r.stdout.subarray(at), err: r.stderr.subarray(s.err.length) };
}
