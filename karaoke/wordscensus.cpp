#include "wordscensus.h"

#include "karaoke.h"
#include "midireader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// No text-like event longer than this is a lyric: it is counted as empty,
// as the song's reader takes it.
const int32_t longestlyric = 0x100000;

// The kinds the census counts, as their bytes show: a meta event whose
// type is a text-like source (FF 01, FF 05, FF 06), or the lyric prefix of
// a system-exclusive message. A form that adds a kind adds its look here
// and its count in Skim's callbacks. last: the bytes end where the chunk
// ends, so an event cut there counts.
const size_t longestlook = karaoke::sysexprefixsize;

// The window the common events of a words track are read from at once.
const int64_t skimwindow = 1024;
// The most the look takes at once: a window of the reader.
const size_t firstlook = 8192;

bool textlike(const uint8_t *p, size_t n, bool last, bool &prefix)
{
    const uint8_t *const end = p + n;
    // The common end of a chunk, the end of track FF 2F 00, is no text: the
    // FF before it need not be looked for.
    const bool endoftrack = last && n >= 3 && end[-3] == 0xFF && end[-2] == 0x2F && end[-1] == 0x00;
    const uint8_t *const metaend = endoftrack ? end - 3 : end;
    for (const uint8_t *q = p;
         q < metaend && (q = static_cast<const uint8_t *>(memchr(q, 0xFF, size_t(metaend - q)))); ++q) {
        if (q + 1 == end)
            return last;
        TextSource source;
        if (textsource(q[1], source))
            return true;
    }
    // The prefix, found by its third byte, the rarest in music.
    const size_t size = karaoke::sysexprefixsize, third = 2;
    for (const uint8_t *q = p + third;
         q < end && (q = static_cast<const uint8_t *>(memchr(q, karaoke::sysexprefix[third], size_t(end - q))));
         ++q) {
        if (q + (size - third) > end) {
            if (last)
                return prefix = true; // it may go on past the chunk's end
            break; // looked at again in the next window, which overlaps
        }
        if (memcmp(q - third, karaoke::sysexprefix, size) == 0)
            return prefix = true;
    }
    return false;
}

// Reads the track chunks one after the other (no merge: the census is the
// same in any order) and counts their text-like events.
class Skim final : public MidiReader {
public:
    Skim(const char *name, bool encoding) : census(encoding), name_(name), encoding_(encoding)
    {
        // Opened here, where the overrides below take every message.
        open(name, nullptr, readmode);
        // Only meta and system-exclusive events are looked at; the rest is
        // delivered raw, to the empty event().
        setoptions(genericmeta | plainsysex | rawnotes | rawkeypressure | rawcontrol | rawprogram |
                   rawchannelpressure | rawpitchbend);
    }

    WordsCensus census;
    bool blocks = false; // a system-exclusive lyric may be in the file
    const std::string name_;
    const bool encoding_; // the census notes what the encoding needs

    int run() override
    {
        resume();
        if (!readheader())
            return 0;
        for (int track = 1; track <= ntracks(); ++track) {
            settrack(uint16_t(track));
            if (!readchunk(uint16_t(track))) {
                blocks = true; // the rest of the file was not looked at
                break;
            }
        }
        return 1;
    }
    // The tick of the event read, in its track.
    uint32_t tick() const { return uint32_t(MidiReader::ticks()); }
    void error(const char *) override { fail(); }
    void warning(const char *) override {}

    const CensusFeed *feed = nullptr; // handed every event counted

