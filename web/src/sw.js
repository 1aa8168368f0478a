// The page's service worker: keeps every file of the page, so that it works
// offline once it has been loaded. The cache is named after the files'
// contents; a new build replaces it once no page of the old one is open (a
// page keeps the engine it compiled, and its workers must load the same
// files).
//
// On a first visit the page has just fetched every file: they are taken
// from the browser's HTTP cache, not fetched again. Each is checked against
// the SHA-256 of the build, and one that differs (an older copy in that
// cache) is fetched from the server after all.
const version = '__VERSION__';
const files = __FILES__;

async function sha256(response) {
  const digest = await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function keep(cache, { url, sha256: want }) {
  let response = await fetch(new Request(url, { cache: 'force-cache' }));
  if (!response.ok || await sha256(response) !== want) response = await fetch(new Request(url, { cache: 'reload' }));
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  await cache.put(url, response);
}

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(version).then((c) => Promise.all(files.map((f) => keep(c, f)))));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('lexmill-') && k !== version).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== location.origin) return;
  // The page under its folder's address or as index.html is the same file.
  const key = url.pathname.endsWith('/index.html') ? new URL('./', url) : e.request;
  e.respondWith(caches.open(version)
    .then((c) => c.match(key, { ignoreSearch: true }))
    .then((hit) => hit || fetch(e.request)));
});
