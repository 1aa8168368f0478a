// The page: the editor, the controls, the tabs, and two workers running the
// engine, one that checks the datafile as it is typed and one for runs.
import examples from 'lexmill:examples';

import { createEditor, setText, showPlaces } from './editor.js';
import { printWhat } from './engine.js';
import { Saving, blobLines, fileTarget, saveBlob } from './save.js';
import { decodeShare, encodeShare, fromParams, toParams } from './share.js';
import { parseTable, tableElement, textElement } from './view.js';

const $ = (id) => document.getElementById(id);
const fileName = 'grammar.yml';
const decoder = new TextDecoder();
const shownRows = 2000;           // table rows drawn
const shownText = 256 << 10;      // characters of text drawn
const headText = 1 << 20;         // bytes of a text run sent to the page as they come
const headTable = 4 << 20;        // at most, for the rows of a table
const keptTable = 64 << 20;       // bytes of a list kept to sort it
const sortableRows = 200000;      // rows a table can sort
// Bytes of text kept for Download: 1 GiB (the browser test sets less, to
// see what the page says past it).
const keptText = () => window.lexmillKeptText ?? 1 << 30;
const store = {
  get(key) { try { return localStorage.getItem(`lexmill.${key}`); } catch { return null; } },
  // False when the browser refuses (storage full or turned off).
  set(key, value) {
    try { localStorage.setItem(`lexmill.${key}`, value); return true; } catch { return false; }
  },
};

// ---------------------------------------------------------------- workers

// The workers' code, fetched once for both of them.
let workerUrl = null;

// A worker running the engine, started anew when it is stopped or fails.
class EngineWorker {
  constructor(module) {
    this.module = module;
    this.nextId = 1;
    this.failures = 0;   // in a row, without a worker that started
    this.dead = null;    // why no worker can start
    this.spawn();
  }

  spawn() {
    this.worker = new Worker(workerUrl);
    this.worker.postMessage({ type: 'init', module: this.module });
    this.pending = new Map();
    this.loadedText = null;
    this.worker.onmessage = (e) => this.receive(e.data);
    this.worker.onerror = (e) => this.fail(`the engine did not start: ${e.message}`);
  }

  receive(msg) {
    if (msg.type === 'ready') this.failures = 0;
    const p = this.pending.get(msg.id);
    if (!p) return;
    if (msg.type === 'output') {
      p.onOutput?.(msg.bytes);
    } else if (msg.type === 'progress') {
      p.onProgress?.(msg.count);
    } else if (msg.type === 'done') {
      this.pending.delete(msg.id);
      p.onProgress?.(msg.count);
      p.resolve({ ...msg.result, ms: msg.ms });
      // A run that made the engine's memory large gives it back.
      if (msg.memory > (512 << 20) && this.pending.size === 0) this.restart();
    } else if (msg.type === 'failed') {
      this.fail(msg.message);
    }
  }

  fail(message) {
    const pending = [...this.pending.values()];
    this.worker.terminate();
    // A worker that cannot even start is not started again and again.
    if (++this.failures > 3) this.dead = message;
    else this.spawn();
    for (const p of pending) p.reject(new EngineFailure(message));
  }

  // `out`: what the worker sends of the output (see worker.js);
  // `onOutput(bytes)`: the head as it comes; `onProgress(count)`: counts
  // and parts.
  request(msg, { out = {}, onOutput, onProgress } = {}) {
    if (this.dead) return Promise.reject(new EngineFailure(this.dead));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onOutput, onProgress });
      this.worker.postMessage({ ...msg, id, out });
    });
  }

  // Loads `text` unless it is the datafile loaded already.
  async ensureLoaded(text) {
    if (this.loadedText === text && this.loadResult) return this.loadResult;
    const result = await this.request({ type: 'load', name: fileName, text });
    this.loadedText = text;
    this.loadResult = result;
    return result;
  }

  restart() {
    const pending = [...this.pending.values()];
    this.worker.terminate();
    this.spawn();
    for (const p of pending) p.reject(new Stopped());
  }
}

class Stopped extends Error {}
class EngineFailure extends Error {}

// What the page says when the engine itself stopped.
function failureText(message) {
  if (/call stack|stack overflow|too much recursion/i.test(message))
    return 'lexmill: this run nests deeper than the browser allows; lower the depth limit (Depth, -d)\n';
  if (/out of memory|Cannot allocate|allocation failed/i.test(message))
    return 'lexmill: out of memory\n';
  return `lexmill: the page's engine stopped: ${message}\n`;
}

// ---------------------------------------------------------------- state

let editor;
let checker;   // loads the datafile as it is typed; prints rules and EBNF
let runner;    // gen, list, --retest and downloads
let loaded = { status: 1, nodes: [], channels: [] };
let busy = null;           // { kind } while a run or a download goes on
const runs = { words: null, list: null };
let printed = null;        // { tab, bytes, source } of the Rules or EBNF tab
let activeTab = 'words';

// The settings, as they are kept and shared: text fields, boxes, the
// columns ticked and the tab. A field missing from a shared link takes its
// default.
const textFields = { root: '', count: '20', seed: '', depth: '', expansions: '', fmt: '', sep: '', listmax: '10000' };
const boxFields = ['stages', 'zeros', 'quiet', 'astext'];
const tabs = ['words', 'list', 'rules', 'ebnf'];

