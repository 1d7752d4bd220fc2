// Files of the MIDI standard that older readers refused, and files whose
// declared sizes are hostile: each converted end to end, with the exit code,
// both streams and the output compared whole.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace testutil;

namespace {

const char note[] = "00 90 3C 40  60 80 3C 00  00 FF 2F 00"; // one note of 96 ticks
const char eot[] = "00 FF 2F 00";

// A format-1 header declaring n tracks, then the given chunks.
Bytes withtracks(int n, const std::vector<Bytes> &chunks)
{
    Bytes out = mthd(1, n, 96);
    for (const Bytes &c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// A header declaring count tracks, and count chunks: a note in the first and
// the last, the others only their end of track.
Bytes manytracks(int count)
{
    std::vector<Bytes> chunks;
    for (int i = 0; i < count; ++i)
        chunks.push_back(mtrk(i == 0 || i == count - 1 ? note : eot));
    return withtracks(count, chunks);
}

// The output of manytracks: both notes merged into one track.
const char twonotes[] = "4D 54 68 64 00 00 00 06 00 00 00 01 00 60  4D 54 72 6B 00 00 00 12"
                        "  00 90 3C 40  00 3C 40  60 80 3C 00  00 3C 00  00 FF 2F 00";

const char divided[] = "00 F0 03 43 12 00  60 F7 03 43 12 00  60 F7 02 01 F7  00 FF 2F 00";
const char escape[] = "00 90 3C 40  60 F7 02 F3 01  00 80 3C 00  00 FF 2F 00";
const char escape7[] = "00 F7 03 7E 00 01  00 FF 2F 00"; // only data bytes, as mido takes them
// A divided message whose packets lie apart: in a format-1 file, its packets
// at 0, 192 and 384 ticks in one track and a note of another track between
// the first two; in one track, a note between them.
const char apartsysex[] = "00 F0 03 43 12 00  81 40 F7 03 43 12 00  81 40 F7 02 01 F7  00 FF 2F 00";
const char apartnote[] = "60 90 3C 40  28 80 3C 00  00 FF 2F 00";
const char between[] = "00 F0 03 43 12 00  60 90 3C 40  60 F7 03 43 12 00  00 80 3C 00  60 F7 02 01 F7  00 FF 2F 00";

// The same with a first packet of 10,000 bytes, larger than the reader's
// buffer.
std::string largebetween()
{
    std::string track = "00 F0 CE 10";
    for (int i = 0; i < 10000; ++i)
        track += " 11";
    return track + "  60 90 3C 40  60 F7 02 01 F7  00 80 3C 00  00 FF 2F 00";
}

std::string hex(const Bytes &b)
{
    return tohex(b);
}

struct Case {
    const char *name;
    Bytes input;
    int code;
    std::string out;    // all of standard output
    std::string err;    // all of standard error, progress removed
    std::string output; // the output file in hex, "-" when none is left
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    const std::string ok = "";
    return {
        // Track counts: none, and counts a signed 16-bit field would make negative.
        {"NoTracks", mthd(1, 0, 96), 1, "Error: the midi header declares no tracks\n",
         "in.mid: midi read error at 0000\n", "-"},
        {"Tracks40000", manytracks(40000), 0, ok, ok, twonotes},
        {"Tracks65535", manytracks(65535), 0, ok, ok, twonotes},
        // More chunks than declared: the first are read, the rest counted.
        {"FewerDeclared", withtracks(1, {mtrk(note), mtrk(note), mtrk(eot)}), 0,
         "Warning: 2 more tracks in the file than its header declares, not read\n", ok,
         "4D 54 68 64 00 00 00 06 00 00 00 01 00 60  4D 54 72 6B 00 00 00 0C  " + std::string(note)},
        // A chunk of another type between two tracks, and one after the last.
        {"UnknownChunk",
         withtracks(2, {mtrk(note), hexbytes("58 59 5A 57 00 00 00 03  01 02 03"), mtrk(note),
                        hexbytes("41 42 43 44 00 00 00 00")}),
         0, "Warning: chunk of unknown type XYZW skipped\n", ok, twonotes},
        // System-exclusive packets: a message divided into an F0 packet and two
        // F7 continuations (96 ticks apart), and an F7 escape (song select 1).
        {"DividedSysex", smf(0, 96, {divided}), 0, ok, ok, hex(smf(0, 96, {divided}))},
        {"EscapeF7", smf(0, 96, {escape}), 0, ok, ok, hex(smf(0, 96, {escape}))},
        {"EscapeSevenBit", smf(0, 96, {escape7}), 0, ok, ok, hex(smf(0, 96, {escape7}))},
        // Packets apart: merged with the other track's note between them,
        // or copied with the note between them as they stand.
        {"DividedAcrossTracks", smf(1, 96, {apartsysex, apartnote}), 0, ok, ok,
         hex(smf(0, 96, {"00 F0 03 43 12 00  60 90 3C 40  28 80 3C 00  38 F7 03 43 12 00  81 40 F7 02 01 F7  00 FF 2F 00"}))},
        {"DividedEventBetween", smf(0, 96, {between}), 0, ok, ok, hex(smf(0, 96, {between}))},
        {"DividedLargeEventBetween", smf(0, 96, {largebetween()}), 0, ok, ok, hex(smf(0, 96, {largebetween()}))},
        // A first packet whose continuation never comes, a note after it: a
        // packet all the same (before, "end of sysex not found").
        {"DividedNeverContinued", smf(0, 96, {"00 F0 03 43 10 4C  00 90 3C 40  60 80 3C 00  00 FF 2F 00"}), 0, ok, ok,
         hex(smf(0, 96, {"00 F0 03 43 10 4C  00 90 3C 40  60 80 3C 00  00 FF 2F 00"}))},
        // F0 lengths that miss the F7 with no continuation after them:
        // measured up to the F7 as before. The F7 comes first after the
        // declared bytes, or after data bytes, or the declared bytes hold one
        // of 0x80 or more (C1) before a note.
        {"SysexWrongLength", smf(0, 96, {"00 F0 03 41 10 42 F7  00 FF 2F 00"}), 0, ok, ok,
         hex(smf(0, 96, {"00 F0 05 03 41 10 42 F7  00 FF 2F 00"}))},
        {"SysexLengthShortOfData", smf(0, 96, {"00 F0 02 41 10 42 12 F7  00 FF 2F 00"}), 0, ok, ok,
         hex(smf(0, 96, {"00 F0 06 02 41 10 42 12 F7  00 FF 2F 00"}))},
        {"SysexHighByteBeforeNote", smf(0, 96, {"00 F0 02 41 C1  00 90 3C 40  F7  00 FF 2F 00"}), 0, ok, ok,
         hex(smf(0, 96, {"00 F0 08 02 41 C1 00 90 3C 40 F7  00 FF 2F 00"}))},
        // One whose length runs past the end of the file.
        {"UnknownChunkTooLong", withtracks(2, {mtrk(note), hexbytes("58 59 5A 57 00 00 01 00  01 02 03")}), 1,
         "Warning: chunk of unknown type XYZW skipped\nError: unexpected end of file\n",
         "in.mid: midi read error at 0022\n", "-"},
    };
}

class StandardFile : public ::testing::TestWithParam<Case> {};

TEST_P(StandardFile, ConvertsOrSaysWhy)
{
    const Case &c = GetParam();
    TempDir dir;
    dir.put("in.mid", c.input);
    const RunResult r = lirotex({"in.mid", "out.mid"}, dir.path());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(withoutprogress(r.err), c.err);
    if (c.output == "-") {
        EXPECT_FALSE(exists(dir.file("out.mid")));
    } else {
        EXPECT_EQ(tohex(readfile(dir.file("out.mid"))), tohex(hexbytes(c.output)));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StandardFile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ long texts

Bytes varlen(uint32_t v)
{
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// An event at delta 0: status, (for a meta event its type,) length, data.
Bytes event(std::initializer_list<uint8_t> head, const Bytes &data)
{
    return concat({Bytes{0x00}, Bytes(head), varlen(uint32_t(data.size())), data});
}

Bytes format0(const Bytes &events)
{
    return concat({mthd(0, 1, 96), mtrk(concat({events, hexbytes(eot)}))});
}

// A text event "/" and n - 1 letters, and a header line "@T" and n - 2
// letters, whichever side of the window's size n lies: the same rules.
TEST(StandardFile, LongTextsTakeTheKaraokeRules)
{
    for (uint32_t n : {100u, 8191u, 8192u, 40000u}) {
        const Bytes letters(n - 1, 'A');
        const Bytes line = concat({Bytes{'/'}, letters});
        const Bytes header = concat({Bytes{'@', 'T'}, Bytes(n - 2, 'A')});
        const struct {
            const char *option;
            Bytes events;
        } rows[] = {
            {"-cakewalk", concat({event({0xFF, 0x05}, Bytes{'\r'}), event({0xFF, 0x05}, letters)})},
            {"-cakewalk3", concat({event({0xFF, 0x06}, Bytes{'\r'}), event({0xFF, 0x06}, letters)})},
            {"-farfisa", event({0xF0}, concat({hexbytes("00 20 0B 10 7D"), letters, Bytes{0xF7}}))},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(std::to_string(n) + " " + row.option);
            TempDir dir;
            dir.put("in.kar", format0(concat({event({0xFF, 0x01}, header), event({0xFF, 0x01}, line)})));
            const RunResult r = lirotex({row.option, "in.kar", "out.mid"}, dir.path());
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(tohex(readfile(dir.file("out.mid"))), tohex(format0(row.events)));
        }
    }
}

// What mido reads of a file, as lines "tick message": every track's
// messages but the end of track, by their time from the start, in the
// order of the tracks at the same tick (the order of the merge).
std::string midotimeline(const std::string &dump)
{
    std::istringstream lines(dump);
    std::string line;
    std::getline(lines, line); // "file type=..."
    std::vector<std::pair<uint64_t, std::string>> events;
    std::map<std::string, uint64_t> ticks;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string track, type, rest;
        uint64_t delta = 0;
        words >> track >> delta >> type;
        std::getline(words, rest);
        const uint64_t tick = ticks[track] += delta;
        if (type != "end_of_track")
            events.emplace_back(tick, type + rest);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string out;
    for (const auto &e : events)
        out += std::to_string(e.first) + " " + e.second + "\n";
    return out;
}

// mido reads each packet of the converted file, its bytes and its tick, as
// it reads the input's, and the notes among them.
TEST(StandardFile, MidoReadsThePacketsBack)
{
    const char python[] = "/usr/bin/python3";
    if (!exists(python) || run({python, "-c", "import mido"}).code != 0)
        GTEST_SKIP() << "python3 with mido is not installed";
    const struct {
        const char *name;
        Bytes input;
    } rows[] = {
        {"divided", smf(0, 96, {divided})},
        {"escape", smf(0, 96, {escape7})},
        {"across tracks", smf(1, 96, {apartsysex, apartnote})},
        {"event between", smf(0, 96, {between})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.put("in.mid", row.input);
        ASSERT_EQ(lirotex({"in.mid", "out.mid"}, dir.path()).code, 0);
        const RunResult in = run({python, SOURCE_DIR "/tests/mido_dump.py", dir.file("in.mid")});
        const RunResult out = run({python, SOURCE_DIR "/tests/mido_dump.py", dir.file("out.mid")});
        EXPECT_EQ(in.code, 0) << in.err;
        EXPECT_EQ(out.code, 0) << out.err;
        EXPECT_NE(in.out.find(" sysex data="), std::string::npos) << in.out;
        EXPECT_EQ(midotimeline(out.out), midotimeline(in.out));
    }
}

// lirodump's events without the header, the track numbers and the ends of
// track.
std::string dumpedevents(const std::string &dump)
{
    std::istringstream lines(dump);
    std::string line, out;
    while (std::getline(lines, line)) {
        if (line.rfind("header", 0) == 0 || line.find("end-of-track") != std::string::npos)
            continue;
        const size_t trk = line.find("  trk ");
        if (trk != std::string::npos)
            line.erase(trk, line.find("  ", trk + 6) - trk);
        out += line + "\n";
    }
    return out;
}

// Our own reader takes the converted file's packets apart from their
// continuation as packets again, and the note between them: lirodump shows
// what it shows of the input, and converting the output again changes no
// byte.
TEST(StandardFile, PacketsApartReadBackAsPackets)
{
    for (const Bytes &input : {smf(1, 96, {apartsysex, apartnote}), smf(0, 96, {between}), smf(0, 96, {largebetween()})}) {
        SCOPED_TRACE(tohex(input).substr(0, 200));
        TempDir dir;
        dir.put("in.mid", input);
        ASSERT_EQ(lirotex({"in.mid", "out.mid"}, dir.path()).code, 0);
        const RunResult in = run({LIRODUMP_BIN, dir.file("in.mid")});
        const RunResult out = run({LIRODUMP_BIN, dir.file("out.mid")});
        EXPECT_EQ(out.code, 0) << out.out << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_NE(out.out.find("sysex-packet F0 "), std::string::npos) << out.out;
        EXPECT_NE(out.out.find("note-on"), std::string::npos) << out.out;
        EXPECT_EQ(dumpedevents(out.out), dumpedevents(in.out));
        const RunResult again = lirotex({"out.mid", "again.mid"}, dir.path());
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_EQ(again.out, "");
        EXPECT_EQ(tohex(readfile(dir.file("again.mid"))), tohex(readfile(dir.file("out.mid"))));
    }
}

} // namespace
