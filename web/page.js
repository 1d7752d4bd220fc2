// The page: takes the files a person chooses or drops, converts each one
// in the worker with the form chosen at that moment, and shows one row
// per file with its progress, messages, words and downloads.
import { FORMS, DEFAULT_FORM, findform, formlabel } from './forms.js';
import { zipfiles } from './zip.js';

const STORAGE_KEY = 'lirotex.form';

// Runs conversions in a worker, one at a time, so the page never waits on
// the converter. A conversion stops when its AbortSignal fires: a running
// one by ending the worker, whose successor serves the next file.
class Converter {
  #worker = null;
  #queue = [];
  #current = null;
  #ids = 0;

  convert(file, option, outname, { signal, onstart, onprogress } = {}) {
    return new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      const job = { id: ++this.#ids, file, option, outname, resolve, reject, onstart, onprogress, signal };
      signal?.addEventListener('abort', () => this.#abort(job), { once: true });
      this.#queue.push(job);
      this.#next();
    });
  }

  #abort(job) {
    const queued = this.#queue.indexOf(job);
    if (queued >= 0) {
      this.#queue.splice(queued, 1);
    } else if (this.#current === job) {
      this.#worker.terminate();
      this.#worker = null;
      this.#current = null;
    } else {
      return;
    }
    job.reject(job.signal.reason);
    this.#next();
  }

  #next() {
    if (this.#current || !this.#queue.length) return;
    const job = (this.#current = this.#queue.shift());
    this.#start().postMessage({ id: job.id, file: job.file, option: job.option, outname: job.outname });
    job.onstart?.();
  }

  #start() {
    if (!this.#worker) {
      this.#worker = new Worker('worker.js');
      this.#worker.onmessage = (event) => this.#message(event.data);
      this.#worker.onerror = (event) => this.#failed(event);
    }
    return this.#worker;
  }

  #message(msg) {
    const job = this.#current;
    if (!job || msg.id !== job.id) return;
    if (msg.type === 'progress') {
      job.onprogress?.(msg.percent);
      return;
    }
    this.#current = null;
    job.resolve(msg);
    this.#next();
  }

  // The worker could not load or run its script.
  #failed(event) {
    event.preventDefault();
    const job = this.#current;
    this.#worker?.terminate();
    this.#worker = null;
    this.#current = null;
    job?.reject(new Error(event.message || 'the converter could not be started'));
    this.#next();
  }
}

