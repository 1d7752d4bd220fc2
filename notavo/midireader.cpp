#include "midireader.h"
#include "emit.h"
#include "readinline.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

// The tags as read32 assembles them, first byte highest: the letters M, T, h, d are 4D 54 68 64.
const int32_t tagmthd = 0x4D546864;
const int32_t tagmtrk = 0x4D54726B;

// Recognised system-exclusive bodies, without F0, each ending with F7.
const uint8_t gmsystemonpattern[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
// The 0x10 at index 1 stands for any value from 0x10 to 0x1F, because sysexmatch compares only the
// high half of that byte. The other bytes must match exactly.
const uint8_t gsresetpattern[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const uint8_t gsreset7fpattern[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7};
const uint8_t xgsystemonpattern[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

// Positions and lengths are 32-bit: sums wrap as they would there.
int32_t add32(int32_t a, int32_t b)
{
    // Signed overflow is undefined in C++, so the addition is done unsigned. INT32_MAX + 1 comes
    // out as INT32_MIN, which readtrack then compares as an unsigned position.
    return int32_t(uint32_t(a) + uint32_t(b));
}

} // namespace

// Returns nullptr outside 1 to 7. decodemeta passes types up to 15 to text(), so a text callback
// has to expect a null name for types 8 to 15.
const char *MidiReader::textname(int16_t type)
{
    static const char *const names[7] = {"text", "copyright", "trackname", "instrument", "lyric", "marker", "cuepoint"};
    return type >= 1 && type <= 7 ? names[type - 1] : nullptr;
}

const char *MidiReader::badlayout(int16_t type, int32_t len, const uint8_t *data)
{
    static const struct {
        int16_t type;
        int32_t len; // the bytes of the layout
        const char *name;
    } layouts[] = {{0x00, 2, "sequence number"}, {0x20, 1, "channel prefix"}, {0x51, 3, "tempo"},
                   {0x54, 5, "SMPTE offset"},    {0x58, 4, "time signature"}, {0x59, 2, "key signature"}};
    for (const auto &l : layouts) {
        if (l.type != type)
            continue;
        // A sequence number may also be empty (the track's own number).
        if (len < l.len && !(type == 0x00 && len == 0))
            return l.name;
        // Key signatures: -7 to 7 (flats to sharps), major 0 or minor 1.
        if (type == 0x59 && len >= 2 && data && (int8_t(data[0]) < -7 || int8_t(data[0]) > 7 || data[1] > 1))
            return l.name;
        return nullptr;
    }
    return nullptr;
}

MidiReader::MidiReader(const char *name, FILE *fp, int mode) : MidiFile(nullptr, nullptr, readmode)
{
    // open() leaves options_ alone, so it is set here once and the choices of a program survive
    // the opening of another file. The base is constructed without a file because open() must
    // first reset the reader's own fields.
    options_ = 0;
    open(name, fp, mode);
}

MidiReader::~MidiReader() = default;

// Puts the cursor, the musical time and the header values back to their start before the base
// opens the file, so nothing of an earlier file shows even when that opening fails. The result is
// the one of MidiFile::open.
int MidiReader::open(const char *name, FILE *fp, int mode)
{
    format_ = 0;
    ntracks_ = 0;
    unitsperbeat_ = 0;
    track_ = 0;
    channel_ = -1;
    ticks_ = 0;
    elapsedms_ = 0;
    remainder_ = 0;
    tempodivisor_ = 0;
    tempo_ = 0;
    percent_ = 0;
    chunklength_ = 0;
    stoptrack_ = 0;
    abort_ = 0;
    chunkstart_ = 0;
    eventpos_ = 0;
    pos_ = 0;
    return MidiFile::open(name, fp, mode);
}

// The format must take exactly one long, as %02lX does. A message of more than 63 characters is
// cut by snprintf.
void MidiReader::errorf(const char *fmt, long value)
{
    char msg[64];
    snprintf(msg, sizeof msg, fmt, value);
    error(msg);
}

// ---------------------------------------------------------------- callbacks

void MidiReader::pitchbendrange(int16_t channel, int16_t value)
{
    // Undoes the folding in controlchange: the three controller messages and the two zero delta
    // times between them are reported singly. A program that handles rpnmsb, rpnlsb and dataentry
    // but not this callback therefore misses nothing.
    rpnmsb(channel, 0);
    deltatime(0);
    rpnlsb(channel, 0);
    deltatime(0);
    dataentry(channel, value);
}

void MidiReader::largepause(int32_t /*ticks*/)
{
    // Called before the time moves on: the track whose event ends the
    // pause, and the song time and tick where it begins.
    // 71582 minutes at most (2^32 ms): the time takes at most 17 bytes.
    char time[24];
    snprintf(time, sizeof time, "%02lu:%02lu.%03lu", static_cast<unsigned long>(elapsedms_ / 60000),
             static_cast<unsigned long>(elapsedms_ / 1000 % 60), static_cast<unsigned long>(elapsedms_ % 1000));
    char msg[128];
    snprintf(msg, sizeof msg, "Unrealistic large pause found in track %u at %s (tick %lu)", unsigned(track_), time,
             static_cast<unsigned long>(uint32_t(ticks_)));
    warning(msg);
}

uint8_t *MidiReader::window(uint16_t n)
{
    return Windows::windowat(*this, pos_, n);
}

// Returns 1 when data equals the pattern. The data must end on F7, as a body measured by
// sysexlength does: F7 stands only at the end of a pattern, so a shorter body fails on its own F7,
// and a longer one leaves len above 0 when the pattern ends.
int MidiReader::sysexmatch(const uint8_t *pattern, const uint8_t *data, int16_t len)
{
    int i = 0;
    while (len != 0) {
        if (i == 1 && pattern[i] >= 0x10 && pattern[i] <= 0x1F) {
            if ((pattern[i] & 0xF0) != (data[i] & 0xF0))
                return 0;
        } else if (pattern[i] != data[i]) {
            return 0;
        }
        --len;
        if (pattern[i] == 0xF7)
            break;
        ++i;
    }
    return len == 0 ? 1 : 0;
}

// --------------------------------------------------------------- primitives

uint8_t *MidiReader::readbytes(uint16_t n)
{
    return Inline::readbytes(*this, n);
}

int16_t MidiReader::readbyte()
{
    return Inline::readbyte(*this);
}

int32_t MidiReader::readvarlen()
{
    return Inline::readvarlen(*this);
}

uint8_t *MidiReader::readbytesslow(uint16_t n)
{
    uint8_t *p = window(n);
    if (p) {
        pos_ += n;
        return p;
    }
    if (bufsize() == 0 || starved()) {
        // A buffer could not be had: the read fails for want of memory,
        // whatever the window asked for.
        error("out of memory");
        stoptrack_ = 1;
        abort_ = 1;
    } else if (bufsize() < n) {
        warning("midi event larger than internal bufsize ignored");
    } else if (n > 0) {
        error("unexpected end of file");
        stoptrack_ = 1;
        abort_ = 1;
    }
    return nullptr;
}

// Reads the high byte first, so 01 E0 gives 480. A failed read gives 0 as well, which the caller
// cannot tell from a stored zero by the value alone.
uint16_t MidiReader::read16()
{
    const uint8_t *p = Inline::readbytes(*this, 2);
    return p ? uint16_t(p[0] << 8 | p[1]) : 0;
}

int32_t MidiReader::read24()
{
    const uint8_t *p = Inline::readbytes(*this, 3);
    return p ? int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) : 0;
}

int32_t MidiReader::read32()
{
    const uint8_t *p = Inline::readbytes(*this, 4);
    return p ? int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) : 0;
}