function currentSettings() {
  const s = {};
  for (const f of Object.keys(textFields)) s[f] = $(f).value;
  for (const f of boxFields) s[f] = $(f).checked;
  s.columns = selectedColumns();
  s.tab = activeTab;
  return s;
}

function saveSettings() {
  store.set('settings', JSON.stringify(currentSettings()));
}

// `complete`: fields that `s` lacks take their defaults (a shared link);
// otherwise they stay as they are (settings kept by an older page).
function applySettings(s, { complete = false } = {}) {
  if (!s) return;
  for (const [f, empty] of Object.entries(textFields)) {
    if (s[f] !== undefined) $(f).value = s[f];
    else if (complete) $(f).value = empty;
  }
  for (const f of boxFields) {
    if (s[f] !== undefined) $(f).checked = s[f] === true || s[f] === 'true';
    else if (complete) $(f).checked = false;
  }
  pendingColumns = Array.isArray(s.columns) ? s.columns : null;
  if (s.root) pendingRoot = s.root;
  if (tabs.includes(s.tab)) activeTab = s.tab;
}

let pendingColumns = null;
let pendingRoot = null;

// ---------------------------------------------------------------- controls

function selectedColumns() {
  return [...document.querySelectorAll('#channels input:checked')].map((i) => i.value);
}

// The root list and the column boxes, from the loaded datafile.
function fillFromDatafile(result) {
  if (result.status !== 0) return;
  const root = $('root');
  const current = pendingRoot ?? root.value;
  pendingRoot = null;
  const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
  if (!same([...root.options].map((o) => o.value), result.nodes)) root.replaceChildren(...result.nodes.map((n) => new Option(n, n)));
  if (result.nodes.includes(current)) root.value = current;

  // val, the datafile's channels, then path.
  const names = ['val', ...result.channels.filter((c) => c !== 'val' && c !== 'path'), 'path'];
  const boxes = [...document.querySelectorAll('#channels input')];
  // First time: val and the datafile's own channels (a pronunciation, a
  // gloss, a daughter language's form). Later, the boxes ticked stay so, and
  // a channel the datafile did not have before (another example, a channel
  // just written) comes ticked.
  const before = boxes.map((b) => b.value);
  const fresh = names.filter((n) => n !== 'path' && !before.includes(n));
  const wanted = pendingColumns ?? [...(before.length === 0 ? [] : selectedColumns()), ...fresh];
  pendingColumns = null;
  if (same(boxes.map((b) => b.value), names)) {
    for (const b of boxes) b.checked = wanted.includes(b.value);
    showCommand();
    return;
  }
  $('channels').replaceChildren(...names.map((name) => {
    const label = document.createElement('label');
    label.className = 'check';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = name;
    box.checked = wanted.includes(name);
    box.addEventListener('change', () => { saveSettings(); showCommand(); });
    label.append(box, ` ${name}`);
    return label;
  }));
  showCommand();
}

function integerField(id, name, { empty = null, min = -2147483648 } = {}) {
  const text = $(id).value.trim();
  if (text === '') return empty;
  if (!/^-?\d+$/.test(text) || Number(text) < min || Number(text) > 2147483647)
    throw new Error(`${name} must be a whole number from ${min} to 2147483647`);
  return Number(text);
}

// A seed for runs without one: a random 64-bit number, shown with the words.
function randomSeed() {
  const v = crypto.getRandomValues(new BigUint64Array(1))[0];
  return v.toString();
}

// The run's options, as the command line would give them. Throws for a
// field that cannot be read.
function options(kind, seed) {
  const columns = selectedColumns();
  const o = {
    root: $('root').value,
    depth: integerField('depth', 'Depth', { empty: -1 }),
    expansions: integerField('expansions', 'Expansions', { empty: -1 }),
    channels: columns.filter((c) => c !== 'val'),
    noVal: !columns.includes('val'),
    // A row of list may stand for words that came through different stages:
    // list prints rows after their rules, without stages.
    keepHistory: kind !== 'list' && $('stages').checked,
    quiet: $('quiet').checked,
    fmt: $('fmt').value,
    historySep: $('sep').value === '' ? undefined : $('sep').value,
  };
  if (kind === 'gen') {
    o.count = integerField('count', 'Count', { empty: 1 });
    o.seed = seed;
  } else if (kind === 'list') {
    // The row limit goes to the engine as -n, which stops early where it can.
    const max = integerField('listmax', 'List at most', { empty: null, min: 0 });
    o.countGiven = max !== null;
    o.count = max ?? 0;
    o.zeros = $('zeros').checked;
  }
  return o;
}

// A word of the command line, quoted for a POSIX shell where it needs it.
function shellWord(w) {
  return /^[\w@%+=:,./-]+$/.test(w) ? w : `'${w.replace(/'/g, "'\\''")}'`;
}

// The command line of a run (kind gen or list), or of the Rules and EBNF
// tabs (--regex, --bnf; `o` gives the root).
function commandLine(kind, o) {
  const a = ['lexmill', fileName, o.root || 'ROOT'];
  if (kind === 'rules') return [...a, '--regex'].map(shellWord).join(' ');
  if (kind === 'ebnf') return [...a, '--bnf'].map(shellWord).join(' ');
  a.push(kind);
  if (kind === 'gen') a.push('-n', String(o.count), '-r', o.seed || 'SEED');
  if (kind === 'list' && o.countGiven) a.push('-n', String(o.count));
  if (o.depth !== -1) a.push('-d', String(o.depth));
  if (o.expansions !== -1) a.push('-e', String(o.expansions));
  if (o.noVal) a.push('-V');
  for (const c of o.channels) a.push('-c', c);
  if (o.keepHistory) a.push('-K');
  if (o.historySep !== undefined) a.push('--KHSep', o.historySep);
  if (o.quiet) a.push('-q');
  if (o.fmt) a.push('-F', o.fmt);
  if (o.zeros) a.push('-0');
  return a.map(shellWord).join(' ');
}

