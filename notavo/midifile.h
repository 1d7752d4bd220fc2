// One file, one buffer, and windows into it for reading and for writing.
#ifndef NOTAVO_MIDIFILE_H
#define NOTAVO_MIDIFILE_H

#include <cstdint>
#include <cstdio>

class MidiFile {
public:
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
    uint8_t *windowat(int32_t pos, uint16_t n);
    uint16_t maxwindow(int32_t pos) const;
    void flush();
    int32_t midilength() const { return length_; }
    uint16_t bufsize() const { return bufsize_; }
    FILE *stream() const { return fp_; }

    // errno of the last failed open (EFBIG for an input of 2 GiB or more).
    int openerror() const { return openerrno_; }
    // Set once a write-back or the closing of a written file has failed.
    bool writefailed() const { return writefailed_; }

protected:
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
    int openerrno_ = 0;
    bool writefailed_ = false;
};

#endif
