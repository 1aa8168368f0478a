// The page in a real browser: Debian's Chromium, headless, driven by
// playwright-core (which downloads nothing).
//
//   node web/test/page.mjs --lexmill build/release/lexmill --web build/web
//        [--screenshot docs/playground.png] [--shots DIR (build/web-test)] [--only SECTION,...]
//
// Loads every bundled example and generates; what the page shows (the table,
// the text, the messages) must be what the native program prints for the
// command line the page shows. Then, section by section (--only runs some
// of them, after the first visit): what a first and a repeat visit fetch,
// lists and their notes, reports and stale output, Stop and the count it
// reached, downloads byte for byte (more than 64 MiB, after Stop, into a
// file), the Rules and EBNF tabs, share links in a fresh browser, the
// keyboard, an accessibility audit (axe-core), a phone's screen, the
// longest block of the page's thread during a long run, use offline, and
// the screenshots (the page at 1400x900 for the README, at 375x800 in
// --shots). Prints the figures it measures ("figure: ..."). Ends with
// "N passed, M failed"; exits 1 on any failure.
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import { runNative } from './cli.mjs';

const require = createRequire(import.meta.url);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const lexmill = path.resolve(option('--lexmill', path.join(repo, 'build/release/lexmill')));
const webDir = path.resolve(option('--web', path.join(repo, 'build/web')));
const screenshot = option('--screenshot', null);
const shots = path.resolve(option('--shots', path.join(repo, 'build/web-test')));
const only = option('--only', null)?.split(',');
const chromiumPath = option('--chromium', '/usr/bin/chromium');
const launchArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                    '--disable-component-update', '--disable-sync'];

let passed = 0;
let failed = 0;
function expect(ok, what, detail = '') {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    console.log(`FAIL ${what}${detail ? `\n  ${detail}` : ''}`);
  }
}
function expectEqual(got, want, what) {
  const same = JSON.stringify(got) === JSON.stringify(want);
  let detail = '';
  if (!same) {
    const g = JSON.stringify(got);
    const w = JSON.stringify(want);
    let i = 0;
    while (i < g.length && g[i] === w[i]) ++i;
    detail = `page:   ...${g.slice(Math.max(0, i - 60), i + 60)}\n  native: ...${w.slice(Math.max(0, i - 60), i + 60)}`;
  }
  expect(same, what, detail);
}
// Two outputs byte for byte, with where they first differ.
function expectBytes(got, want, what) {
  let i = 0;
  const n = Math.min(got.length, want.length);
  if (!got.equals(want)) while (i < n && got[i] === want[i]) ++i;
  expect(got.equals(want), what, `${got.length} bytes against ${want.length}; first difference at byte ${i}: ` +
         `${JSON.stringify(got.subarray(i, i + 40).toString())} against ${JSON.stringify(want.subarray(i, i + 40).toString())}`);
}
const figure = (text) => console.log(`figure: ${text}`);

// The words of a POSIX shell command line as the page writes it (plain
// words and single-quoted ones).
function shellWords(line) {
  const words = [];
  const re = /'((?:[^']|'\\'')*)'|(\S+)/g;
  for (let m; (m = re.exec(line));) words.push(m[1] !== undefined ? m[1].replace(/'\\''/g, "'") : m[2]);
  return words;
}

// Runs the command line the page shows on `text`, natively, as
// grammar.yml in a scratch folder. `bytes`: standard output as it is.
const scratch = mkdtempSync(path.join(os.tmpdir(), 'lexmill-page-'));
function native(commandLine, text, stdin = '') {
  writeFileSync(path.join(scratch, 'grammar.yml'), text);
  const args = shellWords(commandLine);
  if (args.shift() !== 'lexmill') throw new Error(`not a lexmill command line: ${commandLine}`);
  const r = runNative(lexmill, args, { cwd: scratch, stdin });
  return { status: r.status, bytes: r.out, out: r.out.toString('utf8'), err: r.err.toString('utf8') };
}

// What a visit asks of the server: path -> [bytes of each answer].
let requests = new Map();
const server = await serve(webDir, 0, {
  onRequest: (p, bytes) => { if (!requests.has(p)) requests.set(p, []); requests.get(p).push(bytes); },
});
const url = `http://localhost:${server.address().port}/`;

// A browser with an empty profile of its own: a fresh browser each time.
const profiles = [];
async function freshBrowser(viewport = { width: 1400, height: 900 }) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'lexmill-chromium-'));
  profiles.push(profile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args: launchArgs, viewport, acceptDownloads: true,
  });
  // Downloads go through a Blob, as in browsers that cannot write files,
  // unless a test gives the page a file to write (withFileTarget).
  await context.addInitScript(() => { window.showSaveFilePicker = undefined; });
  return context;
}

const context = await freshBrowser();
const page = context.pages()[0] ?? await context.newPage();
const pageErrors = [];
function watchErrors(p) {
  p.on('pageerror', (e) => pageErrors.push(e.message));
  p.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
}
watchErrors(page);