const kindOf = (tab) => ({ words: 'gen', list: 'list' })[tab] ?? tab;

function showCommand() {
  try {
    const kind = kindOf(activeTab);
    const o = options(kind, $('seed').value.trim() || runs.words?.opts.seed || '');
    $('command').textContent = commandLine(kind, o);
  } catch (e) {
    $('command').textContent = e.message;
  }
}

// ---------------------------------------------------------------- messages

function setStatus(text, seed = null) {
  $('status').textContent = text;
  $('keepseed').hidden = seed === null || $('seed').value.trim() === seed;
  $('keepseed').dataset.seed = seed ?? '';
}

// A message above the panes. One about a link, a file or the browser's
// storage stays until the user dismisses it or another replaces it; one
// about a run (`run`) goes with the next run.
let noticeOfRun = false;
function notice(text, { run = false } = {}) {
  $('notice-text').textContent = text;
  $('notice').hidden = !text;
  noticeOfRun = run;
}

// The reports on the datafile, under the editor.
function showMessages(bytes, failed) {
  const text = typeof bytes === 'string' ? bytes : decoder.decode(bytes);
  const m = $('messages');
  m.textContent = text;
  m.className = failed ? 'failed' : '';
}

const numberText = (n) => n.toLocaleString('en');
const mib = (n) => (n >= 1 << 30 ? `${(n / 2 ** 30).toFixed(n % 2 ** 30 ? 1 : 0)} GiB`
  : `${(n / 1048576).toFixed(n < 10 * 1048576 ? 1 : 0)} MiB`);

// ---------------------------------------------------------------- output

function note(text, className = 'note') {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = text;
  return p;
}

// The lines of heading of a run's text: one where it has several columns
// of words (a list's probabilities aside), unless -q.
const textHeader = (o) => (!o.quiet && o.channels.length + (o.noVal ? 0 : 1) > 1 ? 1 : 0);

// A run: its options, the datafile it was made from, and its output as
// it came: the head (what the page draws), the counts, the parts kept.
class Run {
  constructor(kind, opts, asText, source) {
    Object.assign(this, { kind, opts, asText, source });
    this.tab = kind === 'gen' ? 'words' : 'list';
    this.head = [];
    this.headSize = 0;
    this.count = { bytes: 0, rows: 0, lines: 0 };
    this.parts = [];
    this.keptAll = true;
    this.state = 'running';      // then done, stopped, failed (the engine stopped) or error (status 1)
    this.messages = '';          // the run's own messages
    this.started = performance.now();
  }

  progress(count) {
    if (count.part) this.parts.push(count.part);
    this.count = { bytes: count.bytes, rows: count.rows, lines: count.lines };
    this.keptAll = count.keptAll;
  }

  // The rows of the head, for a table.
  table() {
    if (this.parsed?.size !== this.headSize) this.parsed = { size: this.headSize, table: parseTable(this.headText(), shownRows) };
    return this.parsed.table;
  }

  headText() {
    if (this.decoded?.size !== this.headSize) {
      const all = new Uint8Array(this.headSize);
      let at = 0;
      for (const c of this.head) { all.set(c, at); at += c.length; }
      this.decoded = { size: this.headSize, text: decoder.decode(all) };
    }
    return this.decoded.text;
  }

  // Words or rows so far, less the header (a table has one unless -q; text
  // has one for several columns).
  get reached() {
    if (!this.asText) return Math.max(0, this.count.rows - (this.opts.quiet ? 0 : 1));
    if (this.opts.fmt) return this.count.lines;
    return Math.max(0, this.count.lines - textHeader(this.opts));
  }

  get unit() {
    if (this.asText && this.opts.fmt) return 'lines';
    return this.kind === 'gen' ? 'words' : 'rows';
  }
}

// The rows of a list's text shown, as a table's (whole lines only).
function textTable(run) {
  const text = run.headText().slice(0, shownText);
  const lines = text.slice(0, text.lastIndexOf('\n') + 1).split('\n').slice(0, -1).map((l) => l.split('\t'));
  return textHeader(run.opts) ? { header: lines[0] ?? null, rows: lines.slice(1) } : { header: null, rows: lines };
}

// The sum of a list's probabilities, to four places where it is not whole.
function shareText(p) {
  if (p >= 0.99995) return '1';
  return p >= 0.0001 ? p.toFixed(4) : p.toPrecision(2);
}

