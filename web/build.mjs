// Builds the page into a folder of static files:
//
//   node web/build.mjs ENGINE_DIR OUT_DIR
//
// ENGINE_DIR holds lexmill.js and lexmill.wasm (the engine built by
// web/CMakeLists.txt). OUT_DIR gets index.html, style.css, main.js (the page
// and CodeMirror, bundled), worker.js (the engine's loader and the worker),
// lexmill.wasm, and sw.js, the service worker that keeps all of them for use
// offline.
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';

import { examples } from './examples.mjs';

const web = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(web, '..');
const [engineDir, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!engineDir || !outDir) {
  console.error('usage: node web/build.mjs ENGINE_DIR OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const examplesPlugin = {
  name: 'lexmill-examples',
  setup(build) {
    build.onResolve({ filter: /^lexmill:examples$/ }, () => ({ path: 'examples', namespace: 'lexmill' }));
    build.onLoad({ filter: /.*/, namespace: 'lexmill' }, () => ({
      contents: `export default ${JSON.stringify(examples(path.join(repo, 'examples')))};`,
      loader: 'js',
    }));
  },
};

const common = { bundle: true, minify: true, format: 'iife', target: ['es2020'], legalComments: 'none', logLevel: 'warning' };
await esbuild.build({ ...common, entryPoints: [path.join(web, 'src/main.js')], outfile: path.join(outDir, 'main.js'), plugins: [examplesPlugin] });
// The worker: Emscripten's loader, then the worker's own code, in one file
// that the page fetches once for both of its workers.
const worker = await esbuild.build({ ...common, entryPoints: [path.join(web, 'src/worker.js')], write: false });
writeFileSync(path.join(outDir, 'worker.js'), `${readFileSync(path.join(engineDir, 'lexmill.js'), 'utf8')}\n${worker.outputFiles[0].text}`);
await esbuild.build({ entryPoints: [path.join(web, 'style.css')], outfile: path.join(outDir, 'style.css'), minify: true, logLevel: 'warning' });
copyFileSync(path.join(web, 'index.html'), path.join(outDir, 'index.html'));
copyFileSync(path.join(engineDir, 'lexmill.wasm'), path.join(outDir, 'lexmill.wasm'));
rmSync(path.join(outDir, 'lexmill.js'), { force: true });  // inside worker.js now

// The service worker: every file with the SHA-256 of its bytes, in a cache
// named after them all. index.html is kept as the folder's own address.
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const files = ['index.html', 'style.css', 'main.js', 'worker.js', 'lexmill.wasm']
  .map((f) => ({ url: f === 'index.html' ? './' : f, sha256: sha256(readFileSync(path.join(outDir, f))) }));
const version = `lexmill-${sha256(files.map((f) => f.sha256).join()).slice(0, 16)}`;
const sw = readFileSync(path.join(web, 'src/sw.js'), 'utf8')
  .replace('__VERSION__', version)
  .replace('__FILES__', JSON.stringify(files));
writeFileSync(path.join(outDir, 'sw.js'), sw);
console.log(`page built in ${path.relative(repo, outDir) || '.'} (${version})`);