// Decodes seven bits a byte, highest first, until a byte below 0x80. For 81 48 the value is 1 *
// 128 + 72 = 200 and the result 2. The result is 0 when fewer than four bytes are at hand and none
// of them ends the quantity. Four bytes that all have the top bit set give 4 with ended false, so
// a caller that cares must look at ended too.
int MidiReader::decodevarlen(const uint8_t *p, uint32_t avail, uint32_t &value, bool &ended)
{
    uint32_t v = 0;
    const uint32_t n = avail < 4 ? avail : 4;
    for (uint32_t i = 0; i < n; ++i) {
        v = v << 7 | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            value = v;
            ended = true;
            return int(i + 1);
        }
    }
    value = v;
    ended = false;
    return n == 4 ? 4 : 0;
}

// Decodes straight from the buffer in use when the quantity ends there or four bytes are present.
// Otherwise the cursor has not moved, and readvarlenslow starts again from the first byte.
int32_t MidiReader::readvarlenlong()
{
    uint32_t avail = 0;
    if (const uint8_t *p = Windows::buffered(*this, pos_, avail)) {
        uint32_t value;
        bool ended;
        const int k = decodevarlen(p, avail, value, ended);
        if (k > 0) {
            pos_ += k;
            // metaevent uses this size to step back from the data to the type byte, so both ways
            // of reading a quantity must set it.
            varlensize_ = uint8_t(k);
            return int32_t(value);
        }
    }
    return readvarlenslow();
}

// A quantity that runs past the buffer in use: byte by byte, each through
// readbyte and so through window() where it leaves the buffer.
int32_t MidiReader::readvarlenslow()
{
    uint8_t bytes[4];
    varlensize_ = 0;
    for (;;) {
        const int16_t b = Inline::readbyte(*this);
        if (b < 0) {
            error("unexpected end of file");
            abort_ = 1;
            return 0;
        }
        // The array cannot overflow: decodevarlen returns 4 at the latest when it is given four
        // bytes, which ends the loop.
        bytes[varlensize_++] = uint8_t(b);
        uint32_t value;
        bool ended;
        if (decodevarlen(bytes, varlensize_, value, ended) > 0)
            return int32_t(value);
    }
}

// Moves forward by n, or returns 0 with the cursor unmoved when n is negative or would pass the
// end of the file. Landing exactly on the end is allowed. The sum is taken in 64 bits so that a
// large n cannot wrap past the test.
int MidiReader::skip(int32_t n)
{
    if (n < 0)
        return 0;
    if (int64_t(pos_) + n > midilength())
        return 0;
    seek(pos_ + n);
    return 1;
}

// Returns the length of the body including its closing F7 and leaves the cursor on the body's
// first byte, or returns 0 with the cursor where it was. For 05 7E 7F 09 01 F7 the length field
// takes one byte, the byte five further on is F7, and the result is 5. Without the 05 the search
// finds F7 as the fifth byte and also returns 5.
int32_t MidiReader::sysexlength(int32_t maxlen)
{
    const int32_t start = pos_;
    uint32_t n = maxwindow(start);
    if (uint32_t(maxlen) < n)
        n = uint32_t(maxlen);
    const uint8_t *p = window(uint16_t(n));
    if (!p)
        return 0;

    // A declared length counts only when the message ends on F7 where it says.
    uint32_t declared = 0;
    bool ended = false;
    const int used = decodevarlen(p, n, declared, ended);
    const uint32_t k = ended ? uint32_t(used) : 0;
    if (k > 0 && declared <= uint32_t(maxlen)) {
        // Position of the last byte the declared length covers. For a declared length of 0 this is
        // the length field's own final byte, which is below 0x80 and so never F7; an empty body is
        // thus not accepted here.
        int64_t last = int64_t(start) + k + declared - 1;
        bool endsonf7 = false;
        if (last - start < int64_t(n)) {
            endsonf7 = p[last - start] == 0xF7;
        } else if (last <= INT32_MAX && streambuffers()) {
            // A look at the far end only: the stream's buffer stays at the
            // body, which is copied from it next.
            uint8_t b = 0;
            endsonf7 = peekbyte(int32_t(last), b) && b == 0xF7;
        } else if (last <= INT32_MAX) {
            // The single buffer may be filled anew for this look, so p must not be used after it.
            // The cursor goes back to start whatever the byte was.
            pos_ = int32_t(last);
            const uint8_t *q = window(1);
            endsonf7 = q && q[0] == 0xF7;
            pos_ = start;
        }
        if (endsonf7) {
            pos_ = start + int32_t(k);
            return int32_t(declared);
        }
    }

    // No usable length field: the body runs up to and including the next F7.
    // Searched in the buffer in use, a byte through readbytes wherever the
    // search leaves it.
    pos_ = start;
    // m is the body's length if the byte at the cursor is the F7, so pos_ equals start + m - 1 on
    // each round. An F7 found four bytes into the buffer on the first round gives m = 1 + 4 = 5.
    // Both ways through the loop must move m and pos_ by the same amount.
    for (uint32_t m = 1; m <= uint32_t(maxlen);) {
        uint32_t avail = 0;
        if (const uint8_t *b = Windows::buffered(*this, pos_, avail)) {
            const uint32_t left = uint32_t(maxlen) - m + 1;
            const uint32_t look = avail < left ? avail : left;
            if (const void *f7 = memchr(b, 0xF7, look)) {
                m += uint32_t(static_cast<const uint8_t *>(f7) - b);
                pos_ = start;
                return int32_t(m);
            }
            pos_ += int32_t(look);
            m += look;
            continue;
        }
        const uint8_t *b = Inline::readbytes(*this, 1);
        if (!b)
            break;
        if (b[0] == 0xF7) {
            pos_ = start;
            return int32_t(m);
        }
        ++m;
    }
    pos_ = start;
    return 0;
}

