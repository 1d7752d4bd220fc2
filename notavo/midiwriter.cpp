#include "midiwriter.h"
#include "emit.h"
#include "filewindows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Consistency checks stay in every build: a failure is a caller's mistake.
#define NOTAVO_CHECK(expr) ((expr) ? (void)0 : checkfailed(#expr, __LINE__))

namespace {

[[noreturn]] void checkfailed(const char *expr, int line)
{
    fflush(stdout);
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, "NOTAVO", line);
    fflush(stderr);
    abort();
}

const uint8_t tagmthd[4] = {'M', 'T', 'h', 'd'};
const uint8_t tagmtrk[4] = {'M', 'T', 'r', 'k'};

} // namespace

namespace {
// The status a message after status byte b leaves out, by b.
struct OmitTable {
    uint16_t key[256];
    constexpr explicit OmitTable(bool running) : key()
    {
        for (int b = 0; b < 256; ++b)
            key[b] = running && b >= 0x80 && b <= 0x9F ? uint16_t(b) : uint16_t(0x100);
    }
};
constexpr OmitTable notes(true), none(false);
} // namespace

const uint16_t *const MidiWriter::omitnotes = notes.key;
const uint16_t *const MidiWriter::omitnone = none.key;

void MidiWriter::setrunningstatus(bool on)
{
    omit_ = on ? omitnotes : omitnone;
}

MidiWriter::MidiWriter(const char *name, FILE *adopted) : MidiFile(nullptr, nullptr, readmode)
{
    if (adopted)
        adoptoutput(name, adopted);
    else
        open(name, nullptr, writemode);
}

MidiWriter::~MidiWriter()
{
    finish();
}

int MidiWriter::finish()
{
    if (!finished_) {
        finished_ = true;
        if (trackcount_ > 0) {
            seek(10);
            writeword(trackcount_);
        }
        if (trackstart_ > 0)
            endtrack();
        close();
    }
    return writefailed() ? 0 : 1;
}

// ------------------------------------------------------------------ chunks

void MidiWriter::header(int16_t format, int16_t ntracks, int16_t division)
{
    seek(0);
    writebytes(4, tagmthd);
    writelong(6);
    writeword(format);
    writeword(ntracks);
    writeword(division);
    trackstart_ = 0;
}

void MidiWriter::starttrack()
{
    if (trackstart_ > 0)
        endtrack();
    eotwritten_ = 0;
    laststatus_ = -1;
    pendingdelta_ = 0;
    trackstart_ = midilength();
    seek(trackstart_);
    writebytes(4, tagmtrk);
    writelong(0);
    ++trackcount_;
}

void MidiWriter::endtrack()
{
    // A writer that never started a track has nothing to end.
    if (trackcount_ == 0)
        return;
    seek(midilength());
    if (!eotwritten_)
        endoftrack();
    if (trackstart_ <= 0)
        return;
    seek(trackstart_ + 4);
    writelong(midilength() - trackstart_ - 8);
    trackstart_ = 0;
}

// -------------------------------------------------------------- primitives

void MidiWriter::seek(int32_t pos)
{
    NOTAVO_CHECK(pos >= 0 && pos <= midilength());
    pos_ = pos;
}

void MidiWriter::writebytes(uint16_t len, const uint8_t *data)
{
    if (len == 0 || !data)
        return;
    uint16_t piece = maxwindow(pos_);
    if (len <= piece) {
        // The usual case: a few bytes in one window, which mostly continues
        // the pending block (windowat's inline path).
        uint8_t *p = Windows::windowat(*this, pos_, len);
        if (!p)
            return;
        if (len <= 4) {
            for (uint16_t i = 0; i < len; ++i)
                p[i] = data[i];
        } else {
            memcpy(p, data, len);
        }
        pos_ += len;
        return;
    }
    // No window at all here (a writer without a file): nothing can be written.
    if (piece == 0)
        return;
    while (len > 0) {
        if (len < piece)
            piece = len;
        uint8_t *p = Windows::windowat(*this, pos_, piece);
        if (!p)
            return;
        memcpy(p, data, piece);
        data += piece;
        pos_ += piece;
        len = uint16_t(len - piece);
    }
}

