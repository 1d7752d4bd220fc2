// Parser of Standard MIDI Files: every event is delivered through a virtual
// callback; the options_ word chooses decoded or raw delivery per kind.
#ifndef NOTAVO_MIDIREADER_H
#define NOTAVO_MIDIREADER_H

#include "copyrules.h"
#include "midifile.h"
#include "rawsink.h"

class MidiReader : public MidiFile {
public:
    // Bits of options_.
    enum : uint16_t {
        controllersonly = 0x0001, // control change to controller() only
        headersonly = 0x0002,     // read chunk headers, skip events
        genericmeta = 0x0004,     // meta events undecoded to meta()/metafile()
        plainsysex = 0x0008,      // no recognition of system-exclusive messages
        rawnotes = 0x0010,
        rawkeypressure = 0x0020,
        rawcontrol = 0x0040,
        rawprogram = 0x0080,
        rawchannelpressure = 0x0100,
        rawpitchbend = 0x0200,
        rawsystem = 0x0400, // system, meta and sysex-in-file to event()/eventfile()
        nochannelscan = 0x0800, // no channel for starttrack() (-1); the pre-scan only where it may fail the read
    };

    MidiReader(const char *name = nullptr, FILE *fp = nullptr, int mode = readmode);
    ~MidiReader() override;

    int open(const char *name, FILE *fp, int mode);
    int32_t eventpos() const { return eventpos_; }

    // Reading passes
    virtual int run();
    virtual int readheader();
    virtual int readtrack(uint16_t track);
    virtual int32_t readevent(int32_t limit);

    // File structure
    // ntracks: the header's count, 0 to 65535; tracks are numbered from 1.
    virtual void header(int16_t /*format*/, uint16_t /*ntracks*/, int16_t /*unitsperbeat*/) {}
    // channel: 0..15 when every channel message uses that one, -1 none (or not scanned), -2 several
    virtual void starttrack(uint16_t /*track*/, int32_t /*length*/, int16_t /*channel*/) {}
    virtual void endtrack(uint16_t /*track*/) {}
    virtual void deltatime(int32_t /*ticks*/) {}

    // Raw events, in memory or left in the file
    virtual void event(int16_t /*code*/, int16_t /*len*/, const uint8_t */*data*/) {}
    virtual void eventfile(int16_t /*code*/, FILE */*file*/, int32_t /*pos*/, int32_t /*len*/) {}
    virtual void meta(int16_t /*type*/, int16_t /*len*/, const uint8_t */*data*/) {}
    virtual void metafile(int16_t /*type*/, FILE */*file*/, int32_t /*pos*/, int32_t /*len*/) {}

    // Decoded meta events
    virtual void text(int16_t /*type*/, int16_t /*len*/, const char */*name*/, const uint8_t */*data*/) {}
    virtual void endoftrack() {}
    virtual void channelprefix(int16_t /*channel*/) {}
    virtual void port(int16_t /*port*/) {}
    virtual void sequencenumber(int16_t /*number*/) {}
    virtual void smpteoffset(int16_t /*rate*/, int16_t /*hour*/, int16_t /*minute*/, int16_t /*second*/, int16_t /*frame*/, int16_t /*subframe*/) {}
    virtual void timesignature(int16_t /*num*/, int16_t /*denom*/, int16_t /*clocks*/, int16_t /*per32*/) {}
    virtual void tempo(int32_t /*tempo*/) {}
    virtual void keysignature(int16_t /*sf*/, int16_t /*minor*/) {}