// ------------------------------------------------------------- musical time

void MidiReader::advancetime(uint32_t ticks, uint32_t &ms, uint32_t &remainder)
{
    // Both callers pass the reader's own accumulators; the time always
    // continues from them.
    ms = elapsedms_;
    remainder = remainder_;
    // A pause is reported, and the time goes on over it all the same: the
    // events after it are read at their times.
    if (!quietstep(ticks))
        largepause(int32_t(ticks));
    addticks(ticks, ms, remainder);
}

// ----------------------------------------------------------- chunk framing

int32_t MidiReader::findheader()
{
    // Looks for the tag in windows that begin below offset 1024, so a file with other data in
    // front of its header can be read. Leaves the cursor on the tag and returns its position, or
    // returns -1 with the cursor at 0.
    int32_t p = 0;
    while (p < 1024 && p < midilength()) {
        seek(p);
        uint16_t n = maxwindow(p);
        const uint8_t *w = window(n);
        if (!w)
            break;
        for (int32_t i = 0; i + 4 <= n; ++i) {
            if (w[i] == 'M' && w[i + 1] == 'T' && w[i + 2] == 'h' && w[i + 3] == 'd') {
                seek(p + i);
                return p + i;
            }
        }
        // A window of three bytes or fewer would move p by nothing or backwards and loop forever.
        // The second test ends the search when fewer than four bytes would remain for the next
        // window.
        if (n < 4 || midilength() - (p + n - 3) < 4)
            break;
        // Neighbouring windows share three bytes so that a tag lying across their border is found:
        // after 16 bytes from 0 the next window begins at 13.
        p += n - 3;
    }
    seek(0);
    return -1;
}

int MidiReader::readheader()
{
    abort_ = 0;
    if (!stream())
        return 0;
    // The order matters: findheader places the cursor on the tag, and read32 then consumes it,
    // which makes pos_ - 8 the chunk's start once the length has been read.
    if (findheader() == -1 || read32() != tagmthd) {
        error("missing midi header MThd");
        return 0;
    }
    chunklength_ = read32();
    chunkstart_ = pos_ - 8;
    if (uint32_t(chunklength_) < 6) {
        error("illegal midi header");
        return 0;
    }
    // A stored format of 0x8000 or more becomes negative here and is refused by the range test.
    format_ = int16_t(read16());
    if (format_ < 0 || format_ > 2) {
        error("invalid midi version");
        return 0;
    }
    ntracks_ = read16();
    unitsperbeat_ = int16_t(read16());
    // The factor 1000 relates microseconds per beat to milliseconds. With 96 units per beat the
    // divisor is 96000, and 500000 / 96000 makes a tick last about 5.2 ms. The tempo of 500000
    // holds until a tempo event changes it.
    tempodivisor_ = uint32_t(int32_t(unitsperbeat_) * 1000);
    tempo_ = 500000;
    if (format_ == 0 && ntracks_ > 1)
        warning("wrong midi type");
    header(format_, ntracks_, unitsperbeat_);
    // Goes by the declared length, not by the six bytes read, so a longer header is passed over
    // whole. A header at 0 with length 6 puts the first track at 14.
    seek(add32(add32(chunkstart_, chunklength_), 8));
    if (abort_)
        return 0;
    chunkstart_ = 0;
    return 1;
}

int16_t MidiReader::trackchannel(int32_t length)
{
    if (options_ & headersonly)
        return -1;
    const int32_t start = pos_;
    uint32_t n = maxwindow(start);
    if (uint32_t(length) < n)
        n = uint32_t(length);
    // Without the channel asked for, the scan is left out where it cannot
    // read past the end of the file (its last event ends a few bytes past
    // its window at most); where it can, it fails the read as it did.
    const int64_t overrun = 16;
    if ((options_ & nochannelscan) && int64_t(start) + n + overrun <= midilength())
        return -1;
    if (!window(uint16_t(n)))
        return -1;
    const int32_t end = start + int32_t(n);
    const int64_t chunkend = int64_t(start) + uint32_t(length);

    int16_t result = -1;
    int16_t status = -1;
    while (pos_ < end) {
        Inline::readvarlen(*this);
        // No event begins in the chunk after this delta time; files padded
        // with a zero byte after their end of track end so.
        if (pos_ >= chunkend)
            break;
        const uint8_t *p = window(1);
        int16_t s;
        if (p && p[0] < 0x80 && status >= 0)
            s = status;
        else
            s = Inline::readbyte(*this);

        int16_t channel = -1;
        if (s >= 0x80 && s < 0xF0) {
            channel = s & 0x0F;
            int hi = s & 0xF0;
            if (hi == 0xC0 || hi == 0xD0)
                Inline::readbyte(*this);
            else
                Inline::readbytes(*this, 2);
        } else if (!scanpast(s, end)) {
            break;
        }
        if (s < 0xF0)
            status = s;
        if (channel >= 0) {
            if (result == -1) {
                result = channel;
            } else if (channel != result) {
                result = -2;
                break;
            }
        }
    }
    seek(start);
    return result;
}

