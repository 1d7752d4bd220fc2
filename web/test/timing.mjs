// Time to convert one file in the page against the native lirotex, best of
// RUNS runs each: node timing.mjs FILE [RUNS]. The page's time is from the
// file handed to the page to its row showing the result; the worker's own
// time for the conversion alone is given beside it.
import { spawnSync } from 'node:child_process';
import { basename } from 'node:path';
import { launch, lirotex, openpage, serve, tempdir } from './harness.js';

const [file, runs = '3'] = process.argv.slice(2);
if (!file) {
  console.error('usage: node timing.mjs FILE [RUNS]');
  process.exit(2);
}

const work = tempdir();
let nativebest = Infinity;
for (let i = 0; i < Number(runs); i++) {
  const start = process.hrtime.bigint();
  const run = spawnSync(lirotex, [file, `${work}/out.mid`], { stdio: 'ignore' });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`lirotex ended with ${run.status}`);
  nativebest = Math.min(nativebest, ms);
}

const server = await serve();
const browser = await launch();
let pagebest = Infinity;
let workerbest = Infinity;
try {
  for (let i = 0; i < Number(runs); i++) {
    const { page } = await openpage(browser, server);
    // The worker's own timing of the conversion, from its answer.
    await page.evaluate(() => {
      const post = Worker.prototype.postMessage;
      window.conversionms = [];
      Worker.prototype.postMessage = function (message, ...rest) {
        if (!this.timed) {
          this.timed = true;
          this.addEventListener('message', ({ data }) => data.timing && window.conversionms.push(data.timing.convert));
        }
        return post.call(this, message, ...rest);
      };
    });
    const input = await page.$('#files');
    const start = process.hrtime.bigint();
    await input.uploadFile(file);
    await page.waitForFunction(() => ['converted', 'warnings', 'failed'].includes(document.querySelector('#list .row')?.dataset.state), { timeout: 600000, polling: 20 });
    pagebest = Math.min(pagebest, Number(process.hrtime.bigint() - start) / 1e6);
    workerbest = Math.min(workerbest, ...(await page.evaluate(() => window.conversionms)));
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
const row = (what, ms) => console.log(`${what.padEnd(44)} ${(ms / 1000).toFixed(2).padStart(7)} s`);
console.log(`${basename(file)}, best of ${runs}:`);
row('native lirotex', nativebest);
row('page: conversion in the worker', workerbest);
row('page: file chosen to row shown (with words)', pagebest);