void MidiWriter::writebyte(int16_t b)
{
    const uint8_t byte = uint8_t(b);
    if (maxwindow(pos_) == 0) {
        writebytes(1, &byte);
        return;
    }
    if (uint8_t *p = Windows::windowat(*this, pos_, 1)) {
        *p = byte;
        ++pos_;
    }
}

void MidiWriter::writeword(int16_t value)
{
    const uint8_t bytes[2] = {uint8_t(uint16_t(value) >> 8), uint8_t(value)};
    writebytes(2, bytes);
}

void MidiWriter::writelong(int32_t value)
{
    const uint32_t v = uint32_t(value);
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    writebytes(4, bytes);
}

void MidiWriter::copybytes(FILE *file, int32_t pos, int32_t len)
{
    const long saved = ftell(file);
    fseek(file, pos, SEEK_SET);
    uint8_t buffer[256];
    while (len > 0) {
        const size_t want = len < int32_t(sizeof buffer) ? size_t(len) : sizeof buffer;
        const size_t got = fread(buffer, 1, want, file);
        if (got == 0)
            break;
        writebytes(uint16_t(got), buffer);
        len -= int32_t(got);
    }
    fseek(file, saved, SEEK_SET);
}

void MidiWriter::writevarlen(uint32_t value)
{
    uint8_t bytes[4];
    writebytes(uint16_t(notavo::emit::varlen(bytes, value) - bytes), bytes);
}

void MidiWriter::writedelta()
{
    uint8_t bytes[4];
    writebytes(uint16_t(notavo::emit::delta(bytes, pendingdelta_) - bytes), bytes);
    pendingdelta_ = 0;
}

void MidiWriter::writestatus(int16_t status)
{
    const int16_t code = status & 0xFF;
    NOTAVO_CHECK(code >= 0x80);
    uint8_t byte;
    writebytes(uint16_t(notavo::emit::status(&byte, omit_[uint8_t(laststatus_)], uint8_t(code)) - &byte), &byte);
    laststatus_ = code;
}

// The delta time pending and the head of a meta event (FF, type, length)
// or of a system-exclusive message or packet (status, length), written
// as one piece. Neither status is ever left out.
void MidiWriter::writehead(int16_t status, int16_t type, uint32_t len)
{
    uint8_t head[12];
    uint8_t *p = notavo::emit::delta(head, pendingdelta_);
    p = status == 0xFF ? notavo::emit::metahead(p, uint8_t(type), len) : notavo::emit::sysexhead(p, uint8_t(status), len);
    writebytes(uint16_t(p - head), head);
    pendingdelta_ = 0;
    laststatus_ = status;
}

// ------------------------------------------------------------------ events

void MidiWriter::largepause(uint32_t /*ticks*/)
{
    warning("generating unrealistic large pause");
}

bool MidiWriter::openroom(Room &room)
{
    const uint32_t n = Windows::freeroom(*this, pos_);
    if (n == 0 || pendingdelta_ >= 0x10000000u)
        return false;
    room.start = room.at = Windows::tailroom(*this, pos_, n);
    room.end = room.at + n;
    room.delta = pendingdelta_;
    room.last = laststatus_;
    room.omit = omit_;
    return true;
}

void MidiWriter::closeroom(const Room &room)
{
    const uint32_t n = uint32_t(room.at - room.start);
    if (n > 0) {
        Windows::grow(*this, n);
        pos_ += int32_t(n);
    }
    pendingdelta_ = room.delta;
    laststatus_ = room.last;
}

