// Figures of the page in the browser, beside the native program in the same
// run:
//
//   node web/bench.mjs --lexmill build/release/lexmill --web build/web --engine build/web-obj [--words 1000000]
//
// - generation: words per second of the native program (whole process,
//   output to /dev/null), of the same WebAssembly engine under node, and of
//   the page in headless Chromium (from pressing Generate to the run's end,
//   the output carried to the page as text), best of three each;
// - time to interactive and to the first words on the screen, from the
//   start of navigation, with an empty browser profile and again with the
//   page kept by its service worker, median of five;
// - what the page loads, each file gzipped (level 9), as a server that
//   compresses would send it.
// Writes Markdown tables to standard output.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

import { chromium } from 'playwright-core';

import { serve } from './serve.mjs';
import { loadEngine } from './test/cli.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const lexmill = path.resolve(option('--lexmill', path.join(repo, 'build/release/lexmill')));
const webDir = path.resolve(option('--web', path.join(repo, 'build/web')));
const engineDir = path.resolve(option('--engine', path.join(repo, 'build/web-obj')));
const words = Number(option('--words', '1000000'));
const chromiumPath = option('--chromium', '/usr/bin/chromium');
const launchArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                    '--disable-component-update', '--disable-sync'];

const grammars = [
  { file: 'words.yml', root: 'Word', extra: [] },
  { file: 'palindrome.yml', root: 'Pal', extra: [] },
  { file: 'soundchange.yml', root: 'Word', extra: ['-K'] },
];
const best = (xs) => Math.min(...xs);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rate = (n, ms) => n / (ms / 1000);
const mwords = (r) => `${(r / 1e6).toFixed(2)} M words/s`;

// Native: whole process, output to /dev/null.
function nativeMs(g) {
  const devnull = openSync('/dev/null', 'w');
  const times = [];
  for (let i = 0; i < 3; ++i) {
    const t = process.hrtime.bigint();
    const r = spawnSync(lexmill, [`examples/${g.file}`, g.root, 'gen', '-n', String(words), '-r', '1', ...g.extra],
                        { cwd: repo, stdio: ['ignore', devnull, 'ignore'] });
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (r.status !== 0) throw new Error(`native run failed: ${g.file}`);
  }
  return best(times);
}

// The engine under node, in process.
async function nodeMs(g) {
  const { engine } = await loadEngine(engineDir);
  engine.load(`examples/${g.file}`, readFileSync(path.join(repo, 'examples', g.file)));
  const times = [];
  for (let i = 0; i < 3; ++i) {
    const t = performance.now();
    const r = engine.gen({ root: g.root, count: words, seed: '1', keepHistory: g.extra.includes('-K') }, () => {});
    times.push(performance.now() - t);
    if (r.status !== 0) throw new Error(`wasm run failed: ${g.file}`);
  }
  return best(times);
}

const server = await serve(webDir, 0);
const url = `http://localhost:${server.address().port}/`;

async function withBrowser(fn) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'lexmill-bench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args: launchArgs, viewport: { width: 1400, height: 860 },
  });
  try {
    return await fn(context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

// The page: the time its status reports for a run of `words` words as text.
async function pageMs(page, g) {
  const runs = () => page.evaluate(() => Number(document.body.dataset.runs || 0));
  const after = async (action) => {
    const before = await runs();
    await action();
    await page.waitForFunction((b) => Number(document.body.dataset.runs || 0) > b, before, { timeout: 600000 });
  };
  await after(() => page.selectOption('#examples', g.file));
  await page.selectOption('#root', g.root);
  for (const box of await page.$$('#channels input')) {
    if ((await box.getAttribute('value')) === 'val') await box.check(); else await box.uncheck();
  }
  await page.setChecked('#stages', g.extra.includes('-K'));
  if (!(await page.isChecked('#astext'))) await after(() => page.check('#astext'));
  await page.fill('#seed', '1');
  await page.fill('#count', String(words));
  const times = [];
  for (let i = 0; i < 3; ++i) {
    await after(() => page.click('#generate'));
    const status = await page.textContent('#status');
    const m = /in ([\d.]+) ms/.exec(status);
    if (!m || status.includes('error')) throw new Error(`page run: ${status}`);
    times.push(Number(m[1]));
  }
  return best(times);
}

console.log(`## Generation, ${words.toLocaleString('en')} words (best of three)\n`);
console.log('| grammar | native | WebAssembly under node | the page in Chromium | page / native |');
console.log('|---|---|---|---|---|');
await withBrowser(async (context) => {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]', { timeout: 60000 });
  for (const g of grammars) {
    const n = rate(words, nativeMs(g));
    const w = rate(words, await nodeMs(g));
    const p = rate(words, await pageMs(page, g));
    const label = `\`${g.file} ${g.root}${g.extra.length ? ` ${g.extra.join(' ')}` : ''}\``;
    console.log(`| ${label} | ${mwords(n)} | ${mwords(w)} | ${mwords(p)} | ${(100 * p / n).toFixed(0)}% |`);
  }
});

console.log('\n## Loading the page (median of five, from the start of navigation)\n');
console.log('| browser profile | interactive | first words on the screen |');
console.log('|---|---|---|');
for (const kept of [false, true]) {
  const interactive = [];
  const first = [];
  for (let i = 0; i < 5; ++i) {
    await withBrowser(async (context) => {
      const page = context.pages()[0] ?? await context.newPage();
      if (kept) {
        // A first visit installs the service worker; the measured one is the next.
        await page.goto(url);
        await page.waitForSelector('body[data-ready=true]', { timeout: 60000 });
        await page.evaluate(() => navigator.serviceWorker.ready);
      }
      await page.goto(url);
      await page.waitForSelector('body[data-first-words-at]', { timeout: 60000 });
      const t = await page.evaluate(() => ({ i: Number(document.body.dataset.interactiveAt), f: Number(document.body.dataset.firstWordsAt) }));
      interactive.push(t.i);
      first.push(t.f);
    });
  }
  console.log(`| ${kept ? 'page kept by its service worker' : 'empty (first visit)'} | ${median(interactive).toFixed(0)} ms | ${median(first).toFixed(0)} ms |`);
}
server.close();

console.log('\n## What the page loads\n');
console.log('| file | bytes | gzipped |');
console.log('|---|---|---|');
let raw = 0;
let packed = 0;
for (const f of ['index.html', 'style.css', 'main.js', 'worker.js', 'lexmill.wasm', 'sw.js']) {
  const bytes = readFileSync(path.join(webDir, f));
  const gz = gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  packed += gz;
  console.log(`| \`${f}\` | ${bytes.length.toLocaleString('en')} | ${gz.toLocaleString('en')} |`);
}
console.log(`| all | ${raw.toLocaleString('en')} | ${packed.toLocaleString('en')} (${(packed / 1024).toFixed(0)} KiB) |`);
