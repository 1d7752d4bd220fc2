// The four forms in which lirotex can write the words: the value the page
// keeps, the command-line option that selects it, what the output holds,
// the equipment that reads it, and in plain words the short name the menu
// shows and what the form is for. The page and its tests read this table.
export const FORMS = Object.freeze([
  {
    value: 'cakewalk', option: '-cakewalk', writes: 'lyric events', equipment: 'CAKEWALK 4 or newer',
    name: 'Most programs and players',
    about: 'The usual choice. The words go in as lyrics, which nearly every sequencer, MIDI player and karaoke program shows, CAKEWALK 4 and newer among them.',
  },
  {
    value: 'tune1000', option: '-tune1000', writes: 'lyric events', equipment: 'TUNE 1000 players',
    name: 'TUNE 1000 players',
    about: 'For TUNE 1000 karaoke players. The file is the same as the usual choice; pick this if your player asks for it by name.',
  },
  {
    value: 'cakewalk3', option: '-cakewalk3', writes: 'marker events', equipment: 'CAKEWALK 3 and older',
    name: 'Older sequencers (CAKEWALK 3)',
    about: 'For CAKEWALK 3 and other older sequencers, which do not show lyrics: the words go in as markers, so they appear in the marker list.',
  },
  {
    value: 'farfisa', option: '-farfisa', writes: 'system-exclusive blocks', equipment: 'FARFISA keyboards',
    name: 'FARFISA keyboards',
    about: "For FARFISA arranger keyboards: the words go in as the keyboard's own messages, which it shows on its screen as the song plays.",
  },
]);

// The form lirotex writes when no option is given.
export const DEFAULT_FORM = 'cakewalk';

export function findform(value) {
  return FORMS.find((form) => form.value === value);
}

// The short name of the form, as the menu and the rows show it.
export function formlabel(form) {
  return form.name;
}

// What a converted file is called: the input's name without its extension,
// then the form unless it is the usual one ("Lucille-farfisa.mid").
export function midiname(stem, form) {
  return form.value === DEFAULT_FORM ? `${stem}.mid` : `${stem}-${form.value}.mid`;
}
