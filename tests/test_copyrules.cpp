// The copy rules: a merge that copies its input to a writer, every event
// it does not intercept copied by the library, through the transforms
// (note offset, tempo scale), the same on the fast path and the careful one.
#include "copyrules.h"
#include "karconverter.h"
#include "lyricconverter.h"
#include "mergingreader.h"
#include "midiwriter.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// A converter that is a declaration only: the input merged into one track
// of the writer, through rules. With notes, it intercepts note on (kind 9n)
// and logs them instead.
class Copier : public MergingReader {
public:
    Copier(const std::string &in, const std::string &out, const CopyRules &rules, bool fast)
        : MergingReader(in.c_str()), writer_(out.c_str())
    {
        copyto(&writer_, rules);
        fastpath(fast);
    }
    ~Copier() override { writer_.finish(); }
    void header(int16_t /*format*/, uint16_t /*ntracks*/, int16_t division) override
    {
        writer_.header(0, 0, division);
        writer_.starttrack();
    }
    void noteon(int16_t channel, int16_t note, int16_t velocity) override
    {
        log.push_back("on " + std::to_string(channel) + " " + std::to_string(note) + " " + std::to_string(velocity));
    }
    void noteoff(int16_t channel, int16_t note, int16_t /*velocity*/) override
    {
        log.push_back("off " + std::to_string(channel) + " " + std::to_string(note));
    }
    void tempo(int32_t microseconds) override { log.push_back("tempo " + std::to_string(microseconds)); }
    void error(const char *msg) override
    {
        log.push_back(std::string("error: ") + msg);
        fail(); // as the converter does, without a message
    }

    std::vector<std::string> log;

private:
    MidiWriter writer_;
};

struct Copied {
    int result;
    Bytes out;
    uint32_t dropped;
    std::vector<std::string> log;
};

Copied copy(const std::string &in, const std::string &out, const CopyRules &rules, bool fast)
{
    Copied c;
    {
        Copier copier(in, out, rules, fast);
        c.result = copier.run();
        c.dropped = copier.droppednotes();
        c.log = copier.log;
    }
    c.out = readfile(out);
    return c;
}

// The events of the one track of a written file, as hex.
std::string events(const Bytes &file)
{
    if (file.size() < 22)
        return "(no track)";
    return tohex(Bytes(file.begin() + 22, file.end()));
}

// Two tracks: tempo and key signatures in the first, notes of channel 1
// (one near the top), drums and the other kinds in the second.
const char *const conductor = "00 FF 51 03 07 A1 20"   // 500000
                              "00 FF 51 03 00 00 03"   // 3
                              "00 FF 51 03 FF FF FF"   // the largest
                              "00 FF 59 02 00 00"      // C major
                              "00 FF 59 02 FF 01"      // D minor
                              "00 FF 59 02 09 00"      // no key: left out
                              "00 FF 2F 00";
const char *const music = "00 90 3C 64  00 99 24 64  00 90 7E 64  10 A0 3C 20  00 B0 07 64"
                          "10 80 3C 40  00 89 24 40  00 90 7E 00  00 FF 2F 00";

struct RuleCase {
    const char *name;
    CopyRules rules;
    std::string expected; // the output track's events
    uint32_t dropped;
};

CopyRules offset(int semitones, uint16_t channels = CopyRules::melodicchannels)
{
    CopyRules r;
    r.noteoffset(semitones, channels);
    return r;
}

CopyRules scale(int percent)
{
    CopyRules r;
    r.temposcale(percent);
    return r;
}

} // namespace

