// What the browser tests share: the site served on 127.0.0.1, headless
// Chromium, the native lirotex to compare with, and the page's downloads.
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '../..');
export const sitedir = resolve(process.env.LIROTEX_SITE ?? join(repo, 'build-web/site'));
// The page that opens from disk, with the sounds beside it.
export const diskpage = resolve(process.env.LIROTEX_DISKPAGE ?? join(sitedir, '../disk/lirotex.html'));
export const lirotex = resolve(process.env.LIROTEX ?? join(repo, 'build/lirotex'));
export const lirodump = join(dirname(lirotex), 'lirodump');
export const artifacts = resolve(process.env.LIROTEX_ARTIFACTS ?? join(repo, 'build-web/artifacts'));
export const demo = join(repo, 'examples/demo.kar');

// A file of the built site as a module's URL: the page's table of forms is
// made at build.
export function siteurl(name) {
  return pathToFileURL(join(sitedir, name)).href;
}

export function corpusdir() {
  const dir = resolve(repo, process.env.LIROTEX_CORPUS ?? '../shared/corpus');
  try {
    return statSync(dir).isDirectory() ? dir : null;
  } catch {
    return null;
  }
}

export function tempdir(prefix = 'lirotex-web-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Serves the built site on 127.0.0.1 at a free port and records every
// path asked for; mounts maps further path prefixes to folders (the tests
// fetch corpus files into the page through one). port 0 takes a free one;
// a given port serves the same origin again.
export async function serve(root = sitedir, mounts = {}, port = 0) {
  const requests = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    requests.push(path);
    let base = root;
    let rest = path;
    for (const [prefix, dir] of Object.entries(mounts)) {
      if (path.startsWith(prefix)) {
        base = dir;
        rest = path.slice(prefix.length - 1);
      }
    }
    const file = join(base, rest.endsWith('/') ? rest + 'index.html' : rest);
    let body;
    try {
      if (!file.startsWith(base)) throw new Error('outside the site');
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  await new Promise((done) => server.listen(port, '127.0.0.1', done));
  const { port: listening } = server.address();
  return {
    url: `http://127.0.0.1:${listening}/`,
    origin: `http://127.0.0.1:${listening}`,
    requests,
    close: () => new Promise((done) => {
      server.close(done);
      server.closeAllConnections();
    }),
  };
}

// Chromium from CHROMIUM, else the first of the usual names on PATH.
export function chromium() {
  const candidates = process.env.CHROMIUM ? [process.env.CHROMIUM] : [];
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) candidates.push(join(dir, name));
  }
  for (const path of candidates) {
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // next one
    }
  }
  throw new Error('no Chromium found: install it (apt-get install chromium) or set CHROMIUM');
}

export async function launch() {
  const profile = tempdir('lirotex-chromium-');
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium(),
    headless: true,
    userDataDir: profile,
    args,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
  };
  return browser;
}