// The channel pre-scan's step over an event other than a channel message
// with status s (its status byte read): false where the scan ends (an
// undefined status, F7 or a data byte without status, a message it cannot
// measure before end).
bool MidiReader::scanpast(int16_t s, int32_t end)
{
    switch (s) {
    case 0xF0: case 0xF7: {
        int32_t len = 0, body = 0;
        if (packetlength(s, end, len, body)) {
            seek(body);
        } else {
            len = s == 0xF0 ? sysexlength(end - pos_) : 0;
            if (len <= 0)
                return false;
        }
        return skip(len) != 0;
    }
    case 0xF2:
        Inline::readbytes(*this, 2);
        return true;
    case 0xF3:
        Inline::readbyte(*this);
        return true;
    case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE:
        return true;
    case 0xFF: {
        Inline::readbyte(*this);
        const int32_t len = Inline::readvarlen(*this);
        skip(len);
        return true;
    }
    default:
        return false;
    }
}

// A tag of four printable ASCII characters is what separates a chunk from padding or other bytes
// between or after the chunks; four zero bytes, for example, are refused.
bool MidiReader::chunktype(const uint8_t *tag)
{
    for (int i = 0; i < 4; ++i)
        if (tag[i] < 0x20 || tag[i] > 0x7E)
            return false;
    return true;
}

// Passes over well-formed chunks other than tracks. A result of 1 does not promise a track: it
// also comes back when fewer than eight bytes remain or the bytes are no chunk, and readtrack then
// reports the missing tag. A result of 0 means that a chunk claims to run past the end of the
// file.
int MidiReader::skipchunks()
{
    for (;;) {
        chunkstart_ = pos_;
        eventpos_ = pos_;
        const uint8_t *p = maxwindow(pos_) >= 8 ? window(8) : nullptr;
        if (!p || !chunktype(p) || memcmp(p, "MTrk", 4) == 0)
            return 1;
        const uint32_t length = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        char msg[64];
        // The tag has no terminating zero, so the precision of 4 is what stops snprintf at its
        // end.
        snprintf(msg, sizeof msg, "chunk of unknown type %.4s skipped", reinterpret_cast<const char *>(p));
        warning(msg);
        // The length can be up to 2^32 - 1, so the sum needs 64 bits. Once it is known to lie
        // within the file, it fits the 32-bit position below.
        if (int64_t(pos_) + 8 + length > midilength()) {
            error("unexpected end of file");
            abort_ = 1;
            return 0;
        }
        seek(int32_t(int64_t(pos_) + 8 + length));
    }
}

// Counts the track chunks from the cursor on and puts the cursor back. A track whose length runs
// past the end of the file is still counted, and is the last one looked at.
uint32_t MidiReader::moretracks()
{
    // Each chunk header is looked at byte by byte, so that no buffer is
    // filled anew or moved for it.
    uint32_t n = 0;
    const int32_t saved = pos_;
    while (!abort_ && int64_t(pos_) + 8 <= midilength()) {
        uint8_t p[8];
        bool got = true;
        for (int i = 0; i < 8 && got; ++i)
            got = byteat(pos_ + i, p[i]);
        if (!got || !chunktype(p))
            break;
        const uint32_t length = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        if (memcmp(p, "MTrk", 4) == 0)
            ++n;
        if (int64_t(pos_) + 8 + length > midilength())
            break;
        seek(int32_t(int64_t(pos_) + 8 + length));
    }
    seek(saved);
    return n;
}

void MidiReader::warnmoretracks()
{
    const uint32_t n = moretracks();
    if (n == 0)
        return;
    char msg[96];
    snprintf(msg, sizeof msg, "%lu more track%s in the file than its header declares, not read",
             static_cast<unsigned long>(n), n == 1 ? "" : "s");
    warning(msg);
}

int MidiReader::readtrack(uint16_t track)
{
    chunkstart_ = pos_;
    if (abort_)
        return 0;
    stoptrack_ = 0;
    ticks_ = 0;
    elapsedms_ = 0;
    remainder_ = 0;
    runningstatus_ = -1;
    eventpos_ = pos_;
    if (!skipchunks())
        return 0;
    const int32_t tag = read32();
    if (abort_ && starved())
        return 0; // out of memory, said already
    if (tag != tagmtrk) {
        error("missing midi track MTrk");
        return 0;
    }
    chunklength_ = read32();
    channel_ = trackchannel(chunklength_);
    starttrack(track, chunklength_, channel_);
    chunkstart_ = pos_;
    eventpos_ = pos_;
    const int32_t end = add32(chunkstart_, chunklength_);
    runningstatus_ = -1;

    if (!(options_ & headersonly) && !readevents(end))
        return 0;
    stoptrack_ = 0;
    seek(end);
    eventpos_ = pos_;
    endtrack(track);
    return 1;
}

// The events of the track being read, up to end; 0 when one could not be
// read or the read failed. With a per-track copy, a delta time after an
// event the copy calls got goes to the sink, and the runs of channel
// messages after it take the fast path (copyrun).
int MidiReader::readevents(int32_t end)
{
    const bool fast = NOTAVO_PASSTHROUGH && trackcopy_ && trackfast_;
    bool tosink = false; // the event before went to the sink
    while (!stoptrack_ && uint32_t(pos_) < uint32_t(end)) {
        if (fast && tosink)
            copyrun(end);
        NOTAVO_ASSERT(uint32_t(pos_) < uint32_t(end));
        if (midilength() > 0) {
            int16_t percent = int16_t(int64_t(pos_) * 100 / midilength());
            if (percent != percent_) {
                percent_ = percent;
                progress(percent);
            }
        }
        int32_t ticks = Inline::readvarlen(*this);
        // A delta time that reaches the chunk's end leaves no event in
        // the chunk (files padded with a zero byte after end of track).
        if (!abort_ && uint32_t(pos_) >= uint32_t(end))
            break;
        if (tosink)
            copysink_->rawdelta(uint32_t(ticks));
        else
            deltatime(ticks);
        if (abort_)
            return 0;
        advancetime(uint32_t(ticks), elapsedms_, remainder_);
        ticks_ = add32(ticks_, ticks); // a long track wraps as 32-bit ticks do
        const uint32_t copies = copies_;
        if (readevent(end) <= 0) {
            stoptrack_ = 0;
            return 0;
        }
        if (abort_)
            return 0;
        tosink = trackcopy_ && copies_ != copies;
    }
    return 1;
}

