// The page's service worker: keeps every file of the page, so that it works
// offline once it has been loaded. The cache is named after the files'
// contents; a new build replaces it once no page of the old one is open (a
// page keeps the engine it compiled, and its workers must load the same
// files).
const version = '__VERSION__';
const files = __FILES__;

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(version).then((c) => c.addAll(files)));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('lexmill-') && k !== version).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== location.origin) return;
  e.respondWith(caches.open(version)
    .then((c) => c.match(e.request, { ignoreSearch: true }))
    .then((hit) => hit || fetch(e.request)));
});