// Each rule through both paths: the same bytes, and the bytes expected.
// The drums stay, a note moved past 127 or below 0 is dropped with its
// note off (a note on counted once), key pressure moves with the notes,
// the key signatures move by fifths, the tempo scales with rounding.
TEST(CopyRules, TransformsGiveTheSameBytesOnBothPaths)
{
    const std::string tempos = "00 FF 51 03 07 A1 20 00 FF 51 03 00 00 03 00 FF 51 03 FF FF FF ";
    // The key signature of nine sharps is no key: it is left out.
    const std::string keys = "00 FF 59 02 00 00 00 FF 59 02 FF 01 ";
    const std::vector<RuleCase> cases = {
        {"plain", CopyRules(),
         (tempos + keys + "00 90 3C 64 00 99 24 64 00 90 7E 64 10 A0 3C 20 00 B0 07 64 10 80 3C 40 00 89 24 40 "
                          "00 90 7E 00 00 FF 2F 00"),
         0},
        {"up 2", offset(2),
         (tempos + "00 FF 59 02 02 00 00 FF 59 02 01 01 "
                   "00 90 3E 64 00 99 24 64 10 A0 3E 20 00 B0 07 64 10 80 3E 40 00 89 24 40 00 FF 2F 00"),
         1},
        {"down 61", offset(-61),
         (tempos + "00 FF 59 02 05 00 00 FF 59 02 04 01 "
                   "00 99 24 64 00 90 41 64 10 B0 07 64 10 89 24 40 00 90 41 00 00 FF 2F 00"),
         1},
        {"drums only, an octave", offset(12, 0x0200),
         (tempos + keys + "00 90 3C 64 00 99 30 64 00 90 7E 64 10 A0 3C 20 00 B0 07 64 10 80 3C 40 00 89 30 40 "
                          "00 90 7E 00 00 FF 2F 00"),
         0},
        {"twice as fast", scale(200),
         ("00 FF 51 03 03 D0 90 00 FF 51 03 00 00 02 00 FF 51 03 80 00 00 " + keys +
          "00 90 3C 64 00 99 24 64 00 90 7E 64 10 A0 3C 20 00 B0 07 64 10 80 3C 40 00 89 24 40 "
          "00 90 7E 00 00 FF 2F 00"),
         0},
        {"a quarter", scale(25),
         ("00 FF 51 03 1E 84 80 00 FF 51 03 00 00 0C 00 FF 51 03 FF FF FF " + keys +
          "00 90 3C 64 00 99 24 64 00 90 7E 64 10 A0 3C 20 00 B0 07 64 10 80 3C 40 00 89 24 40 "
          "00 90 7E 00 00 FF 2F 00"),
         0},
    };
    TempDir dir;
    const std::string in = dir.put("in.mid", smf(1, 96, {conductor, music}));
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Copied fast = copy(in, dir.file("fast.mid"), c.rules, true);
        const Copied careful = copy(in, dir.file("careful.mid"), c.rules, false);
        EXPECT_EQ(fast.result, 1);
        EXPECT_EQ(fast.out, careful.out);
        EXPECT_EQ(events(fast.out), tohex(hexbytes(c.expected)));
        EXPECT_EQ(fast.dropped, c.dropped);
        EXPECT_EQ(careful.dropped, c.dropped);
    }
}

// Values out of range leave the rules as they were.
TEST(CopyRules, OutOfRangeValuesAreRefused)
{
    CopyRules r;
    EXPECT_TRUE(r.noteoffset(-127));
    EXPECT_FALSE(r.noteoffset(128));
    EXPECT_FALSE(r.noteoffset(-128));
    EXPECT_EQ(r.offset(), -127);
    EXPECT_TRUE(r.temposcale(400));
    EXPECT_FALSE(r.temposcale(24));
    EXPECT_FALSE(r.temposcale(401));
    EXPECT_EQ(r.tempopercent(), 400);
    EXPECT_EQ(r.scaledtempo(1), 1u); // a quarter of a microsecond is kept at 1
}

// An intercepted kind reaches its callback and nothing of it is copied;
// the other kinds of the same channel are.
TEST(CopyRules, InterceptedKindsReachTheirCallbacksOnly)
{
    TempDir dir;
    const std::string in = dir.put("in.mid", smf(1, 96, {conductor, music}));
    CopyRules rules;
    rules.interceptchannel(0x90).intercepttempo();
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "careful");
        const Copied c = copy(in, dir.file("out.mid"), rules, fast);
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.log, (std::vector<std::string>{"tempo 500000", "tempo 3", "tempo 16777215", "on 0 60 100",
                                                   "on 9 36 100", "on 0 126 100", "off 0 126"}));
        EXPECT_EQ(events(c.out), tohex(hexbytes("00 FF 59 02 00 00 00 FF 59 02 FF 01 "
                                                "10 A0 3C 20 00 B0 07 64 10 80 3C 40 00 89 24 40 00 FF 2F 00")));
    }
}

