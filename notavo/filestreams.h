// The stream buffers of an input MidiFile opened itself, as the reader and
// the merge use them: which stream the windows come from, and what each
// stream's buffer holds. Internal to the library: not installed.
#ifndef NOTAVO_FILESTREAMS_H
#define NOTAVO_FILESTREAMS_H

#include "midifile.h"

// What each stream's buffer holds, kept by the stream buffers.
struct MidiFile::View {
    uint8_t *buf;
    int32_t pos;
    uint32_t count;
    int32_t limit; // read ahead no further than this
};

struct MidiFile::Streams {
    // For an input f opened itself: read it as separate streams of forward
    // reads, stream 0 and one per track (1 to tracks), each with its own
    // buffer. usestream makes stream k the one that windows come from,
    // reading ahead no further than limit. Both change nothing for a
    // caller's stream, which keeps its single buffer and its exact refills.
    static void readstreams(MidiFile &f, int tracks);
    static int streaminuse(const MidiFile &f) { return f.stream_; }
    static void usestream(MidiFile &f, int k, int32_t limit)
    {
        if (k < 0 || k >= f.nviews_)
            return;
        View &v = f.views_[k];
        v.limit = limit;
        f.stream_ = k;
        f.buf_ = v.buf;
        f.bufpos_ = v.pos;
        f.count_ = uint16_t(v.count);
    }
    // The read buffer in use: its bytes, the position of the first and how
    // many there are (none for a writer).
    static const uint8_t *readview(const MidiFile &f, int32_t &first, uint32_t &count)
    {
        first = f.bufpos_;
        count = f.writing_ ? 0 : f.count_;
        return f.buf_;
    }
    // What stream k's buffer holds, as readview shows the buffer in use;
    // the buffer in use itself for a caller's stream.
    static const uint8_t *streamview(const MidiFile &f, int k, int32_t &first, uint32_t &count)
    {
        if (k < 0 || k >= f.nviews_)
            return readview(f, first, count);
        const View &v = f.views_[k];
        first = v.pos;
        count = v.count;
        return v.buf;
    }
};

#endif