    // Decoded channel messages
    virtual void program(int16_t /*channel*/, int16_t /*program*/) {}
    virtual void controller(int16_t /*channel*/, int16_t /*number*/, int16_t /*value*/) {}
    virtual void bankselect(int16_t channel, int16_t value) { controller(channel, 0, value); }
    virtual void modulation(int16_t channel, int16_t value) { controller(channel, 1, value); }
    virtual void breath(int16_t channel, int16_t value) { controller(channel, 2, value); }
    virtual void foot(int16_t channel, int16_t value) { controller(channel, 4, value); }
    virtual void portamentotime(int16_t channel, int16_t value) { controller(channel, 5, value); }
    virtual void dataentry(int16_t channel, int16_t value) { controller(channel, 6, value); }
    virtual void volume(int16_t channel, int16_t value) { controller(channel, 7, value); }
    virtual void pan(int16_t channel, int16_t value) { controller(channel, 10, value); }
    virtual void expression(int16_t channel, int16_t value) { controller(channel, 11, value); }
    virtual void bankselectlsb(int16_t channel, int16_t value) { controller(channel, 32, value); }
    virtual void sustain(int16_t channel, int16_t value) { controller(channel, 64, value); }
    virtual void reverb(int16_t channel, int16_t value) { controller(channel, 91, value); }
    virtual void chorus(int16_t channel, int16_t value) { controller(channel, 93, value); }
    virtual void dataincrement(int16_t channel, int16_t value) { controller(channel, 96, value); }
    virtual void datadecrement(int16_t channel, int16_t value) { controller(channel, 97, value); }
    virtual void rpnlsb(int16_t channel, int16_t value) { controller(channel, 100, value); }
    virtual void rpnmsb(int16_t channel, int16_t value) { controller(channel, 101, value); }
    virtual void pitchbendrange(int16_t channel, int16_t value);
    virtual void noteon(int16_t /*channel*/, int16_t /*note*/, int16_t /*velocity*/) {}
    virtual void noteoff(int16_t /*channel*/, int16_t /*note*/, int16_t /*velocity*/) {}
    virtual void pitchbend(int16_t /*channel*/, int16_t /*value*/) {}
    virtual void keypressure(int16_t /*channel*/, int16_t /*note*/, int16_t /*value*/) {}
    virtual void channelpressure(int16_t /*channel*/, int16_t /*value*/) {}

    // System common and real-time messages
    virtual void songposition(int16_t /*position*/) {}
    virtual void songselect(uint8_t /*song*/) {}
    virtual void tunerequest() {}
    virtual void clock() {}
    virtual void start() {}
    virtual void continueplay() {}
    virtual void stop() {}
    virtual void activesense() {}

    // System exclusive, and the messages recognised by content
    virtual void sysex(int16_t /*len*/, const uint8_t */*data*/) {}
    virtual void sysexfile(FILE */*file*/, int32_t /*pos*/, int32_t /*len*/) {}
    // A packet to be sent as it stands, whatever the options: the first of a
    // divided message (status F0, no F7 at its end, an F7 packet or, with
    // data bytes only, another event next), or
    // a continuation or escape (status F7). data: the len bytes after the
    // length field.
    virtual void sysexpacket(int16_t /*status*/, int16_t /*len*/, const uint8_t */*data*/) {}
    virtual void sysexpacketfile(int16_t /*status*/, FILE */*file*/, int32_t /*pos*/, int32_t /*len*/) {}
    virtual void xgsystemon() {}
    virtual void gmsystemon() {}
    virtual void gsreset() {}
    virtual void gsreset7f() {}

    // Progress and end
    virtual void endoffile() {}
    // A step of ticks too long to be real (see quietstep), before the time
    // moves over it; the reading goes on. By default a warning that names
    // the track, and the song time and tick where the pause begins.
    virtual void largepause(int32_t ticks);
    virtual void progress(int16_t /*percent*/) {}

    // The n bytes at the reading position, without consuming them
    virtual uint8_t *window(uint16_t n);