void MidiWriter::event(int16_t status, uint16_t len, const uint8_t *data)
{
    uint8_t clean[2];
    const bool channel = uint16_t(status - 0x80) < 0x70 && uint16_t(len - 1) < 2 && data;
    if (channel && ((data[0] | data[len - 1]) & 0x80)) {
        // A data byte has bit 7 clear: one of 0x80 or more (a damaged
        // input's, which the reader warns of) is written as 0x7F, so that
        // the output stays a valid file.
        clean[0] = std::min<uint8_t>(data[0], 0x7F);
        clean[1] = std::min<uint8_t>(data[len - 1], 0x7F);
        data = clean;
    }
    // A channel message of one or two data bytes goes straight into the
    // pending block when it continues the block and fits there.
    Room r;
    if (channel && openroom(r) && fits(r)) {
        notavo::emit::put(r, status, len, data);
        closeroom(r);
        return;
    }
    otherevent(status, len, data);
}

void MidiWriter::otherevent(int16_t status, uint16_t len, const uint8_t *data)
{
    if (status == 0xF0) {
        sysex(int16_t(len), data);
        return;
    }
    // The track's own end-of-track event is written once, by endtrack().
    if (status == 0xFF && len == 2 && data[0] == 0x2F && data[1] == 0x00)
        return;
    const int16_t code = status & 0xFF;
    if (code >= 0x80) {
        // Delta time and status byte, unless running status omits it.
        uint8_t head[5];
        const int n = int(notavo::emit::status(notavo::emit::delta(head, pendingdelta_), omit_[uint8_t(laststatus_)],
                                                uint8_t(code)) -
                          head);
        if (putevent(head, n, len, data)) {
            laststatus_ = code;
            return;
        }
    }
    writedelta();
    writestatus(status);
    writebytes(len, data);
}

// The len bytes at pos through source's windows, up to the end of its file.
void MidiWriter::copybytes(MidiFile &source, int32_t pos, int32_t len)
{
    while (len > 0) {
        uint16_t n = source.maxwindow(pos);
        if (n == 0)
            break;
        if (int32_t(n) > len)
            n = uint16_t(len);
        const uint8_t *p = Windows::windowat(source, pos, n);
        if (!p)
            break;
        writebytes(n, p);
        pos += n;
        len -= n;
    }
}

void MidiWriter::eventfile(int16_t status, FILE *file, int32_t pos, int32_t len)
{
    if (status == 0xF0) {
        sysexfile(file, pos, len);
        return;
    }
    writedelta();
    writestatus(status);
    copybytes(file, pos, len);
}

void MidiWriter::meta(int16_t type, uint16_t len, const uint8_t *data)
{
    // Delta time, FF (never omitted), type and length.
    uint8_t head[10];
    const int n = int(notavo::emit::metahead(notavo::emit::delta(head, pendingdelta_), uint8_t(type), len) - head);
    if (putevent(head, n, len, data)) {
        laststatus_ = 0xFF;
        return;
    }
    writehead(0xFF, type, len);
    writebytes(len, data);
}

void MidiWriter::metafile(int16_t type, FILE *file, int32_t pos, int32_t len)
{
    writehead(0xFF, type, uint32_t(len));
    copybytes(file, pos, len);
}

void MidiWriter::endoftrack()
{
    if (eotwritten_)
        return;
    eotwritten_ = 1;
    meta(0x2F, 0, nullptr);
}

void MidiWriter::sysex(int16_t len, const uint8_t *data)
{
    if (data[0] == 0xF0) {
        ++data;
        --len;
    }
    // Up to and including the first F7; a length of 0 means: search unbounded.
    int32_t n = 0;
    if (len <= 0) {
        while (data[n++] != 0xF7) {
        }
    } else {
        n = len;
        for (int32_t i = 0; i < len; ++i) {
            if (data[i] == 0xF7) {
                n = i + 1;
                break;
            }
        }
    }
    const bool closing = data[n - 1] != 0xF7;
    writehead(0xF0, 0, uint32_t(closing ? n + 1 : n));
    writebytes(uint16_t(n), data);
    if (closing)
        writebyte(0xF7);
}