// A long song of notes on every channel, many under running status, some
// near both ends of the range: the fast path takes what the offset leaves
// and the careful path the rest, the bytes the same as the careful path's
// alone.
TEST(CopyRules, NoteOffsetOnALongSongMatchesTheCarefulPath)
{
    Bytes track;
    uint32_t x = 7;
    for (int i = 0; i < 4000; ++i) {
        x = x * 1664525u + 1013904223u;
        const uint8_t channel = uint8_t(x >> 28);
        const uint8_t note = uint8_t((x >> 8) % 128);
        track.push_back(uint8_t((x >> 16) % 3)); // delta
        track.push_back(uint8_t(((x >> 20) & 1 ? 0x90 : 0x80) | channel));
        track.push_back(note);
        track.push_back(uint8_t(x >> 24 & 0x7F));
        if (i % 7 == 0)
            track.insert(track.end(), {0x00, uint8_t(0xB0 | channel), 0x07, 0x50});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    TempDir dir;
    const std::string in = dir.put("in.mid", concat({mthd(1, 2, 96), mtrk(hexbytes(conductor)), mtrk(track)}));
    for (const int semitones : {5, -20}) {
        SCOPED_TRACE(semitones);
        const Copied fast = copy(in, dir.file("fast.mid"), offset(semitones), true);
        const Copied careful = copy(in, dir.file("careful.mid"), offset(semitones), false);
        EXPECT_EQ(fast.result, 1);
        EXPECT_EQ(fast.out, careful.out);
        EXPECT_EQ(fast.dropped, careful.dropped);
        EXPECT_GT(fast.dropped, 0u);
    }
}

// The converter's own transforms: a karaoke song transposed and slowed,
// its words as without them.
TEST(CopyRules, TheConverterTransposesAndScalesTheTempo)
{
    TempDir dir;
    const std::string in = dir.put("in.kar", smf(1, 96,
                                                 {"00 FF 51 03 07 A1 20 00 FF 01 03 40 4B 31 00 FF 2F 00",
                                                  "00 FF 01 02 2F 61 00 90 3C 64 10 FF 01 01 62 00 80 3C 40 00 FF 2F 00"}));
    Bytes out;
    for (const bool moved : {false, true}) {
        {
            LyricConverter c(in.c_str(), dir.file("out.mid").c_str(), cakewalk);
            if (moved) {
                EXPECT_FALSE(c.transpose(200));
                EXPECT_FALSE(c.scaletempo(10));
                EXPECT_TRUE(c.transpose(-3));
                EXPECT_TRUE(c.scaletempo(50));
            }
            EXPECT_EQ(c.run(), 1);
            EXPECT_EQ(c.closeoutput(), 1);
        }
        out = readfile(dir.file("out.mid"));
        if (!moved) {
            EXPECT_EQ(events(out), tohex(hexbytes("00 FF 51 03 07 A1 20 00 FF 05 01 0D 00 FF 05 01 61 00 90 3C 64 "
                                                  "10 FF 05 01 62 00 80 3C 40 00 FF 2F 00")));
        }
    }
    EXPECT_EQ(events(out), tohex(hexbytes("00 FF 51 03 0F 42 40 00 FF 05 01 0D 00 FF 05 01 61 00 90 39 64 "
                                          "10 FF 05 01 62 00 80 39 40 00 FF 2F 00")));
}

// Done when a transposing converter is a declaration and a test: every
// song of the corpus copied up two semitones and at 150 % of its speed,
// through both paths (the same bytes), and mido's reading of the result
// is its reading of the plain copy with each note of channels other than
// 10 two higher (or gone past 127), each key signature moved and each
// tempo scaled (tests/transform_check.py).
TEST(CopyRules, CorpusTransposedAgreesWithMidoOnBothPaths)
{
    const char python[] = "/usr/bin/python3";
    if (!exists(python))
        GTEST_SKIP() << python << " is not installed";
    LIROTEX_REQUIRE_CORPUS(corpus);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".mid" || ext == ".kar" || ext == ".midi"))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    CopyRules moved;
    moved.noteoffset(2);
    moved.temposcale(150);
    TempDir dir;
    std::vector<std::string> args = {python, SOURCE_DIR "/tests/transform_check.py", "2", "150"};
    size_t n = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        const std::string plain = dir.file(std::to_string(n) + "-plain.mid");
        const std::string fast = dir.file(std::to_string(n) + "-moved.mid");
        const Copied p = copy(f, plain, CopyRules(), true);
        const Copied a = copy(f, fast, moved, true);
        const Copied b = copy(f, dir.file("careful.mid"), moved, false);
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.dropped, b.dropped);
        EXPECT_EQ(p.result, a.result);
        if (p.result == 1 && a.result == 1) {
            args.push_back(plain);
            args.push_back(fast);
        }
        ++n;
    }
    const RunResult r = run(args);
    if (r.code == 77)
        GTEST_SKIP() << r.out;
    std::cout << r.out << r.err;
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

