// Writer of Standard MIDI Files: header and track chunks with patched
// lengths, pending delta times, running status for note events.
#ifndef NOTAVO_MIDIWRITER_H
#define NOTAVO_MIDIWRITER_H

#include "midifile.h"

class MidiWriter : public MidiFile {
public:
    explicit MidiWriter(const char *name);
    ~MidiWriter() override;

    // Meta events with a fixed layout
    virtual void channelprefix(int16_t channel);
    virtual void port(int16_t port);
    virtual void sequencenumber(int16_t number);
    virtual void smpteoffset(int16_t rate, int16_t hour, int16_t minute, int16_t second, int16_t frame, int16_t subframe);
    virtual void keysignature(int16_t sf, int16_t minor);
    // Called for a single delta time of 2^24 ticks or more
    virtual void largepause(uint32_t ticks);

    // Chunks
    void header(int16_t format, int16_t ntracks, int16_t division);
    void starttrack();
    void endtrack();
    // Ends an open track, patches the track count and closes the file;
    // 1 when every byte reached the file. The destructor does it otherwise.
    int finish();

    // Byte-level output at the write position
    void seek(int32_t pos);
    void writebyte(int16_t b);
    void writeword(int16_t value);
    void writelong(int32_t value);
    void writebytes(uint16_t len, const uint8_t *data);
    void copybytes(FILE *file, int32_t pos, int32_t len);
    void copybytes(MidiFile &source, int32_t pos, int32_t len);
    void writevarlen(uint32_t value);
    void writedelta();
    void writestatus(int16_t code);

    // Events
    void deltatime(uint32_t ticks)
    {
        if (ticks >= 0x01000000u)
            largepause(ticks);
        pendingdelta_ += ticks;
    }
    // Inline for the common channel message (written as puttail writes
    // it); everything else goes out of line.
    inline void event(int16_t status, uint16_t len, const uint8_t *data);
    void eventfile(int16_t status, FILE *file, int32_t pos, int32_t len);
    void meta(int16_t type, uint16_t len, const uint8_t *data);
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len);
    void endoftrack();
    void sysex(int16_t len, const uint8_t *data);
    void sysexfile(FILE *file, int32_t pos, int32_t len);
    // The same three with the span's bytes taken through source's windows
    // (a reader's buffers) instead of read from a stream again.
    void eventspan(int16_t status, MidiFile &source, int32_t pos, int32_t len);
    void metaspan(int16_t type, MidiFile &source, int32_t pos, int32_t len);
    void sysexspan(MidiFile &source, int32_t pos, int32_t len);
    void songposition(int16_t value);
    void songselect(int16_t song);
    void tunerequest() { systemmessage(0xF6); }
    void clock() { systemmessage(0xF8); }
    void start() { systemmessage(0xFA); }
    void continueplay() { systemmessage(0xFB); }
    void stop() { systemmessage(0xFC); }
    void activesense() { systemmessage(0xFE); }

    // Omit repeated note status bytes; shared by every writer.
    static bool runningstatus;

    // Channel messages of one or two data bytes written straight into the
    // pending block, byte for byte as deltatime() and event() would write
    // them one by one, for a reader that hands them on unchanged.
    // begintail() opens the block's free room (false when writes here do
    // not continue the block); messages and delta times go in while
    // tailfits(); endtail() makes them part of the file.
    struct Tail {
        uint8_t *start;
        uint8_t *at;
        uint8_t *end;
        uint32_t delta; // the delta time pending, below 2^28
        int16_t last;   // the status byte last written
        bool running;
    };
    bool begintail(Tail &t) const
    {
        const uint32_t room = roomat(pos_);
        if (room == 0 || pendingdelta_ >= 0x10000000u)
            return false;
        t.start = t.at = tailroom(pos_, room);
        t.end = t.at + room;
        t.delta = pendingdelta_;
        t.last = laststatus_;
        t.running = runningstatus;
        return true;
    }
    // Room for one more message: a delta time of up to four bytes, the
    // status byte and two data bytes.
    static bool tailfits(const Tail &t) { return t.end - t.at >= 7; }
    static void puttail(Tail &t, int16_t status, uint16_t len, const uint8_t *data)
    {
        uint8_t *p = t.at;
        if (t.delta < 0x80)
            *p++ = uint8_t(t.delta);
        else
            p += encodevarlen(t.delta, p);
        if (!(t.running && status == t.last && status <= 0x9F))
            *p++ = uint8_t(status);
        p[0] = data[0];
        if (len > 1)
            p[1] = data[1];
        t.at = p + len;
        t.delta = 0;
        t.last = status;
    }
    void endtail(const Tail &t)
    {
        const uint32_t n = uint32_t(t.at - t.start);
        if (n > 0) {
            grow(n);
            pos_ += int32_t(n);
        }
        pendingdelta_ = t.delta;
        laststatus_ = t.last;
    }

    // The variable-length form of value into out, 1 to 4 bytes: 7-bit
    // groups, least significant first, at most four of them, written most
    // significant first. Returns the byte count.
    static int encodevarlen(uint32_t value, uint8_t *out)
    {
        if (value < 0x80) {
            out[0] = uint8_t(value);
            return 1;
        }
        uint8_t groups[4];
        int n = 0;
        do {
            groups[n++] = uint8_t(value & 0x7F);
            value >>= 7;
        } while (value != 0 && n < 4);
        for (int i = 0; i < n; ++i)
            out[i] = uint8_t(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
        return n;
    }

protected:
    int32_t trackstart_ = -1;
    int32_t pos_ = 0;
    int16_t trackcount_ = 0;
    int16_t laststatus_ = -1;
    int16_t eotwritten_ = 0;
    uint32_t pendingdelta_ = 0;

private:
    void systemmessage(uint8_t code);
    void otherevent(int16_t status, uint16_t len, const uint8_t *data);
    bool putevent(uint8_t *head, int headlen, uint16_t len, const uint8_t *data);
    bool finished_ = false;
};

void MidiWriter::event(int16_t status, uint16_t len, const uint8_t *data)
{
    // A channel message of one or two data bytes goes straight into the
    // pending block when it continues the block and fits there.
    Tail t;
    if (uint16_t(status - 0x80) < 0x70 && uint16_t(len - 1) < 2 && data && begintail(t) && tailfits(t)) {
        puttail(t, status, len, data);
        endtail(t);
        return;
    }
    otherevent(status, len, data);
}

#endif