    static int sysexmatch(const uint8_t *pattern, const uint8_t *data, int16_t len);
    // The name text() receives for a text type: "text" to "cuepoint" for
    // types 1 to 7, null for any other.
    static const char *textname(int16_t type);
    // For a meta event of a fixed layout whose data do not fill it (a tempo
    // of two bytes) or hold values it has none for (a key signature of 8
    // sharps): the name of its kind ("tempo"); null for every other event.
    static const char *badlayout(int16_t type, int32_t len, const uint8_t *data);

protected:
    // Reading primitives. Bytes inside the buffer in use are taken from it
    // directly; anything else goes through window().
    uint8_t *readbytes(uint16_t n);
    int16_t readbyte();
    uint16_t read16();
    int32_t read24();
    int32_t read32();
    int32_t readvarlen();
    int skip(int32_t n);
    void seek(int32_t pos)
    {
        if (pos >= 0)
            pos_ = pos;
    }
    int32_t sysexlength(int32_t maxlen);
    // The variable-length quantity in the avail bytes at p: at most four
    // bytes, up to the first without bit 7. Returns the bytes it takes, 0
    // when avail ends before; ended is false after four that all continue.
    static int decodevarlen(const uint8_t *p, uint32_t avail, uint32_t &value, bool &ended);
    int32_t findheader();
    // Whether the four bytes at tag can name a chunk (printable ASCII).
    static bool chunktype(const uint8_t *tag);
    // Skips the chunks of types other than MTrk from the reading position
    // on, each with a warning naming its type; 0 (with an error) when one
    // runs past the end of the file.
    int skipchunks();
    // The track chunks from the reading position to the end of the file,
    // which stays where it is; and a warning with their count when there
    // are any (after the last track that the header declares).
    uint32_t moretracks();
    void warnmoretracks();
    // What readevent does, without the virtual call: a merge decodes its
    // events so, with one virtual call (the callback) per channel message.
    int32_t decodeevent(int32_t limit);
    // Delivers a channel message whose count data bytes at d are read.
    void channeldata(int16_t status, uint16_t count, const uint8_t *d);
    int16_t trackchannel(int32_t length);
    // The time advanced by ticks; a step that is no quiet step (below) is
    // reported through largepause first, and the time goes on over it.
    void advancetime(uint32_t ticks, uint32_t &ms, uint32_t &remainder);
    // Steps shorter than this many ticks are never a pause that advancetime
    // reports (the merge lets them pass without asking quietstep); a delta
    // time of hugedelta ticks or more is never a real pause: it is reported.
    static constexpr uint32_t quietticks = 1000;

    // The per-track copy: readtrack() copies each track to sink as it
    // reads it. Every event whose kind rules leave to the library (see
    // CopyRules) goes to sink through rules' transforms, never to a
    // callback; the callbacks get the kinds rules intercept. A delta time
    // goes to sink (RawSink::rawdelta) when the event before it in the
    // track went there; otherwise (the first of a track, one after an event
    // a callback got or a rule left out) to deltatime(), whose override
    // hands it to sink itself, so that a subclass that leaves events out
    // sees the pause they leave. Runs of channel messages copied as they
    // stand take the fast path (into sink's free room, checked per message
    // and not through the decoding) unless trackfastpath(false) or a
    // library built without it: the output, the messages and the reader's
    // state are the same. A null sink turns the copy off (every event to
    // its callback). The callbacks of sink must leave this reader alone.
    void copytracks(RawSink *sink, const CopyRules &rules = CopyRules());
    void trackfastpath(bool on) { trackfast_ = on; }
    // The notes a note offset of the copy moved outside 0 to 127 and left
    // out, since the reader was made.
    uint32_t copydroppednotes() const { return droppednotes_; }
    static constexpr uint32_t hugedelta = 0x1000000;
    // Whether a step of so many ticks is short of a pause that advancetime
    // reports. Coarse test: whole milliseconds per tick times whole
    // thousands of ticks (none below quietticks, the common case).
    bool quietstep(uint32_t ticks) const
    {
        return ticks < quietticks || tempodivisor_ == 0 ||
               ((uint32_t(tempo_) / tempodivisor_) * (ticks / quietticks) < 3600 && ticks < hugedelta);
    }
    // The milliseconds and the remainder of ticks more at the tempo in
    // force, whatever their number. Adding a sum of ticks gives what adding
    // them one by one gives (modulo 2^32 for ms, as there).
    void addticks(uint32_t ticks, uint32_t &ms, uint32_t &remainder) const
    {
        if (ticks == 0 || tempodivisor_ == 0)
            return;
        const uint32_t q = uint32_t(tempo_) / tempodivisor_;
        const uint32_t r = uint32_t(tempo_) % tempodivisor_;
        if (r == 0) {
            ms += q * ticks;
            return;
        }
        // The fractions of all ticks at once, in 64 bits: a loop that adds as
        // many as fit in 32 bits needs up to 2^17 rounds for one delta time
        // (long tempo, large division), which made files of such deltas hang.
        const uint64_t fraction = uint64_t(remainder) + uint64_t(r) * ticks;
        ms += q * ticks + uint32_t(fraction / tempodivisor_);
        remainder = uint32_t(fraction % tempodivisor_);
    }

