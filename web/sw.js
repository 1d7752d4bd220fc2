// The service worker: keeps the site, same origin only, so that after one
// visit the page opens and converts without a network. The build writes
// the site's version (a digest of its files) and the list of them below;
// a new version is fetched whole into a cache of its own when the browser
// sees this file changed, then replaces the old one.
'use strict';
const VERSION = '@VERSION@';
const FILES = @FILES@;
const PREFIX = 'lirotex-site-';
const CACHE = PREFIX + VERSION;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // Checked with the server rather than taken from the browser's cache
    // as it is, which may hold the files of the version before.
    await cache.addAll(FILES.map((file) => new Request(file, { cache: 'no-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The site's files from the cache; anything else of the site's own origin
// from the network. The sounds of the player are kept by the player itself.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const kept = await cache.match(request, { ignoreSearch: true });
    return kept ?? fetch(request);
  })());
});