const ready = (p) => p.waitForSelector('body[data-ready=true]', { timeout: 60000 });
const counter = (p, name) => p.evaluate((n) => Number(document.body.dataset[n] || 0), name);
// Does `action`, then waits until one more run (or check) has ended.
async function after(name, action, { p = page, timeout = 60000 } = {}) {
  const before = await counter(p, name);
  await action();
  await p.waitForFunction(([n, b]) => Number(document.body.dataset[n] || 0) > b, [name, before], { timeout });
}
const grammarText = () => page.evaluate(() => localStorage.getItem('lexmill.grammar'));
const command = () => page.textContent('#command');
const status = () => page.textContent('#status');
// The rows of a table (the heading's first), each a list of its cells.
async function rowsOf(p, where) {
  await p.waitForFunction((w) => !document.querySelector(`${w} .words[data-filling]`), where, { timeout: 30000 });
  return p.$$eval(`${where} .words [role=row]`, (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
}
const tableRows = (p = page) => rowsOf(p, '#output');
const outputText = (p = page) => p.$$eval('#output pre.text', (pres) => pres.map((x) => x.textContent).join(''));
const messages = () => page.textContent('#messages');
const outputNotes = () => page.$$eval('#output > .note', (n) => n.map((x) => x.textContent));
const setColumns = async (wanted, p = page) => {
  for (const box of await p.$$('#channels input')) await box.setChecked(wanted.includes(await box.getAttribute('value')));
};

async function setAsText(on) {
  if ((await page.isChecked('#astext')) !== on) await after('runs', () => page.click('#astext'));
}

// The table and then the text the page shows for its last run, against the
// native program's output for the command line shown.
async function compareRun(what, text) {
  await setAsText(false);
  const cmd = await command();
  const n = native(cmd, text);
  const rows = await tableRows();
  const lines = n.out.split('\n').slice(0, -1).map((l) => l.split('\t'));
  const multi = lines.length && rows.length && rows[0].length > 1;
  // The plain form has a header line only for several columns.
  expectEqual(rows.slice(1), multi ? lines.slice(1) : lines, `${what}: table rows (${cmd})`);
  if (multi) expectEqual(rows[0], lines[0], `${what}: table header`);
  expectEqual(await messages(), n.err, `${what}: messages`);
  await setAsText(true);
  expectEqual(await command(), cmd, `${what}: same command line as text`);
  expectEqual(await outputText(), n.out, `${what}: text`);
  expectEqual(await messages(), n.err, `${what}: messages as text`);
  await setAsText(false);
  return rows.length;
}

// Clicks Download and returns the bytes saved through the browser's download.
async function downloaded(p = page, timeout = 300000) {
  const [d] = await Promise.all([p.waitForEvent('download', { timeout }), p.click('#download')]);
  const file = await d.path();
  return { name: d.suggestedFilename(), bytes: readFileSync(file) };
}

// Opens or closes "More options".
const moreOptions = (open, p = page) => p.evaluate((o) => { document.querySelector('#controls details').open = o; }, open);

async function generate(settings, p = page) {
  for (const [field, value] of Object.entries(settings)) await p.fill(`#${field}`, value);
  await after('runs', () => p.click('#generate'), { p, timeout: 300000 });
}

// ---------------------------------------------------------------- sections

const sections = [];
const section = (name, fn) => sections.push({ name, fn });

// Each file of the page fetched once on a first visit; none but the service
// worker's script (which the browser checks for a new version) on the next.
section('first visit', async () => {
  await page.goto(url);
  await ready(page);
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
  expect((await tableRows()).length > 1, 'first words shown on load');
  const files = ['/', '/style.css', '/main.js', '/worker.js', '/lexmill.wasm', '/sw.js'];
  const fetched = Object.fromEntries([...requests].sort().map(([p, list]) => [p, list.length]));
  expectEqual(fetched, Object.fromEntries([...files].sort().map((f) => [f, 1])), 'first visit: each file fetched once');
  const bytes = [...requests.values()].flat().reduce((a, b) => a + b, 0);
  const first = Number(await page.evaluate(() => document.body.dataset.firstWordsAt));
  requests = new Map();
  await page.reload();
  await ready(page);
  const again = Number(await page.evaluate(() => document.body.dataset.firstWordsAt));
  expectEqual([...requests.keys()].filter((p) => p !== '/sw.js'), [], 'repeat visit: nothing fetched but the service worker\'s check');
  expect(await page.evaluate(() => !!navigator.serviceWorker.controller), 'repeat visit: the service worker serves the page');
  figure(`bytes fetched on a first visit: ${bytes.toLocaleString('en')} in ${files.length} requests`);
  figure(`first words on the screen: first visit ${first.toFixed(0)} ms, repeat visit ${again.toFixed(0)} ms`);
});

section('examples', async () => {
  // Another datafile's own channels come ticked; the boxes ticked before stay so.
  await setColumns(['val']);
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  expectEqual(await page.$$eval('#channels input:checked', (b) => b.map((x) => x.value)), ['val', 'desc', 'modern'],
              'columns: the channels the datafile brings come ticked');
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  expectEqual(await page.$$eval('#channels input:checked', (b) => b.map((x) => x.value)), ['val', 'ipa'],
              'columns: each new channel comes ticked');

  // Every example: seeded words with every column; the Seed field stays as
  // it is when an example is chosen.
  const files = await page.$$eval('#examples option', (o) => o.map((x) => x.value).filter(Boolean));
  expect(files.length >= 7, `the examples menu lists the examples (${files.length})`);
  await page.fill('#seed', '42');
  for (const file of files) {
    await after('runs', () => page.selectOption('#examples', file));
    expectEqual(await page.inputValue('#seed'), '42', `${file}: the seed stays`);
    expect((await status()).endsWith('seed 42'), `${file}: its words are made with the seed given`, await status());
    await page.fill('#count', '60');
    for (const box of await page.$$('#channels input')) await box.check();
    await after('runs', () => page.click('#generate'));
    const rows = await compareRun(`${file} gen`, await grammarText());
    expect(rows >= 60, `${file}: 60 words shown`, `${rows} rows`);
  }
  // The root of an example is the node at the top of its grammar.
  await after('runs', () => page.selectOption('#examples', 'ilist.yml'));
  expectEqual(await page.inputValue('#root'), 'Labial', 'ilist.yml: the root is the node that draws from the other');

  // The sound changes with their stages.
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await page.fill('#seed', '7');
  await page.check('#stages');
  await after('runs', () => page.click('#generate'));
  await compareRun('soundchange.yml gen -K', await grammarText());
  await page.uncheck('#stages');
});

// Lists: the share the words cover above every list, and the share its rows
// hold; the rules' rejections in the same note.
section('lists', async () => {
  // The sum of the probabilities of the first `n` rows of a list's text.
  const sum = (out, n = Infinity) => out.split('\n').slice(0, -1).filter((l) => !l.startsWith('probability\t'))
    .slice(0, n).reduce((s, l) => s + Number(l.split('\t')[0]), 0);
  const held = (p) => (p >= 0.99995 ? '1' : p.toFixed(4));
  await after('runs', () => page.selectOption('#examples', 'sentences.yml'));
  await setColumns(['val', 'gloss']);
  await page.fill('#depth', '4');
  await after('runs', () => page.click('#list'));
  expect((await page.getAttribute('#tab-list', 'aria-selected')) === 'true', 'list: the List tab is shown');
  expectEqual(await command(), 'lexmill grammar.yml Sentence list -n 10000 -d 4 -c gloss', 'list: the row limit goes as -n');
  await compareRun('sentences.yml list -d 4', await grammarText());
  expect((await messages()).includes('note: the words within the limits cover'), 'list: the covered-share note under the editor');
  let n = native(await command(), await grammarText());
  let rows = (await tableRows()).length - 1;
  expectEqual(await outputNotes(), [
    'The words within the limits cover 0.75 of the probability; the depth limit (-d 4) cut the rest.',
    `The ${rows.toLocaleString('en')} rows listed hold ${held(sum(n.out))} of the probability.`,
  ], 'list: the notes above the list');
  await setAsText(true);
  expectEqual(await outputNotes(), [
    'The words within the limits cover 0.75 of the probability; the depth limit (-d 4) cut the rest.',
    `The ${rows.toLocaleString('en')} rows listed hold ${held(sum(n.out))} of the probability.`,
  ], 'list as text: the same notes above it');
  await setAsText(false);
  // Sorting by a column puts its cells in order.
  // The sort waits for the whole list first: read the rows once the heading
  // says it is sorted.
  await page.click('#output .head [role=columnheader]:nth-child(2) button');
  await page.waitForSelector('#output .head [role=columnheader]:nth-child(2)[aria-sort=ascending]', { timeout: 10000 });
  const sorted = (await tableRows()).slice(1).map((r) => r[1]);
  expectEqual(sorted, [...sorted].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)), 'list: sorted by a column');

  // Cut by its row limit: the rows hold a part of what the words cover.
  await moreOptions(true);
  await page.fill('#listmax', '10');
  await after('runs', () => page.click('#list'));
  n = native(await command(), await grammarText());
  // The engine's note says what the rows hold; the page does not say it twice.
  const nNote = n.err.split('\n').find((l) => l.includes(' note: ')).replace(/^.*? note: /, '');
  const said = Number(/^the 10 rows listed hold (\S+) of the probability/.exec(nNote)?.[1]);
  expect(Math.abs(said - sum(n.out)) <= 1e-5 * sum(n.out),
         'list -n 10: the engine notes the share of the rows listed', `${nNote} against ${sum(n.out)}`);
  expectEqual(await outputNotes(), [
    `${nNote[0].toUpperCase()}${nNote.slice(1)}.`,
    'The list holds the 10 most probable rows (List at most, -n 10).',
  ], 'list -n 10: the share of the rows listed');
  await page.fill('#listmax', '10000');
  await moreOptions(false);

  // The rules reject words: the note says how much, above the list; the
  // page shows 2,000 of its rows.
  await after('runs', () => page.selectOption('#examples', 'phonotactics.yml'));
  await setColumns(['val']);
  await page.fill('#depth', '3');
  await after('runs', () => page.click('#list'));
  n = native(await command(), await grammarText());
  const note = /note: (.*)\n/.exec(n.err)[1];
  expect(note.includes('rejected'), 'phonotactics list: the native note tells of the rejections', note);
  expectEqual((await outputNotes())[0], `${note[0].toUpperCase()}${note.slice(1)}.`, 'phonotactics list: the rejections above the list');
  expectEqual((await outputNotes()).slice(1), [
    'The list holds the 10,000 most probable rows (List at most, -n 10000).',
    `The first 2,000 rows, shown here, hold ${held(sum(n.out, 2000))} of the probability.`,
    'Showing 2,000 of 10,000 rows: Download or "as text" gives them all.',
  ], 'phonotactics list: the row limit and the share of the rows shown');
  // A long list (the whole language, some seconds) shows its own progress
  // at once, not the list before; Stop before its first row leaves nothing
  // to save, and says so.
  await page.fill('#depth', '');
  await moreOptions(true);
  await page.fill('#listmax', '');
  await page.click('#list');
  await page.waitForSelector('#output .note.running', { timeout: 10000 });
  expectEqual(await tableRows(), [], 'a running list: the list before is gone');
  await page.waitForFunction(() => /^listing… \d+ s$/.test(document.getElementById('status').textContent), null, { timeout: 10000 });
  await after('runs', () => page.click('#stop'));
  expectEqual([await status(), (await outputNotes()).at(-1)], ['stopped after 0 rows', 'Stopped after 0 rows.'], 'a running list: stopped');
  await page.click('#download');
  await page.waitForFunction(() => !document.getElementById('notice').hidden, null, { timeout: 10000 });
  expectEqual(await page.textContent('#notice-text'), 'Nothing to save: the run was stopped before its first row.', 'a running list: nothing to save');
  await page.fill('#listmax', '10000');
  await moreOptions(false);
  await page.click('#tab-words');

  // gen notes under its words how many draws the limits cut, as the
  // command line does on standard error; no note where they cut none.
  await after('runs', () => page.selectOption('#examples', 'dyck.yml'));
  await setColumns(['val']);
  for (const depth of ['6', '']) {
    await page.fill('#depth', depth);
    await generate({ count: '1000', seed: '3' });
    const g = native(await command(), await grammarText());
    const note = g.err.split('\n').filter((l) => l.includes(' note: '));
    expectEqual(note.length, depth ? 1 : 0, `gen -d ${depth || 'default'}: the native note`, g.err);
    const shown = await page.$$eval('#output pre.run-messages', (p) => p.map((x) => x.textContent).join(''));
    expectEqual(shown.split('\n').filter((l) => l.includes(' note: ')), note, `gen -d ${depth || 'default'}: the limits' note under the words`);
  }
});

