// The page: the editor, the controls, the tabs, and two workers running the
// engine, one that checks the datafile as it is typed and one for runs.
import examples from 'lexmill:examples';

import { createEditor, setText, showPlaces } from './editor.js';
import { printWhat } from './engine.js';
import { decodeShare, encodeShare } from './share.js';

const $ = (id) => document.getElementById(id);
const fileName = 'grammar.yml';
const decoder = new TextDecoder();
const keptBytes = 64 << 20;       // output kept in the page; past it only counted
const shownRows = 2000;           // table rows drawn
const shownText = 256 << 10;      // characters of text drawn
const sortableRows = 200000;      // rows a table can sort
const store = {
  get(key) { try { return localStorage.getItem(`lexmill.${key}`); } catch { return null; } },
  // False when the browser refuses (storage full or turned off).
  set(key, value) {
    try { localStorage.setItem(`lexmill.${key}`, value); return true; } catch { return false; }
  },
};

// ---------------------------------------------------------------- workers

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
    this.worker = new Worker('worker.js');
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
    } else if (msg.type === 'done') {
      this.pending.delete(msg.id);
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

  request(msg, onOutput) {
    if (this.dead) return Promise.reject(new EngineFailure(this.dead));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onOutput });
      this.worker.postMessage({ ...msg, id });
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
let runner;    // gen and list
let loaded = { status: 1, nodes: [], channels: [] };
let running = null;        // { kind } while a run goes on
let lastRun = { words: null, list: null };
let activeTab = 'words';

const settingFields = ['root', 'count', 'seed', 'depth', 'expansions', 'fmt', 'sep', 'listmax'];
const settingChecks = ['stages', 'zeros', 'quiet', 'astext'];

function saveSettings() {
  const s = {};
  for (const f of settingFields) if ($(f)) s[f] = $(f).value;
  for (const f of settingChecks) s[f] = $(f).checked;
  s.columns = selectedColumns();
  s.tab = activeTab;
  store.set('settings', JSON.stringify(s));
}

