// MergingReader driven in-process: a recording subclass logs one line per
// callback, and each test compares the whole transcript.
#include "mergingreader.h"
#include "midiwriter.h"
#include "trackorder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

using namespace testutil;

namespace {

using Log = std::vector<std::string>;

class Recorder : public MergingReader {
public:
    explicit Recorder(const std::string &path) : MergingReader(path.c_str()) { deliverraw(); }
    // Over a stream of the caller's: the single buffer, refilled in place.
    explicit Recorder(FILE *fp) : MergingReader(nullptr, fp) { deliverraw(); }

    void deliverraw()
    {
        // The delivery the converter asks for: raw channel messages,
        // undecoded meta events and system-exclusive messages.
        setoptions(genericmeta | plainsysex | rawnotes | rawkeypressure | rawcontrol | rawprogram |
                   rawchannelpressure | rawpitchbend);
    }

    Log log;
    bool withprogress = true;

    void error(const char *msg) override
    {
        log.push_back(std::string("error: ") + msg);
        fail(); // as the converter does
    }
    void warning(const char *msg) override { log.push_back(std::string("warning: ") + msg); }
    void header(int16_t format, uint16_t ntracks, int16_t division) override
    {
        log.push_back("header " + std::to_string(format) + " " + std::to_string(ntracks) + " " +
                      std::to_string(division));
    }
    void deltatime(int32_t ticks) override { log.push_back("delta " + std::to_string(ticks)); }
    void event(int16_t code, int16_t len, const uint8_t *data) override
    {
        Bytes b{uint8_t(code)};
        b.insert(b.end(), data, data + len);
        log.push_back("t" + std::to_string(track()) + " " + tohex(b));
    }
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        log.push_back("t" + std::to_string(track()) + " meta " + std::to_string(type) + " " +
                      tohex(Bytes(data, data + len)));
    }
    void endoftrack() override { log.push_back("t" + std::to_string(track()) + " eot"); }
    void largepause(int32_t ticks) override { log.push_back("pause " + std::to_string(uint32_t(ticks))); }
    void progress(int16_t percent) override
    {
        if (withprogress)
            log.push_back("progress " + std::to_string(percent));
    }
    void endoffile() override { log.push_back("endoffile"); }
};

struct Outcome {
    int result;
    Log log;
};

Outcome merge(const Bytes &file, bool withprogress = false)
{
    TempDir dir;
    Recorder r(dir.put("in.mid", file));
    r.withprogress = withprogress;
    const int result = r.run();
    return {result, r.log};
}

} // namespace

TEST(MergingReader, MergesByTickThenTrack)
{
    // Track 1 has events on ticks 0, 10, 10, 20; track 2 on 10 and 15.
    const Bytes file = smf(1, 96,
                           {"00 90 01 02      # tick 0\n"
                            "0A 90 03 04      # tick 10\n"
                            "00 90 05 06      # tick 10\n"
                            "0A 90 07 08      # tick 20\n"
                            "00 FF 2F 00",
                            "0A 91 09 0A      # tick 10\n"
                            "05 91 0B 0C      # tick 15\n"
                            "00 FF 2F 00"});
    const Outcome o = merge(file);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.log, (Log{"header 1 2 96", "delta 0", "t1 90 01 02", "delta 10", "t1 90 03 04", "t1 90 05 06",
                          "t2 91 09 0A", "delta 5", "t2 91 0B 0C", "t2 eot", "delta 5", "t1 90 07 08", "t1 eot",
                          "endoffile"}));
}

TEST(MergingReader, RunningStatusIsKeptPerTrack)
{
    // Both tracks rely on running status while their events alternate.
    const Bytes file = smf(1, 96,
                           {"00 90 3C 40  01 3E 41  02 40 42  00 FF 2F 00",
                            "00 B2 07 64  01 0A 20  01 0B 30  00 FF 2F 00"});
    const Outcome o = merge(file);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.log, (Log{"header 1 2 96", "delta 0", "t1 90 3C 40", "t2 B2 07 64", "delta 1", "t1 90 3E 41",
                          "t2 B2 0A 20", "delta 1", "t2 B2 0B 30", "t2 eot", "delta 1", "t1 90 40 42", "t1 eot",
                          "endoffile"}));
}

