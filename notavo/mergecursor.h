// What the merge keeps of each track: where its reading stands and what a
// fast visit may read of its buffer. Internal to the library: not installed.
#ifndef NOTAVO_MERGECURSOR_H
#define NOTAVO_MERGECURSOR_H

#include "mergingreader.h"

// What the merge's fast visits keep of a track's buffer (its lane), for
// as long as the buffer (and for the longest track the next progress step,
// nextprogress_) stays as it was; a stale lane lets no visit start.
struct MergingReader::Lane {
    const uint8_t *base = nullptr;
    int32_t first = 0; // the position of base[0]
    uint32_t fast = 0; // offsets below this may start a fast visit
};

// Where the reading of one track stands, and its lane beside it: a
// visit reads one small record.
struct MergingReader::Cursor {
    int32_t pos = 0;     // the next event
    int32_t end = 0;     // the end of the chunk
    uint32_t time = 0;   // the tick of the next event
    int16_t status = -1; // running status in force
    bool done = false;
    bool fresh = false; // the lane was worked out since the buffer was last filled
    Lane lane;
};

#endif
