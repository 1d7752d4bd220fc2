// The words of a file, chosen once, before anything else reads it: the
// converter, the viewer, the page and the fuzz target all ask here.
#ifndef LIROTEX_WORDSCENSUS_H
#define LIROTEX_WORDSCENSUS_H

#include "lyrics.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The words of a file as the programs take them: the source the census
// chose, their automatic encoding, and whether the file may hold
// system-exclusive lyrics at all (false: it holds none, and such messages
// need no look).
struct Words {
    WordsSource source;
    std::string encoding = "windows-1252";
    bool blocks = true;
    bool texts = false; // the file holds text-like events (words or not)
    // The words read in the census's skim, for a form that needs their
    // text before it converts (null: not read).
    std::shared_ptr<const WordsReading> reading;
};

// Takes the census of name's text-like events (text, lyric and marker
// events, system-exclusive lyrics) and returns its words. A skim: every
// track chunk the header declares is read once, in file order; a chunk
// whose bytes hold no text-like event (no FF with a text type behind it,
// no system-exclusive lyric prefix) is only looked through, the others
// are read event by event with the reader's own rules, each up to its end
// or to the first event that cannot be read (what a salvage keeps of it).
// Nothing is decoded but the events counted. A file that cannot be opened
// or is no MIDI file has no words (track 0); its conversion says why. A
// future form adds its reading here: its events are counted in Skim's
// callbacks in wordscensus.cpp, and its kinds looked for in textlike()
// there. Encoding false: the census only counts, and words.encoding is
// left as it is (for a form that does not decode the words).
Words choosewords(const char *name, bool encoding = true);

// choosewords, handing on each event the census counts as the skim reads
// it (track by track, each in its order, the ticks the track's own): type
// is its meta type, or 0xF0 for a system-exclusive lyric (data then the
// text behind the prefix); meta events of type 7F (where an XF file's
// Version ID is) are handed on too. For a form that reads the words' text
// in the same pass.
using CensusFeed = std::function<void(int16_t type, uint32_t tick, uint16_t track, const uint8_t *data, size_t len)>;
Words choosewords(const char *name, bool encoding, const CensusFeed &feed);

// Where a salvage, and the census, look for a track chunk whose header is
// not where the chunk lengths put it: the first "MTrk" from this many
// bytes before that place on.
const int32_t chunkslack = 16;

// The bytes of a file at pos as a caller reads them: at least 8 where the
// file holds them (n set to how many), null past its end.
using FileBytes = std::function<const uint8_t *(int64_t pos, size_t &n)>;

// The position of the first "MTrk" at from or after it whose length field
// lies in the file's first filelength bytes, with that length; -1 for none.
int32_t findtrackchunk(const FileBytes &bytes, int32_t from, int32_t filelength, uint32_t &length);

#endif
