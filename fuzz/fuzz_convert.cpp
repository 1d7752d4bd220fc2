// libFuzzer target: converts the input in all four dialects through the real
// LyricConverter, re-reads every clean output with MidiReader and checks that
// it holds exactly the events the input's merge calls for. A plain
// MidiReader pass with decoded delivery runs over the input as well, and
// the conversion by the words' census, for the sanitizers, and the round
// trips through the .kar form (see roundtrips()).
//
// Invariant, for a conversion that reported no error and only warnings
// the expectation models (see modelled()), and whose run() and output
// succeeded: the output re-reads with no message but the pauses its own
// gaps make, is format 0 with one track, and its events (absolute tick,
// status, bytes) are the expected stream. The expected stream is built
// from a merge of the input without a copy (every event through the
// callbacks), by the text rules of the dialect, the copy's rules (meta
// events outside their layout left out, channel data bytes of 0x80 or more
// written as 0x7F, a pause before nothing but the tracks' ends cut, the
// transforms of the execution: notes moved or left out, key signatures
// moved, tempos scaled) and the writer's framing (system exclusive cut
// after its first F7 or closed by one, song position kept to 14 bits).

#include "fuzzenv.h"
#include "karaoke.h"
#include "karconverter.h"
#include "lyricconverter.h"
#include "midimutator.h"
#include "midireader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Event {
    uint32_t tick;
    // status byte; 0xFF meta (data begins with the type), 0xF0 system
    // exclusive, 0x1F0 and 0x1F7 packets sent as they stand
    int16_t kind;
    std::string data;
    bool operator==(const Event &o) const { return tick == o.tick && kind == o.kind && data == o.data; }
};

std::string dir;
std::string inpath;
// Conversions by outcome. A tune1000 output is compared byte for byte with
// the cakewalk one, so it counts as compared when that one was.
unsigned long conversions = 0, compared = 0, failed = 0, warned = 0, paused = 0, apart = 0, longtexts = 0;
unsigned long comparedtransformed = 0, comparedwarned = 0; // compared: with transforms, with modelled warnings
unsigned long comparedapart = 0; // compared, with a first packet apart from its continuation
unsigned long executions = 0, executionscompared = 0;
std::string outpath[4];

[[noreturn]] void fail(const char *what, size_t index = 0)
{
    dprintf(2, "\nINVARIANT FAILED: %s (event %zu)\n", what, index);
    abort();
}

std::string bytes(const uint8_t *data, size_t len)
{
    return len ? std::string(reinterpret_cast<const char *>(data), len) : std::string();
}

// The bytes of a span of a stream, leaving the stream where it was.
std::string span(FILE *file, int32_t pos, int32_t len)
{
    std::string s;
    if (!file || len <= 0)
        return s;
    const long saved = ftell(file);
    s.resize(size_t(len));
    fseek(file, pos, SEEK_SET);
    s.resize(fread(&s[0], 1, size_t(len), file));
    fseek(file, saved, SEEK_SET);
    return s;
}

// A system-exclusive body as the writer frames it: a leading F0 dropped,
// cut after the first F7, or closed with an F7 when it has none.
std::string framed(std::string body)
{
    if (!body.empty() && uint8_t(body[0]) == 0xF0)
        body.erase(0, 1);
    const size_t f7 = body.find('\xF7');
    if (f7 != std::string::npos)
        body.resize(f7 + 1);
    else
        body += '\xF7';
    return body;
}

// Whether a copy leaves out a meta event with these data: a sequence number
// (unless empty), channel prefix, tempo, SMPTE offset or time signature
// that its data do not fill, or a key signature of no key (sharps -7 to 7,
// major 0 or minor 1). Longer data are kept.
bool outsidelayout(uint8_t type, const std::string &data)
{
    size_t need = 0;
    switch (type) {
    case 0x00:
        need = data.empty() ? 0 : 2;
        break;
    case 0x20:
        need = 1;
        break;
    case 0x51:
        need = 3;
        break;
    case 0x54:
        need = 5;
        break;
    case 0x58:
        need = 4;
        break;
    case 0x59:
        return data.size() < 2 || int8_t(data[0]) < -7 || int8_t(data[0]) > 7 || uint8_t(data[1]) > 1;
    default:
        break;
    }
    return data.size() < need;
}

// The singer's transforms of one execution, chosen from its input: the notes
// of every channel but 10 (the drums) moved by offset semitones, the key
// signatures with them; tempos scaled to percent of the speed; the notes of
// one channel (0 to 15) left out.
struct Transforms {
    int offset = 0;
    int percent = 100;
    int dropped = -1;
    bool any() const { return offset != 0 || percent != 100 || dropped >= 0; }
};
Transforms transforms;

Transforms choosetransforms(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    Transforms t;
    if (h % 4 == 0)
        return t; // a quarter of the inputs converted as they stand
    static const int offsets[] = {0, 1, -1, 5, -7, 12, -12, 24, -24, 127, -127, 60};
    static const int percents[] = {100, 25, 50, 99, 101, 150, 400, 33};
    static const int channels[] = {-1, -1, 0, 9, 15, 3};
    h /= 4;
    t.offset = offsets[h % 12];
    t.percent = percents[h / 12 % 8];
    t.dropped = channels[h / 96 % 6];
    return t;
}

// A key signature's sharps (flats below 0) after a move of offset
// semitones: its tonic a fifth (7 semitones) up per sharp, given from 5
// flats to 6 sharps; whole octaves keep it.
int movedsharps(int sharps, int offset)
{
    if (offset % 12 == 0)
        return sharps;
    const int k = ((sharps + 7 * offset) % 12 + 12) % 12;
    return k > 6 ? k - 12 : k;
}

