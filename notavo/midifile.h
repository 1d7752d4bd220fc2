// One file, buffers over it, and windows into them for reading and for writing.
#ifndef NOTAVO_MIDIFILE_H
#define NOTAVO_MIDIFILE_H

#include <cstdint>
#include <cstdio>

class MidiFile {
public:
    // wholemode: a file of up to 32767 bytes is read once, whole, so moving between tracks reads nothing
    enum Mode { readmode = 0, wholemode = 1, writemode = 2 };

    MidiFile(const char *name = nullptr, FILE *fp = nullptr, int mode = readmode);
    virtual ~MidiFile();
    MidiFile(const MidiFile &) = delete;
    MidiFile &operator=(const MidiFile &) = delete;

    // Reports; the base forms print on standard error and change nothing.
    virtual void error(const char *msg);
    virtual void warning(const char *msg);

    int open(const char *name, FILE *fp, int mode);
    void close();
    inline uint8_t *windowat(int32_t pos, uint16_t n);
    uint16_t maxwindow(int32_t pos) const
    {
        if (pos < 0)
            return 0;
        if (writing_)
            return pos <= length_ ? bufsize_ : 0;
        if (pos >= length_)
            return 0;
        const int32_t left = length_ - pos;
        return left < bufsize_ ? uint16_t(left) : bufsize_;
    }
    void flush();
    int32_t midilength() const { return length_; }
    uint16_t bufsize() const { return bufsize_; }
    FILE *stream() const { return fp_; }

    // errno of the last failed open (EFBIG for an input of 2 GiB or more).
    int openerror() const { return openerrno_; }
    // Set once a write-back or the closing of a written file has failed.
    bool writefailed() const { return writefailed_; }

protected:
    // A write window of n bytes at pos would continue the pending block
    // and fit in it: windowat then takes its inline path.
    bool continues(int32_t pos, uint32_t n) const
    {
        return writing_ && buf_ && pos == bufpos_ + count_ && count_ + n <= bufsize_ && pos <= length_;
    }

    const char *name_;
    FILE *fp_;
    uint8_t *buf_;
    uint16_t bufsize_;
    uint16_t count_;
    int32_t bufpos_;
    uint8_t writing_;
    uint8_t small_[16];
    uint8_t ownsbuf_;
    uint8_t ownsfp_;
    int32_t length_;

private:
    uint8_t *refill(int32_t pos, uint16_t n);
    void freeregions();

    int openerrno_ = 0;
    bool writefailed_ = false;

    // A file this object opened itself for reading keeps up to maxregions
    // buffers, each over the region of the file it was last filled from,
    // and reuses the least recently used one. A reader that moves between
    // distant positions (one per track) then reads each part of the file
    // about once, in at most 128 x 8192 bytes of buffers, allocated as
    // needed. A caller's stream keeps the single buffer, read again on every
    // refill, as the caller may use the stream as well.
    struct Region {
        uint8_t *buf;
        int32_t pos;
        uint16_t count;
        uint32_t used; // clock_ when it was last left
    };
    enum { maxregions = 128 };
    Region regions_[maxregions];
    int16_t nregions_ = 0; // regions with a buffer allocated
    int16_t region_ = 0;   // the region buf_ points into
    int16_t allowed_ = 1;  // regions this file may use; 1: the single buffer
    uint32_t clock_ = 0;
    // Per 1024-byte block of the file, hashed onto 8192 entries: the region
    // last filled over it or found there. A wrong hint costs a search.
    uint8_t regionat_[8192];
};

// The common cases inline: a read span inside the buffer in use, and a
// write window that continues the pending block and still fits in it.
// Everything else, with the checks for null results, is refill().
uint8_t *MidiFile::windowat(int32_t pos, uint16_t n)
{
    if (buf_) {
        if (!writing_) {
            if (pos >= bufpos_ && int64_t(pos) + n <= int64_t(bufpos_) + count_)
                return buf_ + (pos - bufpos_);
        } else if (pos == bufpos_ + count_ && uint32_t(count_) + n <= bufsize_ && pos <= length_) {
            count_ = uint16_t(count_ + n);
            if (pos + n > length_)
                length_ = pos + n;
            return buf_ + (pos - bufpos_);
        }
    }
    return refill(pos, n);
}

#endif
