// The karaoke view: for a song time, the line being sung large with its
// syllables coloured as they are sung, and the next line beneath. The
// lines and times are those of the song the converter read, the same the
// LRC file holds. Nothing here knows about sound: the player gives it the
// time.

// Where the song is at ms: the index of the line being sung (the last one
// begun, -1 before the first) and of its syllable being sung (the last one
// begun in that line).
export function position(lines, ms) {
  let low = 0;
  let high = lines.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (lines[middle].ms <= ms) low = middle + 1;
    else high = middle;
  }
  const line = low - 1;
  if (line < 0) return { line: -1, syllable: -1 };
  const { syllables } = lines[line];
  let syllable = 0;
  while (syllable + 1 < syllables.length && syllables[syllable + 1].ms <= ms) syllable++;
  return { line, syllable };
}

export class KaraokeView {
  #now;
  #next;
  #list;
  #lines = [];
  #shown = { line: -2, syllable: -2 };

  // now and next: the two elements of the big lines; list: an ol of the
  // song's lines, each a button that goes to its line (onseek(ms)).
  constructor(now, next, list, onseek) {
    this.#now = now;
    this.#next = next;
    this.#list = list;
    list.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-ms]');
      if (button) onseek(Number(button.dataset.ms));
    });
  }

  load(lines) {
    this.#lines = lines;
    this.#shown = { line: -2, syllable: -2 };
    this.#list.replaceChildren(...lines.map((line, index) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.ms = String(line.ms);
      button.dataset.line = String(index);
      const time = document.createElement('time');
      time.textContent = line.time;
      const text = document.createElement('span');
      text.textContent = line.text;
      button.append(time, text);
      item.append(button);
      return item;
    }));
    this.#now.textContent = lines.length ? '' : 'This song has no words.';
    this.#next.textContent = '';
  }

  show(ms) {
    const lines = this.#lines;
    if (!lines.length) return;
    const at = position(lines, ms);
    if (at.line !== this.#shown.line) this.#showline(at.line);
    if (at.line >= 0 && (at.line !== this.#shown.line || at.syllable !== this.#shown.syllable)) {
      [...this.#now.children].forEach((span, index) => {
        span.classList.toggle('sung', index < at.syllable);
        span.classList.toggle('lit', index === at.syllable);
      });
    }
    this.#shown = at;
  }

  #showline(line) {
    const lines = this.#lines;
    this.#now.dataset.line = String(line);
    this.#now.replaceChildren(...(line >= 0 ? lines[line].syllables : []).map((syllable) => {
      const span = document.createElement('span');
      span.textContent = syllable.text;
      span.dataset.ms = String(syllable.ms);
      return span;
    }));
    this.#next.textContent = lines[line + 1]?.text ?? '';
    const previous = this.#list.querySelector('[aria-current]');
    previous?.removeAttribute('aria-current');
    const current = this.#list.querySelector(`button[data-line="${line}"]`);
    if (current) {
      current.setAttribute('aria-current', 'true');
      const box = this.#list;
      const top = current.offsetTop - box.offsetTop;
      if (top < box.scrollTop || top > box.scrollTop + box.clientHeight - current.offsetHeight) {
        box.scrollTop = Math.max(0, top - box.clientHeight / 3);
      }
    }
  }
}