    // ------------------------------------------- the reader's state
    // Read by subclasses as it stands; changed only through the
    // operations below.
    // The options word (the bits above): the delivery a callback gets.
    uint16_t options() const { return options_; }
    void setoptions(uint16_t options) { options_ = options; }
    // The header's fields, once it was read.
    int16_t format() const { return format_; }
    uint16_t ntracks() const { return ntracks_; }
    int16_t unitsperbeat() const { return unitsperbeat_; }
    // The track being read (from 1; 0 before the first), and the channel
    // its pre-scan found (as starttrack() gets it).
    uint16_t track() const { return track_; }
    int16_t scannedchannel() const { return channel_; }
    // The musical time of the event being delivered: its tick, and the
    // milliseconds to it with the remainder of ticks not yet a whole one,
    // at the tempo in force (500000 until a tempo event is decoded) and
    // its divisor (the division times 1000).
    int32_t ticks() const { return ticks_; }
    uint32_t elapsedms() const { return elapsedms_; }
    uint32_t remainder() const { return remainder_; }
    int32_t currenttempo() const { return tempo_; }
    uint32_t tempodivisor() const { return tempodivisor_; }
    // The progress last reported, and the running status in force.
    int16_t percent() const { return percent_; }
    int16_t runningstatus() const { return runningstatus_; }
    // The reading position; the chunk being read: where its events start
    // and its length; the bytes of the last variable-length quantity read.
    int32_t position() const { return pos_; }
    int32_t chunkstart() const { return chunkstart_; }
    int32_t chunklength() const { return chunklength_; }
    uint8_t varlensize() const { return varlensize_; }

    // The read has failed: every loop stops and run() returns 0 (an
    // override of error() calls it; the base's error() does not).
    void fail() { abort_ = 1; }
    bool failed() const { return abort_ != 0; }
    // Ends the current track only; reading goes on with the next chunk.
    void endthistrack() { stoptrack_ = 1; }
    bool trackended() const { return stoptrack_ != 0; }
    // Takes back a failure and a track's end, so that reading goes on:
    // for salvage, after a chunk that could not be read.
    void resume() { abort_ = stoptrack_ = 0; }
    // The chunk plan of the track readtrack() just read (salvage, from an
    // override of it, after the base's): its events are taken from start
    // on for length bytes, wherever its header put them; a length of 0
    // takes the track as empty.
    void planchunk(int32_t start, int32_t length)
    {
        chunkstart_ = start;
        chunklength_ = length;
    }
    // For a subclass that drives readevent() itself: the clock as after a
    // header of this division and a tempo event, the running status and
    // the track number in force.
    void setclock(int32_t tempo, int16_t division)
    {
        tempo_ = tempo;
        unitsperbeat_ = division;
        tempodivisor_ = uint32_t(int32_t(division) * 1000);
    }
    void setrunningstatus(int16_t status) { runningstatus_ = status; }
    void settrack(uint16_t track) { track_ = track; }
    // For a subclass that walks a track's events itself: the tick reached
    // and where the event delivered next begins (eventpos()).
    void setticks(int32_t ticks) { ticks_ = ticks; }
    void seteventpos(int32_t pos) { eventpos_ = pos; }
    // The reader's own time moved on by ticks, as between two events (a
    // pause too large reported and the track ended).
    void advanceclock(uint32_t ticks) { advancetime(ticks, elapsedms_, remainder_); }

