// The output of one request in the engine's worker (see worker.js): what
// goes to the page as it is written, counted off the page's thread.

const partBytes = 8 << 20;   // parts this large go to the page at once
const tick = 200;            // ms between counts

// The output of one request: its head goes to the page as it comes, its
// rows and lines are counted here (off the page's thread), and the bytes
// kept go to the page in parts (Blobs, which the browser may keep on disk).
export class Output {
  // `post`: sends a message to the page.
  constructor(id, want = {}, post) {
    this.id = id;
    this.post = post;
    this.head = want.head ?? Infinity;
    this.headRows = want.headRows ?? Infinity;
    this.keep = want.keep ?? 0;
    this.countRows = !!want.rows;
    this.bytes = 0;
    this.rows = 0;
    this.lines = 0;
    this.sent = 0;
    this.kept = 0;
    this.keptAll = this.keep > 0;
    this.pending = [];
    this.pendingBytes = 0;
    this.match = 0;      // bytes of "</tr>" matched at the end of the last piece
    this.last = performance.now();
  }

  add(bytes) {
    if (this.sent < this.head && this.rows <= this.headRows) {
      this.post({ id: this.id, type: 'output', bytes });
      this.sent += bytes.length;
    }
    this.bytes += bytes.length;
    for (let i = bytes.indexOf(10); i >= 0; i = bytes.indexOf(10, i + 1)) ++this.lines;
    if (this.countRows) this.count(bytes);
    if (this.keptAll) {
      if (this.kept + bytes.length > this.keep) {
        // More than the page can hold: what is kept is no longer all.
        this.keptAll = false;
        this.pending = [];
        this.pendingBytes = 0;
      } else {
        this.pending.push(bytes);
        this.pendingBytes += bytes.length;
        this.kept += bytes.length;
      }
    }
    const now = performance.now();
    if (this.pendingBytes >= partBytes || now - this.last >= tick) {
      this.last = now;
      this.post({ id: this.id, type: 'progress', count: this.take() });
    }
  }

  // Counts "</tr>", the end of an HTML row, across the pieces.
  count(bytes) {
    const end = [0x3c, 0x2f, 0x74, 0x72, 0x3e];
    let m = this.match;
    let i = 0;
    while (i < bytes.length) {
      if (m === 0) {
        i = bytes.indexOf(0x3c, i);
        if (i < 0) break;
        m = 1;
        ++i;
        continue;
      }
      if (bytes[i] === end[m]) {
        if (++m === end.length) { ++this.rows; m = 0; }
        ++i;
      } else {
        m = 0;
      }
    }
    this.match = m;
  }

  // The count so far, with the bytes kept since the last one.
  take() {
    const part = this.pending.length ? new Blob(this.pending) : null;
    this.pending = [];
    this.pendingBytes = 0;
    return { bytes: this.bytes, rows: this.rows, lines: this.lines, part, keptAll: this.keptAll };
  }
}