// The fast path of the per-track copy, after an event the sink got: from
// the reading position on, the channel messages of kinds copied as they
// stand (no rule of the note offset for them), their data bytes clean,
// each with a delta time below quietticks in one or two bytes, all inside
// the buffer in use and ending before the chunk does, each starting before
// the progress would be reported again: written into the sink's room as
// the copy calls write them, the delta times with them. The reader is left
// as the careful path leaves it; false when no message was taken.
bool MidiReader::copyrun(int32_t end)
{
    uint32_t avail = 0;
    const uint8_t *const base = Windows::buffered(*this, pos_, avail);
    if (!base || avail < 4)
        return false;
    const uint8_t *const stop = base + std::min<int64_t>(avail, int64_t(end) - pos_);
    // The first position whose progress is the next percent.
    const int64_t next = (int64_t(percent_) + 1) * midilength();
    const int64_t ahead = std::max<int64_t>(0, std::min<int64_t>((next + 99) / 100 - pos_, stop - base));
    const uint8_t *const report = midilength() > 0 ? base + ahead : stop;
    RawSink::Room room;
    if (!copysink_->openroom(room))
        return false;
    const uint8_t *p = base, *message = nullptr;
    int16_t status = runningstatus_;
    uint32_t sum = 0, taken = 0;
    while (p < report && stop - p >= 4 && RawSink::fits(room)) {
        uint32_t dt = p[0];
        const uint8_t *d = p + 1;
        if (dt & 0x80) {
            // A delta time of three bytes or more stops the run below.
            dt = p[1] & 0x80 ? quietticks : (dt & 0x7F) << 7 | p[1];
            ++d;
        }
        const uint8_t *const at = d;
        const int16_t s = *d >= 0x80 ? *d++ : status;
        const uint16_t count = s >= 0x80 ? trackcounts_[s - 0x80] : 0;
        if (count == 0 || dt >= quietticks || d + count >= stop || ((d[0] | d[count - 1]) & 0x80))
            break;
        room.delta += dt;
        notavo::emit::put(room, s, count, d);
        status = s;
        sum += dt;
        ++taken;
        message = at;
        p = d + count;
    }
    NOTAVO_ASSERT(room.at <= room.end && p <= stop);
    copysink_->closeroom(room);
    if (taken == 0)
        return false;
    pos_ += int32_t(p - base);
    eventpos_ = pos_ - int32_t(p - message);
    runningstatus_ = status;
    ticks_ = add32(ticks_, int32_t(sum));
    addticks(sum, elapsedms_, remainder_);
    copies_ += taken;
    return true;
}

void MidiReader::copytracks(RawSink *sink, const CopyRules &rules)
{
    setcopy(sink, rules);
    trackcopy_ = sink != nullptr;
    // The data bytes of each channel status the fast path copies as it
    // stands: a kind the copy takes with no rule of the note offset for it.
    for (int b = 0x80; b < 0xF0; ++b) {
        const bool copied = trackcopy_ && copieschannel(int16_t(b));
        const bool note = b < 0xB0 && rules.changesnotes(b & 0x0F);
        trackcounts_[b - 0x80] = uint8_t(copied && !note ? ((b & 0xE0) == 0xC0 ? 1 : 2) : 0);
    }
}

// Returns 1 only when the header and every declared track were read. endoffile is not called on a
// failure.
int MidiReader::run()
{
    abort_ = 0;
    eventpos_ = pos_;
    if (!readheader())
        return 0;
    eventpos_ = pos_;
    // The counter is an int because a 16-bit one could never exceed a declared count of 65535.
    for (int track = 1; track <= ntracks_; ++track) {
        track_ = uint16_t(track);
        if (!readtrack(track_))
            return 0;
    }
    if (!abort_)
        warnmoretracks();
    // A chunk header or channel pre-scan that ran off the end of the file
    // ends its track as read, but the read has failed.
    if (abort_)
        return 0;
    if (pos_ >= midilength()) {
        percent_ = 100;
        progress(100);
    }
    endoffile();
    return 1;
}

// ----------------------------------------------------------- event decoding

int32_t MidiReader::readevent(int32_t limit)
{
    return Inline::decodeevent(*this, limit);
}

int32_t MidiReader::decodeevent(int32_t limit)
{
    return Inline::decodeevent(*this, limit);
}

void MidiReader::channeldata(int16_t status, uint16_t count, const uint8_t *d)
{
    Inline::channeldata(*this, status, count, d);
}

// Everything but a channel message inside the buffer in use; kept apart so
// that the common path above stays small.
NOTAVO_NOINLINE int32_t MidiReader::readotherevent(int32_t limit)
{
    int16_t status;
    const uint8_t *p = Windows::inwindow(*this, pos_, 1);
    if (!p)
        p = window(1);
    // With a running status, a byte below 0x80 is the first data byte of a new message and stays
    // unread: after 90 3C 40, the bytes 00 3E 40 are a delta time and a second message of status
    // 90.
    if (p && p[0] < 0x80 && runningstatus_ >= 0) {
        status = runningstatus_;
    } else {
        status = Inline::readbyte(*this);
        if (status < 0)
            return 0;
    }
    if (status < 0x80) {
        errorf("illegal midi command %02lX", status);
        return 0;
    }

    int ok;
    if (status < 0xF0) {
        ok = channelmessage(status);
    } else {
        switch (status) {
        case 0xF0: case 0xF7:
            ok = sysexevent(status, limit);
            break;
        case 0xFF:
            ok = metaevent(limit);
            break;
        case 0xF2: case 0xF3: case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE:
            ok = systemmessage(status);
            break;
        default:
            errorf("unexpected command byte %02lX", status);
            return 0;
        }
    }
    if (!ok)
        return 0;
    // The number of bytes from eventpos_ to the cursor. readtrack takes 0 or less as failure,
    // which is why the failing branches return 0.
    return pos_ - eventpos_;
}