void MidiWriter::sysexfile(FILE *file, int32_t pos, int32_t len)
{
    if (!file)
        return;
    const long saved = ftell(file);
    fseek(file, pos, SEEK_SET);
    const int first = fgetc(file);
    if (first == EOF) {
        fseek(file, saved, SEEK_SET);
        return;
    }
    if (first == 0xF0) {
        ++pos;
        --len;
    }

    // Find the first F7 within the span, stopping at the end of the stream.
    fseek(file, pos, SEEK_SET);
    int32_t n = len > 0 ? len : 0;
    int32_t scanned = 0;
    bool found = false;
    uint8_t buffer[256];
    while (scanned < len && !found) {
        const size_t want = len - scanned < int32_t(sizeof buffer) ? size_t(len - scanned) : sizeof buffer;
        const size_t got = fread(buffer, 1, want, file);
        if (got == 0)
            break;
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == 0xF7) {
                n = scanned + int32_t(i) + 1;
                found = true;
                break;
            }
        }
        scanned += int32_t(got);
    }
    // Without an F7 in the span its last byte is no F7: one is added.
    const bool closing = !found;
    writehead(0xF0, 0, uint32_t(closing ? n + 1 : n));
    copybytes(file, pos, n);
    if (closing)
        writebyte(0xF7);
    fseek(file, saved, SEEK_SET);
}

void MidiWriter::eventspan(int16_t status, MidiFile &source, int32_t pos, int32_t len)
{
    if (status == 0xF0) {
        sysexspan(source, pos, len);
        return;
    }
    writedelta();
    writestatus(status);
    copybytes(source, pos, len);
}

void MidiWriter::metaspan(int16_t type, MidiFile &source, int32_t pos, int32_t len)
{
    writehead(0xFF, type, uint32_t(len));
    copybytes(source, pos, len);
}

// As sysexfile: an F0 at pos is not copied again, the body ends at its first
// F7 (searched up to the end of the file), and one is added when none comes.
void MidiWriter::sysexspan(MidiFile &source, int32_t pos, int32_t len)
{
    const uint8_t *head = source.maxwindow(pos) > 0 ? Windows::windowat(source, pos, 1) : nullptr;
    if (!head)
        return;
    const uint8_t first = head[0];
    if (first == 0xF0) {
        ++pos;
        --len;
    }

    // A body of up to 256 KiB is held while it is searched, so that its
    // bytes pass through the source's windows once; a larger one is
    // searched, then copied.
    std::vector<uint8_t> held;
    bool holding = len <= (256 << 10);
    if (holding) {
        try {
            held.reserve(size_t(len > 0 ? len : 0));
        } catch (const std::bad_alloc &) {
            holding = false;
        }
    }
    int32_t n = len > 0 ? len : 0;
    int32_t scanned = 0;
    bool found = false;
    while (scanned < len && !found) {
        uint16_t want = source.maxwindow(pos + scanned);
        if (want == 0)
            break;
        if (int32_t(want) > len - scanned)
            want = uint16_t(len - scanned);
        const uint8_t *p = Windows::windowat(source, pos + scanned, want);
        if (!p)
            break;
        uint16_t take = want;
        if (const void *f7 = memchr(p, 0xF7, want)) {
            take = uint16_t(static_cast<const uint8_t *>(f7) - p + 1);
            n = scanned + take;
            found = true;
        }
        if (holding)
            held.insert(held.end(), p, p + take);
        scanned += want;
    }
    const bool closing = !found;
    writehead(0xF0, 0, uint32_t(closing ? n + 1 : n));
    if (holding) {
        // What copybytes would copy: n bytes, or those up to the end of the file.
        for (size_t done = 0; done < held.size();) {
            const size_t piece = std::min<size_t>(held.size() - done, 8192);
            writebytes(uint16_t(piece), held.data() + done);
            done += piece;
        }
    } else {
        copybytes(source, pos, n);
    }
    if (closing)
        writebyte(0xF7);
}

void MidiWriter::sysexpacket(int16_t status, uint16_t len, const uint8_t *data)
{
    writehead(status, 0, len);
    writebytes(len, data);
}