TEST(MergingReader, EmptyChunksDeliverNothing)
{
    struct Case {
        const char *name;
        Bytes file;
        Log log;
    };
    const std::vector<Case> cases = {
        {"all empty", smf(1, 96, {"", ""}), {"header 1 2 96", "progress 100", "endoffile"}},
        {"one empty",
         smf(1, 96, {"", "00 90 01 02 00 FF 2F 00"}),
         {"header 1 2 96", "delta 0", "t2 90 01 02", "progress 100", "endoffile"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Recorder r(dir.put("in.mid", c.file));
        r.run();
        Log log;
        for (const std::string &line : r.log)
            if (line.find("progress") == std::string::npos || line == "progress 100")
                if (line.find("eot") == std::string::npos)
                    log.push_back(line);
        EXPECT_EQ(log, c.log);
    }
}

TEST(MergingReader, NoTracksDeclaredReadsNothing)
{
    // 0 tracks, followed by a real chunk: said, and nothing read.
    const Bytes file = concat({hexbytes("4D 54 68 64 00 00 00 06 00 01 00 00 00 60"), mtrk("00 90 01 02 00 FF 2F 00")});
    const Outcome o = merge(file, true);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.log, Log{"error: the midi header declares no tracks"});
}

TEST(MergingReader, MoreTracksDeclaredThanPresent)
{
    const Bytes file = concat({mthd(1, 3, 96), mtrk("00 90 01 02 00 FF 2F 00"), mtrk("00 91 03 04 00 FF 2F 00")});
    TempDir dir;
    Recorder r(dir.put("in.mid", file));
    EXPECT_EQ(r.run(), 0);
    // No event is delivered: the missing chunk is found while preparing.
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.front(), "header 1 3 96");
    for (size_t i = 1; i < r.log.size(); ++i)
        EXPECT_EQ(r.log[i].rfind("error: ", 0), 0u) << r.log[i];
    EXPECT_EQ(r.log.back(), "error: missing midi track MTrk");
    EXPECT_EQ(r.eventpos(), 14 + 16 + 16); // the position of the missing chunk
}

TEST(MergingReader, ProgressGrowsFromTheLongestTrackOnly)
{
    // Track 2 is the longest (101 notes of 4 bytes, then end of track);
    // track 1 is short but delivers on the same ticks.
    std::string longtrack;
    for (int i = 0; i < 101; ++i)
        longtrack += "01 91 20 30\n";
    longtrack += "00 FF 2F 00";
    const Bytes file = smf(1, 96, {"01 90 01 02  30 90 03 04  00 FF 2F 00", longtrack});
    const Outcome o = merge(file, true);
    EXPECT_EQ(o.result, 1);
    int last = 0;
    int reports = 0;
    for (size_t i = 0; i < o.log.size(); ++i) {
        const std::string &line = o.log[i];
        if (line.rfind("progress ", 0) != 0)
            continue;
        const int p = std::stoi(line.substr(9));
        SCOPED_TRACE(line);
        EXPECT_GT(p, last);
        last = p;
        ++reports;
        ASSERT_LT(i + 1, o.log.size());
        if (p == 100) {
            EXPECT_EQ(o.log[i + 1], "endoffile");
        } else {
            EXPECT_LT(p, 100);
            EXPECT_EQ(o.log[i + 1].rfind("t2 ", 0), 0u) << "next: " << o.log[i + 1];
        }
    }
    EXPECT_EQ(last, 100);
    EXPECT_GT(reports, 50);
}

TEST(MergingReader, FirstOfSeveralLongestTracksDrivesProgress)
{
    // Tracks 1 and 2 have the same length; track 2's events come first.
    std::string body;
    for (int i = 0; i < 10; ++i)
        body += "01 90 20 30\n";
    body += "00 FF 2F 00";
    std::string early;
    for (int i = 0; i < 10; ++i)
        early += "00 91 20 30\n";
    early += "00 FF 2F 00";
    const Outcome o = merge(smf(1, 96, {body, early}), true);
    EXPECT_EQ(o.result, 1);
    int reports = 0;
    for (size_t i = 0; i + 1 < o.log.size(); ++i) {
        if (o.log[i].rfind("progress ", 0) == 0 && o.log[i] != "progress 100") {
            ++reports;
            EXPECT_EQ(o.log[i + 1].rfind("t1 ", 0), 0u) << o.log[i] << " then " << o.log[i + 1];
        }
    }
    EXPECT_GT(reports, 5);
}