// What stands above a list: the engine's note on the share of the
// probability the words cover (or that they cover all of it), and the
// share the rows shown hold.
function listNotes(run, table) {
  // -F text has no column of probabilities to add up.
  table ??= run.opts.fmt ? { rows: [] } : textTable(run);
  const out = [];
  const notes = run.messages.split('\n').filter((l) => / note: /.test(l)).map((l) => l.replace(/^.*? note: /, ''));
  for (const n of notes) out.push(`${n[0].toUpperCase()}${n.slice(1)}.`);
  if (run.state === 'done' && notes.length === 0 && run.reached > 0)
    out.push('The words within the limits cover all of the probability.');
  if (run.state === 'done' && run.opts.countGiven && run.reached === run.opts.count)
    out.push(`The list holds the ${numberText(run.reached)} most probable rows (List at most, -n ${run.opts.count}).`);
  const i = table.header ? table.header.indexOf('probability') : 0;
  const all = run.state === 'done' && table.rows.length === run.reached;
  // A list cut by its row limit has the engine's own note on what its rows
  // hold; the page adds the share only where it says something new.
  const engineSaysRows = notes.some((n) => /^the [\d,]+ rows? listed holds? /.test(n));
  if (i >= 0 && table.rows.length && !(all && engineSaysRows)) {
    const sum = table.rows.reduce((s, r) => s + Number(r[i]), 0);
    out.push(`${all ? `The ${numberText(run.reached)} rows listed hold` : `The first ${numberText(table.rows.length)} rows, shown here, hold`} ${shareText(sum)} of the probability.`);
  }
  return out;
}

// The output of a run in its tab: notes above, the table or text, what
// part is shown, the run's messages under it.
function renderRun(run) {
  const out = $('output');
  if (!run) {
    out.replaceChildren(note(activeTab === 'list' ? 'List all words with their probabilities: press "List all".' : 'Press Generate.'));
    markStale();
    return;
  }
  const parts = [];
  const table = run.asText ? null : run.table();
  if (run.state === 'error') {
    const what = run.kind === 'gen' ? 'No words' : 'No list';
    parts.push(note(run.loadFailed ? `${what}: the datafile has problems (see the reports under the editor).`
      : `${what}: the run stopped on an error.`, 'note failed'));
  } else if (run.state === 'failed') {
    parts.push(note('The run failed: the page\'s engine stopped.', 'note failed'));
  } else if (run.kind === 'list' && run.reached > 0) {
    for (const n of listNotes(run, table)) parts.push(note(n));
  }
  if (run.state === 'running' && run.headSize === 0) {
    parts.push(note(run.kind === 'gen' ? 'Generating…'
      : 'Listing… every word within the limits is found before the first row is written.', 'note running'));
  } else if (run.asText) {
    const text = run.headText();
    if (run.headSize > 0) parts.push(textElement(text.length > shownText ? text.slice(0, shownText) : text));
    if (run.count.bytes > run.headSize || text.length > shownText)
      parts.push(note(`The page shows the beginning of the output (${mib(run.count.bytes)}): Download saves all of it.`));
  } else if (table.rows.length || table.header) {
    const sortable = run.kind === 'list' && run.state === 'done' && run.keptAll && run.reached <= sortableRows;
    if (run.view?.size !== run.headSize || run.view.sortable !== sortable) {
      run.view = { size: run.headSize, sortable, el: tableElement(table, { sortAll: sortable ? () => allRows(run) : null, shown: shownRows, into: out }) };
    }
    parts.push(run.view.el);
    if (run.reached > table.rows.length) {
      parts.push(note(`Showing ${numberText(table.rows.length)} of ${numberText(run.reached)} ${run.unit}${run.state === 'running' ? ' so far' : ''}: Download or "as text" gives them all.`));
    }
  }
  if (run.state === 'stopped') parts.push(note(`Stopped after ${numberText(run.reached)} ${run.unit}.`));
  // The run's messages (notes, warnings, errors) under its output.
  const own = run.kind === 'list' ? run.messages.split('\n').filter((l) => l && !/ note: /.test(l)).map((l) => `${l}\n`).join('') : run.messages;
  if (own) {
    const pre = document.createElement('pre');
    pre.className = `run-messages${run.state === 'error' || run.state === 'failed' ? ' failed' : ''}`;
    pre.textContent = own;
    parts.push(pre);
  }
  out.replaceChildren(...parts);
  markStale();
}

// Every row of a list whose output was all kept, for sorting.
async function allRows(run) {
  const text = await new Blob(run.parts).text();
  return parseTable(text, Infinity).rows;
}

// Output made from another version of the datafile says so at its top.
function markStale() {
  const out = $('output');
  const shown = activeTab === 'words' || activeTab === 'list' ? runs[activeTab] : printed;
  const now = editor?.state.doc.toString();
  const stale = !!shown && shown.source !== undefined && now !== undefined && shown.source !== now && shown.state !== 'error';
  out.classList.toggle('stale', stale);
  let banner = out.querySelector('.stale-note');
  if (!stale) { banner?.remove(); return; }
  const what = activeTab === 'rules' ? 'These rules were' : activeTab === 'ebnf' ? 'This EBNF was' : 'This output was';
  const text = loaded.status !== 0
    ? `${what} made from an earlier version of the datafile, which now has problems (see the reports under the editor).`
    : `${what} made from an earlier version of the datafile: ${activeTab === 'list' ? 'List all' : activeTab === 'words' ? 'Generate' : 'it is renewed'} to see the current one.`;
  if (!banner) {
    banner = note('', 'note stale-note');
    out.prepend(banner);
  }
  banner.textContent = text;
}

// ---------------------------------------------------------------- runs

function setBusy(b) {
  busy = b;
  $('stop').disabled = !b;
  $('generate').disabled = !!b;
  $('list').disabled = !!b;
  $('download').disabled = !!b;
}

function countRuns() {
  // For tests and benchmarks: how many runs have ended.
  document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
}