void MidiWriter::sysexpacketspan(int16_t status, MidiFile &source, int32_t pos, int32_t len)
{
    writehead(status, 0, uint32_t(len));
    copybytes(source, pos, len);
}

void MidiWriter::sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len)
{
    writehead(status, 0, uint32_t(len));
    copybytes(file, pos, len);
}

void MidiWriter::songposition(int16_t value)
{
    writedelta();
    writestatus(0xF2);
    const uint16_t v = uint16_t(value);
    writebyte(int16_t(v & 0x7F));
    writebyte(int16_t((v >> 7) & 0x7F));
}

void MidiWriter::songselect(int16_t song)
{
    writedelta();
    writestatus(0xF3);
    writebyte(song);
}

// Writes the head bytes of an event (its delta time first) and its len data
// bytes, when they all continue the pending block and fit in it; false,
// with nothing written, otherwise. The bytes, the block and the write
// position then end up as the separate writes of the callers' slow paths
// leave them. The caller sets laststatus_; the pending delta is cleared.
bool MidiWriter::putevent(uint8_t *head, int headlen, uint16_t len, const uint8_t *data)
{
    const uint16_t body = data ? len : 0;
    const uint32_t total = uint32_t(headlen) + body;
    uint8_t *p = Windows::append(*this, pos_, total);
    if (!p)
        return false;
    for (int i = 0; i < headlen; ++i)
        p[i] = head[i];
    if (body <= 4) {
        for (uint16_t i = 0; i < body; ++i)
            p[headlen + i] = data[i];
    } else {
        memcpy(p + headlen, data, body);
    }
    pos_ += int32_t(total);
    pendingdelta_ = 0;
    return true;
}

void MidiWriter::systemmessage(uint8_t code)
{
    writedelta();
    writestatus(code);
}

// -------------------------------------------------- fixed-layout meta events

void MidiWriter::channelprefix(int16_t channel)
{
    const uint8_t d = uint8_t(channel);
    meta(0x20, 1, &d);
}

void MidiWriter::port(int16_t port)
{
    const uint8_t d = uint8_t(port);
    meta(0x21, 1, &d);
}

void MidiWriter::sequencenumber(int16_t number)
{
    const uint8_t d[2] = {uint8_t(uint16_t(number) >> 8), uint8_t(number)};
    meta(0x00, 2, d);
}

void MidiWriter::smpteoffset(int16_t rate, int16_t hour, int16_t minute, int16_t second, int16_t frame,
                             int16_t subframe)
{
    // Unsigned shift: a negative rate must not be undefined behaviour.
    const uint8_t d[5] = {uint8_t(((uint16_t(rate) << 5) + (hour & 0x1F)) & 0xFF), uint8_t(minute),
                          uint8_t(second), uint8_t(frame), uint8_t(subframe)};
    meta(0x54, 5, d);
}

void MidiWriter::keysignature(int16_t sf, int16_t minor)
{
    const uint8_t d[2] = {uint8_t(sf), uint8_t(minor)};
    meta(0x59, 2, d);
}

// ------------------------------------------------------------ copy calls

void MidiWriter::copysystem(int16_t status, uint16_t len, const uint8_t *data)
{
    if (status == 0xF2 && len == 2)
        songposition(int16_t(data[0] + 128 * data[1]));
    else if (status == 0xF3 && len == 1)
        songselect(data[0]);
    else
        systemmessage(uint8_t(status));
}

void MidiWriter::copymeta(int16_t type, const Span &data)
{
    if (data.source)
        metaspan(type, *data.source, data.pos, data.len);
    else
        metafile(type, data.file, data.pos, data.len);
}

void MidiWriter::copysysex(const Span &body)
{
    if (body.source)
        sysexspan(*body.source, body.pos, body.len);
    else
        sysexfile(body.file, body.pos, body.len);
}

void MidiWriter::copypacket(int16_t status, const Span &data)
{
    if (data.source)
        sysexpacketspan(status, *data.source, data.pos, data.len);
    else
        sysexpacketfile(status, data.file, data.pos, data.len);
}