    void meta(int16_t type, int16_t len, const uint8_t *data) override { take(type, len, data); }
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len) override
    {
        TextSource source;
        if (file != stream() || !textsource(type, source))
            return;
        // Counting only, the first window mostly shows a syllable; the rest
        // is read only when it does not.
        if (!encoding_ && !feed && len <= longestlyric) {
            const uint16_t first = uint16_t(std::min<int32_t>(maxwindow(pos), len));
            const uint8_t *p = first > 0 ? windowat(pos, first) : nullptr;
            if (p && WordsCensus::issyllable(source, p, first)) {
                census.add(source, track(), tick(), p, first);
                return;
            }
        }
        const std::string bytes = span(pos, len);
        census.add(source, track(), tick(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        if (feed)
            (*feed)(type, uint32_t(MidiReader::ticks()), track(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    void sysex(int16_t len, const uint8_t *data) override
    {
        if (len > 0 && karaoke::issysexlyric(data, size_t(len)))
            addsysex(data, size_t(len));
    }
    void sysexfile(FILE *file, int32_t pos, int32_t len) override
    {
        if (file != stream())
            return;
        // The prefix first: a long message is mostly a sample dump.
        const uint8_t *head = len >= int32_t(karaoke::sysexprefixsize)
                                  ? windowat(pos, uint16_t(karaoke::sysexprefixsize))
                                  : nullptr;
        if (!head || !karaoke::issysexlyric(head, karaoke::sysexprefixsize))
            return;
        const std::string body = span(pos, len);
        const uint8_t *data = reinterpret_cast<const uint8_t *>(body.data());
        if (karaoke::issysexlyric(data, body.size()))
            addsysex(data, body.size());
    }

private:
    // A meta event read whole: counted when text-like, and handed on.
    // Inline, as the skim of a words track takes one for every syllable.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    void take(int16_t type, int16_t len, const uint8_t *data)
    {
        if (len <= 0)
            return;
        TextSource source;
        const bool text = textsource(type, source);
        if (text)
            census.add(source, track(), tick(), data, size_t(len));
        if (feed && (text || type == karaoke::sequencerspecifictype))
            (*feed)(type, uint32_t(MidiReader::ticks()), track(), data, size_t(len));
    }

    void addsysex(const uint8_t *data, size_t len)
    {
        blocks = true;
        census.add(TextSource::sysexlyric, track(), tick(), data + karaoke::sysexprefixsize,
                   karaoke::sysexlyriclength(data, len));
        if (feed)
            (*feed)(0xF0, uint32_t(MidiReader::ticks()), track(), data + karaoke::sysexprefixsize,
                    karaoke::sysexlyriclength(data, len));
    }

    // The chunk of track, found as the merge finds it (chunks of other kinds
    // before it skipped) or, where its header is broken, as a salvage finds
    // it; its events read when its bytes may hold a text-like one. False
    // when no chunk was found.
    bool readchunk(uint16_t track)
    {
        const int32_t expected = position(), previous = chunkstart();
        int found = 1;
        // Mostly the track chunk's header is where the lengths put it.
        size_t got = 0;
        const uint8_t *h = look(position(), 8, 8, got);
        if (h && memcmp(h, "MTrk", 4) == 0) {
            planchunk(position() + 8, int32_t(uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7]));
        } else {
            const uint16_t options = this->options();
            setoptions(uint16_t(options | headersonly));
            found = MidiReader::readtrack(track);
            setoptions(options);
        }
        int32_t start = chunkstart();
        int64_t end = int64_t(chunkstart()) + uint32_t(chunklength());
        if (!found || failed()) {
            resume();
            uint32_t length = 0;
            const FileBytes bytes = [this](int64_t pos, size_t &n) { return look(pos, 8, firstlook, n); };
            const int32_t at = findtrackchunk(bytes, std::max(previous, expected - chunkslack), midilength(), length);
            if (at < 0)
                return false;
            blocks = true; // the bytes before it were not looked at
            start = at + 8;
            end = start + int64_t(length);
        }
        end = std::min<int64_t>(end, midilength());
        planchunk(start, chunklength());
        if (holdstext(start, end) && !readevents(start, int32_t(end)))
            blocks = true; // what the track holds after its damage was not looked at
        resume();
        seek(int32_t(end));
        return true;
    }

    // The events of a chunk from start to end, as the merge reads a track:
    // each starting inside the chunk, up to the first that cannot be read
    // or a delta time too large for any song. False when the track ended
    // so before its end.
    bool readevents(int32_t start, int32_t end)
    {
        seek(start);
        seteventpos(start);
        setrunningstatus(-1);
        setticks(0);
        for (;;) {
            skimevents(end);
            if (uint32_t(position()) >= uint32_t(end))
                return true;
            const uint32_t ticks = uint32_t(readvarlen());
            if (failed())
                return false;
            if (uint32_t(position()) >= uint32_t(end))
                return true; // a delta time that reaches the end leaves no event
            if (ticks >= uint32_t(hugedelta))
                return false;
            setticks(int32_t(uint32_t(MidiReader::ticks()) + ticks));
            if (readevent(end) <= 0 || failed() || trackended())
                return false;
        }
    }

    // The common events of a words track, read here as the reader reads
    // them, from one window at the reading position: a delta time of one
    // or two bytes, then a channel message (its status given or running)
    // or a meta event with a one-byte length, each inside the window and
    // the chunk. Stops before any other event, which the reader takes.
    void skimevents(int32_t end)
    {
        const uint32_t n = uint32_t(std::min<int64_t>(std::min<int64_t>(maxwindow(position()), skimwindow), int64_t(end) - position()));
        const uint8_t *w = n >= 4 ? windowat(position(), uint16_t(n)) : nullptr;
        if (!w)
            return;
        // As the reader: data that end at the end of the file go to
        // metafile(), so a meta event read here ends before the last byte.
        const uint32_t room = uint32_t(std::min<int64_t>(n, midilength() - position() - 1));
        uint32_t at = 0;
        while (at + 4 <= n) {
            const uint8_t *p = w + at;
            uint32_t k = 1, ticks = p[0];
            if (ticks & 0x80) {
                if (p[1] & 0x80)
                    break;
                ticks = (ticks & 0x7F) << 7 | p[1];
                k = 2;
            }
            const uint8_t status = p[k];
            if (status < 0xF0 && (status >= 0x80 || runningstatus() >= 0)) {
                const uint8_t kind = status >= 0x80 ? status : uint8_t(runningstatus());
                k += (status >= 0x80 ? 1u : 0u) + ((kind & 0xE0) == 0xC0 ? 1u : 2u);
                if (at + k > n)
                    break;
                setrunningstatus(kind);
            } else if (status == 0xFF && at + k + 3 <= n && p[k + 2] < 0x80 && p[k + 1] != 0x2F) {
                const uint8_t type = p[k + 1], len = p[k + 2];
                if (at + k + 3 + len > room)
                    break;
                seteventpos(position() + int32_t(at + k));
                setticks(int32_t(uint32_t(MidiReader::ticks()) + ticks));
                take(type, len, p + k + 3);
                at += k + 3 + len;
                continue;
            } else {
                break;
            }
            setticks(int32_t(uint32_t(MidiReader::ticks()) + ticks));
            at += k;
        }
        seek(position() + int32_t(at));
        seteventpos(position());
    }

    // True when the bytes from from to to may hold a text-like event; they
    // are looked at window by window, each overlapping the one before by
    // the longest look less one byte, and the look ends at the first find.
    bool holdstext(int32_t from, int64_t to)
    {
        const int64_t overlap = int64_t(longestlook) - 1;
        for (int64_t at = from; at < to;) {
            size_t got = 0;
            const uint8_t *p = look(at, 1, size_t(std::min<int64_t>(int64_t(firstlook), to - at)), got);
            if (!p)
                return true; // the reader finds out what is there
            const bool last = at + int64_t(got) >= to;
            bool prefix = false;
            if (textlike(p, got, last, prefix)) {
                blocks = blocks || prefix;
                return true;
            }
            if (last)
                break;
            at += int64_t(got) > overlap ? int64_t(got) - overlap : int64_t(got);
        }
        return false;
    }

    // At least need and at most want bytes at pos (fewer only at the end of
    // the file), through the reader's windows; null when fewer than need
    // are there. The reader's buffer slides forward and reads each byte
    // once.
    const uint8_t *look(int64_t pos, size_t need, size_t want, size_t &got)
    {
        got = size_t(std::min<int64_t>(int64_t(want), int64_t(maxwindow(int32_t(pos)))));
        return got >= need && got > 0 ? windowat(int32_t(pos), uint16_t(got)) : nullptr;
    }

    // The bytes of an event left in the file; nothing for one longer than
    // any lyric.
    std::string span(int32_t pos, int32_t len) { return len > longestlyric ? std::string() : bytesat(pos, len); }
};

} // namespace

int32_t findtrackchunk(const FileBytes &bytes, int32_t from, int32_t filelength, uint32_t &length)
{
    // In each piece only its first tag counts; a tag across the piece's end
    // is found in the next, which overlaps it.
    for (int64_t at = from; at + 8 <= filelength;) {
        size_t n = 0;
        const uint8_t *p = bytes(at, n);
        if (!p || n < 8)
            return -1;
        const uint8_t *hit = p;
        while ((hit = static_cast<const uint8_t *>(memchr(hit, 'M', n - size_t(hit - p)))) && size_t(hit - p) + 4 <= n &&
               memcmp(hit, "MTrk", 4) != 0)
            ++hit;
        if (hit && size_t(hit - p) + 4 <= n) {
            const size_t k = size_t(hit - p);
            if (k + 8 <= n && at + int64_t(k) + 8 <= filelength) {
                length = uint32_t(hit[4]) << 24 | uint32_t(hit[5]) << 16 | uint32_t(hit[6]) << 8 | hit[7];
                return int32_t(at + int64_t(k));
            }
        }
        at += int64_t(n) - 7;
    }
    return -1;
}

Words choosewords(const char *name, bool encoding)
{
    return choosewords(name, encoding, nullptr);
}

Words choosewords(const char *name, bool encoding, const CensusFeed &feed)
{
    Words words;
    Skim skim(name, encoding);
    if (feed)
        skim.feed = &feed;
    if (!skim.stream() || !skim.run())
        return words;
    words.source = skim.census.chosen();
    if (encoding)
        words.encoding = skim.census.encoding();
    words.blocks = skim.blocks;
    words.texts = skim.census.counted();
    return words;
}