NOTAVO_INLINE int MidiReader::channelmessage(int16_t status)
{
    runningstatus_ = status;
    // The mask drops the bit in which Cn and Dn differ: D5 & E0 is C0, so one byte follows, while
    // E3 & E0 is E0 and two follow.
    const uint16_t count = (status & 0xE0) == 0xC0 ? 1 : 2; // Cn and Dn carry one byte
    const uint8_t *d = Inline::readbytes(*this, count);
    if (!d)
        return 0;
    Inline::channeldata(*this, status, count, d);
    return 1;
}

void MidiReader::controlchange(int16_t status, int16_t channel, const uint8_t *data)
{
    const int16_t number = data[0];
    const int16_t value = data[1];
    switch (number) {
    case 0: bankselect(channel, value); break;
    case 1: modulation(channel, value); break;
    case 2: breath(channel, value); break;
    case 4: foot(channel, value); break;
    case 5: portamentotime(channel, value); break;
    case 6: dataentry(channel, value); break;
    case 7: volume(channel, value); break;
    case 10: pan(channel, value); break;
    case 11: expression(channel, value); break;
    case 32: bankselectlsb(channel, value); break;
    default: othercontrol(status, channel, number, value); break;
    }
}

// The controllers from 33 on that have a callback of their own, and the
// rest to controller().
void MidiReader::othercontrol(int16_t status, int16_t channel, int16_t number, int16_t value)
{
    switch (number) {
    case 64: sustain(channel, value); break;
    case 91: reverb(channel, value); break;
    case 93: chorus(channel, value); break;
    case 96: dataincrement(channel, value); break;
    case 97: datadecrement(channel, value); break;
    case 100: rpnlsb(channel, value); break;
    case 101:
        if (value != 0 || !pitchbendfold(status, channel))
            rpnmsb(channel, value);
        break;
    default:
        controller(channel, number, value);
        break;
    }
}

// RPN 0 (pitch-bend range) written as 101 0, 100 0, 6 v with zero delta
// times and repeated status, after the 101 0 read: folded into one
// callback, its bytes read. False when the bytes after it are no such.
bool MidiReader::pitchbendfold(int16_t status, int16_t channel)
{
    const uint8_t *q = window(8);
    if (!q || q[0] != 0 || q[1] != status || q[2] != 0x64 || q[3] != 0 || q[4] != 0 || q[5] != status ||
        q[6] != 0x06)
        return false;
    const int16_t range = q[7];
    Inline::readbytes(*this, 8);
    pitchbendrange(channel, range);
    return true;
}

int MidiReader::systemmessage(int16_t status)
{
    const bool raw = options_ & rawsystem;
    if (status == 0xF2 || status == 0xF3) {
        const uint16_t count = status == 0xF2 ? 2 : 1;
        const uint8_t *d = Inline::readbytes(*this, count);
        if (!d)
            return 0;
        if (copiessystem()) {
            copysink_->copysystem(status, count, d);
            ++copies_;
        } else if (raw) {
            event(status, int16_t(count), d);
        } else if (status == 0xF2) {
            songposition(int16_t(d[0] + 128 * d[1]));
        } else {
            songselect(d[0]);
        }
        return 1;
    }
    if (copiessystem()) {
        copysink_->copysystem(status, 0, nullptr);
        ++copies_;
        return 1;
    }
    if (raw) {
        event(status, 0, nullptr);
        return 1;
    }
    switch (status) {
    case 0xF6: tunerequest(); break;
    case 0xF8: clock(); break;
    case 0xFA: start(); break;
    case 0xFB: continueplay(); break;
    case 0xFC: stop(); break;
    default: activesense(); break;
    }
    return 1;
}

// Fetches one byte without moving the cursor, or returns false outside the file. The buffer in use
// is tried first. Without stream buffers the last resort may fill the single buffer anew, so a
// window pointer obtained earlier must not be used after this call.
bool MidiReader::byteat(int32_t at, uint8_t &byte)
{
    if (at < 0 || at >= midilength())
        return false;
    if (const uint8_t *p = Windows::inwindow(*this, at, 1)) {
        byte = *p;
        return true;
    }
    if (streambuffers())
        return peekbyte(at, byte);
    const int32_t saved = pos_;
    pos_ = at;
    const uint8_t *q = window(1);
    pos_ = saved;
    if (!q)
        return false;
    byte = *q;
    return true;
}

// Decides whether a system-exclusive event is a packet measured by its length field alone, and if
// so gives its body and length. The cursor stays put either way, so the caller can fall back to
// sysexlength. Status F7 needs only a length that ends before or at limit; F0 must also pass
// firstpacket.
bool MidiReader::packetlength(int16_t status, int32_t limit, int32_t &len, int32_t &body)
{
    // The length field: at most four bytes, all before limit.
    uint8_t bytes[4];
    int k = 0;
    uint32_t declared = 0;
    bool ended = false;
    while (k < 4 && !ended) {
        if (int64_t(pos_) + k >= limit || !byteat(pos_ + k, bytes[k]))
            return false;
        ++k;
        decodevarlen(bytes, uint32_t(k), declared, ended);
    }
    const int64_t start = int64_t(pos_) + k;
    const int64_t end = start + declared;
    if (!ended || end > limit)
        return false;
    if (status == 0xF0 && !firstpacket(int32_t(start), int32_t(end), limit))
        return false;
    body = int32_t(start);
    len = int32_t(declared);
    return true;
}

namespace {

// A byte that begins an event after its delta time: a status other than
// the undefined ones.
bool beginsevent(uint8_t b)
{
    return b >= 0x80 && b != 0xF1 && b != 0xF4 && b != 0xF5 && b != 0xF9 && b != 0xFD;
}

} // namespace

