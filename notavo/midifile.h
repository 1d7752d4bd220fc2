// One file, buffers over it, and windows into them for reading and for writing.
#ifndef NOTAVO_MIDIFILE_H
#define NOTAVO_MIDIFILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class ReadBuffers;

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
    // Where the base forms go instead, when a program sets it (error true
    // for an error). It may be called from several threads at once.
    static void (*basereport)(bool error, const char *msg);

    int open(const char *name, FILE *fp, int mode);
    // Opens fp, a new regular file open for writing and still empty (the
    // caller's, handed over), as an output this object opened itself by
    // name: written in blocks of its own and closed by close(), whose
    // failure is reported. 1 when a stream is open.
    int adoptoutput(const char *name, FILE *fp);
    void close();
    // The n bytes at pos in the buffers, to read or to write (n at most
    // maxwindow(pos)); nullptr when they cannot be had there.
    uint8_t *windowat(int32_t pos, uint16_t n);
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
    // The len bytes at pos, window by window: take(p, n) gets each window
    // in order, until it returns false or a window cannot be had there (a
    // read that failed, the end of the file). True when every byte was
    // handed on.
    template <class Take>
    bool eachwindow(int32_t pos, int32_t len, Take &&take)
    {
        for (int32_t at = 0; at < len;) {
            const int32_t most = maxwindow(pos + at);
            const uint16_t want = uint16_t(most < len - at ? most : len - at);
            const uint8_t *p = want > 0 ? windowat(pos + at, want) : nullptr;
            if (!p || !take(p, want))
                return false;
            at += want;
        }
        return true;
    }
    // Those bytes in one string, as far as they could be read; empty for
    // len 0 or less.
    std::string bytesat(int32_t pos, int32_t len);
    void flush();
    int32_t midilength() const { return length_; }
    uint16_t bufsize() const { return bufsize_; }
    FILE *stream() const { return fp_; }

    // errno of the last failed open (EFBIG for an input of 2 GiB or more).
    int openerror() const { return openerrno_; }
    // Set once a write-back or the closing of a written file has failed,
    // or an output would have grown past its largest length.
    bool writefailed() const { return writefailed_; }
    // An output grows to at most n bytes (2^31 - 1, the default, at most:
    // positions are 32-bit signed). A write past it is refused with the
    // error "output too large", once, and nothing is written after it.
    void limitlength(int32_t n) { writelimit_ = n < 0 ? 0 : n; }
    bool toolarge() const { return toolarge_; }

    // Bytes read from the input so far by the buffers' refills.
    uint64_t bytesread() const;
    // The input was opened here for reading and has a buffer per stream:
    // windows over a span read its bytes once (a writer copying the span
    // through them reads nothing twice).
    bool streambuffers() const { return streams_ != nullptr; }
    // A buffer of this file could not be allocated (it reads through a
    // smaller one, or a refill failed): a failed read may be for want of
    // memory.
    bool starved() const;

protected:
    // Something this file's reading needed could not be allocated.
    void setstarved() { starved_ = true; }
    // With stream buffers: the byte at pos, from the buffer in use or read
    // on its own, leaving every buffer as it was; false past the end.
    bool peekbyte(int32_t pos, uint8_t &byte);
    // Called when what stream k's buffer holds may have changed: with k
    // when the buffer of stream k was filled anew, with -1 for every stream
    // (the file opened or closed, the streams planned, the single buffer
    // of a caller's stream filled anew).
    virtual void streamfilled(int /*k*/) {}
    // The stream buffers as the reader and the merge use them: which stream
    // the windows come from, what each buffer holds. Defined in
    // notavo/filestreams.h, which is not installed.
    struct Streams;
    // The windows as the library's readers and writer take them inline:
    // defined in notavo/filewindows.h, which is not installed.
    struct Windows;

private:
    // The steps of open().
    void openreset(const char *name);
    void openstream(const char *name, FILE *fp, int mode);
    void openlength();
    int openbuffers(int mode);
    uint8_t *refill(int32_t pos, uint16_t n);
    uint8_t *refillstream(int32_t pos, uint16_t n);
    uint8_t *refillwrite(int32_t pos, uint16_t n);
    // Writes the first n bytes of the pending block to the file; false,
    // reported once, when that failed.
    bool writeback(uint16_t n);
    // A write past writelimit_: reported once, and every later write refused.
    void refuse();

    const char *name_;
    FILE *fp_;
    uint8_t *buf_;
    uint16_t bufsize_;   // the largest window
    uint16_t blocksize_; // the largest pending block of an output
    uint16_t count_;
    int32_t bufpos_;
    uint8_t writing_;
    uint8_t small_[16];
    uint8_t ownsbuf_;
    uint8_t ownsfp_;
    int32_t length_;
    int openerrno_ = 0;
    bool writefailed_ = false;
    bool toolarge_ = false;
    bool starved_ = false;
    int32_t writelimit_ = INT32_MAX;
    uint64_t bytesread_ = 0;
    int64_t knownlength_ = -1; // an input's length from its status, -1 when it must be measured
    int64_t filepos_ = -1;     // an output's position after the last write-back, -1 when unknown
    bool regular_ = false;     // an output opened here is a regular file

    // The buffers of an input this object opened itself for reading (not
    // in wholemode): buf_, bufpos_ and count_ then show the buffer of the
    // stream in use. A caller's stream keeps the single buffer buf_, read
    // again from the requested position on every refill, as the caller may
    // use the stream as well.
    std::unique_ptr<ReadBuffers> streams_;
    int stream_ = 0;
    // What each stream's buffer holds (notavo/filestreams.h).
    struct View;
    View *views_ = nullptr;
    int nviews_ = 0;
    friend class ReadBuffers;
};

#endif
