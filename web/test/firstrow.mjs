// Time from the start of loading the page to the first converted row, for
// a file handed to the page the moment it has loaded, best of RUNS runs,
// each in a fresh browser context (nothing kept from before): on the
// local server as it is, and with the network slowed to a mobile
// connection. node firstrow.mjs FILE [RUNS]
import { basename } from 'node:path';
import { launch, serve } from './harness.js';

const [file, runs = '3'] = process.argv.slice(2);
if (!file) {
  console.error('usage: node firstrow.mjs FILE [RUNS]');
  process.exit(2);
}

// Chromium's own preset for a slow mobile connection.
const SLOW = { download: (400 * 1000) / 8, upload: (400 * 1000) / 8, latency: 400 };

const server = await serve();
const browser = await launch();
const best = {};
try {
  for (const [network, conditions] of [['local server', null], ['slowed (400 kbit/s, 400 ms)', SLOW]]) {
    for (let i = 0; i < Number(runs); i++) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      if (conditions) await page.emulateNetworkConditions(conditions);
      await page.goto(server.url, { waitUntil: 'load' });
      const loaded = await page.evaluate(() => performance.now());
      await (await page.$('#files')).uploadFile(file);
      await page.waitForFunction(() => ['converted', 'warnings', 'failed'].includes(document.querySelector('#list .row')?.dataset.state), { timeout: 600000, polling: 10 });
      const shown = await page.evaluate(() => performance.now());
      const run = best[network] ?? { loaded: Infinity, shown: Infinity };
      best[network] = { loaded: Math.min(run.loaded, loaded), shown: Math.min(run.shown, shown) };
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`${basename(file)}, page loaded and first row converted, from the start of loading, best of ${runs}:`);
for (const [network, { loaded, shown }] of Object.entries(best)) {
  console.log(`${network.padEnd(30)} loaded ${(loaded / 1000).toFixed(2).padStart(6)} s   first row ${(shown / 1000).toFixed(2).padStart(6)} s`);
}
