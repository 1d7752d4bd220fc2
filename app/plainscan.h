// A quick look at the raw bytes of a file ahead of its conversion: where
// do its words seem to be? The converter takes that guess, checks it with
// the census of the events it converts, and converts again only when the
// census chose otherwise.
#ifndef LIROTEX_PLAINSCAN_H
#define LIROTEX_PLAINSCAN_H

#include "lyrics.h"

// Counts in the bytes of each track chunk the patterns that begin a text
// (FF 01), lyric (FF 05) or marker (FF 06) event or a system-exclusive
// lyric (its prefix 00 20 0B 10 7D), and guesses the words as the census
// chooses them, from those counts: the kind and track found most often
// (ties: the earlier TextSource, then the lower track). Chunks of other
// kinds are skipped, as the reader skips them, and the look ends at bytes
// that are no chunk. The patterns are looked for in the bytes, not in
// parsed events: a delta time or data that looks like one only makes the
// guess worse, but an event that is there is never missed, so blocks is
// false only when the file holds no system-exclusive lyric. True with no
// text (track 0) for a file that cannot be opened or does not begin with
// "MThd", whose conversion reports that; false only when reading failed.
bool guesswords(const char *name, WordsSource &guess, bool &blocks);

#endif
