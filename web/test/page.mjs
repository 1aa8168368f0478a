// The page in a real browser: Debian's Chromium, headless, driven by
// playwright-core (which downloads nothing).
//
//   node web/test/page.mjs --lexmill build/release/lexmill --web build/web [--screenshot docs/playground.png]
//
// Loads every bundled example and generates; what the page shows (the table,
// the text, the messages) must be what the native program prints for the
// command line the page shows. Then: a load error marked at its line as one
// types, a list with its note, Stop on a long run, a share link, use offline,
// and a screenshot. Ends with "N passed, M failed"; exits 1 on any failure.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import { runNative } from './cli.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const lexmill = path.resolve(option('--lexmill', path.join(repo, 'build/release/lexmill')));
const webDir = path.resolve(option('--web', path.join(repo, 'build/web')));
const screenshot = option('--screenshot', null);
const chromiumPath = option('--chromium', '/usr/bin/chromium');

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

// The words of a POSIX shell command line as the page writes it (plain
// words and single-quoted ones).
function shellWords(line) {
  const words = [];
  const re = /'((?:[^']|'\\'')*)'|(\S+)/g;
  for (let m; (m = re.exec(line));) words.push(m[1] !== undefined ? m[1].replace(/'\\''/g, "'") : m[2]);
  return words;
}

// Runs the command line the page shows on `text`, natively, as
// grammar.yml in a scratch folder.
const scratch = mkdtempSync(path.join(os.tmpdir(), 'lexmill-page-'));
function native(commandLine, text, stdin = '') {
  writeFileSync(path.join(scratch, 'grammar.yml'), text);
  const args = shellWords(commandLine);
  if (args.shift() !== 'lexmill') throw new Error(`not a lexmill command line: ${commandLine}`);
  const r = runNative(lexmill, args, { cwd: scratch, stdin });
  return { status: r.status, out: r.out.toString('utf8'), err: r.err.toString('utf8') };
}

const server = await serve(webDir, 0);
const url = `http://localhost:${server.address().port}/`;
const profile = mkdtempSync(path.join(os.tmpdir(), 'lexmill-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
  viewport: { width: 1400, height: 860 },
});
const page = context.pages()[0] ?? await context.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(e.message));
page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });

const counter = (name) => page.evaluate((n) => Number(document.body.dataset[n] || 0), name);
// Does `action`, then waits until one more run (or check) has ended.
async function after(name, action) {
  const before = await counter(name);
  await action();
  await page.waitForFunction(([n, b]) => Number(document.body.dataset[n] || 0) > b, [name, before], { timeout: 60000 });
}
const grammarText = () => page.evaluate(() => localStorage.getItem('lexmill.grammar'));
const command = () => page.textContent('#command');
const tableRows = () => page.$$eval('#output table.words tr', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
const messages = () => page.textContent('#messages');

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
  expectEqual(await page.textContent('#output pre.text'), n.out, `${what}: text`);
  expectEqual(await messages(), n.err, `${what}: messages as text`);
  await setAsText(false);
  return rows.length;
}