// A tempo scaled to percent of the speed: rounded to the nearest, within 1
// to 0xFFFFFF; 0 stays 0.
uint32_t scaledtempo(uint32_t microseconds, int percent)
{
    if (percent == 100 || microseconds == 0)
        return microseconds;
    const uint64_t t = (uint64_t(microseconds) * 100 + uint64_t(percent) / 2) / uint64_t(percent);
    return t < 1 ? 1 : t > 0xFFFFFF ? 0xFFFFFF : uint32_t(t);
}

// The input merged without a copy, every event to the callbacks below, and
// from them the events a conversion in the dialect must write.
class Expected : public MergingReader {
public:
    Expected(const char *in, LyricDialect dialect) : MergingReader(in, nullptr, readmode), dialect_(dialect)
    {
        // Channel messages raw, meta events and system exclusive undecoded,
        // as the re-reading of the output takes them.
        setoptions(0x03FC);
    }

    std::vector<std::string> messages; // the reader's errors ("E ...") and warnings ("W ...")
    int16_t division = 0;
    uint32_t tick = 0;
    std::vector<Event> expected;
    unsigned long leftout = 0;      // meta events outside their layout
    unsigned long droppednotes = 0; // note-ons moved outside 0 to 127

    void error(const char *msg) override { messages.push_back(std::string("E ") + msg); }
    void warning(const char *msg) override { messages.push_back(std::string("W ") + msg); }
    void header(int16_t format, uint16_t, int16_t unitsperbeat) override
    {
        division = unitsperbeat;
        patterns_ = format == 2;
    }
    void deltatime(int32_t ticks) override
    {
        wrapped = wrapped || tick + uint32_t(ticks) < tick;
        tick += uint32_t(ticks);
    }
    bool wrapped = false; // the merged time went past 2^32 ticks
    void event(int16_t code, int16_t len, const uint8_t *data) override
    {
        if (code == 0xF0) {
            add(0xF0, framed(bytes(data, size_t(len))));
            return;
        }
        std::string d = bytes(data, size_t(len));
        if (code >= 0x80 && code < 0xF0 && !movednote(uint8_t(code), d))
            return;
        // A channel message's data byte of 0x80 or more is written as 0x7F.
        if (code >= 0x80 && code < 0xF0)
            for (char &b : d)
                if (b & 0x80)
                    b = 0x7F;
        add(code, std::move(d));
    }
    // A note message (8n to An) as the transforms leave it, false when it
    // is left out. One whose note byte is 0x80 or more is no note: kept.
    bool movednote(uint8_t status, std::string &d)
    {
        const int channel = status & 0x0F;
        if (status >= 0xB0 || d.size() < 2 || uint8_t(d[0]) >= 0x80)
            return true;
        if (channel == transforms.dropped)
            return false;
        if (channel == 9 || transforms.offset == 0)
            return true;
        const int note = uint8_t(d[0]) + transforms.offset;
        if (note < 0 || note > 127) {
            if ((status & 0xF0) == 0x90 && d[1] != 0)
                ++droppednotes;
            return false;
        }
        d[0] = char(note);
        return true;
    }
    // A meta event copied: left out outside its layout, a tempo or key
    // signature of exactly its layout through the transforms.
    void copymeta(int16_t type, std::string d)
    {
        if (outsidelayout(uint8_t(type), d)) {
            ++leftout;
            return;
        }
        if (type == 0x51 && d.size() == 3) {
            const uint32_t t = scaledtempo(uint32_t(uint8_t(d[0])) << 16 | uint32_t(uint8_t(d[1])) << 8 | uint8_t(d[2]),
                                           transforms.percent);
            d = std::string{char(t >> 16), char(t >> 8), char(t)};
        } else if (type == 0x59 && d.size() == 2) {
            d[0] = char(int8_t(movedsharps(int8_t(d[0]), transforms.offset)));
        }
        add(0xFF, char(type) + d);
    }
    void eventfile(int16_t code, FILE *file, int32_t pos, int32_t len) override
    {
        add(code, code == 0xF0 ? framed(::span(file, pos, len)) : ::span(file, pos, len));
    }
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        if (!texttype(type)) {
            copymeta(type, bytes(data, size_t(len)));
            return;
        }
        if (len == 0) {
            add(0xFF, std::string(1, char(type)));
            return;
        }
        if (type == karaoke::tracknametype && track() != 1)
            return;
        if (karaoke::isheaderline(type, data, size_t(len)))
            return;
        if (type != karaoke::texttype) {
            add(0xFF, std::string(1, char(type)) + bytes(data, size_t(len)));
            return;
        }
        // The carriage return and line feed come before the text, but not
        // in the system-exclusive form.
        if (data[0] == karaoke::linemark) {
            ++data;
            --len;
            if (dialect_ != farfisa)
                addtext(std::string(1, char(karaoke::lineend)));
        }
        if (len > 0 && data[0] == karaoke::paragraphmark) {
            ++data;
            --len;
            if (dialect_ != farfisa)
                addtext(std::string(1, char(karaoke::paragraphend)));
        }
        addtext(bytes(data, size_t(len)));
    }
    void addtext(const std::string &text)
    {
        switch (dialect_) {
        case farfisa:
            add(0xF0, framed(std::string(reinterpret_cast<const char *>(karaoke::sysexprefix), karaoke::sysexprefixsize) +
                             text));
            break;
        case cakewalk3:
            add(0xFF, char(karaoke::markertype) + text);
            break;
        default:
            add(0xFF, char(karaoke::lyrictype) + text);
            break;
        }
    }
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len) override
    {
        // A long text event takes the text rules, and whether it is sung the
        // choice of the words: such a conversion is checked for not crashing.
        if (texttype(type)) {
            longtext = true;
            return;
        }
        copymeta(type, ::span(file, pos, len));
    }
    // The meta types the converter takes itself; the library copies the others.
    static bool texttype(int16_t type)
    {
        return type == karaoke::texttype || type == karaoke::tracknametype || type == karaoke::lyrictype ||
               type == karaoke::markertype;
    }
    bool longtext = false;
    // Packets are written as they stand. An F0 packet re-reads as one where
    // an F7 packet follows it in the output, or where it holds data bytes
    // only and the delta time after it does not begin with F7.
    void sysexpacket(int16_t status, int16_t len, const uint8_t *data) override
    {
        add(int16_t(0x100 | status), bytes(data, size_t(len)));
    }
    void sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len) override
    {
        add(int16_t(0x100 | status), ::span(file, pos, len));
    }
    // An F0 packet with another event than an F7 packet after it in the
    // output; with unreadable, one that re-reads as a message.
    bool packetsapart(bool unreadable, uint32_t endtick) const
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const Event &e = expected[i];
            if (e.kind != 0x1F0 || (i + 1 < expected.size() && expected[i + 1].kind == 0x1F7))
                continue;
            if (!unreadable)
                return true;
            const uint32_t gap = (i + 1 < expected.size() ? expected[i + 1].tick : endtick) - e.tick;
            uint32_t top = gap; // the first group of the delta time's bytes
            while (top >= 0x80)
                top >>= 7;
            const bool databytes = std::all_of(e.data.begin(), e.data.end(), [](char b) { return !(b & 0x80); });
            if (!databytes || (gap >= 0x80 && (0x80 | top) == 0xF7))
                return true;
        }
        return false;
    }
    void songposition(int16_t position) override
    {
        add(0xF2, std::string{char(position & 0x7F), char((position >> 7) & 0x7F)});
    }
    void songselect(uint8_t song) override
    {
        add(0xF3, std::string(1, char(song)));
    }
    void tunerequest() override { add(0xF6, ""); }
    void clock() override { add(0xF8, ""); }
    void start() override { add(0xFA, ""); }
    void continueplay() override { add(0xFB, ""); }
    void stop() override { add(0xFC, ""); }
    void activesense() override { add(0xFE, ""); }
    void sysex(int16_t len, const uint8_t *data) override
    {
        add(0xF0, framed(bytes(data, size_t(len))));
    }
    void sysexfile(FILE *file, int32_t pos, int32_t len) override
    {
        add(0xF0, framed(::span(file, pos, len)));
    }

