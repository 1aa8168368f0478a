// Drawing output: tables of rows and long text, in blocks that the browser
// lays out only when they come on the screen (content-visibility), so that
// drawing thousands of rows never holds up the page.

const blockRows = 100;     // rows of a table in one block
const blockLines = 500;    // lines of text in one block
const rowHeight = 21;      // px, a guess for blocks not yet laid out

const unescape = (s) => s.replace(/&(amp|lt|gt|quot);/g, (_, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"' })[e]);

// Rows of the engine's HTML table: each a list of cells; `header` is the
// <th> row, when there is one. Cells are escaped text, so every "<" is a
// tag of the engine's own.
export function parseTable(text, limit = Infinity) {
  const rows = [];
  let header = null;
  let row = null;
  let th = false;
  for (let i = text.indexOf('<'); i >= 0; i = text.indexOf('<', i)) {
    if (text.startsWith('<tr>', i)) {
      row = [];
      i += 4;
    } else if (text.startsWith('</tr>', i)) {
      if (row && th) header = row;
      else if (row) { if (rows.length >= limit) break; rows.push(row); }
      row = null;
      th = false;
      i += 5;
    } else if (row && (text.startsWith('<td>', i) || text.startsWith('<th>', i))) {
      const end = text.indexOf('<', i + 4);
      if (end < 0) break;
      if (row.length === 0) th = text[i + 2] === 'h';
      const cell = text.slice(i + 4, end);
      row.push(cell.includes('&') ? unescape(cell) : cell);
      i = end;
    } else {
      ++i;
    }
  }
  return { header, rows };
}

// The width each column needs, in pixels: its widest cell (each line of
// it) in the table's font, measured instead of laid out. Only cells about
// as long as the longest of their column so far are measured: a cell of
// fewer characters is seldom wider.
let canvas = null;
function columnWidths(into, head, rows, { sortable }) {
  canvas ??= document.createElement('canvas').getContext('2d');
  const style = getComputedStyle(into);
  const fontOf = (weight) => `${weight} ${style.fontSize} ${style.fontFamily}`;
  const measure = (text) => {
    let w = 0;
    for (const line of text.split('\n')) w = Math.max(w, canvas.measureText(line.replace(/\t/g, '        ')).width);
    return w;
  };
  canvas.font = fontOf(400);
  const widths = [];
  const longest = [];
  for (const cells of rows) {
    cells.forEach((c, i) => {
      if (c.length * 4 < (longest[i] ?? 0) * 3) return;
      longest[i] = Math.max(longest[i] ?? 0, c.length);
      widths[i] = Math.max(widths[i] ?? 0, measure(c));
    });
  }
  // A heading over the rest of the columns (the segments of a class) is
  // as wide as they are together.
  canvas.font = fontOf(600);
  head.forEach((name, i) => {
    const w = measure(name + (sortable ? ' ▼' : ''));
    if (i < head.length - 1 || widths.length <= head.length) widths[i] = Math.max(widths[i] ?? 0, w);
  });
  return widths.map((w) => Math.ceil(w ?? 0) + 2);
}

const escapeHtml = (s) => s.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);

// A block of rows, written as HTML: the browser builds it faster than one
// element at a time.
function rowBlock(rows) {
  const block = document.createElement('div');
  block.className = 'block';
  block.setAttribute('role', 'presentation');
  block.style.containIntrinsicBlockSize = `auto ${rows.length * rowHeight}px`;
  block.innerHTML = rows.map((cells) => `<div role="row">${cells.map((c) => `<div role="cell">${escapeHtml(c)}</div>`).join('')}</div>`).join('');
  return block;
}

// A table of rows; with `sortAll`, a click on a heading sorts by it
// (probabilities as numbers, other columns in byte order), the rows given
// by sortAll() (a promise). At most `shown` rows are drawn. `into`: the
// element it will stand in (for its font).
export function tableElement(table, { sortAll = null, shown = Infinity, into }) {
  const el = document.createElement('div');
  el.className = 'words';
  el.setAttribute('role', 'table');
  const head = table.header ?? table.rows[0]?.map((_, i) => `column ${i + 1}`) ?? [];
  let rows = table.rows.slice(0, shown);
  const widths = columnWidths(into, head, rows, { sortable: !!sortAll });
  el.style.setProperty('--columns', widths.map((w) => `${w}px`).join(' '));
  const headRow = document.createElement('div');
  headRow.className = 'head';
  headRow.setAttribute('role', 'row');
  const body = document.createElement('div');
  body.setAttribute('role', 'rowgroup');
  // The rows in blocks: the first ones at once, the others a few at a
  // time after it (data-filling stands on the table until all are there),
  // so that no single task of the page's thread draws them all.
  let filling = 0;
  const fill = () => {
    const generation = ++filling;
    body.replaceChildren();
    let at = 0;
    const more = (blocks) => {
      if (generation !== filling) return;
      for (let n = 0; n < blocks && at < rows.length; ++n, at += blockRows) body.append(rowBlock(rows.slice(at, at + blockRows)));
      if (at < rows.length) {
        el.dataset.filling = 'true';
        setTimeout(() => more(3));
      } else {
        delete el.dataset.filling;
      }
    };
    more(2);
  };
  let order = { col: -1, dir: 1 };
  head.forEach((name, i) => {
    const th = document.createElement('div');
    th.setAttribute('role', 'columnheader');
    if (sortAll) {
      // The heading holds a button, so that sorting is reached by Tab.
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'sort';
      b.textContent = name;
      b.title = 'Sort by this column';
      b.addEventListener('click', async () => {
        if (sortAll) { table = { ...table, rows: await sortAll() }; sortAll = null; }
        order = { col: i, dir: order.col === i ? -order.dir : (name === 'probability' ? -1 : 1) };
        const numeric = name === 'probability';
        table.rows.sort((a, c) => {
          const x = a[i];
          const y = c[i];
          const d = numeric ? Number(x) - Number(y) : (x < y ? -1 : x > y ? 1 : 0);
          return d * order.dir;
        });
        rows = table.rows.slice(0, shown);
        for (const h of headRow.children) h.removeAttribute('aria-sort');
        th.setAttribute('aria-sort', order.dir > 0 ? 'ascending' : 'descending');
        fill();
      });
      th.append(b);
    } else {
      th.textContent = name;
    }
    // The last heading stands over the columns of rows longer than it.
    if (i === head.length - 1 && widths.length > head.length) th.style.gridColumn = `${i + 1} / -1`;
    headRow.append(th);
  });
  fill();
  el.append(headRow, body);
  return el;
}

// Text as it is, in blocks of whole lines.
export function textElement(text) {
  const el = document.createElement('div');
  el.className = 'textout';
  for (let at = 0; at < text.length;) {
    let end = at;
    for (let n = 0; n < blockLines && end < text.length; ++n) {
      const nl = text.indexOf('\n', end);
      end = nl < 0 ? text.length : nl + 1;
    }
    const pre = document.createElement('pre');
    pre.className = 'text';
    pre.textContent = text.slice(at, end);
    pre.style.containIntrinsicBlockSize = `auto ${blockLines * rowHeight}px`;
    el.append(pre);
    at = end;
  }
  return el;
}