// A pause is a step of the merged time: reported once, where the song
// falls silent, before the events that end it, and the merge goes on with
// them. A track's own long delta time while others play is no pause.
TEST(MergingReader, PausesAreReportedOnceAndTheEventsAfterThemRead)
{
    const struct {
        const char *name;
        std::vector<std::string> tracks;
        Log log;
    } cases[] = {
        {"the last track's first delta time is 2^24",
         {"00 90 01 02 00 FF 2F 00", "88 80 80 00 91 03 04 00 FF 2F 00"},
         {"header 1 2 96", "delta 0", "t1 90 01 02", "t1 eot", "delta 16777216", "pause 16777216", "t2 91 03 04",
          "t2 eot", "endoffile"}},
        {"an earlier track's first delta time is 2^24",
         {"88 80 80 00 90 01 02 00 FF 2F 00", "00 91 03 04 0A 91 05 06 00 FF 2F 00"},
         {"header 1 2 96", "delta 0", "t2 91 03 04", "delta 10", "t2 91 05 06", "t2 eot", "delta 16777206",
          "pause 16777206", "t1 90 01 02", "t1 eot", "endoffile"}},
        {"2^24 ticks after a track's first event",
         {"00 90 01 02 88 80 80 00 90 03 04 00 FF 2F 00", "00 91 05 06 05 91 07 08 00 FF 2F 00"},
         {"header 1 2 96", "delta 0", "t1 90 01 02", "t2 91 05 06", "delta 5", "t2 91 07 08", "t2 eot",
          "delta 16777211", "pause 16777211", "t1 90 03 04", "t1 eot", "endoffile"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = merge(smf(1, 96, c.tracks));
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.log, c.log);
    }
}

// The tracks of a format 2 file play one after another, each from the
// tick where the one before ended (its last event), with a warning; an
// empty one takes no time. Other formats merge as always.
TEST(MergingReader, Format2PatternsPlayOneAfterAnother)
{
    const std::vector<std::string> tracks = {"00 90 01 02  0A 80 01 00  05 FF 2F 00", "",
                                             "00 FF 2F 00",
                                             "03 91 03 04  02 81 03 00  # no end of track, and a last delta\n 07"};
    const Outcome two = merge(smf(2, 96, tracks));
    EXPECT_EQ(two.result, 1);
    EXPECT_EQ(two.log, (Log{"header 2 4 96", "warning: format 2: its 4 patterns are played one after another",
                            "delta 0", "t1 90 01 02", "delta 10", "t1 80 01 00", "delta 5", "t1 eot", "t3 eot",
                            "delta 3", "t4 91 03 04", "delta 2", "t4 81 03 00", "endoffile"}));
    const Outcome one = merge(smf(1, 96, tracks));
    EXPECT_EQ(one.log, (Log{"header 1 4 96", "delta 0", "t1 90 01 02", "t3 eot", "delta 3", "t4 91 03 04",
                            "delta 2", "t4 81 03 00", "delta 5", "t1 80 01 00", "delta 5", "t1 eot", "endoffile"}));
    // A pattern whose chunk length runs past 2 GiB (its end wraps) holds no
    // event that starts inside it: skipped like an empty one.
    const Outcome wrapped = merge(concat({mthd(2, 2, 96), mtrk(tracks[0]), hexbytes("4D54726B 7FFFFFFF 00 FF 2F 00")}));
    EXPECT_EQ(wrapped.log, (Log{"header 2 2 96", "warning: format 2: its 2 patterns are played one after another",
                                "delta 0", "t1 90 01 02", "delta 10", "t1 80 01 00", "delta 5", "t1 eot",
                                "endoffile"}));
    // A single pattern is a song like any other.
    EXPECT_EQ(merge(smf(2, 96, {tracks[0]})).log,
              (Log{"header 2 1 96", "delta 0", "t1 90 01 02", "delta 10", "t1 80 01 00", "delta 5", "t1 eot",
                   "endoffile"}));
}

// Stops the merge as soon as it sees one given event.
class StoppingRecorder : public Recorder {
public:
    StoppingRecorder(const std::string &path, std::string stopat) : Recorder(path), stopat_(std::move(stopat)) {}
    void event(int16_t code, int16_t len, const uint8_t *data) override
    {
        Recorder::event(code, len, data);
        if (log.back() == stopat_)
            endthistrack();
    }

private:
    std::string stopat_;
};

TEST(MergingReader, ALoneTrackGoesOnTickByTickUntilAStop)
{
    // Track 2 alone has ticks 5, 10 and 15 before track 1's tick 30. Each
    // tick gets its delta time; a stop asked for at tick 10 ends the merge
    // there, as between two steps of run().
    const Bytes file = smf(1, 96, {"00 90 01 02 1E 90 03 04 00 FF 2F 00",
                                   "05 91 05 06 05 91 07 08 05 91 09 0A 00 FF 2F 00"});
    {
        const Outcome o = merge(file);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.log, (Log{"header 1 2 96", "delta 0", "t1 90 01 02", "delta 5", "t2 91 05 06", "delta 5",
                              "t2 91 07 08", "delta 5", "t2 91 09 0A", "t2 eot", "delta 15", "t1 90 03 04", "t1 eot",
                              "endoffile"}));
    }
    TempDir dir;
    StoppingRecorder r(dir.put("in.mid", file), "t2 91 07 08");
    r.withprogress = false;
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.log, (Log{"header 1 2 96", "delta 0", "t1 90 01 02", "delta 5", "t2 91 05 06", "delta 5",
                          "t2 91 07 08", "endoffile"}));
}