private:
    void add(int16_t kind, std::string data)
    {
        // A format 2 file's patterns play one after another, never mixed.
        if (patterns_ && track() < lasttrack_)
            ::fail("format 2: an event of a pattern after one of the next");
        lasttrack_ = track();
        expected.push_back(Event{tick, kind, std::move(data)});
    }
    LyricDialect dialect_;
    bool patterns_ = false;
    uint16_t lasttrack_ = 0;
};

// Reads a file with the converter's options and records every event.
class Rereader : public MidiReader {
public:
    explicit Rereader(const char *name, uint16_t options) : MidiReader(name, nullptr, readmode)
    {
        setoptions(options);
    }

    int16_t format = -1, ntracks = -1, division = 0;
    int tracks = 0, ends = 0;
    uint32_t tick = 0, endtick = 0;
    std::vector<Event> events;

    std::vector<std::string> messages;
    void error(const char *msg) override { fail(), messages.push_back(std::string("E ") + msg); }
    void warning(const char *msg) override { messages.push_back(std::string("W ") + msg); }
    void header(int16_t f, uint16_t n, int16_t d) override { format = f, ntracks = n, division = d; }
    void starttrack(uint16_t, int32_t, int16_t) override { ++tracks; }
    void deltatime(int32_t ticks) override { tick += uint32_t(ticks); }
    void event(int16_t code, int16_t len, const uint8_t *data) override { add(code, bytes(data, size_t(len))); }
    void eventfile(int16_t code, FILE *file, int32_t pos, int32_t len) override { add(code, ::span(file, pos, len)); }
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        add(0xFF, std::string(1, char(type)) + bytes(data, size_t(len)));
    }
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len) override
    {
        add(0xFF, std::string(1, char(type)) + ::span(file, pos, len));
    }
    void endoftrack() override { ++ends, endtick = tick; }
    void songposition(int16_t p) override { add(0xF2, std::string{char(p & 0x7F), char((p >> 7) & 0x7F)}); }
    void songselect(uint8_t s) override { add(0xF3, std::string(1, char(s))); }
    void tunerequest() override { add(0xF6, ""); }
    void clock() override { add(0xF8, ""); }
    void start() override { add(0xFA, ""); }
    void continueplay() override { add(0xFB, ""); }
    void stop() override { add(0xFC, ""); }
    void activesense() override { add(0xFE, ""); }
    void sysex(int16_t len, const uint8_t *data) override { add(0xF0, bytes(data, size_t(len))); }
    void sysexfile(FILE *file, int32_t pos, int32_t len) override { add(0xF0, ::span(file, pos, len)); }
    void sysexpacket(int16_t status, int16_t len, const uint8_t *data) override
    {
        add(int16_t(0x100 | status), bytes(data, size_t(len)));
    }
    void sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len) override
    {
        add(int16_t(0x100 | status), ::span(file, pos, len));
    }

