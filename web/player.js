// The player: plays a converted file with a SoundFont synthesizer and
// shows its words lit as they are sung. The synthesizer and its sounds
// are loaded the first time a song is played; the sounds come from the
// site itself, with their download shown, and are kept for use offline.
import { Sequencer, WorkletSynthesizer } from './vendor/spessasynth_lib/index.js';
import { KaraokeView } from './karaoke.js';

const SOUNDFONT = 'soundfont/FluidR3Mono_GM.sf3';
const PROCESSOR = 'vendor/spessasynth_lib/spessasynth_processor.min.js';
export const SOUND_CACHE = 'lirotex-sounds';

function clock(ms) {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The sounds from the cache, else from the site, reporting the share
// downloaded (0 to 1) as it arrives, then kept in the cache.
async function soundfont(onprogress) {
  let cache = null;
  try {
    cache = await caches.open(SOUND_CACHE);
    const kept = await cache.match(SOUNDFONT);
    if (kept) return kept.arrayBuffer();
  } catch {
    cache = null; // no cache storage here: downloaded every time
  }
  let response;
  try {
    response = await fetch(SOUNDFONT);
  } catch {
    throw new Error('the sounds of the instruments could not be downloaded; they are kept once downloaded, so try again with a network');
  }
  if (!response.ok) throw new Error(`the sounds of the instruments could not be downloaded (the site answered ${response.status})`);
  const total = Number(response.headers.get('Content-Length')) || 0;
  const reader = response.body.getReader();
  const parts = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    received += value.length;
    onprogress(total ? received / total : 0, received);
  }
  const blob = new Blob(parts);
  await cache?.put(SOUNDFONT, new Response(blob, { headers: { 'Content-Type': 'application/octet-stream' } })).catch(() => {});
  return blob.arrayBuffer();
}

export class Player {
  #dialog;
  #status;
  #bar;
  #toggle;
  #seek;
  #clock;
  #view;
  #engine = null;
  #sequencer = null;
  #context = null;
  #pausedat = 0;
  #playing = false;
  #duration = 0;
  #frame = 0;
  #opener = null;
  #loading = null;

  constructor(dialog) {
    this.#dialog = dialog;
    this.#status = dialog.querySelector('.player-status');
    this.#bar = dialog.querySelector('.soundfont');
    this.#toggle = dialog.querySelector('.toggle');
    this.#seek = dialog.querySelector('.seek');
    this.#clock = dialog.querySelector('.clock');
    this.#view = new KaraokeView(dialog.querySelector('.now'), dialog.querySelector('.next'),
      dialog.querySelector('.all-lines'), (ms) => this.seek(ms));
    dialog.querySelector('.close').addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => this.#closed());
    this.#toggle.addEventListener('click', () => this.toggle());
    this.#seek.addEventListener('input', () => this.seek(Number(this.#seek.value)));
    // Space plays and pauses wherever the focus is in the player.
    dialog.addEventListener('keydown', (event) => {
      if (event.key !== ' ' || event.target === this.#seek) return;
      event.preventDefault();
      this.toggle();
    });
  }

  #state(state, text) {
    this.#dialog.dataset.state = state;
    if (text !== undefined) this.#status.textContent = text;
  }

  // The time the song is at, in milliseconds.
  get time() {
    return this.#playing && this.#sequencer ? this.#sequencer.currentTime * 1000 : this.#pausedat;
  }

  async open({ title, midi, song, opener }) {
    this.#opener = opener;
    this.#dialog.querySelector('#player-title').textContent = title;
    this.#view.load(song?.lines ?? []);
    this.#pausedat = 0;
    this.#playing = false;
    this.#toggle.disabled = true;
    this.#seek.disabled = true;
    this.#render();
    if (!this.#dialog.open) this.#dialog.showModal();
    // The audio is started inside the click that asked for it.
    this.#context ??= new AudioContext();
    this.#context.resume().catch(() => {});
    try {
      await (this.#loading ??= this.#load());
      await this.#song(midi);
    } catch (error) {
      this.#loading = null;
      this.#state('failed', `The song cannot be played here: ${error.message}.`);
      return;
    }
    if (this.#dialog.open) this.play();
  }

  async #load() {
    // Only the steps are announced; the download's progress is shown.
    this.#state('loading', 'Downloading the sounds of the instruments…');
    const bar = this.#bar.querySelector('progress');
    const size = this.#bar.querySelector('.soundfont-size');
    const bank = await soundfont((share, received) => {
      this.#bar.hidden = false;
      bar.value = Math.round(share * 100);
      size.textContent = `${(received / 1048576).toFixed(1)} MB`;
    });
    this.#bar.hidden = true;
    this.#state('loading', 'Preparing the sounds…');
    await this.#context.audioWorklet.addModule(PROCESSOR);
    const synth = new WorkletSynthesizer(this.#context);
    synth.connect(this.#context.destination);
    await synth.isReady;
    await synth.soundBankManager.addSoundBank(bank, 'main');
    this.#engine = synth;
    this.#sequencer = new Sequencer(synth, { skipToFirstNoteOn: false });
    this.#sequencer.eventHandler.addEvent('songEnded', 'lirotex', () => this.#ended());
  }

  #song(midi) {
    const sequencer = this.#sequencer;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the song did not load')), 15000);
      sequencer.eventHandler.addEvent('songChange', 'lirotex', () => {
        clearTimeout(timer);
        sequencer.pause();
        this.#duration = sequencer.duration * 1000;
        this.#seek.max = String(Math.ceil(this.#duration));
        this.#seek.disabled = false;
        this.#toggle.disabled = false;
        resolve();
      });
      sequencer.loadNewSongList([{ binary: midi.slice().buffer, fileName: 'song.mid' }]);
    });
  }

  play() {
    if (!this.#sequencer || this.#playing) return;
    this.#context.resume().catch(() => {});
    if (this.#pausedat >= this.#duration) this.#pausedat = 0;
    this.#sequencer.currentTime = this.#pausedat / 1000;
    this.#sequencer.play();
    this.#playing = true;
    this.#toggle.textContent = 'Pause';
    this.#state('playing', 'Playing');
    this.#tick();
  }

  pause() {
    if (!this.#playing) return;
    this.#pausedat = this.time;
    this.#sequencer.pause();
    this.#playing = false;
    this.#toggle.textContent = 'Play';
    this.#state('paused', 'Paused');
    this.#render();
  }

  toggle() {
    if (this.#playing) this.pause();
    else this.play();
  }

  // Goes to ms in the song, playing on if it was playing.
  seek(ms) {
    const to = Math.max(0, Math.min(ms, this.#duration || ms));
    this.#pausedat = to;
    if (this.#playing) this.#sequencer.currentTime = to / 1000;
    this.#render(to);
  }

  #ended() {
    this.#playing = false;
    this.#pausedat = this.#duration;
    this.#toggle.textContent = 'Play';
    this.#state('paused', 'The song is over');
    this.#render();
  }

  #render(ms = this.time) {
    this.#view.show(ms);
    this.#seek.value = String(Math.round(ms));
    this.#clock.textContent = `${clock(ms)} / ${clock(this.#duration)}`;
  }

  #tick() {
    cancelAnimationFrame(this.#frame);
    if (!this.#playing) return;
    this.#render();
    this.#frame = requestAnimationFrame(() => this.#tick());
  }

  #closed() {
    if (this.#playing) this.pause();
    cancelAnimationFrame(this.#frame);
    this.#opener?.focus();
  }
}