// The input's name without its extension: "Song.kar" -> "Song".
function stem(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// What a failed conversion means, in words for a singer, from what the
// converter printed.
function explain(result) {
  const text = result.log.map((entry) => entry.text).join('');
  if (result.crash) return 'Something went wrong inside the converter. Please try this file again.';
  if (/File too large/.test(text)) return 'This file is 2 GB or larger. lirotex reads files smaller than 2 GB; a karaoke song is usually well under 1 MB.';
  if (/missing midi header MThd/.test(text)) return 'This is not a MIDI file: it is empty, or something else with a MIDI name.';
  if (/illegal midi header|invalid midi version/.test(text)) return 'The start of this file is damaged, so it cannot be read as a song.';
  if (/unexpected end of file|missing midi track MTrk/.test(text)) return 'This file is cut short or damaged: part of the song is missing.';
  if (/illegal midi command|end of sysex not found/.test(text)) return 'This file is damaged in the middle of the song, so it cannot be read to its end.';
  if (/out of memory|write error/.test(text)) return 'The browser ran out of memory for this file.';
  if (/midi read error/.test(text)) return 'This file is damaged, so it cannot be read to its end.';
  return 'The browser could not read this file.';
}

const converter = new Converter();
const select = document.getElementById('form');
const picker = document.getElementById('files');
const drop = document.getElementById('drop');
const results = document.querySelector('.results');
const list = document.getElementById('list');
const downloadall = document.getElementById('download-all');
const clear = document.getElementById('clear');
const template = document.getElementById('row');

// Every row's entry, and the converted ones in the order they were dropped
// for "Download all".
const entries = new Set();
const converted = new Set();
const urls = new Set();

function remembered() {
  try {
    return localStorage.getItem(STORAGE_KEY);
  } catch {
    return null; // storage switched off
  }
}

function remember(value) {
  try {
    localStorage.setItem(STORAGE_KEY, value);
  } catch {
    // not remembered, still used
  }
}

function setupforms() {
  for (const form of FORMS) {
    const option = document.createElement('option');
    option.value = form.value;
    option.textContent = formlabel(form) + (form.value === DEFAULT_FORM ? ' (usual)' : '');
    select.append(option);
  }
  select.value = findform(remembered())?.value ?? DEFAULT_FORM;
  select.addEventListener('change', () => remember(select.value));
}

function objecturl(blob) {
  const url = URL.createObjectURL(blob);
  urls.add(url);
  return url;
}

function showlink(link, name, blob, text) {
  link.download = name;
  link.href = objecturl(blob);
  link.textContent = text;
  link.hidden = false;
}

function showmessages(row, log) {
  const pre = row.querySelector('.messages');
  pre.replaceChildren(...log.map((entry) => {
    const span = document.createElement('span');
    span.className = entry.stream;
    span.textContent = entry.text;
    return span;
  }));
  pre.hidden = log.length === 0;
}

// At most this many lines of words are shown; the LRC file has them all.
const PREVIEW_LINES = 500;

function showsong(row, song) {
  if (!song) return;
  const { title, artist } = song;
  if (title || artist) {
    const line = row.querySelector('.song');
    line.querySelector('.title').textContent = title;
    line.querySelector('.artist').textContent = artist;
    line.hidden = false;
  }
  const lines = song.lines;
  if (!lines.length) return;
  const words = row.querySelector('.words');
  words.querySelector('summary').textContent = `Words (${lines.length} ${lines.length === 1 ? 'line' : 'lines'})`;
  const items = lines.slice(0, PREVIEW_LINES).map((line) => {
    const item = document.createElement('li');
    if (line.paragraph) item.className = 'paragraph';
    const time = document.createElement('time');
    time.textContent = line.time;
    const text = document.createElement('span');
    text.textContent = line.text;
    item.append(time, text);
    return item;
  });
  if (lines.length > PREVIEW_LINES) {
    const more = document.createElement('li');
    more.className = 'more';
    more.textContent = `and ${lines.length - PREVIEW_LINES} more lines, all of them in the LRC file`;
    items.push(more);
  }
  words.querySelector('.lines').replaceChildren(...items);
  words.hidden = false;
}

function setstate(row, state, text) {
  row.dataset.state = state;
  row.querySelector('.state').textContent = text;
}

function finish(row, entry, result) {
  const bar = row.querySelector('.bar');
  row.querySelector('.stop').hidden = true;
  showmessages(row, result.log);
  showsong(row, result.song);
  if (result.exit === 0 && result.output) {
    bar.value = 100;
    const warned = result.log.length > 0;
    setstate(row, warned ? 'warnings' : 'converted', warned ? 'Converted with warnings' : 'Converted');
    if (warned) {
      const why = row.querySelector('.why');
      why.textContent = 'The file has small faults, listed below; lirotex converted everything it could read.';
      why.hidden = false;
    }
    const midname = stem(entry.file.name) + '.mid';
    entry.mid = { name: midname, data: result.output };
    showlink(row.querySelector('.mid'), midname, new Blob([result.output], { type: 'audio/midi' }), "Download MIDI");
    if (result.song?.lines.length) {
      const lrcname = stem(entry.file.name) + '.lrc';
      showlink(row.querySelector('.lrc'), lrcname, new Blob([result.song.lrc], { type: 'text/plain;charset=utf-8' }), "Download LRC");
    }
    converted.add(entry);
  } else {
    bar.hidden = true;
    setstate(row, 'failed', 'Failed');
    const why = row.querySelector('.why');
    why.textContent = explain(result) + ' Nothing was converted.';
    why.hidden = false;
  }
  updateall();
}

function updateall() {
  downloadall.hidden = converted.size < 2;
}

function addfile(file, form) {
  const row = template.content.firstElementChild.cloneNode(true);
  row.querySelector('.name').textContent = file.name;
  row.querySelector('.form').textContent = formlabel(form);
  list.append(row);
  results.hidden = false;

  const entry = { file, row, mid: null };
  entries.add(entry);
  const bar = row.querySelector('.bar');
  bar.setAttribute('aria-label', `Progress of ${file.name}`);
  row.querySelector('.stop').setAttribute('aria-label', `Stop converting ${file.name}`);
  const stopper = new AbortController();
  row.querySelector('.stop').addEventListener('click', () => stopper.abort(), { once: true });
  entry.stopper = stopper;
  const onstart = () => setstate(row, 'converting', 'Converting');
  const onprogress = (percent) => {
    bar.value = percent;
    bar.textContent = `${percent}%`;
  };
  converter.convert(file, form.option, stem(file.name) + '.mid', { signal: stopper.signal, onstart, onprogress })
    .then((result) => finish(row, entry, result))
    .catch((error) => {
      row.querySelector('.stop').hidden = true;
      bar.hidden = true;
      if (stopper.signal.aborted) {
        setstate(row, 'stopped', 'Stopped');
      } else {
        setstate(row, 'failed', 'Failed');
        const why = row.querySelector('.why');
        why.textContent = `The converter could not run in this browser (${error.message}).`;
        why.hidden = false;
      }
    });
}

function addfiles(files) {
  const form = findform(select.value) ?? findform(DEFAULT_FORM);
  for (const file of files) addfile(file, form);
}

// Names in the archive are unique: a second "Song.mid" becomes "Song (2).mid".
function archiveentries() {
  const seen = new Map();
  return [...converted].map(({ mid }) => {
    const count = (seen.get(mid.name.toLowerCase()) ?? 0) + 1;
    seen.set(mid.name.toLowerCase(), count);
    const name = count === 1 ? mid.name : `${stem(mid.name)} (${count}).mid`;
    return { name, data: mid.data };
  });
}

function downloadarchive() {
  const link = document.createElement('a');
  link.download = 'lirotex.zip';
  link.href = objecturl(zipfiles(archiveentries()));
  document.body.append(link);
  link.click();
  link.remove();
}

function clearlist() {
  for (const entry of entries) entry.stopper.abort();
  entries.clear();
  list.replaceChildren();
  converted.clear();
  for (const url of urls) URL.revokeObjectURL(url);
  urls.clear();
  updateall();
  results.hidden = true;
}

function setupdrop() {
  drop.addEventListener('click', () => picker.click());
  picker.addEventListener('change', () => {
    addfiles([...picker.files]);
    picker.value = ''; // the same file chosen again converts again
  });
  // A file dropped anywhere on the page is taken, not opened by the browser.
  const hasfiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!hasfiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    if (!hasfiles(event)) return;
    event.preventDefault();
    drop.classList.remove('over');
    addfiles([...event.dataTransfer.files]);
  });
}

setupforms();
setupdrop();
downloadall.addEventListener('click', downloadarchive);
clear.addEventListener('click', clearlist);