private:
    void add(int16_t kind, std::string data) { events.push_back(Event{tick, kind, std::move(data)}); }
};

// Whether the reader's own pause rule (tempo 500000, as the re-reading's
// options leave it) fires for a delta time of the output: an hour or more
// by whole milliseconds per tick and whole thousands of ticks, or 2^24
// ticks and more; never for a division of 0.
bool readerpause(uint32_t gap, int16_t division)
{
    const uint32_t divisor = uint32_t(int32_t(division) * 1000);
    if (gap < 1000 || divisor == 0)
        return false;
    return gap >= 0x1000000u || (500000u / divisor) * (gap / 1000) >= 3600;
}

std::string slurp(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

// A conversion as lirotex makes it, through the copy's careful path or its
// fast path, with the execution's transforms; it records what the reader
// or the writer said.
class Converter : public LyricConverter {
public:
    Converter(const char *in, const char *out, LyricDialect dialect, bool fast, const Words *words = nullptr)
        : LyricConverter(in, out, dialect, words)
    {
        fastpath(fast);
        if (transforms.offset != 0 && !transpose(transforms.offset))
            ::fail("transposition refused");
        if (transforms.percent != 100 && !scaletempo(transforms.percent))
            ::fail("tempo scale refused");
        removenotes(transforms.dropped);
    }
    std::vector<std::string> messages; // errors ("E ...") and warnings ("W ...")
    void error(const char *msg) override
    {
        messages.push_back(std::string("E ") + msg);
        LyricConverter::error(msg);
    }
    void warning(const char *msg) override
    {
        messages.push_back(std::string("W ") + msg);
        LyricConverter::warning(msg);
    }
};

bool startswith(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

bool endswith(const std::string &s, const char *suffix)
{
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The tick where a pause begins, from the reader's warning about it; false
// for any other message.
bool pausetick(const std::string &msg, uint32_t &tick)
{
    unsigned track = 0;
    unsigned long at = 0;
    char time[24];
    if (sscanf(msg.c_str(), "W Unrealistic large pause found in track %u at %23s (tick %lu)", &track, time, &at) != 3)
        return false;
    tick = uint32_t(at);
    return true;
}

// Whether a message is one the expectation models: warnings about input
// that both readers treat alike (chunks skipped, tracks past the header's
// count, garbage after an end of track, a format's oddities, data bytes of
// 0x80 or more), meta events left out, pauses (their ticks added to
// pauses). Errors never are.
bool modelled(const std::vector<std::string> &messages, std::vector<uint32_t> &pauses, unsigned long &leftout)
{
    static const char *const exact[] = {"W invalid note value used", "W invalid note velocity used",
                                        "W invalid control value used", "W invalid program used",
                                        "W wrong midi type"};
    for (const std::string &m : messages) {
        uint32_t tick = 0;
        if (pausetick(m, tick)) {
            pauses.push_back(tick);
            continue;
        }
        if (startswith(m, "W invalid ") && endswith(m, " left out")) {
            ++leftout;
            continue;
        }
        if (std::find(std::begin(exact), std::end(exact), m) != std::end(exact) ||
            m.find(" bytes garbage at end of track ") != std::string::npos ||
            (startswith(m, "W format 2: its ") && endswith(m, " patterns are played one after another")) ||
            (startswith(m, "W chunk of unknown type ") && endswith(m, " skipped")) ||
            endswith(m, " in the file than its header declares, not read"))
            continue;
        return false;
    }
    return true;
}

std::map<std::string, unsigned long> skipreasons;

// The messages that left a conversion unchecked, their digits as N.
void notereason(const std::vector<std::string> &messages)
{
    std::vector<uint32_t> pauses;
    unsigned long leftout = 0;
    for (const std::string &m : messages) {
        if (modelled({m}, pauses, leftout))
            continue;
        std::string k;
        for (char ch : m)
            if (!(ch >= '0' && ch <= '9'))
                k += ch;
            else if (k.empty() || k.back() != 'N')
                k += 'N';
        ++skipreasons[k];
    }
}

uint32_t dropcount[4]; // the notes each conversion of the execution moved outside 0 to 127

// The output as expected: its events, the tick of its end of track, the
// pauses its re-reading reports (at the reader's tempo of 500000).
struct Output {
    const std::vector<Event> &events;
    int16_t division;
    uint32_t endtick;
    std::vector<uint32_t> pauses;
    bool toolong = false; // a gap longer than a delta time holds (28 bits), or pauses past 2^32 ticks
};

Output expectedoutput(const Expected &e, const std::vector<uint32_t> &pauses)
{
    // A pause that the last event written comes before is cut: the track
    // ends with that event.
    const uint32_t lastevent = e.expected.empty() ? 0 : e.expected.back().tick;
    Output o{e.expected, e.division, !pauses.empty() && pauses.back() >= lastevent ? lastevent : e.tick, {}};
    // Where the time wraps, the ticks of the pauses say nothing of their order.
    if (e.wrapped && !pauses.empty()) {
        o.toolong = true;
        return o;
    }
    for (const uint32_t p : pauses)
        if (p > e.tick)
            fail("a pause reported past the end of the song");
    uint32_t last = 0;
    auto gap = [&](uint32_t tick) {
        o.toolong = o.toolong || tick - last >= 0x10000000u;
        if (readerpause(tick - last, e.division))
            o.pauses.push_back(last);
        last = tick;
    };
    for (const Event &event : e.expected)
        gap(event.tick);
    gap(o.endtick);
    return o;
}

std::string hex(const Event &v)
{
    std::string h;
    char b[8];
    for (char c : v.data)
        snprintf(b, sizeof b, "%02X ", unsigned(uint8_t(c))), h += b;
    return std::to_string(v.tick) + " " + std::to_string(v.kind) + " " + h;
}

// The output re-read and compared with what is expected of it.
void compare(const std::string &out, const Output &want)
{
    Rereader r(out.c_str(), 0x03FC);
    if (!r.stream())
        fail("output missing");
    if (!r.run())
        fail("output does not re-read");
    std::vector<uint32_t> pauses;
    for (const std::string &m : r.messages) {
        uint32_t tick = 0;
        if (!pausetick(m, tick)) {
            dprintf(2, "%s\n", m.c_str());
            fail("re-reading the output reports a message");
        }
        pauses.push_back(tick);
    }
    if (pauses != want.pauses) {
        for (const uint32_t t : pauses)
            dprintf(2, "pause re-read at tick %lu\n", static_cast<unsigned long>(t));
        for (const uint32_t t : want.pauses)
            dprintf(2, "pause expected at tick %lu\n", static_cast<unsigned long>(t));
        fail("re-reading the output finds other pauses than its gaps make");
    }
    if (r.format != 0 || r.ntracks != 1 || r.tracks != 1 || r.ends != 1)
        fail("output is not format 0 with one track");
    if (r.division != want.division)
        fail("division changed");
    if (r.endtick != want.endtick)
        fail("end of track at the wrong tick");
    if (r.events.size() != want.events.size())
        fail("event count differs", r.events.size());
    for (size_t i = 0; i < r.events.size(); ++i)
        if (!(r.events[i] == want.events[i])) {
            dprintf(2, "read back: %s\nexpected:  %s\n", hex(r.events[i]).c_str(), hex(want.events[i]).c_str());
            fail("event differs", i);
        }
}

// Whether the output was compared event by event. Without reread, the
// conversion takes the copy's fast path and the caller compares its bytes
// with a conversion through the careful path.
bool convert(LyricDialect dialect, const std::string &out, bool reread, uint32_t &dropped)
{
    unlink(out.c_str());
    ++conversions;
    Converter c(inpath.c_str(), out.c_str(), dialect, !reread);
    if (!c.stream())
        fail("input not opened");
    const int read = c.run();
    const int written = c.closeoutput();
    dropped = c.droppednotes();
    if (!reread)
        return false;
    if (!read || !written) {
        ++failed;
        return false;
    }
    Expected e(inpath.c_str(), dialect);
    if (!e.stream())
        fail("input not opened");
    e.run();
    std::vector<uint32_t> pauses, ignored;
    unsigned long leftout = 0, leftoutbyexpected = 0;
    if (!modelled(c.messages, pauses, leftout) || !modelled(e.messages, ignored, leftoutbyexpected)) {
        ++warned;
        notereason(c.messages);
        notereason(e.messages);
        return false;
    }
    if (leftout != e.leftout)
        fail("meta events left out are not those outside their layout");
    if (c.droppednotes() != e.droppednotes)
        fail("notes moved outside 0 to 127 miscounted");
    const Output want = expectedoutput(e, pauses);
    if (want.toolong) {
        ++paused;
        return false;
    }
    // The first packet of a divided message with other events after it that
    // holds bytes of 0x80 or more, or whose next delta time begins with F7,
    // reads back as a message measured up to an F7.
    if (e.packetsapart(true, want.endtick)) {
        ++apart;
        return false;
    }
    if (e.longtext) {
        ++longtexts;
        return false;
    }
    compare(out, want);
    ++compared;
    if (e.packetsapart(false, want.endtick))
        ++comparedapart;
    if (transforms.any())
        ++comparedtransformed;
    if (!c.messages.empty())
        ++comparedwarned;
    return true;
}

// The round trips through the .kar form, for an input whose words read
// without a message and hold nothing a .kar cannot write as it is:
// printable ASCII, no syllable beginning with a mark, a header line's "@",
// an XF header's "XF" or a tag's "{", no line at tick 0 (the lines ahead of the song that the
// words leave out). To each form and back to .kar gives the same lines at
// the same times (the 7-bit form, without line breaks, the same syllables)
// and, for the forms that carry it, the title; the XF, the standard and the
// .kar form, to .kar and back, give the same events of the form's kind
// (unless a form's output puts events between the packets of a divided
// message, where the first packet may re-read as a message up to an F7).
bool convertsclean(LyricDialect dialect, const std::string &in, const std::string &out)
{
    unlink(out.c_str());
    if (dialect == kar) {
        KarConverter k(in.c_str(), out.c_str(), true);
        const int read = k.run();
        return k.closeoutput() && read;
    }
    const Words words = choosewords(in.c_str());
    LyricConverter c(in.c_str(), out.c_str(), dialect, &words);
    const int read = c.run();
    return c.closeoutput() && read;
}

std::string lastreport; // the last message of a song read, for a failure's note

// With pauses, a pause's warning does not count: a .kar keeps the pauses
// of its music track, which the events of the words no longer divide.
bool readclean(const std::string &path, Song &song, bool pauses = false)
{
    bool reported = false;
    const SongReport report = [&](bool error, const char *msg) {
        if (error || !pauses || strncmp(msg, "Unrealistic large pause found", 29) != 0)
            reported = true, lastreport = msg;
    };
    const int read = readsong(path.c_str(), "", song, report);
    if (read != 1 && !reported)
        lastreport = "not read";
    return read == 1 && !reported;
}

// Whether a syllable holds more than one word: a blank before a later
// character that shows.
bool phrase(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t gap = first == std::string::npos ? first : text.find(' ', first);
    return gap != std::string::npos && text.find_first_not_of(' ', gap) != std::string::npos;
}

// A .kar shows its words in text events, which are taken for words when a
// line or paragraph mark comes before one of them, or when most of them
// (three in four) are single words: a song of one line of phrases, written
// without a mark, is no karaoke song as a .kar.
bool wordsaskar(const Song &song)
{
    if (song.lines.size() != 1 || song.lines[0].paragraph)
        return true;
    size_t phrases = 0;
    for (const Syllable &syl : song.lines[0].syllables)
        phrases += phrase(syl.text) ? 1 : 0;
    return (song.lines[0].syllables.size() - phrases) * 4 >= song.lines[0].syllables.size() * 3;
}

bool writableaskar(const Song &song)
{
    for (const LyricLine &l : song.lines)
        for (const Syllable &syl : l.syllables) {
            // A form may move a blank to the syllable before: the first
            // character that shows is the one a .kar may misread.
            const size_t shown = syl.text.find_first_not_of(' ');
            if (syl.tick == 0 || syl.text.empty() ||
                (shown != std::string::npos &&
                 (strchr("/\\@{", syl.text[shown]) || syl.text.compare(shown, 2, "XF") == 0)))
                return false;
            for (const char c : syl.text)
                if (c < 0x20 || c > 0x7E || c == '\\' || c == '/' || c == '<' || c == '^' || c == '%' || c == '>')
                    return false;
        }
    return true;
}

std::string syllables(const Song &song)
{
    std::string s;
    for (const LyricLine &l : song.lines)
        for (const Syllable &syl : l.syllables) {
            const size_t first = syl.text.find_first_not_of(' '), last = syl.text.find_last_not_of(' ');
            if (first != std::string::npos)
                s += std::to_string(syl.ms) + " " + syl.text.substr(first, last - first + 1) + "\n";
        }
    return s;
}

// The bytes of the events of one meta type, with their ticks; empty ones
// (which show nothing, and cut long pauses) and those at tick 0 left out (the lines there ahead of the song are no words, and the
// title is compared on its own).
class KindRecorder : public MidiReader {
public:
    KindRecorder(const char *name, int16_t type) : MidiReader(name), type_(type) { setoptions(genericmeta | plainsysex); }
    std::string events;
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        if (type == type_ && ticks() > 0 && len > 0)
            events += std::to_string(ticks()) + ":" + bytes(data, size_t(len)) + "\n";
    }
    void error(const char *) override { fail(); }
    void warning(const char *) override {}

private:
    int16_t type_;
};

std::string kindevents(const std::string &path, int16_t type)
{
    KindRecorder r(path.c_str(), type);
    r.run();
    return r.events;
}

// Where the text, lyric, marker and system-exclusive lyric events that
// show a character are, by kind and track, and whether one is at tick 0
// (the lines there ahead of the song are not words, and a form keeps them).
// The round trips are checked where one kind and track holds them all: with
// words in several, the words of the way back are a tie of the census.
class TextPlaces : public MidiReader {
public:
    explicit TextPlaces(const char *name) : MidiReader(name) { setoptions(genericmeta | plainsysex); }
    bool attickzero = false;
    std::set<std::pair<int, uint16_t>> places;
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        if ((type == 1 || type == 5 || type == 6) && len > 0 && !(type == 1 && data[0] == '@'))
            note(type, data, size_t(len));
    }
    void sysex(int16_t len, const uint8_t *data) override
    {
        if (len > 5 && karaoke::issysexlyric(data, size_t(len)))
            note(0xF0, data + 5, size_t(len) - 5);
    }
    // Texts too long for a window count as showing.
    void metafile(int16_t type, FILE *, int32_t, int32_t) override
    {
        if (type == 1 || type == 5 || type == 6)
            note(type, reinterpret_cast<const uint8_t *>("x"), 1);
    }
    void sysexfile(FILE *, int32_t, int32_t) override { note(0xF0, reinterpret_cast<const uint8_t *>("x"), 1); }
    void error(const char *) override { fail(); }
    void warning(const char *) override {}

private:
    void note(int type, const uint8_t *data, size_t len)
    {
        bool shows = false;
        for (size_t i = 0; i < len; ++i)
            shows = shows || (data[i] > 0x20 && data[i] < 0x7F && data[i] != '/' && data[i] != '\\');
        if (!shows)
            return;
        attickzero = attickzero || ticks() == 0;
        places.insert({type, track()});
    }
};

unsigned long roundtripped = 0;

// Whether a written file's first track (lengths as the writer sets them)
// holds the first packet of a divided message with another event than an F7
// packet after it. Where words or headers of a form fall between the packets, the
// reader may take the first for a message up to an F7 (see
// Expected::packetsapart), and what follows reads as other events.
bool writtenapart(const std::string &path)
{
    const std::string f = slurp(path);
    size_t i = 22; // header chunk, track chunk's type and length
    uint8_t status = 0;
    bool open = false; // an F0 packet without its F7 just before
    auto varlen = [&](uint32_t &v) {
        v = 0;
        for (int n = 0; n < 4 && i < f.size(); ++n) {
            const uint8_t b = uint8_t(f[i++]);
            v = v << 7 | (b & 0x7Fu);
            if (b < 0x80)
                return true;
        }
        return false;
    };
    uint32_t v = 0;
    while (i < f.size() && varlen(v) && i < f.size()) {
        if (uint8_t(f[i]) >= 0x80)
            status = uint8_t(f[i++]);
        if (open && status != 0xF7)
            return true;
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            const bool end = status == 0xFF && i < f.size() && f[i] == 0x2F;
            if (status == 0xFF)
                ++i;
            if (!varlen(v) || v > f.size() - i || end)
                return false;
            const bool closed = v > 0 && f[i + v - 1] == '\xF7';
            open = status == 0xF0 ? !closed : open && !closed;
            i += v;
        } else {
            open = false;
            static const uint8_t system[16] = {0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            i += status >= 0xF0 ? system[status & 15] : (status & 0xE0) == 0xC0 ? 1 : 2;
        }
    }
    return false;
}

void roundtrips()
{
    Song input;
    if (!readclean(inpath, input) || input.lines.empty() || !writableaskar(input))
        return;
    TextPlaces places(inpath.c_str());
    places.run();
    if (places.attickzero || places.places.size() != 1)
        return;
    const std::string form = dir + "/form.mid", back = dir + "/back.kar", again = dir + "/again.mid";
    static const struct {
        LyricDialect dialect;
        int16_t kind; // 0: the form's events are not compared after the trip
        bool title;
    } forms[] = {{cakewalk, 0, false}, {farfisa, 0, false}, {cakewalk3, 0, false},
                 {xf, karaoke::lyrictype, true}, {standard, karaoke::lyrictype, true}, {kar, karaoke::texttype, true}};
    for (const auto &f : forms) {
        if (!convertsclean(f.dialect, inpath, form) || !convertsclean(kar, form, back))
            continue;
        // Where the form's output shows other words or another title than
        // the input (the texts of many tracks merged into one outvote the
        // words, a lyric "@T" kept as text is a header line), the way back
        // has nothing to keep.
        Song shown;
        if (!readclean(form, shown) || !wordsaskar(shown) ||
            (f.dialect == farfisa ? syllables(shown) != syllables(input) : formatlyrics(shown) != formatlyrics(input)) ||
            (f.title && shown.info.title != input.info.title))
            continue;
        Song read;
        if (!readclean(back, read, true)) {
            dprintf(2, "%s\n", lastreport.c_str());
            fail("the .kar made from a form's output does not read cleanly", size_t(f.dialect));
        }
        const std::string was = f.dialect == farfisa ? syllables(input) : formatlyrics(input);
        const std::string now = f.dialect == farfisa ? syllables(read) : formatlyrics(read);
        if (now != was) {
            size_t at = 0;
            while (at < was.size() && at < now.size() && was[at] == now[at])
                ++at;
            const size_t from = at < 40 ? 0 : at - 40;
            dprintf(2, "input: %s\nback:  %s\n", was.substr(from, 80).c_str(), now.substr(from, 80).c_str());
            fail("a form and back to .kar changes the lines or their times", size_t(f.dialect));
        }
        if (f.title && read.info.title != input.info.title)
            fail("a form and back to .kar loses the title", size_t(f.dialect));
        // Compared where the form wrote the words in its kind of event.
        WordsReading written;
        readwords(form.c_str(), written);
        const TextSource kind = f.kind == karaoke::texttype ? TextSource::text : TextSource::lyric;
        if (f.kind && written.source.source == kind && convertsclean(f.dialect, back, again) &&
            !writtenapart(form) && !writtenapart(again) &&
            kindevents(again, f.kind) != kindevents(form, f.kind))
            fail("a form, to .kar and back, changes the form's events", size_t(f.dialect));
    }
    ++roundtripped;
}

// The channel messages of a file in merged order, with their ticks.
class Music : public MergingReader {
public:
    explicit Music(const std::string &path) : MergingReader(path.c_str(), nullptr, readmode) { setoptions(0x03FC); }
    std::vector<Event> events;
    bool failed = false;
    void error(const char *) override { failed = true, fail(); }
    void warning(const char *) override {}
    void deltatime(int32_t ticks) override { tick_ += uint32_t(ticks); }
    void event(int16_t code, int16_t len, const uint8_t *data) override
    {
        if (code >= 0x80 && code < 0xF0)
            events.push_back(Event{tick_, code, bytes(data, size_t(len))});
    }

private:
    uint32_t tick_ = 0;
};

// Fails, showing the first difference, where a form's music is not plain.
void samemusic(const std::vector<Event> &form, const std::vector<Event> &plain, const char *what, LyricDialect dialect)
{
    if (form == plain)
        return;
    size_t i = 0;
    while (i < form.size() && i < plain.size() && form[i] == plain[i])
        ++i;
    dprintf(2, "form:  %s\nplain: %s\n", i < form.size() ? hex(form[i]).c_str() : "(end)",
            i < plain.size() ? hex(plain[i]).c_str() : "(end)");
    fail(what, size_t(dialect));
}

std::vector<Event> music(const std::string &path)
{
    Music m(path);
    m.run();
    if (m.failed)
        fail("a form's output does not re-read");
    return m.events;
}

// The way back to .kar, its messages recorded.
class KarForm : public KarConverter {
public:
    KarForm(const char *in, const char *out) : KarConverter(in, out, true) {}
    std::vector<std::string> messages;
    void error(const char *msg) override
    {
        messages.push_back(std::string("E ") + msg);
        KarConverter::error(msg);
    }
    void warning(const char *msg) override
    {
        messages.push_back(std::string("W ") + msg);
        KarConverter::warning(msg);
    }
};

unsigned long formschecked = 0; // form conversions whose music was compared

// The XF, the standard and the .kar form, with the execution's transforms
// and the words lirotex chooses, carry the music of the plain conversion
// (plain: its output's channel messages, or null when it was not compared):
// the same channel messages at the same ticks in the same order, wherever
// the form's conversion succeeded with only the messages modelled.
void formsmusic(const std::vector<Event> *plain)
{
    const std::string &out = outpath[2];
    const Words words = choosewords(inpath.c_str(), true);
    std::vector<uint32_t> pauses;
    unsigned long leftout = 0;
    for (const LyricDialect dialect : {xf, standard}) {
        unlink(out.c_str());
        Converter c(inpath.c_str(), out.c_str(), dialect, true, &words);
        const int read = c.run();
        if (c.closeoutput() && read && modelled(c.messages, pauses, leftout) && plain && !writtenapart(out)) {
            samemusic(music(out), *plain, "a form's music differs from the plain conversion's", dialect);
            ++formschecked;
        }
    }
    unlink(out.c_str());
    KarForm k(inpath.c_str(), out.c_str());
    CopyRules rules;
    rules.noteoffset(transforms.offset);
    rules.temposcale(transforms.percent);
    rules.dropnotes(transforms.dropped >= 0 ? uint16_t(1u << transforms.dropped) : 0);
    k.setmusic(rules);
    const int read = k.run();
    if (k.closeoutput() && read && modelled(k.messages, pauses, leftout) && plain && !writtenapart(out)) {
        samemusic(music(out), *plain, "the .kar form's music differs from the plain conversion's", kar);
        ++formschecked;
    }
}

// Decoded delivery through the plain reader: every callback, the channel
// pre-scan, recognised system-exclusive messages and the look-ahead.
class Decoder : public MidiReader {
public:
    Decoder(const char *name, uint16_t options) : MidiReader(name, nullptr, readmode) { setoptions(options); }
    void error(const char *) override { fail(); }
    void warning(const char *) override {}
};

// The counts so far, on file descriptor 2 when LIROTEX_FUZZ_STATS is set:
// at exit and every 4096 executions, so that a run that stops at a finding
// (libFuzzer leaves without the exit handlers) still shows them.
void printstats()
{
    if (!getenv("LIROTEX_FUZZ_STATS"))
        return;
    dprintf(2, "executions %lu, %lu with every conversion compared; conversions %lu: failed %lu, "
               "warned %lu, delta time too long %lu, first packet re-read as a message %lu, long text %lu\n",
            executions, executionscompared, conversions, failed, warned, paused, apart, longtexts);
    dprintf(2, "round trips through .kar checked on %lu inputs; music of the forms compared in %lu conversions\n",
            roundtripped, formschecked);
    dprintf(2, "compared %lu of %lu conversions event by event (%.1f%%), %lu with a first packet apart, "
               "%lu with transforms, %lu after warnings\n",
            compared, conversions, conversions ? 100.0 * double(compared) / double(conversions) : 0.0,
            comparedapart, comparedtransformed, comparedwarned);
    for (const auto &r : skipreasons)
        dprintf(2, "skip %8lu %s\n", r.second, r.first.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The converter prints its messages on standard output and progress on
    // standard error.
    fuzzenv::quiet(true);
    dir = fuzzenv::scratchdir("fuzz");
    inpath = dir + "/in.kar";
    for (int i = 0; i < 4; ++i)
        outpath[i] = dir + "/out" + char('0' + i) + ".mid";
    atexit([] {
        printstats();
        unlink(inpath.c_str());
        for (const std::string &o : outpath)
            unlink(o.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(inpath.c_str(), "wb");
    if (!f || (size && fwrite(data, size, 1, f) != 1) || fclose(f) != 0)
        abort();

    const LyricDialect dialects[4] = {cakewalk, tune1000, farfisa, cakewalk3};
    // tune1000 writes what cakewalk writes: converted as lirotex does and
    // compared byte for byte with the recorded cakewalk conversion.
    transforms = choosetransforms(data, size);
    bool ok[4];
    for (int i = 0; i < 4; ++i)
        ok[i] = convert(dialects[i], outpath[i], dialects[i] != tune1000, dropcount[i]);
    if (slurp(outpath[0]) != slurp(outpath[1]))
        fail("cakewalk and tune1000 outputs differ (fast path against careful path)");
    if (dropcount[0] != dropcount[1])
        fail("the fast path and the careful path count other notes moved outside 0 to 127");
    ++executions;
    if (ok[0]) {
        ++compared;
        if (ok[2] && ok[3])
            ++executionscompared;
    }

    // One decoded pass, its options chosen by the input's length.
    static const uint16_t options[4] = {0x0000, 0x0001, 0x0400, 0x040C};
    Decoder d(inpath.c_str(), options[size % 4]);
    d.run();

    roundtrips();
    if (ok[0]) {
        const std::vector<Event> plain = music(outpath[0]);
        formsmusic(&plain);
    } else {
        formsmusic(nullptr);
    }
    // The words as lirotex chooses them by default, once before the
    // conversion, and converted with them. Checked for the sanitizers only.
    const Words words = choosewords(inpath.c_str());
    for (const LyricDialect dialect : {cakewalk, farfisa}) {
        LyricConverter converter(inpath.c_str(), outpath[0].c_str(), dialect, &words);
        converter.run();
        converter.closeoutput();
    }
    if (executions % 4096 == 0)
        printstats();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxsize, unsigned int seed)
{
    return midimutator::mutate(data, size, maxsize, seed);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *data1, size_t size1, const uint8_t *data2,
                                            size_t size2, uint8_t *out, size_t maxout, unsigned int seed)
{
    return midimutator::crossover(data1, size1, data2, size2, out, maxout, seed);
}