TEST(MergingReader, DeltaTimeAtTheChunkEndEndsTheTrack)
{
    // Track 1 ends with a delta time and no event: a zero padding byte after
    // end of track, or a delta time cut by the chunk's end. The next chunk's
    // bytes must not be decoded as an event of track 1.
    struct Case {
        const char *name;
        const char *track1;
        Log log;
    };
    const std::vector<Case> cases = {
        {"padding zero after end of track", "00 90 01 02 00 FF 2F 00 00",
         {"delta 0", "t1 90 01 02", "warning: 1 bytes garbage at end of track 1", "t1 eot", "t2 91 03 04"}},
        {"delta time cut by the chunk end", "00 90 01 02 81",
         {"delta 0", "t1 90 01 02", "t2 91 03 04"}},
        {"chunk of a lone delta time", "00", {"delta 0", "t2 91 03 04"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = smf(1, 96, {c.track1, "00 91 03 04"});
        const Outcome o = merge(file);
        EXPECT_EQ(o.result, 1);
        Log expected{"header 1 2 96"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        expected.push_back("endoffile");
        EXPECT_EQ(o.log, expected);
    }
}

TEST(MergingReader, ReadErrorStopsWithoutFinishing)
{
    // The only track is cut inside its second event.
    Bytes file = smf(0, 96, {"00 90 01 02 0A 90 03 04 00 FF 2F 00"});
    file.resize(file.size() - 6);
    TempDir dir;
    Recorder r(dir.put("in.mid", file));
    r.withprogress = false;
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.log, (Log{"header 0 1 96", "delta 0", "t1 90 01 02", "delta 10", "error: unexpected end of file"}));
    EXPECT_EQ(r.eventpos(), 14 + 8 + 5);
}

TEST(MergingReader, NextTrackIsTheEarliestThenTheLowestIndex)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> times;
        std::vector<bool> done;
        uint32_t now;
        int next;
    };
    const uint32_t top = 0xFFFFFFF0u;
    const std::vector<Case> cases = {
        {"earliest", {30, 10, 20}, {false, false, false}, 0, 1},
        {"tie to the lowest index", {20, 10, 10}, {false, false, false}, 0, 1},
        {"done tracks are passed over", {5, 10, 10}, {true, false, false}, 0, 1},
        {"all done", {5, 10}, {true, true}, 0, -1},
        {"none", {}, {}, 0, -1},
        {"at the current tick", {40, 40, 40}, {false, false, false}, 40, 0},
        // Ticks past 2^32 wrap: a wrapped track (5) counts as earliest unless
        // a track at the current tick comes before it in index order.
        {"wrapped after a track at now", {top, 5}, {false, false}, top, 0},
        {"wrapped before a track at now", {5, top}, {false, false}, top, 0},
        {"wrapped, none at now", {top + 3, 5}, {false, false}, top, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct Track {
            uint32_t time;
            bool done;
        };
        std::vector<Track> tracks(c.times.size());
        TrackOrder order;
        ASSERT_TRUE(order.reset(tracks.size()));
        for (size_t i = 0; i < tracks.size(); ++i) {
            tracks[i].time = c.times[i];
            tracks[i].done = c.done[i];
            order.put(i, c.done[i] ? notavo::nokey : notavo::trackkey(c.times[i], i));
        }
        EXPECT_EQ(TrackOrder::scan(tracks, c.now), c.next);
        // Until a track's ticks wrap, the tree's root is the track the scan finds.
        if (std::string(c.name).rfind("wrapped", 0) != 0) {
            EXPECT_EQ(order.next(tracks, c.now), c.next);
        }
        EXPECT_TRUE(order.holds());
    }
}

// Once the last tracks are done for good the order holds fewer tracks in a
// shallower tree: the tracks left keep their order, and every place after
// them (the look of the pass-through reads a few) shows nokey.
TEST(MergingReader, TrimmedOrderKeepsTheTracksLeft)
{
    struct Case {
        const char *name;
        size_t tracks, left;
    };
    const std::vector<Case> cases = {
        {"the same leaves", 7, 5}, {"half the leaves", 9, 4}, {"one track", 20, 1}, {"none", 5, 0}, {"all", 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TrackOrder order;
        ASSERT_TRUE(order.reset(c.tracks));
        // Later ticks for lower indexes, so that the root moves as tracks go.
        for (size_t i = 0; i < c.tracks; ++i)
            order.put(i, i < c.left ? notavo::trackkey(uint32_t(100 - i), i) : notavo::nokey);
        order.trim(c.left);
        EXPECT_EQ(order.tracks(), c.left);
        EXPECT_TRUE(order.holds());
        const uint64_t *leaf = order.leaves();
        for (size_t i = c.left; i < c.left + notavo::chainlook; ++i)
            EXPECT_EQ(leaf[i], notavo::nokey) << i;
        for (size_t k = c.left; k > 0; --k) {
            // The tracks left come out latest index first, then none.
            ASSERT_EQ(order.root(), notavo::trackkey(uint32_t(100 - (k - 1)), k - 1));
            order.put(k - 1, notavo::nokey);
            EXPECT_TRUE(order.holds());
        }
        EXPECT_EQ(order.root(), notavo::nokey);
    }
}

namespace {

// Tracks of notes with pseudo-random delta times, many of them 0 and many
// ticks shared between tracks; every event's data bytes name its track and
// its place in it. Each track starts with a system-exclusive message, which
// asks the reader for a window of the largest size at its position (or up
// to the end of its track).
struct Song {
    Bytes file;
    Log expected; // the merged transcript: by tick, then track, then order
};

Song manytracks(int ntracks, int events)
{
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<std::tuple<uint32_t, int, int, std::string>> all; // tick, track, index, line
    std::vector<std::string> chunks;
    for (int t = 0; t < ntracks; ++t) {
        std::string hex = "00 F0 03 7E 7F F7 "; // delivered by sysex(), not in the transcript
        uint32_t tick = 0;
        // Track 1 is longer than a track's buffer and repeats the message.
        const int n = t == 0 ? events * 100 : 1 + int(next(uint32_t(events)));
        for (int e = 1; e <= n; ++e) {
            if (t == 0 && e % 1000 == 0)
                hex += "00 F0 03 7E 7F F7 ";
            const uint32_t delta = next(3) == 0 ? 0 : next(200);
            tick += delta;
            char buf[64];
            const int a = t & 0x7F, b = e & 0x7F;
            if (delta < 128)
                snprintf(buf, sizeof buf, "%02X 90 %02X %02X ", delta, a, b);
            else
                snprintf(buf, sizeof buf, "%02X %02X 90 %02X %02X ", 0x80 | (delta >> 7), delta & 0x7F, a, b);
            hex += buf;
            snprintf(buf, sizeof buf, "t%d 90 %02X %02X", t + 1, a, b);
            all.emplace_back(tick, t, e, buf);
        }
        hex += "00 FF 2F 00";
        all.emplace_back(tick, t, n + 1, "t" + std::to_string(t + 1) + " eot");
        chunks.push_back(hex);
    }
    std::sort(all.begin(), all.end(), [](const auto &x, const auto &y) {
        return std::tie(std::get<0>(x), std::get<1>(x), std::get<2>(x)) <
               std::tie(std::get<0>(y), std::get<1>(y), std::get<2>(y));
    });
    Song song{smf(1, 96, chunks), {"header 1 " + std::to_string(ntracks) + " 96"}};
    uint32_t now = 0;
    bool first = true;
    for (const auto &ev : all) {
        if (first || std::get<0>(ev) != now) {
            song.expected.push_back("delta " + std::to_string(std::get<0>(ev) - now));
            now = std::get<0>(ev);
            first = false;
        }
        song.expected.push_back(std::get<3>(ev));
    }
    song.expected.push_back("endoffile");
    return song;
}

} // namespace

// Chunks after the declared track, a track and one of another type, are
// counted from their headers alone: the merge reads the track once, through
// its own buffer, however long it is.
TEST(MergingReader, ChunksPastTheDeclaredTracksAreCountedNotRead)
{
    const Song song = manytracks(1, 6000); // one track of about 24 KB
    const Bytes file = concat({song.file, mtrk("00 90 01 02 00 FF 2F 00"), hexbytes("41 42 43 44 00 00 00 02 01 02")});
    TempDir dir;
    Recorder alone(dir.put("alone.mid", song.file));
    alone.withprogress = false;
    EXPECT_EQ(alone.run(), 1);
    Recorder r(dir.put("in.mid", file));
    r.withprogress = false;
    EXPECT_EQ(r.run(), 1);
    Log expected = alone.log;
    expected.insert(expected.begin() + 1, "warning: 1 more track in the file than its header declares, not read");
    EXPECT_EQ(r.log, expected);
    EXPECT_LE(double(r.bytesread()), 1.02 * double(file.size()));
}

// The order of the merge whatever the track count, for an input opened by
// the reader (a buffer per track, smaller than the largest window past a few
// hundred tracks) and for a caller's stream (one buffer); the opened input
// is read about once.
TEST(MergingReader, ManyTracksMergeInOrderAndAreReadOnce)
{
    for (const auto &shape : {std::make_pair(3, 400), std::make_pair(40, 300), std::make_pair(700, 40)}) {
        SCOPED_TRACE(std::to_string(shape.first) + " tracks");
        const Song song = manytracks(shape.first, shape.second);
        TempDir dir;
        const std::string path = dir.put("many.mid", song.file);
        Recorder r(path);
        r.withprogress = false;
        EXPECT_EQ(r.run(), 1);
        EXPECT_EQ(r.log, song.expected);
        EXPECT_GE(r.bytesread(), uint64_t(song.file.size()));
        EXPECT_LE(double(r.bytesread()), 1.05 * double(song.file.size()));

        FILE *fp = fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        {
            Recorder s(fp);
            s.withprogress = false;
            EXPECT_EQ(s.run(), 1);
            EXPECT_EQ(s.log, song.expected);
        }
        fclose(fp);
    }
}

// Ticks past 2^32: a track whose next event wraps to a small tick does not
// stop the other tracks at the current tick from being read in this step;
// its event comes after them, 0x20 ticks on.
TEST(MergingReader, TicksThatWrapLeaveTheStepToTheOtherTracks)
{
    // Tracks 1 and 2: events every 0FFFFFFF ticks up to FFFFFFF0; track 1
    // then waits 0x20 more (past 2^32). Track 3 has an event every FFFFFF
    // ticks, so that no step of the merge is a huge pause.
    std::string one, two, three;
    for (int k = 1; k <= 16; ++k) {
        char buf[64];
        snprintf(buf, sizeof buf, "FF FF FF 7F 90 01 %02X ", k);
        one += buf;
        snprintf(buf, sizeof buf, "FF FF FF 7F 91 02 %02X ", k);
        two += buf;
    }
    one += "20 90 01 7F  00 FF 2F 00";
    two += "00 FF 2F 00";
    for (int k = 1; k <= 256; ++k) {
        char buf[64];
        snprintf(buf, sizeof buf, "87 FF FF 7F 92 03 %02X ", k & 0x7F);
        three += buf;
    }
    three += "00 FF 2F 00";
    const Outcome o = merge(smf(1, 960, {one, two, three}));
    EXPECT_EQ(o.result, 1);
    const auto at = [&o](const std::string &line) {
        return size_t(std::find(o.log.begin(), o.log.end(), line) - o.log.begin());
    };
    const size_t wrapped = at("t1 90 01 7F");
    ASSERT_LT(wrapped, o.log.size());
    EXPECT_LT(at("t2 91 02 10"), wrapped);
    EXPECT_LT(at("t2 eot"), wrapped);
    EXPECT_EQ(o.log[wrapped - 1], "delta 32");
    EXPECT_EQ(std::count_if(o.log.begin(), o.log.end(), [](const std::string &l) { return l.rfind("t3 92", 0) == 0; }),
              256);
    EXPECT_EQ(std::count_if(o.log.begin(), o.log.end(), [](const std::string &l) { return l.rfind("error", 0) == 0; }),
              0);
    EXPECT_EQ(o.log.back(), "endoffile");
}

// ------------------------------------------------ the pass-through writer

namespace {

// Copies everything but meta events to a writer, through the careful path
// or with the fast path too, and logs the meta events (intercepted) and
// everything else.
class Forwarder : public Recorder {
public:
    Forwarder(const std::string &in, const std::string &out, bool pass, bool running)
        : Recorder(in), writer(out.c_str())
    {
        writer.setrunningstatus(running);
        writer.header(0, 0, 96);
        writer.starttrack();
        CopyRules rules;
        for (int type = 0; type < 256; ++type)
            rules.interceptmeta(uint8_t(type));
        copyto(&writer, rules);
        fastpath(pass);
    }
    // Where the reader stands (tick and time) at each meta event and at the end.
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        Recorder::meta(type, len, data);
        log.back() += at();
    }
    void endoffile() override
    {
        Recorder::endoffile();
        log.back() += at();
    }
    std::string at() const
    {
        return " at " + std::to_string(ticks()) + " " + std::to_string(elapsedms()) + " " + std::to_string(remainder());
    }

    MidiWriter writer;
};

struct Forwarded {
    int result;
    Log log;
    Bytes out;
};

Forwarded forward(const Bytes &file, bool pass, bool running = true)
{
    TempDir dir;
    Forwarder f(dir.put("in.mid", file), dir.file("out.mid"), pass, running);
    Forwarded r;
    r.result = f.run();
    f.writer.endtrack();
    f.writer.finish();
    r.log = f.log;
    r.out = readfile(dir.file("out.mid"));
    return r;
}

// A song of several tracks from a seed: channel messages of every kind,
// mostly under running status, at deltas of zero to four bytes, text
// events and system-exclusive messages between them, now and then a data
// byte with bit 7 set; one track busier than the rest, one starting late.
// With packets, also divided messages: first packets and continuations,
// with other events between them.
Bytes randomsong(uint32_t seed, int tracks, int events, bool packets = false)
{
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    auto varlen = [](Bytes &b, uint32_t v) {
        uint8_t tmp[4];
        b.insert(b.end(), tmp, tmp + MidiWriter::encodevarlen(v, tmp));
    };
    Bytes file = mthd(1, tracks, 96);
    for (int t = 0; t < tracks; ++t) {
        Bytes ev;
        int status = -1;
        const int count = t == 1 ? events * 4 : events;
        for (int e = 0; e < count; ++e) {
            const uint32_t r = next(100);
            uint32_t delta = r < 55 ? 0 : r < 85 ? next(128) : r < 97 ? 128 + next(16000) : next(1u << 22);
            if (e == 0 && t == tracks - 1)
                delta = 5000;
            if (t == 1 && r >= 55)
                delta = 1 + next(24);
            varlen(ev, delta);
            const uint32_t kind = next(100);
            if (kind < 80) {
                const int s = int(0x80 + 16 * next(7) + next(16));
                if (s != status || next(4) == 0)
                    ev.push_back(uint8_t(s));
                status = s;
                const int n = (s & 0xE0) == 0xC0 ? 1 : 2;
                for (int k = 0; k < n; ++k)
                    ev.push_back(uint8_t(next(50) == 0 ? 0x80 | next(128) : next(128)));
            } else if (kind < 92) {
                ev.push_back(0xFF);
                ev.push_back(next(3) == 0 ? 0x05 : 0x01);
                const uint32_t len = next(6);
                varlen(ev, len);
                for (uint32_t k = 0; k < len; ++k)
                    ev.push_back(uint8_t('a' + next(26)));
                status = -1;
            } else if (kind < 97) {
                // Mostly a message that ends on F7 where its length says;
                // now and then one that starts with F0, holds an F7 before
                // its end, does not end on F7 or has a length of zero or of
                // two bytes.
                const uint32_t form = next(packets ? 15 : 12);
                Bytes body = {0x43, 0x10, uint8_t(next(128)), 0xF7};
                if (form == 7)
                    body[0] = 0xF0;
                else if (form == 8)
                    body[1] = 0xF7;
                else if (form == 9)
                    body[3] = 0x01;
                else if (form == 10)
                    body.clear();
                else if (form == 11)
                    body.insert(body.begin() + 2, 200, 0x11);
                else if (form >= 12)
                    body.pop_back(); // a first packet, or (F7) a continuation
                if (form == 14 && next(2))
                    body.push_back(0xF7); // the last one
                ev.push_back(form >= 13 ? 0xF7 : 0xF0);
                varlen(ev, uint32_t(body.size()));
                ev.insert(ev.end(), body.begin(), body.end());
                if (form == 9)
                    ev.push_back(0xF7); // the end the search finds
                status = -1;
            } else {
                ev.push_back(0xFF);
                ev.push_back(0x51);
                ev.push_back(0x03);
                ev.push_back(0x07);
                ev.push_back(uint8_t(next(256)));
                ev.push_back(0x20);
                status = -1;
            }
        }
        ev.insert(ev.end(), {0x00, 0xFF, 0x2F, 0x00});
        file = concat({file, mtrk(ev)});
    }
    return file;
}

} // namespace

// 32,769 tracks, only end of track in all but the last, which is the
// longest: its index and its number do not fit a signed 16-bit field. Its
// share drives progress as any longest track's does, through the callbacks
// and through the pass-through, and its events carry its number.
TEST(MergingReader, ProgressFollowsALongestTrackPastIndex32767)
{
    const int ntracks = 32769;
    std::string longtrack;
    for (int i = 0; i < 100; ++i)
        longtrack += "01 90 20 30\n";
    longtrack += "00 FF 2F 00";
    std::vector<std::string> chunks(ntracks - 1, "00 FF 2F 00");
    chunks.push_back(longtrack);
    const Bytes file = smf(1, 96, chunks);
    auto reports = [](const Log &log) {
        return std::count_if(log.begin(), log.end(), [](const std::string &line) {
            return line.rfind("progress ", 0) == 0 && line != "progress 100";
        });
    };

    const Outcome o = merge(file, true);
    EXPECT_EQ(o.result, 1);
    EXPECT_GT(reports(o.log), 50);
    EXPECT_EQ(std::count(o.log.begin(), o.log.end(), "t32769 90 20 30"), 100);
    for (size_t i = 0; i + 1 < o.log.size(); ++i) {
        if (o.log[i].rfind("progress ", 0) == 0 && o.log[i] != "progress 100") {
            EXPECT_EQ(o.log[i + 1].rfind("t32769 ", 0), 0u) << o.log[i] << " then " << o.log[i + 1];
        }
    }

    const Forwarded f = forward(file, true);
    EXPECT_EQ(f.result, 1);
    EXPECT_GT(reports(f.log), 50);
}

TEST(MergingReader, PassThroughWritesWhatTheCallbacksWrite)
{
    // Songs of one to ninety tracks, each also with bytes changed, cut or
    // inserted: with and without the pass-through, the same output bytes,
    // the same result and the same other callbacks (messages, progress and
    // pauses among them) in the same order.
    std::vector<Bytes> inputs;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const int tracks = seed == 1 ? 1 : seed % 4 == 0 ? 40 : int(2 + seed % 6);
        inputs.push_back(randomsong(seed, tracks, seed == 1 ? 3000 : 400));
    }
    // Many tracks: the pass takes those at a tick without the tree, looking a few leaves on.
    inputs.push_back(randomsong(14, 90, 150));
    uint32_t x = 7;
    const size_t songs = inputs.size();
    for (size_t k = 0; k < songs * 20; ++k) {
        Bytes b = inputs[k % songs];
        for (int m = 0; m < 4; ++m) {
            x = x * 1664525u + 1013904223u;
            const size_t p = 14 + (x >> 8) % (b.size() - 14);
            switch (x % 4) {
            case 0: b[p] = uint8_t(x >> 24); break;
            case 1: b[p] ^= 0x80; break;
            case 2: b.erase(b.begin() + long(p)); break;
            default: b.insert(b.begin() + long(p), uint8_t(x >> 16)); break;
            }
        }
        inputs.push_back(b);
    }
    // The exits of the pass that the songs do not reach. A track whose
    // ticks wrap past 2^32 in short steps (the runs' and the pass's wrap
    // exits), beside one of long steps, and tracks whose chunk ends at a
    // message or at the delta time after one, with no end-of-track event
    // (the pass's chunk-end exits).
    {
        // Both tracks at FFFFFF00 after 256 steps of FFFFFF ticks; the second
        // (the longest, for a text event of 4000 bytes) ends soon after, the
        // first goes on alone in steps of 0x20.
        std::string wraps, other = "00 FF 01 9F 20 " + std::string(4000 * 3, ' ');
        for (size_t k = 0; k < 4000; ++k)
            other.replace(15 + 3 * k, 2, "61");
        for (int k = 0; k < 256; ++k) {
            wraps += "87 FF FF 7F 90 01 7F ";
            other += "87 FF FF 7F 91 02 7F ";
        }
        for (int k = 0; k < 12; ++k)
            wraps += "20 90 01 7F ";
        // At 960 ticks per beat, no step is a pause worth a report.
        inputs.push_back(smf(1, 960, {wraps + "00 FF 2F 00", other + "30 91 02 7F 30 91 02 7F 00 FF 2F 00"}));
        inputs.push_back(smf(1, 96, {"00 90 3C 40 10 3E 40 10 80 3C 40", "05 91 3C 40 10 81 3C 40 10",
                                     "03 92 3C 40 83 00 3E 40 10 3E 00 81"}));
    }
    // Divided messages with their packets apart, with events of their own
    // track between them and of other tracks merged in, and each song with
    // bytes changed. (Seeds where the busy track reads a dozen first
    // packets before a pause stops the merge.)
    for (const Bytes &song : {randomsong(35, 4, 400, true), randomsong(37, 7, 400, true),
                              randomsong(42, 4, 400, true)}) {
        inputs.push_back(song);
        for (int k = 0; k < 6; ++k) {
            Bytes b = song;
            x = x * 1664525u + 1013904223u;
            b[14 + (x >> 8) % (b.size() - 14)] ^= uint8_t(0x80 >> (x % 8));
            inputs.push_back(b);
        }
    }
    // Eleven hundred tracks: each track's buffer, under 4 KiB, is filled
    // again several times in the merge, between the passes and so between
    // the fast visits that keep what it holds.
    inputs.push_back(randomsong(13, 1100, 1200));
    const std::string corpus = corpusdir();
    if (!corpus.empty()) {
        for (const char *f : {"/kar/fraigo-kar-midi-playlists--Jingle_Bells.kar",
                                     "/mid/melanchall-drywetmidi--Misc_14000_events.mid",
                                     "/mid/Tonejs-Midi--concerto_for_orchestra_1.mid"}) {
            const Bytes b = readfile(corpus + f);
            if (!b.empty())
                inputs.push_back(b);
        }
    }
    size_t i = 0, shown = 0; // songs where running status made a difference
    for (const Bytes &b : inputs) {
        const Forwarded plain = forward(b, false), passed = forward(b, true);
        EXPECT_EQ(passed.result, plain.result) << "input " << i;
        EXPECT_EQ(passed.log, plain.log) << "input " << i;
        EXPECT_EQ(passed.out, plain.out) << "input " << i;
        if (i % 8 == 0) {
            // A writer without running status: the pass-through follows its rule.
            const Forwarded full = forward(b, false, false), fullpassed = forward(b, true, false);
            EXPECT_EQ(fullpassed.out, full.out) << "input " << i << " without running status";
            shown += full.out != plain.out;
        }
        ++i;
    }
    EXPECT_GT(shown, 0u);
}