// Scrolls the output into view where the panes are stacked (a narrow
// screen), so that a run started from the controls shows its words.
function showOutput() {
  if (getComputedStyle(document.querySelector('.panes')).flexDirection !== 'column') return;
  const bar = document.querySelector('.tabbar');
  if (bar.getBoundingClientRect().top > window.innerHeight / 2) bar.scrollIntoView({ block: 'start' });
}

async function run(kind, { seed, reveal = false } = {}) {
  if (busy) return;
  const text = editor.state.doc.toString();
  const tab = kind === 'gen' ? 'words' : 'list';
  let o;
  try {
    o = options(kind, seed ?? ($('seed').value.trim() || randomSeed()));
  } catch (e) {
    showMessages(`${e.message}\n`, true);
    return;
  }
  // Words in a table come from the HTML form, whose cells are exact; -F
  // output is text.
  const asText = $('astext').checked || !!o.fmt;
  o.html = !asText;
  const r = new Run(kind, o, asText, text);
  runs[tab] = r;
  selectTab(tab, { render: false });
  renderRun(r);
  if (reveal) showOutput();
  setBusy({ kind });
  setStatus(kind === 'gen' ? 'generating…' : 'listing…');
  if (noticeOfRun) notice('');
  let lastDraw = performance.now();
  // Until the first output (a list finds every word before its first row),
  // the time so far.
  const verb = kind === 'gen' ? 'generating' : 'listing';
  const clock = setInterval(() => {
    if (r.count.bytes === 0) setStatus(`${verb}… ${Math.round((performance.now() - r.started) / 1000)} s`);
  }, 1000);
  let l;
  try {
    l = await runner.ensureLoaded(text);
    if (l.status !== 0) {
      // No output of an earlier datafile stays as if it were this one's.
      r.state = 'error';
      r.loadFailed = true;
      showMessages(l.messages, true);
      showPlaces(editor, l.places);
      setStatus('the datafile has problems');
      if (activeTab === tab) renderRun(r);
      return;
    }
    const result = await runner.request({ type: kind, opts: o }, {
      out: asText ? { head: headText, keep: keptText() }
        : { head: headTable, headRows: shownRows + 1, keep: kind === 'list' ? keptTable : 0, rows: true },
      onOutput: (bytes) => { r.head.push(bytes); r.headSize += bytes.length; },
      onProgress: (count) => {
        r.progress(count);
        const now = performance.now();
        if (now - lastDraw < 250 || r.state !== 'running') return;
        lastDraw = now;
        setStatus(`${verb}… ${numberText(r.reached)} ${r.unit}`);
        if (activeTab === tab && r.view?.size !== r.headSize) renderRun(r);
      },
    });
    r.ms = performance.now() - r.started;
    document.body.dataset.engineMs = result.ms.toFixed(1);
    r.state = result.status === 0 ? 'done' : 'error';
    r.messages = decoder.decode(result.messages);
    // As the command line writes them: the datafile's warnings, then the
    // run's (which stand by the output too).
    const both = new Uint8Array(l.messages.length + result.messages.length);
    both.set(l.messages);
    both.set(result.messages, l.messages.length);
    showMessages(both, result.status !== 0);
    showPlaces(editor, [...l.places, ...result.places]);
    const ms = r.ms < 10 ? r.ms.toFixed(1) : Math.round(r.ms);
    setStatus(`${numberText(r.reached)} ${r.unit} in ${ms} ms${kind === 'gen' ? ` · seed ${o.seed}` : ''}${result.status ? ' · stopped by an error' : ''}`,
      kind === 'gen' ? o.seed : null);
  } catch (e) {
    if (e instanceof Stopped) {
      r.state = 'stopped';
      setStatus(`stopped after ${numberText(r.reached)} ${r.unit}${kind === 'gen' ? ` · seed ${o.seed}` : ''}`, kind === 'gen' ? o.seed : null);
    } else {
      r.state = 'failed';
      r.messages = failureText(e.message);
      setStatus('the run failed');
    }
  } finally {
    clearInterval(clock);
    if (r.state === 'running') r.state = 'failed';
    if (activeTab === tab) renderRun(r);
    setBusy(null);
    showCommand();
    countRuns();
  }
}

function stop() {
  if (!busy) return;
  runner.restart();
}

// ---------------------------------------------------------------- download

const downloadName = { words: 'words.txt', list: 'list.txt', rules: 'rules.tsv', ebnf: 'grammar.ebnf' };

