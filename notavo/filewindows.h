// The windows into MidiFile's buffers as the library's readers and writer
// take them inline: bytes of the read buffer in use, room at the tail of an
// output's pending block, and windowat's common cases. Internal to the
// library: not installed (MidiFile::windowat is the interface).
#ifndef NOTAVO_FILEWINDOWS_H
#define NOTAVO_FILEWINDOWS_H

#include "midifile.h"

struct MidiFile::Windows {
    // The bytes of the read buffer in use from pos on, and how many there
    // are; nullptr when pos is not inside it. No refill, no window() call.
    // (count_ is 0 whenever buf_ is null.)
    static uint8_t *buffered(const MidiFile &f, int32_t pos, uint32_t &avail)
    {
        const uint32_t offset = uint32_t(pos) - uint32_t(f.bufpos_);
        if (f.writing_ || offset >= f.count_)
            return nullptr;
        avail = f.count_ - offset;
        return f.buf_ + offset;
    }
    // The n bytes at pos when the read buffer in use holds them.
    static uint8_t *inwindow(const MidiFile &f, int32_t pos, uint32_t n)
    {
        const uint64_t end = uint64_t(uint32_t(pos) - uint32_t(f.bufpos_)) + n;
        // No buffer means count_ 0: only an empty window can pass, and
        // that gives the null buffer back. A buffer may hold more than
        // bufsize_ bytes; a window is never larger.
        if (f.writing_ || end > f.count_ || n > f.bufsize_)
            return nullptr;
        return f.buf_ + (end - n);
    }
    // A write of n bytes at pos would continue the pending block and fit
    // in it.
    static bool continues(const MidiFile &f, int32_t pos, uint32_t n)
    {
        return f.writing_ && f.buf_ && pos == f.bufpos_ + f.count_ && f.count_ + n <= f.blocksize_ &&
               pos <= f.length_ && uint32_t(pos) + n <= uint32_t(f.writelimit_);
    }
    // The first free byte of the pending block when bytes written at pos
    // continue it and n of them fit; nullptr otherwise.
    static uint8_t *tailroom(const MidiFile &f, int32_t pos, uint32_t n)
    {
        return continues(f, pos, n) ? f.buf_ + f.count_ : nullptr;
    }
    // The free room of the pending block when writes at pos continue it, 0
    // otherwise.
    static uint32_t freeroom(const MidiFile &f, int32_t pos)
    {
        if (!continues(f, pos, 0))
            return 0;
        const uint32_t room = uint32_t(f.blocksize_ - f.count_);
        const uint32_t left = uint32_t(f.writelimit_ - pos);
        return room < left ? room : left;
    }
    // The pending block grows by the n bytes written at its tail.
    static void grow(MidiFile &f, uint32_t n)
    {
        f.count_ = uint16_t(f.count_ + n);
        const int32_t end = f.bufpos_ + f.count_;
        if (end > f.length_)
            f.length_ = end;
    }
    // A write window of n bytes at pos when it continues the pending block
    // and fits in it (the block then grows by n); nullptr otherwise.
    static uint8_t *append(MidiFile &f, int32_t pos, uint32_t n)
    {
        uint8_t *p = tailroom(f, pos, n);
        if (p)
            grow(f, n);
        return p;
    }

    // MidiFile::windowat: the common cases here, a read span inside the
    // buffer in use and a write window that continues the pending block and
    // still fits in it. Everything else, with the checks for null results,
    // is refill().
    static uint8_t *windowat(MidiFile &f, int32_t pos, uint16_t n)
    {
        if (f.buf_) {
            if (!f.writing_) {
                // A read buffer may hold more than bufsize_ bytes; a window
                // never is larger, whatever happens to be buffered.
                if (pos >= f.bufpos_ && int64_t(pos) + n <= int64_t(f.bufpos_) + f.count_ && n <= f.bufsize_)
                    return f.buf_ + (pos - f.bufpos_);
            } else if (uint8_t *p = n <= f.bufsize_ ? append(f, pos, n) : nullptr) {
                // The pending block may hold more than bufsize_ bytes; a
                // window never is larger.
                return p;
            }
        }
        return f.refill(pos, n);
    }
};

#endif
