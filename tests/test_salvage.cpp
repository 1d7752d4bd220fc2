// --salvage: a damaged input gives a valid output of every track up to its
// first fault, with a warning, and exit 0; without it the conversion fails
// and writes nothing.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

using namespace testutil;

namespace {

// Two tracks whose events never share a tick: notes and a lyric on 1,
// a controller, a marker and a system-exclusive message on 2.
const std::vector<std::string> tracks = {
    "00 90 3C 40  0A FF 05 02 48 69  0A 80 3C 40  0A 90 3E 40  14 80 3E 40  00 FF 2F 00",
    "05 B0 07 64  0A FF 06 0C 61 20 6C 6F 6E 67 65 72 20 6F 6E 65  0A F0 03 7E 7F F7  0A C0 05  00 FF 2F 00",
};

struct Event {
    uint32_t tick;
    int track;
    Bytes bytes; // status included, end of track left out
    bool operator==(const Event &o) const { return tick == o.tick && bytes == o.bytes; }
};

uint32_t varlen(const Bytes &b, size_t &p, size_t end, bool &ok)
{
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (p >= end) {
            ok = false;
            return 0;
        }
        const uint8_t c = b[p++];
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80))
            return v;
    }
    ok = false;
    return 0;
}

// The events of one chunk's data [p, end) that lie whole before end, with
// running status; sets ended when an end of track was met.
std::vector<Event> events(const Bytes &b, size_t p, size_t end, int track, bool &ended)
{
    std::vector<Event> out;
    uint32_t tick = 0;
    uint8_t status = 0;
    ended = false;
    for (;;) {
        bool ok = true;
        tick += varlen(b, p, end, ok);
        if (!ok || p >= end)
            break;
        const size_t start = p;
        uint8_t s = b[p];
        if (s & 0x80)
            ++p;
        else
            s = status;
        size_t n = 0;
        if (s == 0xFF) {
            if (p + 1 >= end)
                break;
            ++p;
            n = varlen(b, p, end, ok);
            if (!ok)
                break;
            if (b[start + 1] == 0x2F) {
                ended = true;
                break;
            }
        } else if (s == 0xF0) {
            n = varlen(b, p, end, ok);
            if (!ok)
                break;
        } else if (s >= 0x80) {
            status = s;
            n = (s & 0xF0) == 0xC0 || (s & 0xF0) == 0xD0 ? 1 : 2;
        } else {
            break;
        }
        if (p + n > end)
            break;
        Bytes e{s};
        e.insert(e.end(), b.begin() + long(s & 0x80 && b[start] == s ? start + 1 : start), b.begin() + long(p + n));
        out.push_back({tick, track, e});
        p += n;
    }
    return out;
}

// What a converter that keeps every track up to its first fault writes for
// the first len bytes of input: the events of each track that lie whole
// before the cut, in time order.
std::vector<Event> expected(const Bytes &input, size_t len)
{
    std::vector<Event> all;
    size_t p = 14;
    for (int t = 1; p + 8 <= len; ++t) {
        const size_t n = size_t(input[p + 4]) << 24 | size_t(input[p + 5]) << 16 | size_t(input[p + 6]) << 8 | input[p + 7];
        bool ended;
        std::vector<Event> e = events(input, p + 8, std::min(len, p + 8 + n), t, ended);
        all.insert(all.end(), e.begin(), e.end());
        p += 8 + n;
    }
    std::stable_sort(all.begin(), all.end(), [](const Event &a, const Event &b) {
        return std::tie(a.tick, a.track) < std::tie(b.tick, b.track);
    });
    return all;
}

// The events of a converted output, which must be one whole track chunk
// closed by an end of track; empty with valid false otherwise.
std::vector<Event> output(const Bytes &b, bool &valid)
{
    valid = b.size() >= 22 && Bytes(b.begin(), b.begin() + 4) == Bytes{'M', 'T', 'h', 'd'} &&
            Bytes(b.begin() + 14, b.begin() + 18) == Bytes{'M', 'T', 'r', 'k'};
    if (!valid)
        return {};
    const size_t n = size_t(b[18]) << 24 | size_t(b[19]) << 16 | size_t(b[20]) << 8 | b[21];
    valid = 22 + n == b.size();
    bool ended = false;
    std::vector<Event> e = events(b, 22, b.size(), 1, ended);
    valid = valid && ended;
    return e;
}

std::string show(const std::vector<Event> &events)
{
    std::string s;
    for (const Event &e : events)
        s += std::to_string(e.tick) + ": " + tohex(e.bytes) + "\n";
    return s;
}

} // namespace