// Saves the whole output of the tab shown as text. Output kept whole is
// saved as it is; otherwise (a table, whose text form differs, or text too
// large to keep) the run is made again as text, straight into a file where
// the browser can write one, else into parts of a Blob up to keptText(). A
// stopped run saves the words it reached, and no more.
async function download() {
  if (busy) return;
  const name = downloadName[activeTab];
  if (activeTab === 'rules' || activeTab === 'ebnf') {
    if (printed?.tab === activeTab && printed.state === 'done') saveBlob(new Blob([printed.bytes], { type: 'text/plain' }), name);
    return;
  }
  const r = runs[activeTab];
  if (!r || r.state === 'running') return;
  if (r.state !== 'done' && r.state !== 'stopped') {
    notice('Nothing to save: the run ended on an error.', { run: true });
    return;
  }
  if (r.asText && r.keptAll) {
    const blob = new Blob(r.parts, { type: 'text/plain' });
    // A run stopped mid-line saves its whole lines.
    saveBlob(r.state === 'stopped' ? await blobLines(blob) : blob, name);
    return;
  }
  const o = { ...r.opts, html: false };
  if (r.state === 'stopped' && r.opts.fmt) {
    // Lines of -F text are not words: the words reached are not known.
    notice(`The beginning of this output is more than the page keeps, and its words cannot be made again exactly: the command line gives them: ${commandLine(r.kind, o)} > ${name}`, { run: true });
    return;
  }
  if (r.state === 'stopped') {
    if (r.reached === 0) {
      notice(`Nothing to save: the run was stopped before its first ${r.kind === 'gen' ? 'word' : 'row'}.`, { run: true });
      return;
    }
    // The words reached are the first words of the same run.
    o.count = r.reached;
    o.countGiven = true;
  }
  let target;
  try {
    target = await fileTarget(name);
  } catch (e) {
    if (e.name === 'AbortError') return;   // the user closed the file dialog
    throw e;
  }
  const tooLargeText = `more than this browser can gather for a download (it cannot write straight to a file). The command line gives it all: ${commandLine(r.kind, o)} > ${name}`;
  if (!target && r.asText && r.state === 'done' && r.count.bytes > keptText()) {
    notice(`The output (${mib(r.count.bytes)}) is larger than ${mib(keptText())}, ${tooLargeText}`, { run: true });
    return;
  }
  const saving = new Saving(target, target ? Infinity : keptText());
  // How far along: words or rows against those expected (lines of -F text
  // cannot be counted ahead).
  const expected = o.fmt ? null : (r.kind === 'gen' ? Math.max(0, o.count) : r.reached);
  setBusy({ kind: 'download' });
  const bar = $('progress');
  bar.hidden = false;
  bar.removeAttribute('value');
  setStatus(`saving ${name}…`);
  let tooLarge = false;
  try {
    const l = await runner.ensureLoaded(r.source);
    if (l.status !== 0) throw new Error('the datafile of this output no longer loads');
    const result = await runner.request({ type: r.kind, opts: o }, {
      out: { head: 0, keep: Infinity },
      onProgress: (count) => {
        if (tooLarge) return;
        if (!saving.add(count.part)) {
          // The last part comes with the end of the run, which then is no
          // longer there to stop: the check after it sees tooLarge.
          tooLarge = true;
          runner.restart();
          return;
        }
        if (expected) bar.value = Math.min(1, Math.max(0, count.lines - textHeader(o)) / expected);
        setStatus(`saving ${name}… ${mib(count.bytes)}`);
      },
    });
    if (tooLarge) throw new Stopped();
    if (result.status !== 0) throw new Error(decoder.decode(result.messages).trim());
    await saving.finish(name);
    setStatus(`saved ${name} (${mib(saving.bytes)})`);
  } catch (e) {
    saving.abort();
    if (tooLarge) {
      notice(`The output is larger than ${mib(keptText())}, ${tooLargeText}`, { run: true });
      setStatus('not saved: too large for this browser');
    } else if (e instanceof Stopped) {
      setStatus('download stopped: nothing saved');
    } else {
      notice(`The download failed: ${e.message}`, { run: true });
      setStatus('not saved');
    }
  } finally {
    bar.hidden = true;
    setBusy(null);
    countRuns();
  }
}

// ---------------------------------------------------------------- tabs

async function showPrinted(tab) {
  const text = editor.state.doc.toString();
  const what = tab === 'ebnf' ? printWhat.bnf : printWhat.rules;
  const head = [];
  const p = { tab, source: text, state: 'running' };
  printed = p;
  try {
    const l = await checker.ensureLoaded(text);
    if (printed !== p) return;
    if (l.status !== 0) {
      p.state = 'error';
      $('output').replaceChildren(note('The datafile has problems: see the reports under the editor.', 'note failed'));
      return;
    }
    const r = await checker.request({ type: 'print', what }, { onOutput: (b) => head.push(b) });
    if (printed !== p || activeTab !== tab) return;
    p.bytes = new Uint8Array(await new Blob(head).arrayBuffer());
    if (r.status !== 0) {
      p.state = 'error';
      showMessages(r.messages, true);
      return;
    }
    p.state = 'done';
    const out = decoder.decode(p.bytes);
    if (tab === 'ebnf') {
      $('output').replaceChildren(textElement(out));
    } else {
      // The rules, an empty line, then the classes: a table each.
      const [rulesPart, classesPart = ''] = out.split('\n\n');
      const table = (t) => {
        const [header, ...rows] = t.split('\n').filter((x) => x !== '').map((x) => x.split('\t'));
        return { header, rows };
      };
      const rules = table(rulesPart);
      const classes = table(classesPart);
      const parts = [tryRulesForm()];
      if (!rules.rows.length) parts.push(note('This datafile has no transform rules.'));
      else parts.push(heading('Rules'), tableElement(rules, { into: $('output') }));
      if (classes.rows.length) parts.push(heading('Classes'), tableElement(classes, { into: $('output') }));
      $('output').replaceChildren(...parts);
    }
    markStale();
  } catch (e) {
    if (!(e instanceof Stopped)) showMessages(failureText(e.message), true);
  }
}

function heading(text) {
  const h = document.createElement('h2');
  h.textContent = text;
  return h;
}