namespace {

// The way back to .kar three ways: every event through the converter's
// callbacks (the oracle), the library's per-track copy on its careful path
// only, and with its fast path.
struct KarRun {
    int read;
    int written;
    Bytes out;
    uint32_t dropped;
};

KarRun karcopy(const std::string &in, const std::string &out, const CopyRules &music, bool copy, bool fast)
{
    KarRun r;
    {
        KarConverter converter(in.c_str(), out.c_str(), true);
        converter.setmusic(music);
        converter.librarycopy(copy);
        converter.fastpath(fast);
        r.read = converter.run();
        r.written = converter.closeoutput();
        r.dropped = converter.droppednotes();
    }
    r.out = exists(out) ? readfile(out) : Bytes();
    return r;
}

void expectsamekar(const std::string &in, const TempDir &dir, const CopyRules &music)
{
    const KarRun oracle = karcopy(in, dir.file("callbacks.mid"), music, false, false);
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast path" : "careful path");
        const KarRun r = karcopy(in, dir.file("copy.mid"), music, true, fast);
        EXPECT_EQ(r.read, oracle.read);
        EXPECT_EQ(r.written, oracle.written);
        EXPECT_EQ(r.dropped, oracle.dropped);
        const auto parted = std::mismatch(r.out.begin(), r.out.end(), oracle.out.begin(), oracle.out.end());
        EXPECT_TRUE(r.out == oracle.out) << "the outputs part at byte " << (parted.first - r.out.begin());
    }
}

std::vector<CopyRules> karmusic()
{
    CopyRules up, down, slow, nomelody;
    up.noteoffset(2);
    down.noteoffset(-60);
    slow.temposcale(150);
    nomelody.dropnotes(1u << 0);
    return {CopyRules(), up, down, slow, nomelody};
}

} // namespace

// The per-track copy against the callbacks on inputs made to meet each
// of its paths: runs of channel messages with running status across a
// meta event, delta times of three bytes and from the quiet step on, data
// bytes above 7F, notes moved out of range, system-exclusive messages;
// words as text events (every track copied) and as lyric events with a
// text event between the notes (left out, its pause kept apart where it
// would read as garbage), a format 2 file's patterns moved after each other.
TEST(CopyRules, TrackCopyOfTheKarFormGivesTheCallbacksBytes)
{
    // Long enough that the progress, reported at each percent, lets runs
    // of many messages pass.
    const std::string bar = "00 C0 05 00 B0 07 64 00 90 3C 64 10 3E 64 00 FF 03 01 41 10 40 64 "
                            "83 60 80 3C 40 00 3E 40 FF 7F 90 7E 64 00 E0 00 40 00 D0 20 "
                            "00 90 3C 90 10 F0 03 41 10 F7 00 90 3C 00 81 80 80 00 90 3C 64 "
                            "00 A0 3C 20 00 B0 80 10 10 80 3C 40 00 90 3C 64 00 43 64 10 80 3C 40 00 43 40 ";
    std::string music;
    for (int k = 0; k < 300; ++k)
        music += bar;
    music += "00 FF 2F 00";
    const std::string conductor = "00 FF 51 03 07 A1 20 00 FF 58 04 04 02 18 08 00 FF 59 02 00 00 00 FF 2F 00";
    const std::string textwords = "00 FF 01 02 40 4B 00 FF 01 03 40 54 41 10 FF 01 02 2F 6C 83 60 FF 01 02 6F 76 "
                                  "00 FF 2F 00";
    const std::string lyricwords = "00 FF 05 02 4C 6F 10 FF 05 02 76 65 83 60 FF 05 03 20 6D 65 00 FF 2F 00";
    // A text event then a note, each after 2^23 ticks: together they would
    // read as garbage.
    const std::string gap = "00 90 40 64 84 80 80 00 FF 01 01 58 84 80 80 00 80 40 40 00 FF 2F 00";
    const std::vector<std::pair<const char *, Bytes>> inputs = {
        {"text words", smf(1, 480, {conductor, textwords, music})},
        {"lyric words", smf(1, 480, {conductor, lyricwords, music, gap})},
        {"format 0", smf(0, 96, {conductor.substr(0, conductor.size() - 12) + music})},
        {"patterns", smf(2, 480, {conductor, lyricwords, music})},
    };
    TempDir dir;
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.first);
        const std::string in = dir.put("in.mid", input.second);
        for (const CopyRules &rules : karmusic())
            expectsamekar(in, dir, rules);
    }
}

// Every song of the corpus and every damaged copy bench/compare.sh makes
// of them is converted as the callbacks convert it; here the songs, as
// they are and with each transform.
TEST(CopyRules, TrackCopyOfTheCorpusGivesTheCallbacksBytes)
{
    LIROTEX_REQUIRE_CORPUS(corpus);
    TempDir dir;
    size_t n = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".kar" && ext != ".mid" && ext != ".KAR" && ext != ".MID"))
            continue;
        SCOPED_TRACE(entry.path().string());
        for (const CopyRules &rules : karmusic())
            expectsamekar(entry.path().string(), dir, rules);
        ++n;
    }
    EXPECT_GE(n, 20u);
}