// A load error, marked at its line as one types; the output of the grammar
// before is marked, and a run on the broken one clears it. A run that ends
// on an error shows its report under the words, not the words before.
section('reports', async () => {
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  expect((await tableRows()).length > 1, 'reports: words before');
  const good = await grammarText();
  const bad = good.replace('Syllable:\n', 'Syllable:\n  - "{Onset}}{Vowel}"\n');
  await after('checks', async () => {
    await page.click('.cm-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText(bad);
  });
  await page.waitForSelector('.cm-lint-marker-error', { timeout: 10000 });
  const typed = await grammarText();
  expectEqual(typed, bad, 'load error: the editor holds what was typed');
  const n = native('lexmill grammar.yml Word gen', typed);
  const want = /^grammar\.yml:(\d+):(\d+): error:/.exec(n.err);
  expect(n.status === 1 && want, 'load error: the native program reports it', n.err);
  // The line of the gutter's error marker.
  const markerLine = await page.evaluate(() => {
    const marker = document.querySelector('.cm-lint-marker-error').getBoundingClientRect();
    const numbers = [...document.querySelectorAll('.cm-lineNumbers .cm-gutterElement')];
    const y = (marker.top + marker.bottom) / 2;
    const hit = numbers.find((g) => { const r = g.getBoundingClientRect(); return r.top <= y && y < r.bottom; });
    return hit ? Number(hit.textContent) : null;
  });
  expectEqual(markerLine, want && Number(want[1]), 'load error: the marker sits on the reported line');
  expectEqual(await messages(), n.err, 'load error: the messages are the native ones');
  expect(await page.$eval('#messages', (m) => m.classList.contains('failed')), 'load error: shown as a failure');
  expect(await page.$eval('#output', (o) => o.classList.contains('stale')), 'stale: the words of the grammar before are marked');
  expect((await page.textContent('#output .stale-note')).includes('now has problems'), 'stale: the mark says why',
         await page.textContent('#output'));
  await after('runs', () => page.click('#generate'));
  expectEqual(await tableRows(), [], 'stale: a run on the broken datafile clears the words');
  expectEqual(await outputNotes(), ['No words: the datafile has problems (see the reports under the editor).'], 'stale: and says why');
  // Mended, the marker goes.
  await after('checks', async () => {
    await page.click('.cm-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText(good);
  });
  expect((await page.$$('.cm-lint-marker-error')).length === 0, 'load error: the marker goes when mended');
  await after('runs', () => page.click('#generate'));
  // Any change marks the output, until the next run.
  await after('checks', async () => {
    await page.click('.cm-content');
    await page.keyboard.press('Control+End');
    await page.keyboard.insertText('\n# a comment\n');
  });
  expect(await page.$eval('#output', (o) => o.classList.contains('stale')), 'stale: a change to the datafile marks the words');
  await after('runs', () => page.click('#generate'));
  expect(!(await page.$eval('#output', (o) => o.classList.contains('stale'))), 'stale: the next run is current');

  // A run that fails: its report under the words, the words before gone.
  await moreOptions(true);
  await page.fill('#fmt', '{val');
  await after('runs', () => page.click('#generate'));
  const f = native(await command(), await grammarText());
  expect(f.status === 1, 'failed run: the native program fails too', f.err);
  expectEqual(await page.textContent('#output pre.run-messages.failed'), f.err, 'failed run: its report under the words');
  expectEqual([await tableRows(), await page.$$('#output pre.text').then((x) => x.length)], [[], 0], 'failed run: no words of the run before');
  await page.fill('#fmt', '');
  await moreOptions(false);
  await after('checks', async () => {
    await page.click('.cm-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText(good);
  });
});

// Stop ends a long run and keeps the count it reached; Download saves the
// words shown, as the native program gives them; the next run works.
section('stop', async () => {
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  await setColumns(['val', 'ipa']);
  for (const asText of [false, true]) {
    const form = asText ? 'as text' : 'table';
    await page.fill('#count', '5');
    await setAsText(asText);
    await page.fill('#count', '50000000');
    await page.fill('#seed', '1');
    await page.click('#generate');
    await page.waitForFunction(() => /generating… [1-9]/.test(document.getElementById('status').textContent), null, { timeout: 30000 });
    await after('runs', () => page.click('#stop'));
    const s = await status();
    const m = /^stopped after ([\d,]+) words · seed 1$/.exec(s);
    expect(m, `stop (${form}): the count reached stays`, s);
    if (!m) continue;
    const reached = Number(m[1].replace(/,/g, ''));
    expect((await outputNotes()).includes(`Stopped after ${m[1]} words.`), `stop (${form}): said under the words`, (await outputNotes()).join(' | '));
    // The words reached, saved: the first words of the same seed.
    const d = await downloaded();
    const want = native(`lexmill grammar.yml Word gen -n ${reached} -r 1 -c ipa`, await grammarText()).bytes;
    expectBytes(d.bytes, want, `download after stop (${form}): the ${reached.toLocaleString('en')} words reached`);
    expectEqual(d.name, 'words.txt', `download after stop (${form}): its name`);
  }
  await page.fill('#count', '5');
  await setAsText(false);
  await generate({ count: '5' });
  expectEqual((await tableRows()).length, 6, 'stop: the next run works');
  await compareRun('after stop', await grammarText());
});

// Downloads are whole: more than 64 MiB of text kept by the page, a table's
// text made again straight into a file, and a download that is stopped.
section('downloads', async () => {
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  await setColumns(['val', 'ipa']);
  await page.check('#astext');
  await generate({ count: '8000000', seed: '3' });
  expect(/^8,000,000 words in/.test(await status()), 'large download: the run ended', await status());
  const cmd = await command();
  let d = await downloaded();
  const want = native(cmd, await grammarText()).bytes;
  expect(want.length > 64 * 1048576, 'large download: the native output is over 64 MiB', `${want.length} bytes`);
  expectBytes(d.bytes, want, `large download: ${cmd}, byte for byte`);
  await page.fill('#count', '5');
  await setAsText(false);

  // A table's text, made again and written to the file the user picked
  // (here the page's own private files stand for the dialog).
  await page.evaluate(() => {
    window.showSaveFilePicker = async ({ suggestedName }) => {
      const dir = await navigator.storage.getDirectory();
      return dir.getFileHandle(suggestedName, { create: true });
    };
  });
  await generate({ count: '3000000', seed: '5' });
  await after('runs', () => page.click('#download'), { timeout: 300000 });
  expect(/^saved words\.txt/.test(await status()), 'file download: saved', await status());
  const saved = await page.evaluate(async () => {
    const file = await (await (await navigator.storage.getDirectory()).getFileHandle('words.txt')).getFile();
    const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
    return { size: file.size, sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') };
  });
  const table = native(await command(), await grammarText()).bytes;
  expectEqual(saved, { size: table.length, sha256: createHash('sha256').update(table).digest('hex') },
              'file download: the text of the table, byte for byte');
  await page.evaluate(() => { window.showSaveFilePicker = undefined; });

  // Stop ends a download as it ends a run: nothing is saved.
  await generate({ count: '20000000', seed: '5' });
  let downloads = 0;
  page.on('download', () => { ++downloads; });
  await page.click('#download');
  await page.waitForFunction(() => /^saving/.test(document.getElementById('status').textContent), null, { timeout: 30000 });
  expect(!(await page.isDisabled('#stop')), 'download: Stop is there while it goes on');
  await after('runs', () => page.click('#stop'));
  expectEqual([await status(), downloads], ['download stopped: nothing saved', 0], 'download: stopped');
  // The words are still there to save.
  await generate({ count: '30', seed: '5' });
  d = await downloaded();
  expectBytes(d.bytes, native(await command(), await grammarText()).bytes, 'download: a small table after a stopped download');

  // Where the browser can neither write a file nor gather the whole output
  // (here: no more than 1 MiB), the page says so and gives the command
  // line; nothing is saved, and no part of it. The last case is small
  // enough to come whole with the end of the run, past the limit at once.
  downloads = 0;
  for (const [asText, limit, count] of [[false, 1 << 20, '300000'], [true, 1 << 20, '300000'], [false, 2000, '3000']]) {
    await page.evaluate((l) => { window.lexmillKeptText = l; }, limit);
    await page.fill('#count', '5');
    await setAsText(asText);
    await generate({ count, seed: '5' });
    const cmd = await command();
    await page.click('#download');
    const said = `The command line gives it all: ${cmd} > words.txt`;
    await page.waitForFunction((t) => document.getElementById('notice-text').textContent.endsWith(t), said, { timeout: 120000 })
      .catch(() => {});
    expect((await page.textContent('#notice-text')).endsWith(said),
           `too large a download (${asText ? 'as text' : 'table'}, ${count} words): the page gives the command line`, await page.textContent('#notice-text'));
    await page.waitForSelector('#generate:not([disabled])');
  }
  expectEqual(downloads, 0, 'too large a download: nothing saved');
  await page.evaluate(() => { delete window.lexmillKeptText; });
  await page.fill('#count', '5');
  await setAsText(false);
});

// A datafile opened from the computer is generated, as an example is.
section('open file', async () => {
  const ilist = readFileSync(path.join(repo, 'examples/ilist.yml'), 'utf8');
  await after('runs', () => page.setInputFiles('#file', { name: 'mine.yml', mimeType: 'text/yaml', buffer: Buffer.from(ilist) }));
  expectEqual(await grammarText(), ilist, 'open file: the editor holds the file');
  expectEqual(await page.$$eval('#root option', (o) => o.map((x) => x.value)), ['Stop', 'Labial'], 'open file: its nodes');
  expect((await tableRows()).length > 1, 'open file: its words are made');
  expect((await page.textContent('#notice')).includes('Opened mine.yml.'), 'open file: said above');
});

// The Rules and EBNF tabs, with their own command lines; classes in a table
// of their own; a wide table scrolls inside its pane.
section('rules', async () => {
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await page.click('#tab-rules');
  await page.waitForSelector('#output .words [role=cell]', { timeout: 10000 });
  expectEqual(await command(), 'lexmill grammar.yml Word --regex', 'rules tab: its command line');
  const rulesNative = native(await command(), await grammarText());
  const [rulesPart, classesPart] = rulesNative.out.split('\n\n');
  const cells = (t) => t.split('\n').filter((l) => l !== '').map((l) => l.split('\t'));
  const tables = await page.$$eval('#output > .words', (ts) => ts.map((t) => [...t.querySelectorAll('[role=row]')].map((r) => [...r.children].map((c) => c.textContent))));
  expectEqual(tables, [cells(rulesPart), cells(classesPart)], 'rules tab: the rules and the classes, a table each');
  expectEqual(await page.$$eval('#output > h2', (h) => h.map((x) => x.textContent)), ['Rules', 'Classes'], 'rules tab: their headings');
  // Words of one's own through the rules, with their stages.
  await setColumns(['val']);
  await page.check('#stages');
  await page.fill('#trywords', 'kita\nakeb\nabab\n\nmuo');
  await after('runs', () => page.click('#retest'));
  const tried = native('lexmill grammar.yml Word --retest -K', await grammarText(), 'kita\nakeb\nabab\n\nmuo');
  expectEqual((await rowsOf(page, '#retest-out')).slice(1),
              tried.out.split('\n').slice(0, -1).map((l) => [l]), 'rules tab: words of ones own through the rules');
  await page.uncheck('#stages');
  // On a narrow screen the rules table is wider than its pane: the pane
  // scrolls, the page does not.
  await page.setViewportSize({ width: 375, height: 800 });
  const widths = await page.evaluate(() => {
    const o = document.getElementById('output');
    return { pane: o.scrollWidth > o.clientWidth, page: document.documentElement.scrollWidth - document.documentElement.clientWidth };
  });
  expectEqual(widths, { pane: true, page: 0 }, 'rules tab: a wide table scrolls inside its pane');
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.click('#tab-ebnf');
  await page.waitForSelector('#output pre.text', { timeout: 10000 });
  expectEqual(await command(), 'lexmill grammar.yml Word --bnf', 'EBNF tab: its command line');
  expectEqual(await outputText(), native(await command(), await grammarText()).out, 'EBNF tab');
  const d = await downloaded();
  expectBytes(d.bytes, native(await command(), await grammarText()).bytes, 'EBNF tab: Download');
  await page.click('#tab-words');
});

// A share link carries the grammar and the settings: a fresh browser shows
// the same words, and says so until told it has read it.
section('share', async () => {
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await setColumns(['val', 'desc']);
  await page.check('#stages');
  await generate({ count: '15', seed: '', depth: '30' });
  const rows = await tableRows();
  const seed = /seed (\d+)$/.exec(await status())?.[1];
  await page.click('#share');
  await page.waitForFunction(() => document.getElementById('share-url').value !== '', null, { timeout: 10000 });
  const link = await page.inputValue('#share-url');
  expect(link.startsWith(url) && link.includes('#') && link.length < 2000, 'share: a link with the grammar', link.slice(0, 120));
  expect(link.includes(`seed=${seed}`), 'share: the link carries the seed of the words shown', link.slice(0, 200));
  const other = await freshBrowser();
  const shared = other.pages()[0] ?? await other.newPage();
  watchErrors(shared);
  try {
    await shared.goto(link);
    await ready(shared);
    expectEqual(await shared.evaluate(() => localStorage.getItem('lexmill.grammar')), await grammarText(), 'share: the grammar arrives');
    expectEqual(await tableRows(shared), rows, 'share: the same words in a fresh browser');
    const fields = async (p) => ({
      root: await p.inputValue('#root'), count: await p.inputValue('#count'), seed: await p.inputValue('#seed'),
      depth: await p.inputValue('#depth'), stages: await p.isChecked('#stages'),
      columns: await p.$$eval('#channels input:checked', (b) => b.map((x) => x.value)),
    });
    expectEqual(await fields(shared), { ...(await fields(page)), seed }, 'share: the settings arrive');
    // The message stays after the first run, until dismissed.
    expect((await shared.textContent('#notice-text')).startsWith('Opened a shared grammar'), 'share: the message stays');
    await shared.click('#notice-close');
    expect(await shared.isHidden('#notice'), 'share: the message goes when dismissed');
    // A damaged link says so, and stays said.
    await shared.goto('about:blank');
    await shared.goto(`${url}#g=AAAA`);
    await ready(shared);
    expect((await shared.textContent('#notice-text')).startsWith('The link is damaged'), 'share: a damaged link says so');
  } finally {
    await other.close();
  }
  await page.uncheck('#stages');
  await page.fill('#depth', '');
});

// Tab leaves the editor after Escape, as the page says; every control is
// reached in reading order, its focus visible; and typing a key after a
// list item puts it where a node belongs.
section('keyboard', async () => {
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  expect((await page.textContent('#editor-keys')).includes('Esc then Tab'), 'keyboard: the page tells how to leave the editor');
  const text = await grammarText();
  await page.click('.cm-content');
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => !document.activeElement.closest('#editor')), 'keyboard: Escape then Tab leaves the editor');
  await page.waitForTimeout(400);
  expectEqual(await grammarText(), text, 'keyboard: and leaves the datafile as it was');

  // Every stop of Tab from the top of the page.
  await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
  await page.click('h1');
  const stops = [];
  for (let i = 0; i < 80; ++i) {
    const inEditor = await page.evaluate(() => !!document.activeElement?.closest('#editor'));
    if (inEditor) await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    const s = await page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return null;
      const shown = a.closest('.cm-editor') ?? a;
      const st = getComputedStyle(shown);
      const all = [...document.querySelectorAll('*')];
      return { name: a.id || a.classList[0] || a.tagName, at: all.indexOf(a), outline: st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) >= 2 };
    });
    if (!s || stops.some((x) => x.at === s.at)) break;
    stops.push(s);
  }
  const names = stops.map((s) => s.name);
  for (const id of ['examples', 'open', 'save', 'share', 'cm-content', 'root', 'count', 'seed', 'depth', 'expansions', 'stages',
    'zeros', 'generate', 'list', 'tab-words', 'astext', 'download', 'output'])
    expect(names.includes(id), `keyboard: Tab reaches ${id}`, names.join(' '));
  expectEqual(stops.filter((s) => !s.outline).map((s) => s.name), [], 'keyboard: focus visible on every control');
  expect(stops.every((s, i) => i === 0 || s.at > stops[i - 1].at), 'keyboard: controls in reading order', names.join(' '));
  // Arrows move among the tabs.
  await page.focus('#tab-words');
  await page.keyboard.press('ArrowRight');
  expectEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.getAttribute('aria-selected')]), ['tab-list', 'true'],
              'keyboard: an arrow moves to the next tab');
  await page.click('#tab-words');

  // A key typed after a list item, at its indentation, is the next node.
  await after('checks', async () => {
    await page.click('.cm-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText('Word:\n  - val: a\n  - val: "{Syl}"');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Syl:');
  });
  expectEqual(await page.$$eval('.cm-line', (l) => l.map((x) => x.textContent).join('\n')),
              'Word:\n  - val: a\n  - val: "{Syl}"\nSyl:', 'keyboard: a node typed after a list item');
  await after('checks', () => page.keyboard.insertText('\n  - val: i'));
  expectEqual(await messages(), '', 'keyboard: the datafile typed loads');
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
});