// Opens the page and records what a person would not want to see: script
// errors, console errors, and requests that leave the page's origin.
export async function openpage(browser, server, { width = 1280, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const problems = [];
  const requests = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('request', (request) => requests.push(request.url()));
  page.on('workercreated', (worker) => {
    worker.on('console', (message) => {
      if (message.type() === 'error') problems.push(`worker console error: ${message.text()}`);
    });
  });
  await page.goto(server.url, { waitUntil: 'load' });
  return { page, problems, requests };
}

// What the native lirotex does with a file, run the way the page runs it:
// in the file's folder, naming it without a path ("./-name" for a name
// that would be taken for an option), with --progress, since the page
// shows the progress read from standard error, which is no terminal.
export function native(input, option, workdir) {
  const output = join(workdir, `native-${process.hrtime.bigint()}.mid`);
  const name = basename(input).startsWith('-') ? './' + basename(input) : basename(input);
  const run = spawnSync(lirotex, ['--progress', option, name, output], { cwd: dirname(input) });
  if (run.error) throw run.error;
  let bytes = null;
  try {
    bytes = readFileSync(output);
    rmSync(output);
  } catch {
    // no output
  }
  return { exit: run.status, stdout: run.stdout, stderr: run.stderr, output: bytes };
}

// What lirodump prints for the file with the given options (--lyrics,
// --lrc), on standard output.
export function dump(input, ...options) {
  const run = spawnSync(lirodump, [...options, input]);
  if (run.error) throw run.error;
  return run.stdout;
}

// The table of messages as the C++ sources hold it (the program's texts
// and their plain words), from the tool that makes the page's copy.
const tables = resolve(process.env.LIROTEX_TABLES ?? join(sitedir, '../tables'));
let messagerows = null;
function messagetable() {
  if (!messagerows) {
    const run = spawnSync(tables, ['messages']);
    if (run.error || run.status !== 0) throw run.error ?? new Error(`${tables} messages failed`);
    messagerows = JSON.parse(run.stdout.toString()).map((row) => ({ ...row, pattern: patternof(row.text) }));
  }
  return messagerows;
}

// A printf format as a regular expression that captures its values.
function patternof(format) {
  let source = '';
  const kinds = [];
  for (let i = 0; i < format.length; i++) {
    const conversion = /^%(0?\d*)(?:\.(\d+))?l*([duXs])/.exec(format.slice(i));
    if (!conversion) {
      source += format[i].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      continue;
    }
    const [all, , precision, letter] = conversion;
    kinds.push(letter);
    source += { d: '(-?\\d+)', u: '(\\d+)', X: '([0-9A-F]+)', s: precision ? `([\\s\\S]{${precision}})` : '([\\s\\S]*?)' }[letter];
    i += all.length - 1;
  }
  return { regex: new RegExp(`^${source}$`), kinds };
}

// The code of a message text, with its values, as the C++ table gives it.
function classify(text) {
  for (const row of messagetable()) {
    if (row.code === 'unknown' || row.code === 'cannotopen') continue;
    const match = row.pattern.regex.exec(text);
    if (!match) continue;
    const values = match.slice(1).map((value, k) => {
      const kind = row.pattern.kinds[k];
      return kind === 's' ? value : parseInt(value, kind === 'X' ? 16 : 10);
    });
    return { code: row.code, error: row.error, values };
  }
  return { code: 'unknown', error: true, values: [] };
}

// What the native lirotex printed (see native), as the outcome the page
// gets: each code once with its count and the values of its first
// message. A message of the header printed at the first open and again
// by the conversion counts once; a file's name before a line is dropped.
export function expectedoutcome(want, name) {
  const lines = (bytes) => withoutprogress(bytes).split('\n').filter(Boolean);
  const errors = [];
  const warnings = [];
  const opened = [];
  const add = (list, found) => {
    const entry = list.find((e) => e.code === found.code);
    if (entry) entry.count++;
    else list.push({ code: found.code, count: 1, values: found.values });
  };
  let position = null;
  const take = (line, base) => {
    let text = line;
    if (text.startsWith(name + ': ')) text = text.slice(name.length + 2);
    const kind = /^(Error|Warning|error|warning): /.exec(text);
    if (kind) text = text.slice(kind[0].length);
    const found = classify(text);
    const error = kind ? /^e/i.test(kind[1]) : true;
    if (found.code === 'readerror') position = found.values[0];
    if (base) {
      opened.push(text);
    } else if (opened.includes(text)) {
      opened.splice(opened.indexOf(text), 1);
      return;
    }
    add(error ? errors : warnings, found.code === 'readerror' ? { code: 'readerror', values: [] } : found);
  };
  const stderr = lines(want.stderr);
  for (const line of stderr.filter((l) => /^(error|warning): /.test(l))) take(line, true);
  for (const line of lines(want.stdout)) take(line, false);
  for (const line of stderr.filter((l) => !/^(error|warning): /.test(l))) take(line, false);
  return { errors, warnings, position };
}

// True when the entry's code is a fault of the file.
export function faultof(entry) {
  return messagetable().find((r) => r.code === entry.code).fault;
}

// The plain words of an outcome's entry, as the page fills them in.
export function plainof(entry, outcome) {
  const row = messagetable().find((r) => r.code === entry.code);
  const number = (value) => (typeof value === 'number' ? value.toLocaleString('en') : String(value));
  return row.plain.replace(/\{(\d+|position|size)\}/g, (all, key) => {
    const value = /^\d+$/.test(key) ? entry.values[Number(key) - 1] : outcome[key];
    return value === undefined || value === null ? all : number(value);
  });
}

// The lines a row lists for the warnings of an outcome.
export function shownwarnings(outcome) {
  return outcome.warnings.map((entry) => plainof(entry, outcome) + (entry.count > 1 ? ` (${entry.count.toLocaleString('en')} times)` : ''));
}

// The error a failed row explains first: the first but the failed read,
// which follows every other.
export function firsterror(outcome) {
  return outcome.errors.find((entry) => entry.code !== 'readerror') ?? outcome.errors[0];
}

// Standard error without lirotex's progress lines ("%d%%     \r").
export function withoutprogress(stderr) {
  return stderr.toString('latin1').replace(/\d{1,3}% {5}\r/g, '');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's downloads, saved by Chromium under their own names in dir.
export async function downloads(browser, dir) {
  mkdirSync(dir, { recursive: true });
  const session = await browser.target().createCDPSession();
  const names = new Map();
  const ended = new Map();
  let begun = null;
  const waiting = new Map();
  session.on('Browser.downloadWillBegin', (event) => {
    names.set(event.guid, event.suggestedFilename);
    begun?.(event.guid);
  });
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' && event.state !== 'canceled') return;
    ended.set(event.guid, event.state);
    waiting.get(event.guid)?.();
  });
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  // Clicks the element and returns the downloaded file's name and bytes.
  // Chromium ignores a download that follows the previous one too closely
  // (it takes it for a page starting downloads by itself), so a click
  // waits a little, and one that started nothing is made again.
  return async (element) => {
    for (let attempt = 1; ; attempt++) {
      await sleep(100 * attempt);
      const started = new Promise((resolve) => (begun = resolve));
      await element.click();
      const guid = await Promise.race([started, sleep(3000).then(() => null)]);
      begun = null;
      if (!guid) {
        if (attempt === 3) throw new Error('the click started no download');
        continue;
      }
      if (!ended.has(guid)) await new Promise((resolve) => waiting.set(guid, resolve));
      if (ended.get(guid) !== 'completed') throw new Error('download canceled');
      return { name: names.get(guid), data: readFileSync(join(dir, guid)) };
    }
  };
}