function restoreSettings(s) {
  if (!s) return;
  for (const f of settingFields) if (s[f] !== undefined && $(f)) $(f).value = s[f];
  for (const f of settingChecks) if (s[f] !== undefined) $(f).checked = s[f] === true || s[f] === 'true';
  if (s.columns) pendingColumns = Array.isArray(s.columns) ? s.columns : String(s.columns).split(',');
  if (s.root) pendingRoot = s.root;
  if (s.tab) activeTab = s.tab;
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
  } else {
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

function commandLine(kind, o) {
  const a = ['lexmill', fileName, o.root || 'ROOT', kind];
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

function showCommand() {
  try {
    const kind = activeTab === 'list' ? 'list' : 'gen';
    const o = options(kind, $('seed').value.trim() || lastRun.words?.opts.seed || '');
    $('command').textContent = commandLine(kind, o);
  } catch (e) {
    $('command').textContent = e.message;
  }
}

// ---------------------------------------------------------------- output

function setStatus(text, seed = null) {
  $('status').textContent = text;
  $('keepseed').hidden = seed === null || $('seed').value.trim() === seed;
  $('keepseed').dataset.seed = seed ?? '';
}

function notice(text) {
  const n = $('notice');
  n.textContent = text;
  n.hidden = !text;
}

function showMessages(bytes, failed) {
  const text = typeof bytes === 'string' ? bytes : decoder.decode(bytes);
  const m = $('messages');
  m.textContent = text;
  m.className = failed ? 'failed' : '';
}

const unescape = (s) => s.replace(/&(amp|lt|gt|quot);/g, (_, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"' })[e]);

// Rows of the engine's HTML table: each a list of cells; `header` is the
// <th> row, when there is one. Cells are escaped text, so the tags are the
// engine's own.
function parseTable(text, limit) {
  const rows = [];
  let header = null;
  let row = null;
  let count = 0;
  const tag = /<(t[hd])>([\s\S]*?)<\/\1>|<tr>|<\/tr>/g;
  for (let m; (m = tag.exec(text));) {
    if (m[0] === '<tr>') { row = []; continue; }
    if (m[0] === '</tr>') {
      if (row && row.th) header = row.cells;
      else if (row) { if (count < limit) rows.push(row.cells); ++count; }
      row = null;
      continue;
    }
    if (!row) continue;
    if (!row.cells) { row.cells = []; row.th = m[1] === 'th'; }
    row.cells.push(unescape(m[2]));
  }
  return { header, rows, count };
}

// Output collected from a run, as bytes, until keptBytes; rows (the ends of
// the HTML form's rows, "</tr>") are counted as the bytes arrive, and the
// head of the output, enough for what the page draws, is decoded once.
const rowEnd = [0x3c, 0x2f, 0x74, 0x72, 0x3e];
class Collected {
  // `rows`: count the rows of the HTML form.
  constructor({ rows = false } = {}) {
    this.countRows = rows;
    this.chunks = [];
    this.size = 0;
    this.total = 0;
    this.rowEnds = 0;
    this.match = 0;   // bytes of rowEnd matched at the end of the last chunk
    this.headText = '';
    this.headChunks = 0;
  }

  add(bytes) {
    this.total += bytes.length;
    if (this.countRows) this.count(bytes);
    if (this.size + bytes.length <= keptBytes) { this.chunks.push(bytes); this.size += bytes.length; }
  }

  count(bytes) {
    let m = this.match;
    for (let i = 0; i < bytes.length; ++i) {
      const b = bytes[i];
      if (b === rowEnd[m]) {
        if (++m === rowEnd.length) { ++this.rowEnds; m = 0; }
      } else {
        m = b === rowEnd[0] ? 1 : 0;
      }
    }
    this.match = m;
  }

  get complete() { return this.size === this.total; }

  // The text of the first chunks, at least `bytes` long or `rows` row ends
  // long, when the output is that long.
  head({ bytes = Infinity, rows = Infinity } = {}) {
    const enough = () => this.headText.length >= bytes || (this.headText.split('</tr>').length - 1) > rows;
    if (this.headChunks && enough()) return this.headText;
    const dec = new TextDecoder();
    let text = '';
    let i = 0;
    for (; i < this.chunks.length; ++i) {
      text += dec.decode(this.chunks[i], { stream: true });
      if (text.length >= bytes || (rows !== Infinity && (text.split('</tr>').length - 1) > rows)) { ++i; break; }
    }
    if (i >= this.chunks.length) text += dec.decode();
    this.headText = text;
    this.headChunks = i;
    return text;
  }

  // All the text kept.
  text() {
    const all = new Uint8Array(this.size);
    let at = 0;
    for (const c of this.chunks) { all.set(c, at); at += c.length; }
    return decoder.decode(all);
  }
}

function renderText(out) {
  const pre = document.createElement('pre');
  pre.className = 'text';
  const text = out.head({ bytes: shownText });
  pre.textContent = text.length > shownText ? text.slice(0, shownText) : text;
  const parts = [pre];
  if (out.total > text.length) parts.push(note('The page shows the beginning of the output: Download saves all of it.'));
  $('output').replaceChildren(...parts);
}

function note(text) {
  const p = document.createElement('p');
  p.className = 'note';
  p.textContent = text;
  return p;
}

// A table of rows; with `sortable`, a click on a heading sorts by it
// (probabilities as numbers, other columns in byte order).
function renderTable(table, { sortable, total, all = null, into = $('output') }) {
  const el = document.createElement('table');
  el.className = 'words';
  const head = table.header ?? table.rows[0]?.map((_, i) => `column ${i + 1}`) ?? [];
  const thead = el.createTHead().insertRow();
  let order = { col: -1, dir: 1 };
  head.forEach((name, i) => {
    const th = document.createElement('th');
    th.textContent = name;
    if (sortable) {
      th.tabIndex = 0;
      th.title = 'Sort by this column';
      const sort = () => {
        if (all) { table = all(); all = null; }
        order = { col: i, dir: order.col === i ? -order.dir : (name === 'probability' ? -1 : 1) };
        const numeric = name === 'probability';
        table.rows.sort((a, b) => {
          const x = a[i];
          const y = b[i];
          const c = numeric ? Number(x) - Number(y) : (x < y ? -1 : x > y ? 1 : 0);
          return c * order.dir;
        });
        for (const h of thead.children) h.removeAttribute('aria-sort');
        th.setAttribute('aria-sort', order.dir > 0 ? 'ascending' : 'descending');
        fill();
      };
      th.addEventListener('click', sort);
      th.addEventListener('keydown', (e) => { if (e.key === 'Enter') sort(); });
    }
    thead.append(th);
  });
  const body = el.createTBody();
  const fill = () => {
    const rows = table.rows.slice(0, shownRows).map((cells) => {
      const tr = document.createElement('tr');
      for (const c of cells) {
        const td = document.createElement('td');
        td.textContent = c;
        tr.append(td);
      }
      return tr;
    });
    body.replaceChildren(...rows);
  };
  fill();
  const out = table.note ? [note(table.note), el] : [el];
  if (total > shownRows) out.push(note(`Showing ${shownRows.toLocaleString('en')} of ${total.toLocaleString('en')} rows: Download or "as text" gives them all.`));
  into.replaceChildren(...out);
}

// The rows of a run in the HTML form, less its header row.
const rowCount = (run) => Math.max(0, run.out.rowEnds - (run.opts.quiet ? 0 : 1));

function renderRun(run) {
  if (!run) { $('output').replaceChildren(note(activeTab === 'list' ? 'List all words with their probabilities: press "List all".' : 'Press Generate.')); return; }
  if (run.asText) { renderText(run.out); return; }
  const total = rowCount(run);
  const table = parseTable(run.out.head({ rows: shownRows + 1 }), shownRows);
  table.note = run.note;
  // A list sorts all its rows, read when a heading is clicked.
  const sortable = run.kind === 'list' && run.done && run.out.complete && total <= sortableRows;
  renderTable(table, { sortable, total, all: () => parseTable(run.out.text(), Infinity) });
}

// ---------------------------------------------------------------- runs

function setRunning(r) {
  running = r;
  $('stop').disabled = !r;
  $('generate').disabled = !!r;
  $('list').disabled = !!r;
}

async function run(kind, { seed } = {}) {
  if (running) return;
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
  selectTab(tab, { render: false });
  const out = new Collected({ rows: !asText });
  const record = { kind, opts: o, asText, out };
  setRunning({ kind });
  setStatus('running…');
  notice('');
  const started = performance.now();
  let lastDraw = 0;
  let l;
  try {
    l = await runner.ensureLoaded(text);
    if (l.status !== 0) {
      showMessages(l.messages, true);
      showPlaces(editor, l.places);
      setStatus('the datafile has problems');
      return;
    }
    // While the run goes on, what is drawn grows until the page shows all it
    // will; then only the count moves.
    let full = false;
    const result = await runner.request({ type: kind, opts: o }, (bytes) => {
      out.add(bytes);
      const now = performance.now();
      if (now - lastDraw < 250) return;
      lastDraw = now;
      lastRun[tab] = record;
      if (!full) {
        renderRun(record);
        full = asText ? out.total > shownText : rowCount(record) > shownRows;
      }
      if (!asText) setStatus(`running… ${rowCount(record).toLocaleString('en')} ${kind === 'gen' ? 'words' : 'rows'}`);
    });
    const ms = performance.now() - started;
    document.body.dataset.engineMs = result.ms.toFixed(1);
    record.done = true;
    // The share of the probability the limits cut, above the list.
    const covered = /note: (the words within the limits cover [^\n]*)/.exec(decoder.decode(result.messages));
    if (kind === 'list' && covered) record.note = `${covered[1][0].toUpperCase()}${covered[1].slice(1)}.`;
    lastRun[tab] = record;
    renderRun(record);
    // As the command line writes them: the datafile's warnings, then the run's.
    const both = new Uint8Array(l.messages.length + result.messages.length);
    both.set(l.messages);
    both.set(result.messages, l.messages.length);
    showMessages(both, result.status !== 0);
    showPlaces(editor, [...l.places, ...result.places]);
    const rows = asText ? null : rowCount(record);
    const what = rows === null ? `${out.total.toLocaleString('en')} bytes` : `${rows.toLocaleString('en')} ${kind === 'gen' ? 'words' : 'rows'}`;
    setStatus(`${what} in ${ms < 10 ? ms.toFixed(1) : Math.round(ms)} ms${kind === 'gen' ? ` · seed ${o.seed}` : ''}${result.status ? ' · stopped by an error' : ''}`,
      kind === 'gen' ? o.seed : null);
    if (!out.complete) notice(`The output (${(out.total / 1048576).toFixed(0)} MiB) is larger than the page keeps; the command line gives it all.`);
  } catch (e) {
    lastRun[tab] = record;
    renderRun(record);
    if (e instanceof Stopped) {
      setStatus('stopped');
    } else {
      showMessages(failureText(e.message), true);
      setStatus('the run failed');
    }
  } finally {
    setRunning(null);
    showCommand();
    // For tests and benchmarks: how many runs have ended.
    document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
  }
}

function stop() {
  if (!running) return;
  runner.restart();
}

// Saves the whole output of the shown run as text.
async function download() {
  const tab = activeTab === 'list' ? 'list' : 'words';
  let text;
  let name = `${tab}.txt`;
  if (activeTab === 'rules' || activeTab === 'ebnf') {
    text = $('output').textContent;
    name = activeTab === 'rules' ? 'rules.tsv' : 'grammar.ebnf';
  } else {
    const r = lastRun[tab];
    if (!r) return;
    if (r.asText) {
      text = r.out.text();
    } else {
      // The table came from the HTML form: the text form of the same run.
      const out = new Collected();
      setStatus('preparing the download…');
      await runner.ensureLoaded(editor.state.doc.toString());
      await runner.request({ type: r.kind, opts: { ...r.opts, html: false } }, (b) => out.add(b));
      text = out.text();
      setStatus('');
    }
  }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// ---------------------------------------------------------------- tabs

async function showPrinted(what) {
  const text = editor.state.doc.toString();
  const out = new Collected();
  try {
    const l = await checker.ensureLoaded(text);
    if (l.status !== 0) {
      $('output').replaceChildren(note('The datafile has problems: see the messages under the editor.'));
      return;
    }
    const r = await checker.request({ type: 'print', what }, (b) => out.add(b));
    if (activeTab !== (what === printWhat.bnf ? 'ebnf' : 'rules')) return;
    if (r.status !== 0) { showMessages(r.messages, true); return; }
    if (what === printWhat.bnf) {
      const pre = document.createElement('pre');
      pre.className = 'text';
      pre.textContent = out.text();
      $('output').replaceChildren(pre);
    } else {
      const lines = out.text().split('\n').filter((l) => l !== '');
      const [head, ...rows] = lines.map((l) => l.split('\t'));
      if (!rows.length) { $('output').replaceChildren(note('This datafile has no transform rules.')); return; }
      const rules = document.createElement('div');
      renderTable({ header: head, rows }, { sortable: false, total: rows.length, into: rules });
      $('output').replaceChildren(tryRulesForm(), rules);
    }
  } catch (e) {
    if (!(e instanceof Stopped)) showMessages(failureText(e.message), true);
  }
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
  let o;
  try {
    o = options('gen', '');
  } catch (e) {
    showMessages(`${e.message}\n`, true);
    return;
  }
  o.html = true;
  const out = new Collected({ rows: true });
  try {
    const l = await runner.ensureLoaded(editor.state.doc.toString());
    if (l.status !== 0) { showMessages(l.messages, true); return; }
    const r = await runner.request({ type: 'retest', lines, opts: o }, (b) => out.add(b));
    showMessages(r.messages, r.status !== 0);
    const table = parseTable(out.head({ rows: shownRows + 1 }), shownRows);
    renderTable(table, { sortable: false, total: Math.max(0, out.rowEnds - (o.quiet ? 0 : 1)), into });
  } catch (e) {
    if (!(e instanceof Stopped)) showMessages(failureText(e.message), true);
  } finally {
    document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
  }
}

function selectTab(tab, { render = true } = {}) {
  activeTab = tab;
  for (const b of document.querySelectorAll('.tabs [role=tab]')) b.setAttribute('aria-selected', String(b.dataset.tab === tab));
  const runTab = tab === 'words' || tab === 'list';
  $('astext').parentElement.hidden = !runTab;
  if (render) {
    if (runTab) renderRun(lastRun[tab]);
    else showPrinted(tab === 'rules' ? printWhat.rules : printWhat.bnf);
  }
  saveSettings();
  showCommand();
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

async function openExample(file) {
  const current = editor.state.doc.toString();
  if (file === '') {
    const mine = store.get('mine');
    if (mine !== null) replaceGrammar(mine);
    return;
  }
  const ex = examples.find((e) => e.file === file);
  if (!ex) return;
  keepOwn(current);
  replaceGrammar(ex.text, ex.root);
  clearTimeout(checkTimer);
  await check(ex.text);
  $('seed').value = '';
  run('gen');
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
  replaceGrammar(text);
  clearTimeout(checkTimer);
  await check(text);
  notice(`Opened ${file.name}.`);
}

function saveFile() {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([editor.state.doc.toString()], { type: 'text/yaml;charset=utf-8' }));
  a.download = fileName;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

async function share() {
  const settings = { r: $('root').value };
  const url = `${location.origin}${location.pathname}${await encodeShare(editor.state.doc.toString(), settings)}`;
  const field = $('share-url');
  field.value = url;
  field.hidden = false;
  field.select();
  try {
    await navigator.clipboard.writeText(url);
    notice(`Link copied (${url.length.toLocaleString('en')} characters): it carries the grammar itself.`);
  } catch {
    notice('Copy the link from the field above.');
  }
}

// ---------------------------------------------------------------- start

async function start() {
  const compiling = WebAssembly.compileStreaming(fetch('lexmill.wasm'));
  let settings = null;
  try { settings = JSON.parse(store.get('settings') || 'null'); } catch { settings = null; }
  restoreSettings(settings);

  let text = store.get('grammar');
  let shared = null;
  if (location.hash.length > 1) {
    try {
      shared = await decodeShare(location.hash);
    } catch {
      notice('The link is damaged: its grammar could not be read.');
    }
  }
  if (shared) {
    if (text !== null) keepOwn(text);
    text = shared.text;
    if (shared.settings.r) pendingRoot = shared.settings.r;
    store.set('grammar', text);
    history.replaceState(null, '', location.pathname + location.search);
    notice(store.get('mine') ? 'Opened a shared grammar. Your own is kept: Example › My grammar.' : 'Opened a shared grammar.');
  }
  if (text === null) {
    text = examples[0].text;
    pendingRoot = examples[0].root;
  }

  let saveTimer = 0;
  editor = createEditor($('editor'), text, () => run('gen'), (t) => {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      if (!store.set('grammar', t)) notice('The browser did not keep this grammar (its storage is full or turned off): save it with "Save file" before you leave.');
      fillExamples();
    }, 300);
    scheduleCheck(t);
  });
  fillExamples();

  $('controls').addEventListener('submit', (e) => { e.preventDefault(); run('gen'); });
  $('list').addEventListener('click', () => run('list'));
  $('stop').addEventListener('click', stop);
  $('download').addEventListener('click', download);
  $('share').addEventListener('click', share);
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', (e) => { openFile(e.target.files[0]); e.target.value = ''; });
  $('save').addEventListener('click', saveFile);
  $('examples').addEventListener('change', (e) => openExample(e.target.value));
  $('astext').addEventListener('change', () => {
    saveSettings();
    const r = lastRun[activeTab];
    if (r && !running) run(r.kind, { seed: r.opts.seed });
  });
  $('controls').addEventListener('input', () => { saveSettings(); showCommand(); });
  $('keepseed').addEventListener('click', () => {
    $('seed').value = $('keepseed').dataset.seed;
    $('keepseed').hidden = true;
    saveSettings();
    showCommand();
  });
  for (const b of document.querySelectorAll('.tabs [role=tab]')) b.addEventListener('click', () => selectTab(b.dataset.tab));

  // For the benchmark: when the page answered input, and when it showed words.
  document.body.dataset.interactiveAt = performance.now().toFixed(1);
  const module = await compiling;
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