// The accessibility audit: axe-core finds no serious or critical problem,
// on each tab and on a narrow screen.
section('accessibility', async () => {
  const audit = async (what) => {
    await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
    const r = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    const serious = r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    expectEqual(serious.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`), [],
                `accessibility: no serious violations (${what})`);
  };
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await audit('words');
  await after('runs', () => page.click('#list'));
  await audit('list');
  await page.click('#tab-rules');
  await page.waitForSelector('#output .words [role=cell]', { timeout: 10000 });
  await audit('rules');
  await page.click('#tab-words');
  await page.setViewportSize({ width: 375, height: 800 });
  await audit('375x800');
  await page.setViewportSize({ width: 1400, height: 900 });
});

// A phone's screen: nothing wider than it, and after Generate the words
// fill at least half of it.
section('narrow', async () => {
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  for (const [width, height] of [[375, 800], [360, 640]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => window.scrollTo(0, 0));
    await generate({ count: '20', seed: '42' });
    const m = await page.evaluate(() => {
      const o = document.getElementById('output').getBoundingClientRect();
      const inView = (r) => r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
      return {
        wider: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        output: Math.round(Math.min(o.bottom, window.innerHeight) - Math.max(o.top, 0)),
        words: [...document.querySelectorAll('#output [role=rowgroup] [role=row]')].filter((r) => inView(r.getBoundingClientRect())).length,
        download: inView(document.getElementById('download').getBoundingClientRect()),
      };
    });
    expectEqual(m.wider, 0, `${width}x${height}: the page is no wider than the screen`);
    expect(m.output >= height / 2, `${width}x${height}: the output takes at least half the screen`, `${m.output} px`);
    expect(m.words >= 10, `${width}x${height}: the words are on the screen`, `${m.words} rows`);
    expect(m.download, `${width}x${height}: Download is on the screen`);
    if (width === 375) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, 'narrow.png') });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(shots, 'narrow-top.png') });
    }
  }
  await page.setViewportSize({ width: 1400, height: 900 });
});

// The page's own thread during a run of a million words: its longest task,
// from the browser's trace, in time on the clock and in time on the
// processor (on a busy machine the thread also waits for a core).
section('main thread', async () => {
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  await page.fill('#count', '1000000');
  await page.fill('#seed', '1');
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const traced = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] } });
  await after('runs', () => page.click('#generate'), { timeout: 300000 });
  await cdp.send('Tracing.end');
  await traced;
  await cdp.detach();
  expect(/^1,000,000 words in/.test(await status()), 'main thread: the run made its words', await status());
  const threads = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.name === 'RunTask' && threads.has(`${e.pid}:${e.tid}`));
  expect(tasks.length > 0, 'main thread: the trace has the page\'s tasks');
  const longest = (key) => Math.max(0, ...tasks.map((e) => (e[key] ?? 0) / 1000));
  figure(`longest task of the page's thread during a 1,000,000-word run: ${longest('dur').toFixed(0)} ms on the clock, ` +
         `${longest('tdur').toFixed(0)} ms on the processor (load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores)`);
});

// Offline once loaded: the service worker serves every file. Closes the
// server: it comes last but for the picture.
section('offline', async () => {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await ready(page);
  expect(await page.evaluate(() => !!navigator.serviceWorker.controller), 'offline: the service worker controls the page');
  // Sockets the browser opened ahead of need would hold the server open.
  await new Promise((resolve) => { server.close(resolve); server.closeAllConnections(); });
  await context.setOffline(true);
  await page.reload();
  await ready(page);
  await generate({ count: '10' });
  expectEqual((await tableRows()).length, 11, 'offline: words without the server');
  await context.setOffline(false);
});

// The picture for the README: the sound changes with their stages.
section('screenshot', async () => {
  if (!screenshot) return;
  await page.setViewportSize({ width: 1400, height: 900 });
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await page.check('#stages');
  await setColumns(['val', 'desc']);
  await generate({ count: '24', seed: '42' });
  await page.evaluate(() => document.activeElement?.blur());
  await page.screenshot({ path: path.resolve(screenshot) });
  const png = readFileSync(path.resolve(screenshot));
  expect(png.length > 10000 && png.subarray(1, 4).toString() === 'PNG', 'screenshot: a picture of the page', `${png.length} bytes`);
  console.log(`screenshot: ${screenshot}`);
});

try {
  for (const s of sections) {
    if (only && s.name !== 'first visit' && !only.includes(s.name)) continue;
    const t = Date.now();
    try {
      await s.fn();
    } catch (e) {
      ++failed;
      console.log(`FAIL ${s.name}: ${e.stack}`);
    }
    console.log(`${s.name}: ${((Date.now() - t) / 1000).toFixed(1)} s`);
  }
  expectEqual(pageErrors, [], 'no errors in the page');
} catch (e) {
  ++failed;
  console.log(`FAIL ${e.stack}`);
} finally {
  await context.close();
  server.close();
  for (const p of profiles) rmSync(p, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
