// The worker that runs lirotex, compiled to WebAssembly, on one file at a
// time. The page posts { id, file, option, outname }; the worker answers
// with { id, type: 'progress', percent } while the converter reads and
// one { id, type: 'done', ... } at the end (see convert below).
'use strict';
importScripts('lirotex.js');

const STDOUT = 1;
const STDERR = 2;

// What one run printed: the raw bytes of each stream, and the messages in
// the order a terminal would show them, without the progress lines, which
// go to the page as numbers instead.
class Transcript {
  constructor(id) {
    this.id = id;
    this.out = [];
    this.err = [];
    this.log = [];
    this.pending = { [STDOUT]: [], [STDERR]: [] };
  }

  put(stream, byte) {
    (stream === STDOUT ? this.out : this.err).push(byte);
    const pending = this.pending[stream];
    pending.push(byte);
    if (byte === 0x0a) {
      this.flush(stream);
    } else if (byte === 0x0d && stream === STDERR) {
      // lirotex writes its progress as "%d%%     \r" on standard error.
      const text = String.fromCharCode(...pending);
      const match = /^(\d{1,3})%     \r$/.exec(text);
      if (match) {
        pending.length = 0;
        postMessage({ id: this.id, type: 'progress', percent: Number(match[1]) });
      } else {
        this.flush(stream);
      }
    }
  }

  flush(stream) {
    const pending = this.pending[stream];
    if (!pending.length) return;
    const text = new TextDecoder().decode(new Uint8Array(pending));
    this.log.push({ stream: stream === STDOUT ? 'stdout' : 'stderr', text });
    pending.length = 0;
  }

  finish() {
    this.flush(STDOUT);
    this.flush(STDERR);
    return { stdout: new Uint8Array(this.out), stderr: new Uint8Array(this.err), log: this.log };
  }
}

let transcript = null;
let module = null;

function lirotex() {
  if (!module) {
    module = createLirotex({
      stdout: (byte) => transcript && transcript.put(STDOUT, byte),
      stderr: (byte) => transcript && transcript.put(STDERR, byte),
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
    }).then((instance) => {
      instance.FS.mkdir('/in');
      instance.FS.mkdir('/out');
      return instance;
    });
  }
  return module;
}

// Converts msg.file as "lirotex OPTION NAME OUTNAME" would in a folder that
// holds the file, so its messages name the file as the person knows it.
// The file is mounted, not copied: the converter reads only the parts it
// needs, and a file too large for memory still gets lirotex's own answer.
async function convert(msg) {
  const instance = await lirotex();
  const { FS } = instance;
  const outpath = '/out/' + msg.outname;
  transcript = new Transcript(msg.id);
  let exit = null;
  let crash = null;
  FS.mount(FS.filesystems.WORKERFS, { files: [msg.file] }, '/in');
  try {
    FS.chdir('/in');
    exit = instance.ccall('lirotex_run', 'number', ['string', 'string', 'string'],
      [msg.option, msg.file.name, outpath]);
  } catch (error) {
    // The module stopped (a failed consistency check, or no memory left):
    // it cannot be trusted again, so the next file gets a new one.
    crash = String(error && error.message ? error.message : error);
    module = null;
  }
  const printed = transcript.finish();
  transcript = null;
  let output = null;
  if (!crash) {
    FS.chdir('/');
    FS.unmount('/in');
    if (FS.analyzePath(outpath).exists) {
      output = FS.readFile(outpath);
      FS.unlink(outpath);
    }
  }
  const result = { id: msg.id, type: 'done', exit, crash, ...printed, output };
  postMessage(result, output ? [output.buffer] : []);
}

let queue = Promise.resolve();
onmessage = (event) => {
  queue = queue.then(() => convert(event.data)).catch((error) => {
    postMessage({ id: event.data.id, type: 'done', exit: null, crash: String(error), log: [] });
  });
};
