/*
 * Changes MIDI files as structured songs rather than raw bytes, for a fuzzer's mutation and
 * crossover steps. Both entry points parse their input into a Song of chunks and events, usually
 * tidy it, let a seeded Mutator alter it at random, and have emit turn it back into bytes through
 * write. Tidying comes before the changes, so the odd deltas, tails and trailers that the changes
 * put in reach the output. Parsing copies the bytes it keeps, which lets mutate write its result
 * over its own input buffer. LLVMFuzzerMutate makes plain byte changes, and steps in when the
 * written song does not fit.
 */
#include "midimutator.h"

#include <algorithm>
#include <cstring>

namespace midimutator {

namespace {

// Big-endian. The bytes are widened before the shift, since a byte promoted to int and shifted
// left by 24 would overflow from 0x80 up. Nothing is checked here: the caller makes sure that four
// bytes are there.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put32(std::string &s, uint32_t v)
{
    s += char(v >> 24), s += char(v >> 16), s += char(v >> 8), s += char(v);
}

// Only the low 16 bits are written, so a count of 65537 tracks goes out as 1.
void put16(std::string &s, uint32_t v)
{
    s += char(v >> 8), s += char(v);
}

// Writes a variable-length quantity of one to four bytes. The 7-bit groups are collected lowest
// first and written highest first, with the top bit set on all but the last: 200 gives the groups
// 48 and 01 and is written as 81 48. Bits above the 28th are dropped, so four groups are enough.
void putvar(std::string &s, uint32_t v)
{
    v &= 0x0FFFFFFF;
    char groups[4];
    int n = 0;
    do {
        groups[n++] = char(v & 0x7F);
        v >>= 7;
    } while (v && n < 4);
    while (n-- > 0)
        s += char(groups[n] | (n ? 0x80 : 0));
}

// A variable-length quantity as the reader takes it: at most four bytes.
bool getvar(const uint8_t *p, size_t end, size_t &i, uint32_t &v)
{
    // The index i moves on even when the read fails, so a caller that may have to go back keeps a
    // copy of it, as parsechunk does with at and j.
    v = 0;
    for (int k = 0; k < 4; ++k) {
        if (i >= end)
            return false;
        const uint8_t b = p[i++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    // The fourth byte ends the quantity even with its top bit set: 81 80 80 80 gives 0x200000.
    // Writing that value again gives 81 80 80 00, so such input does not come back byte for byte.
    return true;
}

// The number of data bytes is fixed by the status for channel and system messages.
// System-exclusive and meta events get 0 here, as their size comes from a length field or the
// closing F7.
size_t datacount(uint8_t status)
{
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 1 : 2; // Cn and Dn take one byte
    return status == 0xF2 ? 2 : status == 0xF3 ? 1 : 0;
}

// The system messages that parsechunk accepts. F1, F4, F5, F9 and FD are not among them, so an
// event with one of these counts as unreadable there.
bool systemstatus(uint8_t s)
{
    return s == 0xF2 || s == 0xF3 || s == 0xF6 || s == 0xF8 || s == 0xFA || s == 0xFB || s == 0xFC ||
           s == 0xFE;
}

// Only status and type are compared, so an end of track that carries data bytes matches too.
bool endoftrack(const Event &e)
{
    return e.status == 0xFF && e.type == 0x2F;
}

// A chunk of a type other than a track, which the reader skips: four
// printable ASCII bytes other than "MTrk". Its bytes are kept as they are.
bool otherchunk(const std::string &tag)
{
    if (tag.size() != 4 || tag == "MTrk")
        return false;
    for (char c : tag)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E)
            return false;
    return true;
}

size_t trackchunks(const std::vector<Chunk> &chunks)
{
    size_t n = 0;
    for (const Chunk &c : chunks)
        n += c.tag == "MTrk" ? 1 : 0;
    return n;
}

// Reads the events of a chunk whose length field says it ends at dend.
// A length that does not add up is corrected where the events show it: a
// chunk ends after an end of track followed by the next "MTrk" (a length
// too large), and goes on past dend up to the next "MTrk" while events
// still parse (a length too small). Returns where the chunk ends.
size_t parsechunk(const uint8_t *p, size_t start, size_t dend, size_t size, Chunk &chunk)
{
    // The end of the input counts as a boundary as well. The size test has to come before memcmp,
    // which reads four bytes.
    auto boundary = [&](size_t at) { return at >= size || (size - at >= 4 && memcmp(p + at, "MTrk", 4) == 0); };
    size_t i = start;
    uint8_t run = 0;
    for (;;) {
        const size_t at = i;
        // Past dend the loop goes on only while no boundary is reached. Each round reads at least
        // one delta byte or leaves, so the loop ends at the latest with the input.
        if (at >= size || (at >= dend && boundary(at)))
            return at;
        // Events are bounded by the whole input and not by dend, which is what lets one run across
        // a chunk length that is too small.
        const size_t end = size;
        Event e;
        // Requiring i < end after the delta is what makes reading p[i] on the next line valid.
        bool ok = getvar(p, end, i, e.delta) && i < end;
        if (ok && p[i] < 0x80) {
            // A data byte in the status position repeats the last channel status, and is an error
            // when the chunk has had none yet. The byte is not consumed, because it is already the
            // event's first data byte.
            ok = run != 0;
            e.status = run;
            e.running = true;
        } else if (ok) {
            e.status = p[i++];
        }
        const uint8_t s = e.status;
        uint32_t len = 0;
        if (!ok) {
        } else if (s < 0xF0 || systemstatus(s)) {
            len = uint32_t(datacount(s));
            ok = end - i >= len;
        } else if (s == 0xFF) {
            ok = i < end;
            if (ok)
                e.type = p[i++];
            ok = ok && getvar(p, end, i, len) && end - i >= len;
        } else if (s == 0xF0 || s == 0xF7) {
            // A length field counts when the message it declares ends on
            // F7; otherwise the message runs to the first F7.
            size_t j = i;
            // The length is read through the copy j, so i still points at the first byte after the
            // status if the length is turned down. With F0 05 7E 7F 09 01 F7 the fifth byte after
            // the length is F7, so the length counts and the data starts at 7E.
            if (getvar(p, end, j, len) && len > 0 && end - j >= len && p[j + len - 1] == 0xF7) {
                i = j;
            } else {
                // The search stops at dend, so a message without F7 cannot swallow the next chunk.
                // If i is already at or past dend, the range is empty and the event fails.
                const void *f7 = memchr(p + i, 0xF7, std::min(end, std::max(dend, i)) - i);
                ok = f7 != nullptr;
                if (ok) {
                    e.nolength = true;
                    len = uint32_t(static_cast<const uint8_t *>(f7) - (p + i) + 1);
                }
            }
        } else {
            ok = false;
        }
        if (!ok) {
            // An unreadable event past dend was only a try at a longer chunk, so the chunk ends
            // before it and its bytes are left to the caller. Before dend, the rest of the
            // declared chunk becomes the tail, starting at the failed event's delta.
            if (at >= dend)
                return at;
            chunk.tail.assign(reinterpret_cast<const char *>(p + at), dend - at);
            return dend;
        }
        e.data.assign(reinterpret_cast<const char *>(p + i), len);
        i += len;
        // Only channel messages set the running status. Meta, system and system-exclusive events
        // leave it as it was, and write follows the same rule with last.
        if (s < 0xF0)
            run = s;
        const bool eot = endoftrack(e);
        chunk.events.push_back(std::move(e));
        if (eot && i < dend && boundary(i))
            return i;
    }
}

const char *const words[] = {"la", "Hel", "lo ", "world", " ", "you ", "ka", "ra", "o", "ke", "the ", "-",
                             "love", "night ", "oh", "yeah"};
const char *const specials[] = {
    "\xC3\xA9",                 // UTF-8 e acute
    "\xE6\x97\xA5\xE6\x9C\xAC", // UTF-8, two CJK characters
    "\xF0\x9F\x8E\xA4",         // UTF-8, four bytes
    "\xE9", "\xFC", "\x80", "\x9F", "\xA0", // single bytes above 7F
    "\x93\xFA\x96\x7B",         // double-byte Japanese
    "\x82\xA0\x82\xA2",         // double-byte kana
    "\x8E\xB1",                 // single-width kana, double-byte form
    "\xC3", "\xE6\x97", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", // broken or overlong UTF-8
    "{@LATIN}", "{@JP}", "{@", "}", "\r", "\n", "\r\n", "/", "\\", "@", "\t", "\x00", "\x7F",
};
const char *const prefixes[] = {"", "", "", "/", "\\", "/\\", "\\/", "@", "@T", "@K", "@L", "@I", "@V",
                                "@W", "//", "\\\\"};

// The first byte of a row counts the bytes after it that are used, the closing F7 included; the
// rest of a short row is zero fill. F0 is not stored, since it is the event's status. A changed
// row needs its count changed with it.
const uint8_t sysexbodies[][11] = {
    {5, 0x7E, 0x7F, 0x09, 0x01, 0xF7},                                  // GM on
    {10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},   // GS reset
    {10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7},   // GS reset, 7F form
    {8, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},                // XG on
    {10, 0x00, 0x20, 0x0B, 0x10, 0x7D, 'l', 'a', 0x20, 'x', 0xF7},      // lyric block
};

} // namespace

// Fails only when no "MThd" lies wholly within the first 8192 bytes. Damage after that still gives
// a song: lengths are cut to the input, and what cannot be read as chunks goes to the trailer.
bool parse(const uint8_t *p, size_t size, Song &song)
{
    song = Song();
    size_t h = 0;
    const size_t limit = std::min<size_t>(size, 8192);
    while (h + 4 <= limit && memcmp(p + h, "MThd", 4) != 0)
        ++h;
    if (h + 4 > limit)
        return false;
    song.prefix.assign(reinterpret_cast<const char *>(p), h);
    size_t pos = h + 4;
    if (size - pos < 4)
        return true;
    const uint32_t hlen = be32(p + pos);
    pos += 4;
    // The three fields are taken whenever six bytes are left. Header bytes beyond them, as far as
    // the input has them, are kept so that write can put them back.
    if (size - pos >= 6) {
        song.format = uint16_t(p[pos] << 8 | p[pos + 1]);
        const int32_t declared = uint16_t(p[pos + 2] << 8 | p[pos + 3]);
        song.ntracks = declared;
        song.division = uint16_t(p[pos + 4] << 8 | p[pos + 5]);
        if (hlen > 6)
            song.headerextra.assign(reinterpret_cast<const char *>(p + pos + 6),
                                    std::min<size_t>(hlen - 6, size - pos - 6));
    }
    // Comparing with the bytes left, rather than adding first, keeps a huge header length from
    // moving pos past the input. The chunk end below is cut in the same way.
    pos = size - pos < hlen ? size : pos + hlen;
    while (size - pos >= 8) {
        Chunk c;
        c.tag.assign(reinterpret_cast<const char *>(p + pos), 4);
        // Chunks past the declared ones are kept only when they are tracks
        // or chunks of other types.
        if (c.tag != "MTrk" && !otherchunk(c.tag) && int32_t(song.chunks.size()) >= song.ntracks)
            break;
        const uint32_t len = be32(p + pos + 4);
        const size_t end = size - pos - 8 < len ? size : pos + 8 + len;
        if (otherchunk(c.tag)) {
            c.tail.assign(reinterpret_cast<const char *>(p + pos + 8), end - pos - 8);
            pos = end;
        } else {
            // The next chunk starts where the events were found to end, which may lie before or
            // after the declared end. A chunk of another type above is taken at its declared
            // length, as it has no events to check it by.
            pos = parsechunk(p, pos + 8, end, size, c);
        }
        song.chunks.push_back(std::move(c));
    }
    song.trailer.assign(reinterpret_cast<const char *>(p + pos), size - pos);
    // While parsing, ntracks held the declared count for the test in the loop. Now -1 makes write
    // count the tracks itself, so added or removed tracks do not leave an outdated count in the
    // header.
    song.ntracks = -1;
    return true;
}

// Gives the event without its delta time, which write puts in front. A lenfield of 0 or more is
// written in place of the real size while all the data still follows, so three bytes of text with
// a lenfield of 5 make a reader take two bytes of the next event. For F0 and F7, nolength leaves
// the field out.
std::string eventbytes(const Event &e, bool withstatus)
{
    std::string s;
    if (withstatus)
        s += char(e.status);
    const uint32_t len = e.lenfield >= 0 ? uint32_t(e.lenfield) : uint32_t(e.data.size());
    if (e.status == 0xFF) {
        s += char(e.type);
        putvar(s, len);
    } else if ((e.status == 0xF0 || e.status == 0xF7) && !e.nolength) {
        putvar(s, len);
    }
    s += e.data;
    return s;
}

std::string write(const Song &song, bool statusfix)
{
    std::string out = song.prefix;
    out += "MThd";
    put32(out, uint32_t(6 + song.headerextra.size()));
    put16(out, song.format);
    // A negative ntracks stands for the real count of "MTrk" chunks; any other value is written as
    // it is, right or wrong.
    put16(out, song.ntracks >= 0 ? uint32_t(song.ntracks) : uint32_t(trackchunks(song.chunks)));
    put16(out, song.division);
    out += song.headerextra;
    std::string body;
    for (const Chunk &c : song.chunks) {
        body.clear();
        // Running status starts anew in each chunk. As no event has status 0 after parsing, a
        // running event at the start of a chunk gets its status byte when statusfix is on.
        uint8_t last = 0;
        for (const Event &e : c.events) {
            putvar(body, e.delta);
            // With statusfix, a running event goes without its status byte only if the last
            // channel status was the same. After a 90 event, a running 91 event gets its 91
            // written; without the fix it would be read back as another 90. Inserting, moving and
            // deleting events can therefore ignore what stands before them.
            bool withstatus = !e.running || (statusfix && e.status != last);
            body += eventbytes(e, withstatus);
            if (e.status < 0xF0)
                last = e.status;
        }
        body += c.tail;
        std::string tag = c.tag;
        // The tag must take exactly four bytes, because emit finds chunks by stepping over eight
        // header bytes and the length.
        tag.resize(4, ' ');
        out += tag;
        put32(out, uint32_t(body.size()));
        out += body;
    }
    out += song.trailer;
    return out;
}

std::string Mutator::randomtext()
{
    std::string s = prefixes[below(sizeof prefixes / sizeof *prefixes)];
    const uint32_t parts = below(4) + (chance(10) ? below(12) : 0);
    for (uint32_t i = 0; i < parts; ++i) {
        if (chance(25)) {
            // The entry "\x00" looks like an empty string through a char pointer, so a first byte
            // of 0 is turned into a string of one zero byte.
            const char *sp = specials[below(sizeof specials / sizeof *specials)];
            s += *sp ? std::string(sp) : std::string(1, '\0');
        } else if (chance(8)) {
            s += char(below(256));
        } else {
            s += words[below(sizeof words / sizeof *words)];
        }
    }
    return s;
}

// Deltas are mostly zero or short, as r picks a range out of 1000: 400 for zero, 450 for 1 to 200,
// and fewer for longer ones. The last 10 take a value from the table, which includes both sides of
// each change in encoded length, such as 0x7F in one byte and 0x80 in two.
uint32_t Mutator::randomdelta()
{
    const uint32_t r = below(1000);
    if (r < 400)
        return 0;
    if (r < 850)
        return 1 + below(200);
    if (r < 975)
        return below(16385);
    if (r < 990)
        return below(0x200000);
    static const uint32_t edges[] = {0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, 0xFFFFFF, 0x1000000,
                                     0x0FFFFFFF, 720000, 719999, 0xB0000};
    return edges[below(sizeof edges / sizeof *edges)];
}

// A negative kind is replaced by a weighted draw: out of 100, channel messages get 45, texts 30,
// other meta events 8, system exclusive 8, system messages 6 and oversized events 3.
Event Mutator::randomevent(int kind)
{
    Event e;
    e.delta = randomdelta();
    if (kind < 0) {
        const uint32_t r = below(100);
        kind = r < 45 ? 0 : r < 75 ? 1 : r < 83 ? 2 : r < 91 ? 3 : r < 97 ? 4 : 5;
    }
    static const uint8_t channels[] = {0, 0, 1, 2, 9, 15};
    switch (kind) {
    case 0: { // channel message
        const uint8_t kinds[] = {0x90, 0x90, 0x80, 0xB0, 0xC0, 0xE0, 0xA0, 0xD0};
        e.status = uint8_t(kinds[below(8)] | channels[below(6)]);
        e.running = chance(30);
        for (size_t i = 0; i < datacount(e.status); ++i)
            e.data += char(below(128));
        break;
    }
    case 1: // text
        e.status = 0xFF;
        e.type = chance(65) ? 1 : uint8_t(chance(80) ? 2 + below(6) : 8 + below(8));
        e.data = randomtext();
        break;
    case 2: { // other meta events
        e.status = 0xFF;
        static const uint8_t types[] = {0x00, 0x20, 0x21, 0x51, 0x54, 0x58, 0x59, 0x7F, 0x2F, 0x09, 0x4B};
        // Goes with types by index: 0x51 has three bytes and 0x58 four. A new type needs an entry
        // in both tables at the same place.
        static const uint8_t sizes[] = {2, 1, 1, 3, 5, 4, 2, 3, 0, 4, 2};
        const uint32_t t = below(sizeof types);
        e.type = chance(90) ? types[t] : uint8_t(below(256));
        const size_t n = chance(85) ? sizes[t] : below(8);
        for (size_t i = 0; i < n; ++i)
            e.data += char(below(256));
        if (e.type == 0x2F && chance(80))
            e.type = 0x51; // end of track only now and then
        break;
    }
    case 3: { // system exclusive
        if (chance(15)) {
            // An escape: any bytes after F7 and a length, status bytes too.
            static const char *const escapes[] = {"\xF3\x01", "\xF8", "\xFA", "\xF2\x10\x20", "\x90\x3C\x40",
                                                  "\xF0\x7E\x7F\x09\x01\xF7", ""};
            e.status = 0xF7;
            e.data = escapes[below(sizeof escapes / sizeof *escapes)];
            if (e.data.empty() && chance(50))
                for (uint32_t i = 0, n = below(12); i < n; ++i)
                    e.data += char(below(256));
            break;
        }
        e.status = chance(85) ? 0xF0 : 0xF7;
        const uint8_t *b = sysexbodies[below(sizeof sysexbodies / sizeof *sysexbodies)];
        if (chance(60)) {
            e.data.assign(reinterpret_cast<const char *>(b + 1), b[0]);
        } else {
            const size_t n = below(40);
            for (size_t i = 0; i < n; ++i)
                e.data += char(below(128));
            e.data += '\xF7';
        }
        // The data holds at least the F7 here, so pop_back is valid. The three faults exclude one
        // another; the last declares a length from 0 to two more than the real size.
        if (chance(10))
            e.data.pop_back(); // no F7: the reader looks further
        else if (chance(10))
            e.nolength = true;
        else if (chance(5))
            e.lenfield = int64_t(below(uint32_t(e.data.size()) + 3));
        break;
    }
    case 4: { // system common and real time
        static const uint8_t sys[] = {0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE};
        e.status = sys[below(8)];
        for (size_t i = 0; i < datacount(e.status); ++i)
            e.data += char(below(128));
        break;
    }
    default: { // larger than the reader's buffer, or about as large
        // The sizes run from 8180 to 8203, on both sides of 8192, or from 8192 to 11191. The F7 of
        // the system-exclusive form is counted in n.
        const size_t n = chance(50) ? 8180 + below(24) : 8192 + below(3000);
        if (chance(60)) {
            e.status = 0xF0;
            e.data.assign(n - 1, char(0x11 + below(0x60)));
            e.data += '\xF7';
        } else {
            e.status = 0xFF;
            e.type = chance(70) ? 1 : uint8_t(2 + below(6));
            e.data = randomtext();
            e.data.resize(n, 'a');
        }
        break;
    }
    }
    return e;
}

// The first track is mostly text and the others mostly channel messages. There is at least one
// track, which mutate relies on when it takes chunks[0], and each ends on an end of track.
Song Mutator::randomsong()
{
    Song s;
    static const uint16_t divisions[] = {96, 96, 120, 192, 480, 1, 0x7FFF, 0xE728, 0x8000, 0};
    s.division = divisions[below(sizeof divisions / sizeof *divisions)];
    const uint32_t tracks = 1 + below(4);
    s.format = tracks > 1 ? 1 : 0;
    for (uint32_t t = 0; t < tracks; ++t) {
        Chunk c;
        const uint32_t n = below(20);
        for (uint32_t i = 0; i < n; ++i)
            c.events.push_back(randomevent(t == 0 ? (chance(70) ? 1 : -1) : (chance(70) ? 0 : -1)));
        Event eot;
        eot.status = 0xFF;
        eot.type = 0x2F;
        eot.delta = below(100);
        c.events.push_back(eot);
        s.chunks.push_back(std::move(c));
    }
    return s;
}

// An empty song gets a chunk first, so the draw always has something to choose from. The reference
// points into song.chunks and is no longer valid once that vector grows.
Chunk &Mutator::somechunk(Song &song)
{
    if (song.chunks.empty())
        song.chunks.emplace_back();
    return song.chunks[below(uint32_t(song.chunks.size()))];
}

void Mutator::mutateevent(Event &e)
{
    switch (below(8)) {
    case 0: // status: another channel or another kind
        if (e.status < 0xF0) {
            e.status = chance(50) ? uint8_t((e.status & 0xF0) | below(16)) : uint8_t(0x80 + 16 * below(7) + (e.status & 15));
            // Another kind may need another number of data bytes: 93 with two bytes that turns
            // into C3 keeps only the first, and the other way round a byte is filled in.
            e.data.resize(datacount(e.status), char(below(128)));
        } else if (e.status == 0xF0 || e.status == 0xF7) {
            // Swaps F0 and F7, which differ in just these three bits.
            e.status ^= 0x07;
        } else if (e.status == 0xFF) {
            e.type = uint8_t(chance(50) ? below(16) : below(256));
        }
        break;
    case 1: // running status on or off
        if (e.status < 0xF0)
            e.running = !e.running;
        break;
    case 2: // declared length off, or back to the real one
        if (e.status == 0xFF || e.status == 0xF0 || e.status == 0xF7) {
            // The false length lies within four of the real one and is held at 0 or above: with
            // two bytes of data, a draw of 0 gives -2 and becomes 0.
            if (e.lenfield >= 0)
                e.lenfield = -1;
            else
                e.lenfield = std::max<int64_t>(0, int64_t(e.data.size()) + int64_t(below(9)) - 4);
        }
        break;
    case 3: // text with or without the karaoke marks
        if (e.status == 0xFF) {
            if (chance(50)) {
                e.data = randomtext();
            } else {
                static const char marks[] = "/\\@";
                // The test against 0 is needed because strchr also finds the terminating zero of
                // marks, so a text that starts with a zero byte would pass as marked.
                if (!e.data.empty() && strchr(marks, e.data[0]) && e.data[0] != 0)
                    e.data.erase(0, 1);
                else
                    e.data.insert(0, 1, marks[below(3)]);
            }
        }
        break;
    case 4: // F7 in or out
        if (e.status == 0xF0 || e.status == 0xF7) {
            if (!e.data.empty() && e.data.back() == '\xF7')
                e.data.pop_back();
            else
                e.data += '\xF7';
            if (chance(30))
                e.nolength = !e.nolength;
        }
        break;
    default: { // the bytes themselves, by libFuzzer
        if (e.data.size() > 4096)
            break;
        // The string is enlarged first, as LLVMFuzzerMutate works in place and may grow the data
        // up to room. The size it returns then cuts the spare bytes off.
        const size_t room = e.data.size() + 16;
        std::string buf = e.data;
        buf.resize(room);
        const size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(&buf[0]), e.data.size(), room);
        buf.resize(n);
        // Channel and system messages go back to their fixed number of 7-bit data bytes, or the
        // next event would be read from the wrong place.
        if (e.status < 0xF0 || systemstatus(e.status)) {
            buf.resize(datacount(e.status), '\0');
            for (char &c : buf)
                c = char(c & 0x7F);
        }
        e.data = buf;
        break;
    }
    }
}

// Most changes keep the file one the reader takes without complaint, so
// that the conversion and its output are exercised, not the error paths.
static void tidy(Song &song)
{
    if (song.format == 0 && song.chunks.size() > 1)
        song.format = 1;
    if (song.format > 2)
        song.format = 1;
    for (Chunk &c : song.chunks) {
        // After parse, a chunk of another type has its bytes in the tail and no events. One with
        // an unprintable tag goes on below and becomes a track.
        if (otherchunk(c.tag) && c.events.empty())
            continue; // skipped by the reader, kept as it is
        c.tag = "MTrk";
        c.tail.clear();
        auto mid = std::find_if(c.events.begin(), c.events.end(), endoftrack);
        // Everything after the first end of track goes. Without one, the step below adds it, so
        // the chunk has exactly one, at its end.
        if (mid != c.events.end())
            c.events.erase(mid + 1, c.events.end());
        if (c.events.empty() || !endoftrack(c.events.back())) {
            Event eot;
            eot.status = 0xFF;
            eot.type = 0x2F;
            c.events.push_back(eot);
        }
        for (Event &e : c.events) {
            // Long waits are cut to their low 16 bits: 0x123456 becomes 0x3456.
            if (e.delta >= 0x100000)
                e.delta &= 0xFFFF;
            if (e.status < 0xF0 || systemstatus(e.status))
                for (char &b : e.data)
                    b = char(b & 0x7F); // data bytes the reader warns about
        }
    }
    song.trailer.clear();
}

void Mutator::mutate(Song &song)
{
    const uint32_t ops = 1 + below(3);
    for (uint32_t op = 0; op < ops; ++op) {
        // The chunk is picked anew for each operation, because one may insert or erase chunks and
        // so leave c and ev pointing at the wrong place. Within an operation, neither may be used
        // after song.chunks has changed.
        Chunk &c = somechunk(song);
        std::vector<Event> &ev = c.events;
        // Events go before a closing end of track as a rule.
        const uint32_t room = uint32_t(ev.size()) - (!ev.empty() && endoftrack(ev.back()) ? 1 : 0);
        // Runs from 0 to room, so an insertion here lands at the latest just before the closing
        // end of track.
        const uint32_t at = below(room + 1);
        const uint32_t r = below(100);
        if (r < 22) {
            ev.insert(ev.begin() + at, randomevent());
        } else if (r < 30) {
            if (room)
                ev.erase(ev.begin() + below(room));
        } else if (r < 36) {
            if (room) {
                const uint32_t from = below(room);
                // The inner draw is limited to what is left after from: with room 10 and from 7, n
                // is 1 to 3. The events are copied out first, since a vector cannot insert a range
                // of its own elements.
                const uint32_t n = 1 + below(std::min<uint32_t>(room - from, 8));
                std::vector<Event> copy(ev.begin() + from, ev.begin() + from + n);
                ev.insert(ev.begin() + below(room + 1), copy.begin(), copy.end());
            }
        } else if (r < 42) {
            if (room) {
                const uint32_t from = below(room);
                Event e = ev[from];
                ev.erase(ev.begin() + from);
                Chunk &to = chance(50) ? c : somechunk(song);
                // Counted only after the erase, because the target may be the same chunk, now one
                // event shorter. The second somechunk call adds no chunk, as the song already has
                // one, so c stays valid.
                const size_t toroom =
                    to.events.size() - (!to.events.empty() && endoftrack(to.events.back()) ? 1 : 0);
                to.events.insert(to.events.begin() + below(uint32_t(toroom) + 1), std::move(e));
            }
        } else if (r < 52) {
            if (!ev.empty()) {
                Event &e = ev[below(uint32_t(ev.size()))];
                const uint32_t k = below(4);
                // Adding 1 to 0x0FFFFFFF gives a value that putvar cuts to 0.
                e.delta = k == 0 ? randomdelta() : k == 1 ? e.delta + 1 : k == 2 ? e.delta / 2 : 0;
            }
        } else if (r < 66) {
            if (!ev.empty())
                mutateevent(ev[below(uint32_t(ev.size()))]);
        } else if (r < 70) {
            // A run the reader treats as one: the pitch-bend range, or a
            // system-exclusive message split into F0 and F7 parts.
            std::vector<Event> run(3);
            if (chance(50)) {
                const uint8_t st = uint8_t(0xB0 | below(16));
                const char numbers[3] = {0x65, 0x64, 0x06};
                for (int i = 0; i < 3; ++i) {
                    run[i].status = st;
                    run[i].running = i > 0 && chance(50);
                    run[i].data = std::string(1, numbers[i]) + char(i == 2 ? below(128) : (chance(90) ? 0 : 1));
                }
                run[0].delta = randomdelta();
            } else {
                // F0 and its first bytes without F7, then continuation
                // packets, the last one ending on F7 (now and then none does).
                const uint32_t parts = 1 + below(4);
                run.resize(1 + parts);
                run[0].status = 0xF0;
                run[0].data = chance(50) ? "\x43\x10\x4C" : std::string(1 + below(20), char(0x10 + below(0x60)));
                for (uint32_t i = 1; i <= parts; ++i) {
                    run[i].status = 0xF7;
                    run[i].delta = chance(50) ? below(3) : randomdelta();
                    run[i].data = i == 1 && chance(50) ? "\x00\x00\x7E\x00" : std::string(below(12), char(below(0x80)));
                    if (i == parts && chance(90))
                        run[i].data += '\xF7';
                }
                // Now and then other events between the packets, as the
                // packets' timing allows.
                if (chance(30))
                    for (uint32_t i = 0, n = 1 + below(3); i < n; ++i)
                        run.insert(run.begin() + 1 + below(uint32_t(run.size())), randomevent());
            }
            ev.insert(ev.begin() + at, run.begin(), run.end());
        } else if (r < 78) {
            // Cases 1 and 3 need two chunks. With only one, they fall through to the last branch
            // and repeat an event instead.
            const uint32_t k = below(6);
            if (k == 0) {
                Song fresh = randomsong();
                song.chunks.insert(song.chunks.begin() + below(uint32_t(song.chunks.size()) + 1),
                                   fresh.chunks[0]);
            } else if (k == 1 && song.chunks.size() > 1) {
                song.chunks.erase(song.chunks.begin() + below(uint32_t(song.chunks.size())));
            } else if (k == 2) {
                Chunk copy = c;
                song.chunks.insert(song.chunks.begin() + below(uint32_t(song.chunks.size()) + 1), copy);
            } else if (k == 3 && song.chunks.size() > 1) {
                std::swap(song.chunks[below(uint32_t(song.chunks.size()))],
                          song.chunks[below(uint32_t(song.chunks.size()))]);
            } else if (k == 4) {
                // Many small tracks: the merge and the read buffers per track.
                const uint32_t n = 16 + below(chance(30) ? 400 : 120);
                for (uint32_t i = 0; i < n; ++i) {
                    Chunk t;
                    const uint32_t m = below(4);
                    for (uint32_t j = 0; j < m; ++j)
                        t.events.push_back(randomevent(chance(50) ? 0 : -1));
                    // Some of these events come from the weighted draw and can exceed 8000 bytes,
                    // which several hundred tracks would multiply. The cut can also take the F7
                    // off a system-exclusive message.
                    for (Event &e : t.events)
                        if (e.data.size() > 64)
                            e.data.resize(64);
                    Event eot;
                    eot.status = 0xFF;
                    eot.type = 0x2F;
                    t.events.push_back(eot);
                    song.chunks.push_back(std::move(t));
                }
                if (song.format == 0)
                    song.format = 1;
            } else {
                // Tracks of different densities: one event repeated.
                if (!ev.empty()) {
                    Event e = ev[below(uint32_t(ev.size()))];
                    // With fewer than 64 bytes of data and at most 209 copies, the repeats add no
                    // more than 13167 data bytes. Repeating an end of track would only end the
                    // track early.
                    if (!endoftrack(e) && e.data.size() < 64) {
                        const uint32_t n = 10 + below(200);
                        ev.insert(ev.begin() + at, n, e);
                    }
                }
            }
        } else if (r < 84) {
            static const uint16_t divisions[] = {96, 480, 1, 0x7FFF, 0xE728, 0x8000, 0, 0xFFFF, 24};
            const uint32_t k = below(5);
            if (k == 0)
                song.format = uint16_t(chance(80) ? below(3) : below(65536));
            else if (k == 1)
                song.division = divisions[below(sizeof divisions / sizeof *divisions)];
            else if (k == 2)
            {
                // Near the real count, counts a signed 16-bit field makes
                // negative, or any.
                static const int32_t large[] = {0, 32767, 32768, 32769, 40000, 65534, 65535};
                // For three tracks, the first choice declares 2, 3 or 4. With no track at all it
                // can give -1, which write takes as an order to count.
                const uint32_t j = below(3);
                song.ntracks = j == 0 ? int32_t(trackchunks(song.chunks)) + int32_t(below(3)) - 1
                               : j == 1 ? large[below(sizeof large / sizeof *large)] : int32_t(below(65536));
            }
            else if (k == 3)
                song.headerextra.assign(below(12), char(below(256)));
            else if (chance(50))
                c.tag = chance(50) ? "MTrK" : "XFIH";
            else {
                // A chunk of another type between the tracks, or after them.
                static const char *const tags[] = {"XFIH", "XFKM", "Junk", "MTxx", "mTrk", "MThd", "abc "};
                Chunk other;
                other.tag = tags[below(sizeof tags / sizeof *tags)];
                for (uint32_t i = 0, n = chance(70) ? below(16) : below(600); i < n; ++i)
                    other.tail += char(below(256));
                song.chunks.insert(song.chunks.begin() + below(uint32_t(song.chunks.size()) + 1), std::move(other));
            }
        } else if (r < 94) {
            // Cases 0 and 1 work on the prefix, 2 and 3 on the trailer. The even ones clear it, or
            // fill it if it is already empty; the odd ones add to it.
            const uint32_t k = below(4);
            std::string &where = k < 2 ? song.prefix : song.trailer;
            if (k % 2 == 0 && !where.empty()) {
                where.clear();
            } else {
                const uint32_t n = chance(80) ? 1 + below(200) : 1000 + below(200);
                for (uint32_t i = 0; i < n; ++i)
                    where += char(below(256));
                if (k >= 2 && chance(50))
                    where = "MTrk" + std::string(4, '\0') + where; // a track after the declared ones
            }
        } else if (r < 97) {
            // A delta time or event that runs across the chunk's end.
            static const char *const tails[] = {"\x81", "\x81\x80", "\x81\x80\x80", "\x00\x90",
                                                "\x00\xFF\x01\x05", "\x00\xF0\x05\x7E", "\x00"};
            c.tail = tails[below(sizeof tails / sizeof *tails)];
        } else {
            // A stray status byte at the chunk's end.
            c.tail += char(0x80 | below(128));
        }
    }
}

// Inserts a chunk of b, replaces one of a with it, or joins two event lists. An empty a always
// takes the insertion, so the other two have a chunk to draw.
void Mutator::crossover(Song &a, const Song &b)
{
    if (b.chunks.empty())
        return;
    const Chunk &from = b.chunks[below(uint32_t(b.chunks.size()))];
    const uint32_t k = below(3);
    if (k == 0 || a.chunks.empty()) {
        a.chunks.insert(a.chunks.begin() + below(uint32_t(a.chunks.size()) + 1), from);
    } else if (k == 1) {
        a.chunks[below(uint32_t(a.chunks.size()))] = from;
    } else {
        Chunk &to = a.chunks[below(uint32_t(a.chunks.size()))];
        const uint32_t cut = below(uint32_t(to.events.size()) + 1);
        const uint32_t start = below(uint32_t(from.events.size()) + 1);
        // Keeps the first cut events and appends those of the other chunk from start on: 10 events
        // cut at 4 and joined with 6 events from 2 on make 8. The end of track and the tail then
        // come from the second chunk.
        to.events.resize(cut);
        to.events.insert(to.events.end(), from.events.begin() + start, from.events.end());
        to.tail = from.tail;
    }
    if (a.format == 0 && a.chunks.size() > 1)
        a.format = 1;
}

namespace {

// The song's bytes with, now and then, framing that does not add up: a
// chunk length or the track count off by a little or by a lot.
size_t emit(Mutator &m, const Song &song, uint8_t *out, size_t maxsize)
{
    // The status fix is left off now and then, so that a running event may take on the status of
    // whatever now stands before it.
    std::string bytes = write(song, !m.chance(3));
    if (m.chance(4) && !song.chunks.empty()) {
        // Find the length field of one chunk and change it.
        size_t pos = song.prefix.size() + 14 + song.headerextra.size();
        const uint32_t which = m.below(uint32_t(song.chunks.size()));
        // Steps from chunk to chunk by the lengths just written, starting after the 14 header
        // bytes and the extra ones. This works only while those lengths are still true, so a
        // single field is changed, after the walk.
        for (uint32_t i = 0; i < which && pos + 8 <= bytes.size(); ++i)
            pos += 8 + be32(reinterpret_cast<const uint8_t *>(&bytes[pos + 4]));
        if (pos + 8 <= bytes.size()) {
            uint32_t len = be32(reinterpret_cast<const uint8_t *>(&bytes[pos + 4]));
            static const uint32_t odd[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFFFFF0};
            const uint32_t k = m.below(4);
            // The second choice makes the length smaller: 20 becomes 0 to 19. From 0 it wraps
            // round to 0xFFFFFFFF, as the arithmetic is unsigned.
            len = k == 0 ? len + 1 + m.below(8) : k == 1 ? len - 1 - m.below(std::max<uint32_t>(len, 1))
                : k == 2 ? odd[m.below(5)] : uint32_t(m.rng()());
            std::string field;
            put32(field, len);
            bytes.replace(pos + 4, 4, field);
        }
    }
    // Nothing is written to out when the result is too large. That matters to mutate, which then
    // passes the same buffer, still holding the input, to LLVMFuzzerMutate.
    if (bytes.size() > maxsize)
        return 0;
    memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

} // namespace

size_t mutate(uint8_t *data, size_t size, size_t maxsize, unsigned int seed)
{
    Mutator m(seed);
    if (m.chance(10))
        return LLVMFuzzerMutate(data, size, maxsize);
    Song song;
    // Input without a header is either changed as bytes or replaced by a new random song. A song
    // that was parsed is mostly tidied, but sometimes keeps its damage.
    if (!parse(data, size, song)) {
        if (m.chance(50))
            return LLVMFuzzerMutate(data, size, maxsize);
        song = m.randomsong();
    } else if (m.chance(90)) {
        tidy(song);
    }
    m.mutate(song);
    // The changes may have added chunks to a format 0 song, after tidy had already looked at the
    // format. In a few cases the mismatch is left in.
    if (song.format == 0 && song.chunks.size() > 1 && m.chance(90))
        song.format = 1;
    const size_t n = emit(m, song, data, maxsize);
    return n ? n : LLVMFuzzerMutate(data, size, maxsize);
}

size_t crossover(const uint8_t *data1, size_t size1, const uint8_t *data2, size_t size2, uint8_t *out,
                 size_t maxout, unsigned int seed)
{
    Mutator m(seed);
    Song a, b;
    // Returns 0, with out untouched, unless both inputs have a header; emit also gives 0 when the
    // result does not fit.
    if (!parse(data1, size1, a) || !parse(data2, size2, b))
        return 0;
    if (m.chance(90))
        tidy(a), tidy(b);
    m.crossover(a, b);
    return emit(m, a, out, maxout);
}

} // namespace midimutator