    // The reading primitives and the event decoding inline, as the
    // library's own loops use them: defined in notavo/readinline.h, which
    // is not installed.
    struct Inline;

private:
    friend class MergingReader;
    uint16_t options_;
    int16_t format_;
    uint16_t ntracks_;
    int16_t unitsperbeat_;
    uint16_t track_;
    int16_t channel_;
    int32_t ticks_;
    uint32_t elapsedms_;
    uint32_t remainder_;
    uint32_t tempodivisor_;
    int32_t tempo_;
    int16_t percent_;
    int16_t runningstatus_ = -1;
    int32_t chunklength_;
    uint8_t stoptrack_;
    uint8_t abort_;
    int32_t chunkstart_;
    int32_t eventpos_;
    int32_t pos_;
    uint8_t varlensize_ = 0;

    // The copy a merge sets up (MergingReader::copyto): the sink (null: no
    // copy), the rules, the kinds of channel message the library copies
    // (bit k: kind 8 + k; 0 without a sink) and the notes a note offset
    // dropped.
    RawSink *copysink_ = nullptr;
    CopyRules copyrules_;
    uint8_t copiedchannels_ = 0;
    uint32_t droppednotes_ = 0;
    // The events the copy calls got (a delta time after one of them goes to
    // the sink); the per-track copy and its fast path are on.
    uint32_t copies_ = 0;
    bool trackcopy_ = false;
    bool trackfast_ = true;
    uint8_t trackcounts_[0x80] = {}; // by status 80 to FF: its data bytes when the fast path copies it, else 0
    void setcopy(RawSink *sink, const CopyRules &rules);
    int readevents(int32_t end);
    bool copyrun(int32_t end);
    bool copieschannel(int16_t status) const { return copiedchannels_ >> ((status >> 4) - 8) & 1u; }
    bool copiesmeta(int16_t type) const { return copysink_ && type != 0x2F && !copyrules_.interceptsmeta(uint8_t(type)); }
    bool copiessysex() const { return copysink_ && !copyrules_.interceptssysex(); }
    bool copiespackets() const { return copysink_ && !copyrules_.interceptspackets(); }
    bool copiessystem() const { return copysink_ && !copyrules_.interceptssystem(); }
    // The event's bytes left in the input, for the sink.
    RawSink::Span copyspan(int32_t pos, int32_t len);
    // A channel message of a kind copied, through the note offset.
    void copychannel(int16_t status, uint16_t count, const uint8_t *d);
    // A meta event of a type copied, its len data at data, through the
    // transforms; 0 when its bytes could not be read.
    int copymetaevent(int16_t type, int32_t data, int32_t len);
    bool leftout(int16_t type, int32_t len, const uint8_t *d);
    void copymetadata(int16_t type, uint16_t len, const uint8_t *d);

    bool scanpast(int16_t s, int32_t end);
    void othercontrol(int16_t status, int16_t channel, int16_t number, int16_t value);
    bool pitchbendfold(int16_t status, int16_t channel);
    int decodetiming(int16_t type, int32_t len);
    int32_t readotherevent(int32_t limit);
    uint8_t *readbytesslow(uint16_t n);
    int32_t readvarlenlong();
    int32_t readvarlenslow();
    int channelmessage(int16_t status);
    void controlchange(int16_t status, int16_t channel, const uint8_t *data);
    int systemmessage(int16_t status);
    int sysexevent(int16_t status, int32_t limit);
    // The byte at, through the buffers, leaving the reading position alone.
    bool byteat(int32_t at, uint8_t &byte);
    // A packet's length field at the reading position read as the standard
    // has it (a continuation or escape for F7, the first packet of a
    // divided message for F0): where its len bytes begin; false when it is
    // no such packet before limit.
    bool packetlength(int16_t status, int32_t limit, int32_t &len, int32_t &body);
    // The F0 event whose bytes run from data to end is the first packet of
    // a divided message: they do not end on F7, and after them (and the
    // delta time) comes an F7 packet, or, with data bytes only in them, an
    // event with its status byte (the continuation comes later).
    bool firstpacket(int32_t data, int32_t end, int32_t limit);
    // Every byte from from to to is below 0x80; read through the buffers,
    // the reading position left alone.
    bool databytes(int32_t from, int32_t to);
    int sysexpacketevent(int16_t status, int32_t body, int32_t len);
    int metaevent(int32_t limit);
    int decodemeta(int16_t type, int32_t len, int32_t limit);
    void errorf(const char *fmt, long value);
};

#endif