// Words of one's own through the rules (--retest), above the rules: one a
// line, in the columns and with the stages chosen for generating.
function tryRulesForm() {
  const box = document.createElement('div');
  box.className = 'retest';
  const words = document.createElement('textarea');
  words.id = 'trywords';
  words.rows = 3;
  words.spellcheck = false;
  words.placeholder = 'Words to put through the rules, one a line';
  words.setAttribute('aria-label', 'Words to put through the rules, one a line');
  words.value = store.get('trywords') ?? '';
  words.addEventListener('input', () => store.set('trywords', words.value));
  const apply = document.createElement('button');
  apply.type = 'button';
  apply.id = 'retest';
  apply.textContent = 'Apply the rules';
  apply.title = 'lexmill ... --retest: each line through the rules of the chosen columns (Stages shows every step)';
  const result = document.createElement('div');
  result.id = 'retest-out';
  apply.addEventListener('click', () => retest(words.value, result));
  box.append(words, apply, result);
  return box;
}

async function retest(lines, into) {
  if (busy) return;
  let o;
  try {
    o = options('gen', '');
  } catch (e) {
    showMessages(`${e.message}\n`, true);
    return;
  }
  o.html = true;
  const head = [];
  const count = { rows: 0 };
  setBusy({ kind: 'retest' });
  try {
    const l = await runner.ensureLoaded(editor.state.doc.toString());
    if (l.status !== 0) { showMessages(l.messages, true); return; }
    const r = await runner.request({ type: 'retest', lines, opts: o }, {
      out: { head: headTable, headRows: shownRows + 1, rows: true },
      onOutput: (b) => head.push(b),
      onProgress: (c) => { count.rows = c.rows; },
    });
    const table = parseTable(await new Blob(head).text(), shownRows);
    const parts = [];
    if (table.rows.length || table.header) parts.push(tableElement(table, { shown: shownRows, into }));
    const total = Math.max(0, count.rows - (o.quiet ? 0 : 1));
    if (total > table.rows.length) parts.push(note(`Showing ${numberText(table.rows.length)} of ${numberText(total)} rows.`));
    if (r.messages.length) {
      const pre = document.createElement('pre');
      pre.className = `run-messages${r.status ? ' failed' : ''}`;
      pre.textContent = decoder.decode(r.messages);
      parts.push(pre);
    }
    into.replaceChildren(...parts);
  } catch (e) {
    if (e instanceof Stopped) into.replaceChildren(note('Stopped.'));
    else into.replaceChildren(note(failureText(e.message), 'note failed'));
  } finally {
    setBusy(null);
    countRuns();
  }
}

function selectTab(tab, { render = true, focus = false } = {}) {
  activeTab = tab;
  for (const b of document.querySelectorAll('[role=tab]')) {
    const on = b.dataset.tab === tab;
    b.setAttribute('aria-selected', String(on));
    b.tabIndex = on ? 0 : -1;
    if (on && focus) b.focus();
  }
  $('output').setAttribute('aria-labelledby', `tab-${tab}`);
  const runTab = tab === 'words' || tab === 'list';
  $('astext').parentElement.hidden = !runTab;
  if (render) {
    if (runTab) renderRun(runs[tab]);
    else showPrinted(tab);
  }
  saveSettings();
  showCommand();
}

// Tabs as the keyboard knows them: arrows, Home and End move among them.
function tabKeys(e) {
  const i = tabs.indexOf(activeTab);
  const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  selectTab(tabs[(to + tabs.length) % tabs.length], { focus: true });
}

// ---------------------------------------------------------------- checking as one types

let checkTimer = 0;
let checkSeq = 0;

function scheduleCheck(text) {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(() => check(text), 300);
}

async function check(text) {
  const seq = ++checkSeq;
  let r;
  try {
    r = await checker.ensureLoaded(text);
  } catch (e) {
    if (seq === checkSeq && !(e instanceof Stopped)) showMessages(failureText(e.message), true);
    return;
  }
  if (seq !== checkSeq) return;
  loaded = r;
  showPlaces(editor, r.places);
  showMessages(r.messages, r.status !== 0);
  fillFromDatafile(r);
  if (activeTab === 'rules' || activeTab === 'ebnf') selectTab(activeTab);
  else markStale();
  // For tests: how many checks have been shown.
  document.body.dataset.checks = String(Number(document.body.dataset.checks || 0) + 1);
}

// ---------------------------------------------------------------- grammar sources

function exampleOf(text) { return examples.find((e) => e.text === text); }

// Keeps the user's own grammar before another replaces it in the editor.
function keepOwn(text) {
  if (text.trim() && !exampleOf(text)) store.set('mine', text);
}

function fillExamples() {
  const sel = $('examples');
  const own = new Option('My grammar', '');
  own.disabled = !store.get('mine');
  sel.replaceChildren(own, ...examples.map((e) => new Option(e.file, e.file)));
  const ex = exampleOf(editor.state.doc.toString());
  sel.value = ex ? ex.file : '';
}

function replaceGrammar(text, root) {
  pendingRoot = root ?? null;
  setText(editor, text);
  store.set('grammar', text);
  fillExamples();
}

// Another grammar in the editor (an example, a file): checked, then its
// words generated, with the seed the Seed field holds.
async function openGrammar(text, root) {
  replaceGrammar(text, root);
  clearTimeout(checkTimer);
  await check(text);
  if (loaded.status === 0) await run('gen');
}

async function openExample(file) {
  if (file === '') {
    const mine = store.get('mine');
    if (mine !== null) await openGrammar(mine);
    return;
  }
  const ex = examples.find((e) => e.file === file);
  if (!ex) return;
  keepOwn(editor.state.doc.toString());
  await openGrammar(ex.text, ex.root);
}

