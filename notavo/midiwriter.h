// Writer of Standard MIDI Files: header and track chunks with patched
// lengths, pending delta times, running status for note events.
#ifndef NOTAVO_MIDIWRITER_H
#define NOTAVO_MIDIWRITER_H

#include "midifile.h"
#include "rawsink.h"

class MidiWriter : public MidiFile, public RawSink {
public:
    // adopted: the output already open, new and empty, taken over (see
    // MidiFile::adoptoutput); null: the named file is created or emptied.
    explicit MidiWriter(const char *name, FILE *adopted = nullptr);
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
    // A channel message is written as the merge's fast path writes it, a
    // data byte of 0x80 or more as 0x7F.
    void event(int16_t status, uint16_t len, const uint8_t *data);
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
    // A packet written as it stands: status F0 or F7, the length of data,
    // then data unchanged (no F7 added, none looked for). The span form
    // copies the len bytes at pos through source's windows.
    void sysexpacket(int16_t status, uint16_t len, const uint8_t *data);
    void sysexpacketspan(int16_t status, MidiFile &source, int32_t pos, int32_t len);
    void sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len);
    void songposition(int16_t value);
    void songselect(int16_t song);
    void tunerequest() { systemmessage(0xF6); }
    void clock() { systemmessage(0xF8); }
    void start() { systemmessage(0xFA); }
    void continueplay() { systemmessage(0xFB); }
    void stop() { systemmessage(0xFC); }
    void activesense() { systemmessage(0xFE); }

    // Omit repeated note status bytes (the default): a setting of each writer.
    void setrunningstatus(bool on);
    bool runningstatus() const { return omit_ == omitnotes; }

    // The raw sink: the free room of the pending block, for a reader that
    // hands channel messages on unchanged (written as event() writes them).
    bool openroom(Room &room) override;
    void closeroom(const Room &room) override;
    void rawdelta(uint32_t ticks) override { deltatime(ticks); }
    // The copy calls: each writes the event as the call of its kind above.
    void copychannel(int16_t status, uint16_t len, const uint8_t *data) override { event(status, len, data); }
    void copysystem(int16_t status, uint16_t len, const uint8_t *data) override;
    void copymeta(int16_t type, uint16_t len, const uint8_t *data) override { meta(type, len, data); }
    void copymeta(int16_t type, const Span &data) override;
    void copysysex(int16_t len, const uint8_t *data) override { sysex(len, data); }
    void copysysex(const Span &body) override;
    void copypacket(int16_t status, uint16_t len, const uint8_t *data) override { sysexpacket(status, len, data); }
    void copypacket(int16_t status, const Span &data) override;

    // The delta time pending forgotten (a track's end written right after
    // the last event, however long the pause before it).
    void droppending() { pendingdelta_ = 0; }
    // The ticks since the last event written in the track.
    uint32_t pendingdelta() const { return pendingdelta_; }

private:
    int32_t trackstart_ = -1;
    int32_t pos_ = 0;
    int16_t trackcount_ = 0;
    int16_t laststatus_ = -1;
    int16_t eotwritten_ = 0;
    uint32_t pendingdelta_ = 0;
    // The running status rule, by the status byte last written: the status
    // a message after it leaves out (itself for a note message with running
    // status on), 0x100 for none.
    static const uint16_t *const omitnotes;
    static const uint16_t *const omitnone;
    const uint16_t *omit_ = omitnotes;
    void systemmessage(uint8_t code);
    void writehead(int16_t status, int16_t type, uint32_t len);
    void otherevent(int16_t status, uint16_t len, const uint8_t *data);
    bool putevent(uint8_t *head, int headlen, uint16_t len, const uint8_t *data);
    bool finished_ = false;
};

#endif