try {
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]', { timeout: 60000 });
  expect((await tableRows()).length > 1, 'first words shown on load');

  // Another datafile's own channels come ticked; the boxes ticked before stay so.
  for (const box of await page.$$('#channels input')) await box.setChecked((await box.getAttribute('value')) === 'val');
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  expectEqual(await page.$$eval('#channels input:checked', (b) => b.map((x) => x.value)), ['val', 'desc'],
              'columns: a channel the datafile brings comes ticked');
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
  expectEqual(await page.$$eval('#channels input:checked', (b) => b.map((x) => x.value)), ['val', 'ipa'],
              'columns: each new channel comes ticked');

  // Every example: seeded words with every column.
  const files = await page.$$eval('#examples option', (o) => o.map((x) => x.value).filter(Boolean));
  expect(files.length >= 7, `the examples menu lists the examples (${files.length})`);
  for (const file of files) {
    await after('runs', () => page.selectOption('#examples', file));
    await page.fill('#seed', '42');
    await page.fill('#count', '60');
    for (const box of await page.$$('#channels input')) await box.check();
    await after('runs', () => page.click('#generate'));
    const rows = await compareRun(`${file} gen`, await grammarText());
    expect(rows >= 60, `${file}: 60 words shown`, `${rows} rows`);
  }

  // The sound changes with their stages.
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await page.fill('#seed', '7');
  await page.check('#stages');
  await after('runs', () => page.click('#generate'));
  await compareRun('soundchange.yml gen -K', await grammarText());
  await page.uncheck('#stages');

  // A list, with the note on the share the depth limit cut.
  await after('runs', () => page.selectOption('#examples', 'sentences.yml'));
  await page.fill('#depth', '4');
  await after('runs', () => page.click('#list'));
  expect((await page.getAttribute('[data-tab=list]', 'aria-selected')) === 'true', 'list: the List tab is shown');
  await compareRun('sentences.yml list -d 4', await grammarText());
  expect((await messages()).includes('note: the words within the limits cover'), 'list: the covered-mass note is shown');
  expect((await page.textContent('#output')).includes('The words within the limits cover 0.75 of the probability'),
         'list: the note stands above the list');
  // Sorting by a column puts its cells in order.
  await page.click('#output th:nth-child(2)');
  const sorted = (await tableRows()).slice(1).map((r) => r[1]);
  expectEqual(sorted, [...sorted].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)), 'list: sorted by a column');
  await page.fill('#depth', '');

  // A load error, marked at its line as one types.
  await after('runs', () => page.selectOption('#examples', 'words.yml'));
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
  // Mended, the marker goes.
  await after('checks', async () => {
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText(good);
  });
  expect((await page.$$('.cm-lint-marker-error')).length === 0, 'load error: the marker goes when mended');

  // Stop ends a long run; the next run works.
  await page.fill('#count', '50000000');
  await page.fill('#seed', '1');
  await page.click('#generate');
  await page.waitForFunction(() => document.querySelectorAll('#output table.words tr').length > 100, null, { timeout: 30000 });
  await after('runs', () => page.click('#stop'));
  expectEqual(await page.textContent('#status'), 'stopped', 'stop: the run stopped');
  await page.fill('#count', '5');
  await after('runs', () => page.click('#generate'));
  expectEqual((await tableRows()).length, 6, 'stop: the next run works');
  await compareRun('after stop', await grammarText());

  // A datafile opened from the computer.
  const ilist = readFileSync(path.join(repo, 'examples/ilist.yml'), 'utf8');
  await after('checks', () => page.setInputFiles('#file', { name: 'mine.yml', mimeType: 'text/yaml', buffer: Buffer.from(ilist) }));
  expectEqual(await grammarText(), ilist, 'open file: the editor holds the file');
  expectEqual(await page.$$eval('#root option', (o) => o.map((x) => x.value)), ['Stop', 'Labial'], 'open file: its nodes');

  // The Rules and EBNF tabs.
  await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
  await page.click('[data-tab=rules]');
  await page.waitForSelector('#output table.words td', { timeout: 10000 });
  const rulesNative = native('lexmill grammar.yml Word --regex', await grammarText());
  // The empty line between the rules and the classes separates two tables on the page.
  expectEqual(await tableRows(), rulesNative.out.split('\n').slice(0, -1).filter((l) => l !== '').map((l) => l.split('\t')), 'rules tab');
  // Words of one's own through the rules, with their stages.
  for (const box of await page.$$('#channels input')) await box.setChecked((await box.getAttribute('value')) === 'val');
  await page.check('#stages');
  await page.fill('#trywords', 'kita\nakeb\nabab\n\nmuo');
  await after('runs', () => page.click('#retest'));
  const tried = native('lexmill grammar.yml Word --retest -K', await grammarText(), 'kita\nakeb\nabab\n\nmuo');
  expectEqual((await page.$$eval('#retest-out tr', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)))).slice(1),
              tried.out.split('\n').slice(0, -1).map((l) => [l]), 'rules tab: words of ones own through the rules');
  await page.uncheck('#stages');
  await page.click('[data-tab=ebnf]');
  await page.waitForSelector('#output pre.text', { timeout: 10000 });
  expectEqual(await page.textContent('#output pre.text'), native('lexmill grammar.yml Word --bnf', await grammarText()).out, 'EBNF tab');
  await page.click('[data-tab=words]');

  // A share link carries the grammar and the root.
  await page.selectOption('#root', 'Syllable');
  await page.click('#share');
  await page.waitForFunction(() => document.getElementById('share-url').value !== '', null, { timeout: 10000 });
  const link = await page.inputValue('#share-url');
  expect(link.startsWith(url) && link.includes('#') && link.length < 2000, 'share: a link with the grammar', link.slice(0, 120));
  const shared = await context.newPage();
  await shared.goto(link);
  await shared.waitForSelector('body[data-ready=true]', { timeout: 60000 });
  expectEqual(await shared.evaluate(() => localStorage.getItem('lexmill.grammar')), await grammarText(), 'share: the grammar arrives');
  expectEqual(await shared.inputValue('#root'), 'Syllable', 'share: the root arrives');
  await shared.close();

  // Offline once loaded: the service worker serves every file.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await page.waitForSelector('body[data-ready=true]', { timeout: 60000 });
  expect(await page.evaluate(() => !!navigator.serviceWorker.controller), 'offline: the service worker controls the page');
  await new Promise((resolve) => server.close(resolve));
  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('body[data-ready=true]', { timeout: 60000 });
  await page.fill('#count', '10');
  await after('runs', () => page.click('#generate'));
  expectEqual((await tableRows()).length, 11, 'offline: words without the server');
  await context.setOffline(false);

  // The picture for the README.
  if (screenshot) {
    await after('runs', () => page.selectOption('#examples', 'soundchange.yml'));
    await page.fill('#seed', '42');
    await page.fill('#count', '14');
    await page.check('#stages');
    for (const box of await page.$$('#channels input')) if ((await box.getAttribute('value')) !== 'val') await box.uncheck();
    await after('runs', () => page.click('#generate'));
    await page.screenshot({ path: path.resolve(screenshot) });
    const png = readFileSync(path.resolve(screenshot));
    expect(png.length > 10000 && png.subarray(1, 4).toString() === 'PNG', 'screenshot: a picture of the page', `${png.length} bytes`);
    console.log(`screenshot: ${screenshot}`);
  }
  expectEqual(pageErrors, [], 'no errors in the page');
} catch (e) {
  ++failed;
  console.log(`FAIL ${e.stack}`);
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
