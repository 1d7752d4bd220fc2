// The four forms in which lirotex can write the words: the value the page
// keeps, the command-line option that selects it, what the output holds
// and the equipment that reads it. The page and its tests read this table.
export const FORMS = Object.freeze([
  { value: 'cakewalk', option: '-cakewalk', writes: 'lyric events', equipment: 'CAKEWALK 4 or newer' },
  { value: 'tune1000', option: '-tune1000', writes: 'lyric events', equipment: 'TUNE 1000 players' },
  { value: 'cakewalk3', option: '-cakewalk3', writes: 'marker events', equipment: 'CAKEWALK 3 and older' },
  { value: 'farfisa', option: '-farfisa', writes: 'system-exclusive blocks', equipment: 'FARFISA keyboards' },
]);

// The form lirotex writes when no option is given.
export const DEFAULT_FORM = 'cakewalk';

export function findform(value) {
  return FORMS.find((form) => form.value === value);
}

export function formlabel(form) {
  return `${form.equipment}: ${form.writes}`;
}
