// Serves a folder of static files on this machine only:
//
//   node web/serve.mjs [DIR] [PORT]        (defaults: build/web, 8080)
//
// Any static file server serves the page; this one knows the type the
// browser wants for .wasm (compiled as it downloads) and nothing else.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.yml': 'text/plain; charset=utf-8',
};

// Starts serving `dir` on 127.0.0.1; `port` 0 takes a free one. Resolves to
// the server once it listens. `onRequest(path, bytes)`, when given, hears of
// every request answered, with the bytes of the file sent (the tests count
// what a visit fetches).
export function serve(dir, port = 8080, { onRequest = null } = {}) {
  const root = path.resolve(dir);
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root)) { res.writeHead(403).end(); return; }
    try {
      if (statSync(file).isDirectory()) file = path.join(file, 'index.html');
      const size = statSync(file).size;
      res.writeHead(200, {
        'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
        'Content-Length': size,
        'Cache-Control': 'no-cache',
      });
      if (req.method === 'HEAD') res.end();
      else createReadStream(file).pipe(res);
      onRequest?.(url.pathname, req.method === 'HEAD' ? 0 : size);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      onRequest?.(url.pathname, 0);
    }
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dir = process.argv[2] ?? path.join(here, '../build/web');
  const server = await serve(dir, Number(process.argv[3] ?? 8080));
  console.log(`serving ${dir} at http://localhost:${server.address().port}/ (Ctrl-C stops)`);
}