// Tells the first part of a split message from an ordinary one. In F0 03 43 12 00 81 48 F7 the
// packet ends on 00, the delta time 81 48 follows, and then comes F7, which continues the message:
// the result is true. An empty packet or one that ends on F7 is left to sysexlength.
bool MidiReader::firstpacket(int32_t data, int32_t end, int32_t limit)
{
    uint8_t b = 0;
    if (end == data || !byteat(end - 1, b) || b == 0xF7)
        return false;
    // The delta time after the packet, then the next event's first byte.
    int64_t at = end;
    uint8_t first = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= limit || !byteat(int32_t(at), b))
            return false;
        if (i == 0)
            first = b;
        ++at;
        if (!(b & 0x80))
            break;
    }
    // The top bit still being set after four bytes means that no delta time stands here, so the
    // declared length is not believed.
    if (b & 0x80 || at >= limit || !byteat(int32_t(at), b))
        return false;
    if (b == 0xF7)
        return true;
    // Another event before the continuation. A search for the F7 would
    // take the first byte of 0x80 or more after the packet (the delta
    // time's first, or the status byte), which no message holds, as data;
    // with data bytes only in the packet its length is the one to go by.
    // When that byte is F7 the search ends there, as for a message whose
    // length was written wrong.
    return first != 0xF7 && beginsevent(b) && databytes(data, end);
}

// True when no byte from from up to but not including to has its top bit set, and so also for an
// empty range. The range is taken a buffer at a time, and the cursor is moved only to obtain a
// window and then restored.
bool MidiReader::databytes(int32_t from, int32_t to)
{
    const int32_t saved = pos_;
    bool clean = true;
    for (int32_t at = from; clean && at < to;) {
        uint32_t n = 0;
        const uint8_t *p = Windows::buffered(*this, at, n);
        if (!p) {
            pos_ = at;
            n = maxwindow(at);
            if (uint32_t(to - at) < n)
                n = uint32_t(to - at);
            p = window(uint16_t(n));
            if (!p) {
                clean = false;
                break;
            }
        }
        if (uint32_t(to - at) < n)
            n = uint32_t(to - at);
        for (uint32_t i = 0; i < n; ++i)
            clean = clean && !(p[i] & 0x80);
        at += int32_t(n);
    }
    pos_ = saved;
    return clean;
}

int MidiReader::sysexpacketevent(int16_t status, int32_t body, int32_t len)
{
    seek(body);
    if (uint32_t(len) < maxwindow(body)) {
        const uint8_t *d = Inline::readbytes(*this, uint16_t(len));
        if (!d && len > 0)
            return 0;
        if (copiespackets()) {
            copysink_->copypacket(status, uint16_t(len), d);
            ++copies_;
        } else {
            sysexpacket(status, int16_t(len), d);
        }
    } else {
        skip(len);
        if (copiespackets()) {
            copysink_->copypacket(status, copyspan(body, len));
            ++copies_;
        } else {
            sysexpacketfile(status, stream(), body, len);
        }
    }
    return 1;
}

int MidiReader::sysexevent(int16_t status, int32_t limit)
{
    int32_t at = 0, packet = 0;
    if (packetlength(status, limit, packet, at))
        return sysexpacketevent(status, at, packet);
    const int32_t len = sysexlength(int32_t(uint32_t(limit) - uint32_t(pos_)));
    if (len == 0) {
        error("end of sysex not found");
        return 0;
    }
    const int32_t body = pos_;
    if (uint32_t(len) < maxwindow(body)) {
        const uint8_t *d = Inline::readbytes(*this, uint16_t(len));
        if (!d)
            return 0;
        const int16_t n = int16_t(len);
        if (copiessysex()) {
            copysink_->copysysex(n, d);
            ++copies_;
        } else if (!(options_ & plainsysex)) {
            if (sysexmatch(gmsystemonpattern, d, n))
                gmsystemon();
            else if (sysexmatch(gsresetpattern, d, n))
                gsreset();
            else if (sysexmatch(gsreset7fpattern, d, n))
                gsreset7f();
            else if (sysexmatch(xgsystemonpattern, d, n))
                xgsystemon();
            else
                sysex(n, d);
        } else if (options_ & rawsystem) {
            event(0xF0, n, d);
        } else {
            sysex(n, d);
        }
    } else {
        skip(len);
        if (copiessysex()) {
            copysink_->copysysex(copyspan(body, len));
            ++copies_;
        } else if (options_ & rawsystem) {
            eventfile(0xF0, stream(), body, len);
        } else {
            sysexfile(stream(), body, len);
        }
    }
    return 1;
}

int MidiReader::metaevent(int32_t limit)
{
    const int16_t type = Inline::readbyte(*this);
    if (type < 0)
        return 0;
    const int32_t len = Inline::readvarlen(*this);
    if (abort_)
        return 0;
    const int32_t data = pos_;
    // The data must be in the file, whether they go out in memory or as a span.
    if (int64_t(data) + len > midilength()) {
        error("unexpected end of file");
        stoptrack_ = 1;
        abort_ = 1;
        return 0;
    }

    if (copiesmeta(type)) {
        if (!copymetaevent(type, data, len))
            return 0;
    } else if (options_ & rawsystem) {
        const int32_t head = varlensize_ + 1;
        const int32_t rawpos = data - head;
        const int32_t rawlen = len + head;
        seek(rawpos);
        if (uint32_t(rawlen) <= maxwindow(rawpos)) {
            const uint8_t *d = Inline::readbytes(*this, uint16_t(rawlen));
            if (!d)
                return 0;
            event(0xFF, int16_t(rawlen), d);
        } else {
            eventfile(0xFF, stream(), rawpos, rawlen);
        }
    } else if ((options_ & genericmeta) && type != 0x2F) {
        if (uint32_t(len) < maxwindow(data)) {
            const uint8_t *d = Inline::readbytes(*this, uint16_t(len));
            if (!d && len > 0)
                return 0;
            meta(type, int16_t(len), d);
        } else {
            metafile(type, stream(), data, len);
        }
    } else if (uint32_t(len) > maxwindow(data)) {
        metafile(type, stream(), data, len);
    } else if (!decodemeta(type, len, limit)) {
        return 0;
    }
    seek(data + len);
    return 1;
}

