// Builds the page into a folder of static files:
//
//   node web/build.mjs ENGINE_DIR OUT_DIR
//
// ENGINE_DIR holds lexmill.js and lexmill.wasm (the engine built by
// web/CMakeLists.txt). OUT_DIR gets index.html, style.css, main.js (the page
// and CodeMirror, bundled), worker.js, the engine, and sw.js, the service
// worker that keeps all of them for use offline.
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as esbuild from 'esbuild';

const web = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(web, '..');
const [engineDir, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
if (!engineDir || !outDir) {
  console.error('usage: node web/build.mjs ENGINE_DIR OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

// The bundled examples, words.yml first: file name, first node, text.
function examples() {
  const dir = path.join(repo, 'examples');
  const files = readdirSync(dir).filter((f) => f.endsWith('.yml')).sort();
  files.sort((a, b) => (b === 'words.yml') - (a === 'words.yml'));
  return files.map((file) => {
    const text = readFileSync(path.join(dir, file), 'utf8');
    const root = /^([^\s#:'"][^:\n]*):/m.exec(text)?.[1] ?? '';
    return { file, root, text };
  });
}

const examplesPlugin = {
  name: 'lexmill-examples',
  setup(build) {
    build.onResolve({ filter: /^lexmill:examples$/ }, () => ({ path: 'examples', namespace: 'lexmill' }));
    build.onLoad({ filter: /.*/, namespace: 'lexmill' }, () => ({
      contents: `export default ${JSON.stringify(examples())};`,
      loader: 'js',
    }));
  },
};

const common = { bundle: true, minify: true, format: 'iife', target: ['es2020'], legalComments: 'none', logLevel: 'warning' };
await esbuild.build({ ...common, entryPoints: [path.join(web, 'src/main.js')], outfile: path.join(outDir, 'main.js'), plugins: [examplesPlugin] });
await esbuild.build({ ...common, entryPoints: [path.join(web, 'src/worker.js')], outfile: path.join(outDir, 'worker.js') });
await esbuild.build({ entryPoints: [path.join(web, 'style.css')], outfile: path.join(outDir, 'style.css'), minify: true, logLevel: 'warning' });
copyFileSync(path.join(web, 'index.html'), path.join(outDir, 'index.html'));
for (const f of ['lexmill.js', 'lexmill.wasm']) copyFileSync(path.join(engineDir, f), path.join(outDir, f));

// The service worker: every file, in a cache named after their contents.
const files = ['index.html', 'style.css', 'main.js', 'worker.js', 'lexmill.js', 'lexmill.wasm'];
const hash = createHash('sha256');
for (const f of files) hash.update(readFileSync(path.join(outDir, f)));
const version = `lexmill-${hash.digest('hex').slice(0, 16)}`;
const sw = readFileSync(path.join(web, 'src/sw.js'), 'utf8')
  .replace('__VERSION__', version)
  .replace('__FILES__', JSON.stringify(['./', ...files]));
writeFileSync(path.join(outDir, 'sw.js'), sw);
console.log(`page built in ${path.relative(repo, outDir) || '.'} (${version})`);