TEST(Salvage, EveryCutOfASongKeepsEveryEventBeforeIt)
{
    const Bytes song = smf(1, 96, tracks);
    TempDir dir;
    dir.put("o.mid", {'o', 'l', 'd'});
    for (size_t len = 1; len <= song.size(); ++len) {
        SCOPED_TRACE("cut at " + std::to_string(len) + " of " + std::to_string(song.size()));
        dir.put("cut.kar", Bytes(song.begin(), song.begin() + long(len)));
        // Every text kind copied as it is, so that each input event has its
        // output event.
        const RunResult plain = lirotex({"--all-text", "cut.kar", "o.mid"}, dir.path());
        const RunResult saved = lirotex({"--all-text", "cut.kar", "s.mid", "--salvage"}, dir.path());
        if (len < 14) {
            // No header: nothing to keep.
            EXPECT_EQ(saved.code, 1);
            EXPECT_FALSE(exists(dir.file("s.mid")));
            continue;
        }
        EXPECT_EQ(saved.code, 0) << saved.out << saved.err;
        bool valid = false;
        const std::vector<Event> got = output(readfile(dir.file("s.mid")), valid);
        EXPECT_TRUE(valid) << tohex(readfile(dir.file("s.mid")));
        EXPECT_EQ(show(got), show(expected(song, len)));
        if (len < song.size()) {
            EXPECT_EQ(plain.code, 1);
            EXPECT_EQ(readfile(dir.file("o.mid")), (Bytes{'o', 'l', 'd'})) << "a failed conversion wrote";
            EXPECT_NE(saved.out.find("Warning: damaged input, first at "), std::string::npos) << saved.out;
        } else {
            EXPECT_EQ(plain.code, 0);
            EXPECT_EQ(saved.out, "");
            EXPECT_EQ(readfile(dir.file("s.mid")), readfile(dir.file("o.mid")));
        }
        remove(dir.file("s.mid").c_str());
    }
}

// A track that fails in its middle ends there, the other tracks go on to
// their ends; a chunk length that is wrong ends its track at its end of
// track, and the next chunk is found a few bytes off. The warning gives the
// first damage and the song time where the output ends.
TEST(Salvage, AFaultEndsOnlyItsTrack)
{
    Bytes misplaced = smf(1, 96, {"00 90 3C 40  60 80 3C 40  00 FF 2F 00", "10 B0 07 64  00 FF 2F 00",
                                  "20 C0 05  00 FF 2F 00"});
    misplaced[14 + 20 + 7] += 2; // the second chunk declares 2 bytes more than it holds
    const struct {
        const char *name;
        Bytes input;
        std::string out;
        Bytes output;
    } cases[] = {
        {"BadStatusInTrack2",
         smf(1, 96, {"00 90 3C 40  10 80 3C 40  60 90 3E 40  60 80 3E 40  00 FF 2F 00", "08 B0 07 64  08 F4  00 FF 2F 00"}),
         "Error: unexpected command byte F4\n"
         "Warning: damaged input, first at 0037: every track is kept up to its damage; the output ends at 00:01.083 "
         "(tick 208)\n",
         smf(0, 96, {"00 90 3C 40  08 B0 07 64  08 80 3C 40  60 90 3E 40  60 80 3E 40  00 FF 2F 00"})},
        {"ChunkLengthTooLong", misplaced,
         "Error: missing midi track MTrk\n"
         "Warning: 2 bytes garbage at end of track 2\n"
         "Warning: damaged input, first at 0034: every track is kept up to its damage; the output ends at 00:00.500 "
         "(tick 96)\n",
         smf(0, 96, {"00 90 3C 40  10 B0 07 64  10 C0 05  40 80 3C 40  00 FF 2F 00"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.put("in.kar", c.input);
        const RunResult r = lirotex({"--salvage", "in.kar", "out.mid"}, dir.path());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(tohex(readfile(dir.file("out.mid"))), tohex(c.output));
    }
}

TEST(SalvageCorpus, RealSongsUpToTheirDamage)
{
    LIROTEX_REQUIRE_CORPUS(corpus);
    TempDir dir;
    // Silent Night without its last byte: the whole song is kept.
    const Bytes night = readfile(corpus + "/kar/fraigo-kar-midi-playlists--Silent_Night.kar");
    ASSERT_GT(night.size(), 1000u);
    dir.put("night.kar", night);
    dir.put("cut.kar", Bytes(night.begin(), night.end() - 1));
    ASSERT_EQ(lirotex({"night.kar", "whole.mid"}, dir.path()).code, 0);
    EXPECT_EQ(lirotex({"--salvage", "cut.kar", "cut.mid"}, dir.path()).code, 0);
    EXPECT_EQ(readfile(dir.file("cut.mid")), readfile(dir.file("whole.mid")));

    // A chunk header broken at 7C94 in a song of 18 tracks: the tracks
    // before it play to the end of the song.
    const RunResult r = lirotex(
        {"--salvage", corpus + "/kar-defective/melanchall-drywetmidi--TakeABow.mid", dir.file("bow.mid")});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("first at 7C94: every track is kept up to its damage; the output ends at 05:23"),
              std::string::npos)
        << r.out;
    EXPECT_GT(readfile(dir.file("bow.mid")).size(), 30000u);
}