int MidiReader::decodemeta(int16_t type, int32_t len, int32_t limit)
{
    const int32_t data = pos_;
    if (type == 0x00 && len == 2) {
        const uint8_t *d = Inline::readbytes(*this, 2);
        if (!d)
            return 0;
        sequencenumber(int16_t(d[0] << 8 | d[1]));
    } else if (type >= 0x01 && type <= 0x0F) {
        const uint8_t *d = Inline::readbytes(*this, uint16_t(len));
        if (!d && len > 0)
            return 0;
        text(type, int16_t(len), textname(type), d);
    } else if ((type == 0x20 || type == 0x21) && len == 1) {
        const int16_t b = Inline::readbyte(*this);
        if (b < 0)
            return 0;
        if (type == 0x20)
            channelprefix(b);
        else
            port(b);
    } else if (type == 0x2F) {
        if (data < limit) {
            char msg[80];
            snprintf(msg, sizeof msg, "%ld bytes garbage at end of track %d", long(limit) - long(data),
                     int(track_));
            warning(msg);
        }
        endoftrack();
    } else {
        return decodetiming(type, len);
    }
    return 1;
}

// The meta events of time and key (tempo, SMPTE offset, time and key
// signature) decoded, any other type delivered to meta(); 0 when its bytes
// could not be read.
int MidiReader::decodetiming(int16_t type, int32_t len)
{
    if (type == 0x51) {
        const uint8_t *d = Inline::readbytes(*this, 3);
        if (!d)
            return 0;
        tempo_ = int32_t(uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2]);
        tempo(tempo_);
    } else if (type == 0x54 && len == 5) {
        const uint8_t *d = Inline::readbytes(*this, 5);
        if (!d)
            return 0;
        smpteoffset(d[0] >> 5, d[0] & 0x1F, d[1], d[2], d[3], d[4]);
    } else if (type == 0x58 && len == 4) {
        const uint8_t *d = Inline::readbytes(*this, 4);
        if (!d)
            return 0;
        // 2^15 and above have no 16-bit signed value: such a denominator reads as 0.
        const int16_t denom = d[1] < 15 ? int16_t(1 << d[1]) : int16_t(0);
        timesignature(d[0], denom, d[2], d[3]);
    } else if (type == 0x59 && len == 2) {
        const uint8_t *d = Inline::readbytes(*this, 2);
        if (!d)
            return 0;
        const int8_t sf = int8_t(d[0]);
        const int8_t mi = int8_t(d[1]);
        if (sf >= -7 && sf <= 7 && mi >= 0 && mi <= 1) {
            keysignature(sf, mi);
        } else {
            const uint8_t copy[2] = {d[0], d[1]};
            meta(0x59, 2, copy);
        }
    } else {
        const uint8_t *d = Inline::readbytes(*this, uint16_t(len));
        if (!d && len > 0)
            return 0;
        meta(type, int16_t(len), d);
    }
    return 1;
}

// ------------------------------------------------------------------- copy

void MidiReader::setcopy(RawSink *sink, const CopyRules &rules)
{
    copysink_ = sink;
    copyrules_ = rules;
    copiedchannels_ = sink ? uint8_t(~rules.interceptedchannels() & 0x7F) : 0;
}

RawSink::Span MidiReader::copyspan(int32_t pos, int32_t len)
{
    return RawSink::Span{streambuffers() ? this : nullptr, stream(), pos, len};
}

void MidiReader::copychannel(int16_t status, uint16_t count, const uint8_t *d)
{
    if (status >= 0xB0 || d[0] >= 0x80 || !copyrules_.changesnotes(status & 0x0F)) {
        copysink_->copychannel(status, count, d);
        ++copies_;
        return;
    }
    bool outside = false;
    const int note = copyrules_.movednote(uint8_t(status), d[0], outside);
    if (note < 0) {
        // Its note off goes the same way; a note on moved out counts once.
        if (outside && (status & 0xF0) == 0x90 && d[1] != 0)
            ++droppednotes_;
        return;
    }
    const uint8_t moved[2] = {uint8_t(note), d[1]};
    copysink_->copychannel(status, count, moved);
    ++copies_;
}

int MidiReader::copymetaevent(int16_t type, int32_t data, int32_t len)
{
    if (uint32_t(len) > maxwindow(data)) {
        // Longer than a window, so longer than any layout: only a key
        // signature's two values are looked at.
        uint8_t head[2] = {0, 0};
        if (!byteat(data, head[0]) || !byteat(data + 1, head[1]) || !leftout(type, len, head)) {
            copysink_->copymeta(type, copyspan(data, len));
            ++copies_;
        }
        return 1;
    }
    const uint8_t *d = Inline::readbytes(*this, uint16_t(len));
    if (!d && len > 0)
        return 0;
    if (!leftout(type, len, d))
        copymetadata(type, uint16_t(len), d);
    return 1;
}

// A meta event outside its layout would make the copy an invalid file: it
// is left out, with a warning.
bool MidiReader::leftout(int16_t type, int32_t len, const uint8_t *d)
{
    const char *kind = badlayout(type, len, d);
    if (kind) {
        char msg[64];
        snprintf(msg, sizeof msg, "invalid %s left out", kind);
        warning(msg);
    }
    return kind != nullptr;
}

// The tempo and the key signature through their transforms. The reader's
// time follows the tempo copied (the input's, before any scale), as it
// follows the tempo it decodes: the song time of a message is the song's.
void MidiReader::copymetadata(int16_t type, uint16_t len, const uint8_t *d)
{
    if (type == CopyRules::tempotype && len == 3)
        tempo_ = int32_t(uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2]);
    uint8_t moved[3];
    copysink_->copymeta(type, len, copyrules_.movedmeta(uint8_t(type), len, d, moved) ? moved : d);
    ++copies_;
}