// A datafile from the computer replaces the one in the editor (which is
// kept as "My grammar" when it is not an example).
async function openFile(file) {
  if (!file) return;
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
  } catch {
    notice(`${file.name} is not UTF-8 text: a datafile must be.`);
    return;
  }
  keepOwn(editor.state.doc.toString());
  await openGrammar(text);
  notice(`Opened ${file.name}.`, { run: true });
}

function saveFile() {
  saveBlob(new Blob([editor.state.doc.toString()], { type: 'text/yaml;charset=utf-8' }), fileName);
}

// A link with the grammar and the settings; the seed of the words shown
// when the Seed field is empty, so that the link gives the same words.
async function share() {
  const s = currentSettings();
  if (!s.seed.trim() && runs.words?.opts.seed) s.seed = runs.words.opts.seed;
  const url = `${location.origin}${location.pathname}${await encodeShare(editor.state.doc.toString(), toParams(s, textFields))}`;
  const field = $('share-url');
  field.value = url;
  field.hidden = false;
  field.select();
  try {
    await navigator.clipboard.writeText(url);
    notice(`Link copied (${numberText(url.length)} characters): it carries the grammar itself and the settings, seed ${s.seed || 'random'}.`);
  } catch {
    notice('Copy the link from the field above: it carries the grammar itself and the settings.');
  }
}

// ---------------------------------------------------------------- start

async function start() {
  const compiling = WebAssembly.compileStreaming(fetch('lexmill.wasm'));
  const workerCode = fetch('worker.js').then((r) => {
    if (!r.ok) throw new Error(`worker.js: ${r.status}`);
    return r.arrayBuffer();
  });
  let settings = null;
  try { settings = JSON.parse(store.get('settings') || 'null'); } catch { settings = null; }
  applySettings(settings);

  let text = store.get('grammar');
  let shared = null;
  let linkNotice = '';
  if (location.hash.length > 1) {
    try {
      shared = await decodeShare(location.hash);
    } catch {
      linkNotice = text === null
        ? 'The link is damaged: its grammar could not be read. The page shows an example instead.'
        : 'The link is damaged: its grammar could not be read. The page shows the grammar you had before.';
    }
  }
  if (shared) {
    if (text !== null) keepOwn(text);
    text = shared.text;
    applySettings(fromParams(shared.settings, textFields), { complete: shared.settings.has('root') });
    store.set('grammar', text);
    history.replaceState(null, '', location.pathname + location.search);
    linkNotice = store.get('mine') ? 'Opened a shared grammar with its settings. Your own is kept: Example › My grammar.'
      : 'Opened a shared grammar with its settings.';
  }
  if (text === null) {
    text = examples[0].text;
    pendingRoot = examples[0].root;
  }
  if (linkNotice) notice(linkNotice);

  let saveTimer = 0;
  editor = createEditor($('editor'), text, () => run('gen'), (t) => {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      if (!store.set('grammar', t)) notice('The browser did not keep this grammar (its storage is full or turned off): save it with "Save file" before you leave.');
      fillExamples();
    }, 300);
    markStale();
    scheduleCheck(t);
  }, { describedBy: 'editor-keys' });
  fillExamples();

  $('controls').addEventListener('submit', (e) => { e.preventDefault(); run('gen', { reveal: true }); });
  $('list').addEventListener('click', () => run('list', { reveal: true }));
  $('stop').addEventListener('click', stop);
  $('download').addEventListener('click', () => download().catch((e) => notice(`The download failed: ${e.message}`, { run: true })));
  $('share').addEventListener('click', share);
  $('notice-close').addEventListener('click', () => notice(''));
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', (e) => { openFile(e.target.files[0]); e.target.value = ''; });
  $('save').addEventListener('click', saveFile);
  $('examples').addEventListener('change', (e) => openExample(e.target.value));
  $('astext').addEventListener('change', () => {
    saveSettings();
    const r = runs[activeTab];
    if (r && !busy) run(r.kind, { seed: r.opts.seed });
  });
  $('controls').addEventListener('input', () => { saveSettings(); showCommand(); });
  $('keepseed').addEventListener('click', () => {
    $('seed').value = $('keepseed').dataset.seed;
    $('keepseed').hidden = true;
    saveSettings();
    showCommand();
  });
  for (const b of document.querySelectorAll('[role=tab]')) {
    b.addEventListener('click', () => selectTab(b.dataset.tab));
    b.addEventListener('keydown', tabKeys);
  }

  // For the benchmark: when the page answered input, and when it showed words.
  document.body.dataset.interactiveAt = performance.now().toFixed(1);
  const [module, code] = await Promise.all([compiling, workerCode]);
  workerUrl = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  checker = new EngineWorker(module);
  runner = new EngineWorker(module);
  const tab = activeTab;
  await check(text);
  selectTab(tab === 'rules' || tab === 'ebnf' ? tab : 'words', { render: tab === 'rules' || tab === 'ebnf' });
  if (loaded.status === 0) await run('gen', { seed: $('seed').value.trim() || randomSeed() });
  // After the next frame: the words are on the screen.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  document.body.dataset.firstWordsAt = performance.now().toFixed(1);
  if (tab === 'list') selectTab('list');
  document.body.dataset.ready = 'true';

  if ('serviceWorker' in navigator && location.protocol !== 'file:') navigator.serviceWorker.register('sw.js').catch(() => {});
}

start().catch((e) => {
  showMessages(`lexmill: the page could not start: ${e.message}\n`, true);
});
