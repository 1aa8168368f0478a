// Saving output to a file: straight into a file the user picks where the
// browser can write one (the File System Access API), else as a download
// of a Blob assembled from all the parts.

// Offers `blob` as a download named `name`.
export function saveBlob(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  // The download holds the Blob once it has started.
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// A file the user picks, open for writing; null where the browser cannot
// write one. Throws AbortError when the user closes the dialog. Called
// first in a click's handler: the dialog needs the click.
export async function fileTarget(name) {
  if (typeof window.showSaveFilePicker !== 'function') return null;
  const handle = await window.showSaveFilePicker({ suggestedName: name });
  return handle.createWritable();
}

// The parts of one download as they come, in order: written to `writable`,
// or kept for one Blob (no more than `limit` bytes).
export class Saving {
  constructor(writable, limit = Infinity) {
    this.writable = writable;
    this.limit = limit;
    this.parts = [];
    this.bytes = 0;
    this.chain = Promise.resolve();
  }

  // False when `part` would pass the limit: the download cannot be whole.
  add(part) {
    if (!part) return true;
    if (this.bytes + part.size > this.limit) return false;
    this.bytes += part.size;
    if (this.writable) {
      const w = this.writable;
      this.chain = this.chain.then(() => w.write(part));
    } else {
      this.parts.push(part);
    }
    return true;
  }

  async finish(name) {
    if (this.writable) {
      await this.chain;
      await this.writable.close();
    } else {
      saveBlob(new Blob(this.parts, { type: 'text/plain' }), name);
    }
  }

  // Nothing is saved: a file begun is left as it was (the browser writes
  // to a copy until close).
  abort() {
    this.parts = [];
    if (this.writable) {
      const w = this.writable;
      this.chain.catch(() => {}).then(() => w.abort()).catch(() => {});
    }
  }
}

// `blob` up to and with its last line feed: the whole lines of an output
// cut anywhere.
export async function blobLines(blob) {
  const step = 8 << 20;
  for (let end = blob.size; end > 0; end -= step) {
    const from = Math.max(0, end - step);
    const bytes = new Uint8Array(await blob.slice(from, end).arrayBuffer());
    const i = bytes.lastIndexOf(10);
    if (i >= 0) return blob.slice(0, from + i + 1, blob.type);
  }
  return blob.slice(0, 0, blob.type);
}
