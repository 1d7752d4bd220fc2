// MidiWriter: chunk framing, patching and event encoding, byte for byte.
#include "midiwriter.h"
#include "testutil.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace testutil;

namespace {

using Body = std::function<void(MidiWriter &)>;

// The header and track chunk header every single-track case starts with:
// format 0, one track, 96 ticks per beat.
const char *const trackhead = "4D 54 68 64 00 00 00 06 00 00 00 01 00 60  # MThd, format 0, 1 track, 96\n"
                              "4D 54 72 6B                                # MTrk";

// Passes hex text to event() with the length taken from the decoded bytes, so the two cannot
// disagree. The status stays 16 bits wide because some cases hand over more than a byte, such as
// 0x190.
void ev(MidiWriter &w, int16_t status, const char *hex)
{
    const Bytes b = hexbytes(hex);
    w.event(status, uint16_t(b.size()), b.data());
}

// Unlike ev, the length is given separately, so that a case can pass one that does not match the
// text. It must not exceed the number of bytes in hex. With length 0 the text has to contain an
// F7, because that byte is then the only end the writer can find.
void sx(MidiWriter &w, int16_t len, const char *hex)
{
    const Bytes b = hexbytes(hex);
    w.sysex(len, b.data());
}

// Gives the low 32 bits of n, highest byte first, as chunk lengths are stored: 11 becomes 00 00 00
// 0B.
Bytes bigendian32(size_t n)
{
    return Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
}

// Writes one track with body in between header(0, 1, 96) + starttrack() and
// the destruction; checks the chunk framing and returns the track's events.
Bytes trackevents(const Body &body)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    {
        // The inner block destroys the writer before the file is read. The destructor ends the
        // track and patches the chunk length, so reading any earlier would see an unfinished file.
        MidiWriter w(path.c_str());
        w.header(0, 1, 96);
        w.starttrack();
        body(w);
    }
    const Bytes file = readfile(path);
    // 22 bytes are the 14 of the header chunk, 4 of MTrk and 4 of the track length. Without this
    // check the iterators below would run past the end of a short file.
    if (file.size() < 22) {
        // ASSERT_ macros need a function returning void, so the failure is recorded here and an
        // empty result returned, which then fails the caller's comparison too.
        ADD_FAILURE() << "file too short: " << tohex(file);
        return {};
    }
    // The length field must equal everything behind byte 22, which also shows that nothing follows
    // the track. A single note gives a 30 byte file: 4 bytes of note, 4 of end of track, length 8.
    EXPECT_EQ(tohex(Bytes(file.begin(), file.begin() + 22)),
              tohex(concat({hexbytes(trackhead), bigendian32(file.size() - 22)})));
    return Bytes(file.begin() + 22, file.end());
}

// One row of the tables below. body runs between starttrack() and the destructor, so it need not
// end the track itself. The hex text may hold remarks from # to the end of the line. An empty err
// demands that nothing at all is printed.
struct EncodingCase {
    const char *name;
    Body body;
    const char *events; // the whole track, ending with its end-of-track event
    const char *err;    // standard error while writing
};

// The name becomes part of the test's name, where googletest wants letters and digits and no
// duplicate within a suite. That is why these cases have no spaces in their names, unlike the rows
// of the loop tables further down.
std::string casename(const testing::TestParamInfo<EncodingCase> &info)
{
    return info.param.name;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodingCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.name;
}

// One test body serves four tables: running status, delta times, sysex and the single-message byte
// table.
class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, WritesExactBytes)
{
    // Capturing starts before trackevents constructs the writer and stops after it is destroyed,
    // so output from the closing steps is compared as well.
    testing::internal::CaptureStderr();
    const Bytes events = trackevents(GetParam().body);
    const std::string err = testing::internal::GetCapturedStderr();
    // Both sides go through tohex so that a mismatch is reported as readable hex. It also puts the
    // expected text into one form, whatever its spacing and remarks.
    EXPECT_EQ(tohex(events), tohex(hexbytes(GetParam().events)));
    EXPECT_EQ(err, GetParam().err);
}

// The whole expected output including its newline. As err is compared for equality, a second
// warning in the same case would fail.
const char *const largepause = "warning: generating unrealistic large pause\n";

// A status is left out only when it equals the one before and lies in 80 to 9F. A meta event, a
// sysex or a system message in between makes the writer forget it, so the next note carries its
// status again.
INSTANTIATE_TEST_SUITE_P(
    RunningStatus, Encoding,
    testing::Values(
        EncodingCase{"NoteOnTwice",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 64");
                         ev(w, 0x90, "3E 64");
                     },
                     "00 90 3C 64  00 3E 64  # second status omitted\n"
                     "00 FF 2F 00",
                     ""},
        EncodingCase{"NoteOffTwice",
                     [](MidiWriter &w) {
                         // Note off follows the same rule as note on, here on channel 5: six data
                         // and status bytes would be needed without it, five are written.
                         ev(w, 0x85, "3C 40");
                         ev(w, 0x85, "3E 40");
                     },
                     "00 85 3C 40  00 3E 40  00 FF 2F 00", ""},
        EncodingCase{"NoteOnOtherChannel",
                     [](MidiWriter &w) {
                         // The whole status byte is compared, channel included: 90 and 91 are both
                         // note on, yet the second is written out.
                         ev(w, 0x90, "3C 64");
                         ev(w, 0x91, "3C 64");
                     },
                     "00 90 3C 64  00 91 3C 64  00 FF 2F 00", ""},
        EncodingCase{"ControlChangeTwice",
                     [](MidiWriter &w) {
                         ev(w, 0xB0, "07 64");
                         ev(w, 0xB0, "07 64");
                     },
                     "00 B0 07 64  00 B0 07 64  # no running status above 9F\n"
                     "00 FF 2F 00",
                     ""},
        EncodingCase{"PitchBendTwice",
                     [](MidiWriter &w) {
                         // EF is the highest channel status, so this is the upper end of the range
                         // in which a repeated status is still written.
                         ev(w, 0xEF, "01 40");
                         ev(w, 0xEF, "02 40");
                     },
                     "00 EF 01 40  00 EF 02 40  00 FF 2F 00", ""},
        // A data byte of 0x80 or more is written as 0x7F, whatever the kind;
        // the status byte and running status are as for a clean message.
        EncodingCase{"DataBytesAbove7F",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 40");
                         // C0 looks like a status byte but arrives as data, so it becomes 7F like
                         // FF does. The status 90 is still the running one and stays omitted,
                         // which leaves 00 7F 7F for the event.
                         ev(w, 0x90, "C0 FF");
                         ev(w, 0xC3, "85");
                         // Bytes are replaced one by one: 80 turns into 7F while the 01 behind it
                         // is kept.
                         ev(w, 0xE0, "80 01");
                         ev(w, 0xB1, "07 80");
                     },
                     "00 90 3C 40  00 7F 7F  00 C3 7F  00 E0 7F 01  00 B1 07 7F  00 FF 2F 00", ""},
        EncodingCase{"MetaBetweenNotes",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 64");
                         // Kept in a named variable because meta() gets a bare pointer, which has
                         // to stay valid during the call.
                         const Bytes abc = hexbytes("61 62 63");
                         w.meta(0x05, 3, abc.data());
                         ev(w, 0x90, "3E 64");
                     },
                     "00 90 3C 64  00 FF 05 03 61 62 63  00 90 3E 64  # status again\n"
                     "00 FF 2F 00",
                     ""},
        EncodingCase{"SystemMessageBetweenNotes",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 64");
                         // Clock is a lone F8 without data, and it still ends running status for
                         // the note behind it.
                         w.clock();
                         ev(w, 0x90, "3E 64");
                     },
                     "00 90 3C 64  00 F8  00 90 3E 64  00 FF 2F 00", ""},
        EncodingCase{"SysexBetweenNotes",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 64");
                         // The F7 is counted in the length: 01 F7 gives F0 02 01 F7.
                         sx(w, 2, "01 F7");
                         ev(w, 0x90, "3E 64");
                     },
                     "00 90 3C 64  00 F0 02 01 F7  00 90 3E 64  00 FF 2F 00", ""},
        EncodingCase{"NoteOffAfterNoteOn",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 64");
                         ev(w, 0x80, "3C 40");
                     },
                     "00 90 3C 64  00 80 3C 40  00 FF 2F 00", ""},
        EncodingCase{"SwitchedOff",
                     [](MidiWriter &w) {
                         w.setrunningstatus(false); // this writer only: the next cases keep it
                         ev(w, 0x90, "3C 64");
                         ev(w, 0x90, "3E 64");
                     },
                     "00 90 3C 64  00 90 3E 64  00 FF 2F 00", ""},
        EncodingCase{"StatusHighBitsIgnored",
                     [](MidiWriter &w) {
                         ev(w, 0x190, "3C 64"); // only the low 8 bits count
                         // Omitting this status shows that the writer remembers the masked value:
                         // 0x190 was kept as 90 and compares equal.
                         ev(w, 0x90, "3E 64");
                     },
                     "00 90 3C 64  00 3E 64  00 FF 2F 00", ""}),
    casename);

// Ticks add up until an event is written, go in front of that event and then start again from
// zero. What is still pending when the track ends goes in front of its end-of-track event.
INSTANTIATE_TEST_SUITE_P(
    DeltaTimes, Encoding,
    testing::Values(
        EncodingCase{"Pending",
                     [](MidiWriter &w) {
                         // Both calls count toward one delta. 480 is 3 * 128 + 96, so the bytes
                         // are 83, with the continuation bit set, and 60.
                         w.deltatime(400);
                         w.deltatime(80);
                         ev(w, 0x90, "3C 64");
                         w.deltatime(7);
                     },
                     "83 60 90 3C 64  # 400 + 80 = 480\n"
                     "07 FF 2F 00     # pending delta in front of the end of track",
                     ""},
        EncodingCase{"RawEndOfTrackDropped",
                     [](MidiWriter &w) {
                         w.deltatime(96);
                         // A raw FF 2F 00 in the middle would end the track too early, so it is
                         // not written. Its 96 ticks (hex 60) stay pending and move to the note,
                         // which keeps its place in time.
                         ev(w, 0xFF, "2F 00");
                         ev(w, 0x90, "3C 64");
                     },
                     "60 90 3C 64  00 FF 2F 00", ""},
        EncodingCase{"RawEndOfTrackLast",
                     [](MidiWriter &w) {
                         ev(w, 0x90, "3C 64");
                         w.deltatime(96);
                         // The raw event is dropped here as well. Its delta of 96 passes to the
                         // end of track written when the writer closes, so exactly one appears.
                         ev(w, 0xFF, "2F 00");
                     },
                     "00 90 3C 64  60 FF 2F 00  # one end of track, with the dropped one's delta", ""},
        EncodingCase{"RawMetaOtherThanEndOfTrack",
                     [](MidiWriter &w) { ev(w, 0xFF, "2F 01"); },
                     "00 FF 2F 01  00 FF 2F 00", ""},
        EncodingCase{"EndOfTrackOnce",
                     [](MidiWriter &w) {
                         w.deltatime(3);
                         w.endoftrack();
                         // The second call writes nothing, and neither does the destructor add
                         // another end of track behind it.
                         w.endoftrack();
                     },
                     "03 FF 2F 00", ""},
        EncodingCase{"Below2Pow24",
                     [](MidiWriter &w) {
                         // The largest pause without a warning. Its 24 bits split into 7-bit
                         // groups of 07, 7F, 7F and 7F, and all but the last get the high bit.
                         w.deltatime(0x00FFFFFF);
                         ev(w, 0x90, "3C 64");
                     },
                     "87 FF FF 7F 90 3C 64  00 FF 2F 00", ""},
        EncodingCase{"At2Pow24Warns",
                     [](MidiWriter &w) {
                         // The smallest pause that warns. The delta is written in full regardless:
                         // 2^24 is 8 * 2^21, hence 88 80 80 00.
                         w.deltatime(0x01000000);
                         ev(w, 0x90, "3C 64");
                     },
                     "88 80 80 00 90 3C 64  00 FF 2F 00", largepause},
        EncodingCase{"TwoHalvesDoNotWarn",
                     [](MidiWriter &w) {
                         // The limit applies to each call and not to the sum. These two add up to
                         // the same 2^24 ticks as the case above, with the same bytes but no
                         // warning.
                         w.deltatime(0x00800000);
                         w.deltatime(0x00800000);
                         ev(w, 0x90, "3C 64");
                     },
                     "88 80 80 00 90 3C 64  00 FF 2F 00", ""},
        EncodingCase{"SumLosesBitsAbove2Pow28",
                     [](MidiWriter &w) {
                         w.deltatime(0x0FFFFFFF);
                         // The sum is 0x10000000, and four groups of 7 bits hold only its low 28
                         // bits, all zero. The result still takes four bytes, 80 80 80 00. The one
                         // warning comes from the first call; a single tick causes none.
                         w.deltatime(1);
                         ev(w, 0x90, "3C 64");
                     },
                     "80 80 80 00 90 3C 64  00 FF 2F 00", largepause},
        EncodingCase{"SysexFileNullStreamKeepsDelta",
                     [](MidiWriter &w) {
                         w.deltatime(10);
                         // With no stream there is no event, so the 10 ticks must not be used up.
                         // They appear as 0A in front of the note.
                         w.sysexfile(nullptr, 0, 5);
                         ev(w, 0x90, "3C 64");
                     },
                     "0A 90 3C 64  00 FF 2F 00", ""}),
    casename);

// The same message as 7E 7F 09 01 framed F0 05 ... F7, however it is handed over.
const char *const gmreset = "05 F0 05 7E 7F 09 01 F7  00 FF 2F 00";

// Every way of handing over a sysex gives F0, a length that counts the closing F7, the data and
// that F7. A leading F0 is not repeated, a missing F7 is added, and bytes behind the first F7 are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Sysex, Encoding,
    testing::Values(
        EncodingCase{"WithClosingF7",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         sx(w, 5, "7E 7F 09 01 F7");
                     },
                     gmreset, ""},
        EncodingCase{"WithLeadingF0",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         sx(w, 6, "F0 7E 7F 09 01 F7");
                     },
                     gmreset, ""},
        EncodingCase{"WithoutF7",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         // Only the four data bytes are passed. The F7 is appended and counted, so
                         // the length byte is 05 and not 04.
                         sx(w, 4, "7E 7F 09 01");
                     },
                     gmreset, ""},
        EncodingCase{"CutBehindFirstF7",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         // The length given covers 55 66 too, but the message ends at its first
                         // F7. Copying them would put stray data inside the event.
                         sx(w, 7, "7E 7F 09 01 F7 55 66");
                     },
                     gmreset, ""},
        EncodingCase{"LengthZeroUpToF7",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         // Length 0 means that the length is unknown: the data is searched for F7,
                         // which is found as the fifth byte.
                         sx(w, 0, "7E 7F 09 01 F7 55 66");
                     },
                     gmreset, ""},
        EncodingCase{"LengthZeroWithLeadingF0",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         sx(w, 0, "F0 7E 7F 09 01 F7 55 66");
                     },
                     gmreset, ""},
        EncodingCase{"ThroughEvent",
                     [](MidiWriter &w) {
                         w.deltatime(5);
                         // A status of F0 sends event() down the sysex path, so the repeated F0
                         // and the trailing 55 are treated as in the cases above, not written as
                         // plain data bytes.
                         ev(w, 0xF0, "F0 7E 7F 09 01 F7 55");
                     },
                     gmreset, ""},
        EncodingCase{"OnlyF7",
                     [](MidiWriter &w) { sx(w, 1, "F7"); },
                     "00 F0 01 F7  00 FF 2F 00", ""}),
    casename);

// One case for each small message method. Some arguments are wider than their field to show which
// bits survive: song 0x105 is written as 05. Song position splits 0x1234 into 7-bit halves, low
// half first: 0x34, then 0x1234 >> 7 = 0x24. The hour in the SMPTE offset keeps 5 bits, so rate 3
// with hour 0x3F gives 0x60 + 0x1F = 7F.
INSTANTIATE_TEST_SUITE_P(
    ByteTable, Encoding,
    testing::Values(
        EncodingCase{"SongPosition", [](MidiWriter &w) { w.deltatime(2); w.songposition(0x1234); },
                     "02 F2 34 24  00 FF 2F 00", ""},
        EncodingCase{"SongSelect", [](MidiWriter &w) { w.songselect(0x105); }, "00 F3 05  00 FF 2F 00", ""},
        EncodingCase{"TuneRequest", [](MidiWriter &w) { w.tunerequest(); }, "00 F6  00 FF 2F 00", ""},
        EncodingCase{"Clock", [](MidiWriter &w) { w.deltatime(2); w.clock(); }, "02 F8  00 FF 2F 00", ""},
        EncodingCase{"Start", [](MidiWriter &w) { w.start(); }, "00 FA  00 FF 2F 00", ""},
        EncodingCase{"ContinuePlay", [](MidiWriter &w) { w.continueplay(); }, "00 FB  00 FF 2F 00", ""},
        EncodingCase{"Stop", [](MidiWriter &w) { w.stop(); }, "00 FC  00 FF 2F 00", ""},
        EncodingCase{"ActiveSense",
                     [](MidiWriter &w) {
                         w.activesense();
                         w.activesense(); // system status bytes are never omitted
                     },
                     "00 FE  00 FE  00 FF 2F 00", ""},
        EncodingCase{"ChannelPrefix", [](MidiWriter &w) { w.deltatime(2); w.channelprefix(0x103); },
                     "02 FF 20 01 03  00 FF 2F 00", ""},
        EncodingCase{"Port", [](MidiWriter &w) { w.port(0x102); }, "00 FF 21 01 02  00 FF 2F 00", ""},
        EncodingCase{"SequenceNumber", [](MidiWriter &w) { w.sequencenumber(0x0102); },
                     "00 FF 00 02 01 02  00 FF 2F 00", ""},
        EncodingCase{"SmpteOffset", [](MidiWriter &w) { w.smpteoffset(1, 10, 20, 30, 4, 5); },
                     "00 FF 54 05 2A 14 1E 04 05  # (1 << 5) + 10 = 2A\n"
                     "00 FF 2F 00",
                     ""},
        EncodingCase{"SmpteOffsetNegativeRate", [](MidiWriter &w) { w.smpteoffset(-1, 1, 0, 0, 0, 0); },
                     "00 FF 54 05 E1 00 00 00 00  # low 8 bits of (-1 << 5) + 1\n"
                     "00 FF 2F 00",
                     ""},
        EncodingCase{"SmpteOffsetHourMasked", [](MidiWriter &w) { w.smpteoffset(3, 0x3F, 0, 0, 0, 0); },
                     "00 FF 54 05 7F 00 00 00 00  00 FF 2F 00", ""},
        EncodingCase{"KeySignature", [](MidiWriter &w) { w.keysignature(-2, 1); },
                     "00 FF 59 02 FE 01  00 FF 2F 00", ""}),
    casename);

// Values on both sides of each point where another byte is needed: 7F fits in one byte, 80 takes
// two. Four bytes are the most, which covers 28 bits. 0x10000000 therefore loses its only set bit
// and comes out as a four-byte zero.
TEST(MidiWriterVarlen, BoundaryTable)
{
    const struct {
        uint32_t value;
        const char *bytes;
    } rows[] = {
        {0x00000000, "00"},          {0x0000007F, "7F"},          {0x00000080, "81 00"},
        {0x000001E0, "83 60"},       {0x00003FFF, "FF 7F"},       {0x00004000, "81 80 00"},
        {0x001FFFFF, "FF FF 7F"},    {0x00200000, "81 80 80 00"}, {0x0FFFFFFF, "FF FF FF 7F"},
        {0x10000000, "80 80 80 00"}, {0xFFFFFFFF, "FF FF FF 7F"}, // high bits lost
    };
    for (const auto &row : rows) {
        // All rows share one test, so the trace tells which value a failure belongs to.
        SCOPED_TRACE(testing::Message() << std::hex << "value 0x" << row.value);
        // writevarlen puts bare bytes into the track, with no delta or status around them. The 00
        // expected behind them is the delta of the end of track.
        const Bytes events = trackevents([&](MidiWriter &w) { w.writevarlen(row.value); });
        EXPECT_EQ(tohex(events), tohex(concat({hexbytes(row.bytes), hexbytes("00 FF 2F 00")})));
    }
}

// A writer whose large pause handler only records the ticks.
class QuietWriter : public MidiWriter {
public:
    using MidiWriter::MidiWriter;
    // Takes the place of the handler that prints the warning. It gets the ticks of the one
    // deltatime() call, not the pending total.
    void largepause(uint32_t ticks) override { pauses.push_back(ticks); }
    std::vector<uint32_t> pauses;
};

TEST(MidiWriterDelta, LargePauseIsVirtualAndKeepsTheDelta)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    testing::internal::CaptureStderr();
    {
        // Capturing began above this block, so the empty standard error checked later covers the
        // writer's whole life.
        QuietWriter w(path.c_str());
        w.header(0, 1, 96);
        w.starttrack();
        w.deltatime(0x00FFFFFF);
        // Only this call reaches the limit, so pauses must hold this value alone. The override
        // returns without touching the delta, and both amounts still add up to 0x02FFFFFF. Its top
        // group is 0x17, written as 97.
        w.deltatime(0x02000000);
        ev(w, 0x90, "3C 64");
        EXPECT_EQ(w.pauses, std::vector<uint32_t>{0x02000000});
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The newline in front of the length is needed because trackhead ends in a # remark, which
    // would otherwise swallow the bytes that follow. 0B is 11: a four-byte delta, three bytes of
    // note and four of end of track.
    EXPECT_EQ(tohex(readfile(path)), tohex(hexbytes(std::string(trackhead) + "\n00 00 00 0B"
                                                                              "\n97 FF FF 7F 90 3C 64  # 0x02FFFFFF"
                                                                              "\n00 FF 2F 00")));
}

// ------------------------------------------------------------------ chunks

TEST(MidiWriterChunks, ConverterSequence)
{
    // The usual order of calls: header, starttrack, a delta before each event, endtrack, then
    // destruction. The header is written with a count of 0 that is corrected to 1 once the tracks
    // are known.
    TempDir dir;
    const std::string path = dir.file("out.mid");
    {
        MidiWriter w(path.c_str());
        w.header(0, 0, 480);
        w.starttrack();
        w.deltatime(0);
        ev(w, 0x90, "3C 64");
        w.deltatime(480);
        // A nonzero delta does not end running status: 83 60 is followed directly by 3C 00.
        // Velocity 0 stays a note on and is not turned into a note off.
        ev(w, 0x90, "3C 00");
        w.endtrack();
    }
    EXPECT_EQ(tohex(readfile(path)), tohex(hexbytes("4D 54 68 64 00 00 00 06  # MThd, length 6\n"
                                                    "00 00 00 01 01 E0        # format 0, 1 track, 480\n"
                                                    "4D 54 72 6B 00 00 00 0C  # MTrk, length 12\n"
                                                    "00 90 3C 64  83 60 3C 00 # running status\n"
                                                    "00 FF 2F 00")));
}

TEST(MidiWriterChunks, TwoTracks)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    {
        MidiWriter w(path.c_str());
        w.header(1, 0, 96);
        w.starttrack();
        w.deltatime(5);
        ev(w, 0x90, "3C 64");
        w.deltatime(9);
        // The pending 9 ticks belong to the track being closed and go before its end event. The
        // new track starts with delta 0 and no remembered status, since each track must be
        // readable by itself.
        w.starttrack(); // closes the first track
        ev(w, 0x90, "3E 65");
    }
    // Format 1 stays as given, while the count of 0 becomes 2. Each length is 8: four bytes of
    // note and four of end of track.
    EXPECT_EQ(tohex(readfile(path)), tohex(hexbytes("4D 54 68 64 00 00 00 06 00 01 00 02 00 60  # 2 tracks\n"
                                                    "4D 54 72 6B 00 00 00 08\n"
                                                    "05 90 3C 64  09 FF 2F 00\n"
                                                    "4D 54 72 6B 00 00 00 08\n"
                                                    "00 90 3E 65  # status written again\n"
                                                    "00 FF 2F 00")));
}

TEST(MidiWriterChunks, TrackWithoutEvents)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    {
        MidiWriter w(path.c_str());
        w.header(0, 1, 96);
        w.starttrack();
    }
    // Even an empty track gets its end event, so the shortest track body is four bytes.
    EXPECT_EQ(tohex(readfile(path)), tohex(hexbytes(std::string(trackhead) + "\n00 00 00 04  00 FF 2F 00")));
}

TEST(MidiWriterChunks, EndtrackTwiceThenDestroyPatchesOnlyTheCount)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    const Bytes track = hexbytes("4D 54 72 6B 00 00 00 08  00 90 3C 64  00 FF 2F 00");
    {
        MidiWriter w(path.c_str());
        // The count of 7 is deliberately wrong, so that the moment of its correction can be seen.
        w.header(0, 7, 96);
        w.starttrack();
        ev(w, 0x90, "3C 64");
        w.endtrack();
        // Taken after the track is closed. The two calls that follow find no open track and must
        // not add a byte.
        const int32_t length = w.midilength();
        w.endtrack();
        w.endoftrack();
        EXPECT_EQ(w.midilength(), length);
        // The file is read by name while the writer still has it open, so buffered bytes must
        // reach it first. At this point the track length is already right but the header still
        // says 7; the count is patched only when the writer finishes.
        w.flush();
        EXPECT_EQ(tohex(readfile(path)), tohex(concat({mthd(0, 7, 96), track})));
    }
    EXPECT_EQ(tohex(readfile(path)), tohex(concat({mthd(0, 1, 96), track})));
}

TEST(MidiWriterChunks, FinishWritesEverythingOnce)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    const Bytes expected = hexbytes(std::string(trackhead) + "\n00 00 00 04  00 FF 2F 00");
    {
        MidiWriter w(path.c_str());
        w.header(0, 1, 96);
        w.starttrack();
        // finish() returns 1 for success and leaves a complete file while the writer still exists.
        // It may be called again, and neither the second call nor the destructor writes another
        // end of track or changes the bytes.
        EXPECT_EQ(w.finish(), 1);
        EXPECT_EQ(tohex(readfile(path)), tohex(expected));
        EXPECT_EQ(w.finish(), 1);
    }
    EXPECT_EQ(tohex(readfile(path)), tohex(expected));
}

// An output that would pass its largest length: one error, a failed
// finish, no byte past the limit, whichever way the events are written.
TEST(MidiWriterChunks, OutputPastItsLimitIsRefused)
{
    const uint8_t note[2] = {0x3C, 0x40};
    const std::vector<uint8_t> text(300, 'a');
    // Each row goes well past 100 bytes by another route. The notes alternate between 90 and 91,
    // so running status cannot shorten them: 60 events of 4 bytes are 240. The 30 texts take 9
    // bytes each, 270 together. The large meta passes the limit within one event, and the packets
    // hold 150 bytes of data alone.
    const struct {
        const char *name;
        std::function<void(MidiWriter &)> write;
    } rows[] = {
        {"notes", [&](MidiWriter &w) { for (int i = 0; i < 60; ++i) { w.deltatime(1); w.event(0x90 + i % 2, 2, note); } }},
        {"texts", [&](MidiWriter &w) { for (int i = 0; i < 30; ++i) w.meta(1, 5, text.data()); }},
        {"one large meta", [&](MidiWriter &w) { w.meta(1, uint16_t(text.size()), text.data()); }},
        {"packets", [&](MidiWriter &w) { for (int i = 0; i < 30; ++i) w.sysexpacket(0xF7, 5, text.data()); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.file("out.mid");
        testing::internal::CaptureStderr();
        {
            MidiWriter w(path.c_str());
            // Set before the header, so the 22 bytes of chunk framing count toward the 100 as
            // well.
            w.limitlength(100);
            w.header(0, 1, 96);
            w.starttrack();
            row.write(w);
            w.endtrack();
            EXPECT_TRUE(w.toolarge());
            // A failed finish returns 0, even though the track was ended before it.
            EXPECT_EQ(w.finish(), 0);
        }
        // Compared whole: many writes are refused, and finish() and the destructor run afterwards,
        // but the message appears once.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: output too large\n");
        // An upper bound rather than an exact size, since the rows reach the limit at different
        // points within their events.
        EXPECT_LE(readfile(path).size(), 100u);
    }
}

TEST(MidiWriterChunks, NoTrackStarted)
{
    TempDir dir;
    const std::string path = dir.file("header.mid");
    {
        MidiWriter w(path.c_str());
        // No track is started, so the count stays 03 04 as passed and is not replaced by zero. All
        // three fields are stored high byte first.
        w.header(0x0102, 0x0304, int16_t(0xE728)); // distinct bytes catch swaps
        w.endtrack();                              // nothing to end: no lone end of track
    }
    EXPECT_EQ(tohex(readfile(path)), tohex(hexbytes("4D 54 68 64 00 00 00 06  01 02 03 04 E7 28")));

    // Without a header there is no count to patch. The file is created on opening and stays at
    // zero bytes.
    const std::string empty = dir.file("empty.mid");
    {
        MidiWriter w(empty.c_str());
        w.endtrack();
    }
    ASSERT_TRUE(exists(empty));
    EXPECT_EQ(readfile(empty).size(), 0u);
}

// However the output is opened, its bytes are those of a new file: an
// existing longer file named is emptied first, and a file handed over open
// is written from its start, in blocks past the first (the lengths patched
// behind them), as a file the writer opened itself.
TEST(MidiWriterChunks, SameBytesHoweverTheOutputIsOpened)
{
    const std::vector<uint8_t> text(200, 'a');
    // The same calls for all three ways of opening, ending with finish(), so a difference in the
    // bytes can only come from how the output was opened.
    const auto write = [&](MidiWriter &w) {
        w.header(1, 2, 96);
        for (int track = 0; track < 2; ++track) {
            w.starttrack();
            // Each event takes 205 bytes: a delta, FF 01, a two-byte length for 200 and the text.
            // 250 of them make 51250, so patching the track length means going back far behind the
            // current position.
            for (int i = 0; i < 250; ++i) // 50 KB a track: several blocks
                w.meta(1, uint16_t(text.size()), text.data());
            w.endtrack();
        }
        EXPECT_EQ(w.finish(), 1);
    };
    TempDir dir;
    const std::string fresh = dir.file("fresh.mid");
    {
        MidiWriter w(fresh.c_str());
        write(w);
    }
    const Bytes expected = readfile(fresh);
    // Guards the test itself: a short file might fit into one block and would prove nothing about
    // the later ones.
    ASSERT_GT(expected.size(), 100000u);

    // 5000 bytes longer than the result and filled with 55, so anything left from the old content
    // would show at the end.
    const std::string longer = dir.put("longer.mid", Bytes(expected.size() + 5000, 0x55));
    {
        MidiWriter w(longer.c_str());
        write(w);
    }
    // Compared as a bool with a short message, because printing both sides would give over 100 KB
    // of hex.
    EXPECT_TRUE(readfile(longer) == expected) << "over a longer file";

    const std::string given = dir.file("given.mid");
    FILE *fp = fopen(given.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    {
        MidiWriter w(given.c_str(), fp);
        // The writer must use the stream it was given, not open the name a second time.
        ASSERT_EQ(w.stream(), fp);
        write(w);
    }
    EXPECT_TRUE(readfile(given) == expected) << "a file handed over";
}

TEST(MidiWriterChunks, OutputThatCannotBeCreated)
{
    TempDir dir;
    // The directory missing does not exist in the fresh temporary directory, so opening fails. The
    // writer is still constructed and reports this through a null stream().
    const std::string path = dir.file("missing/out.mid");
    MidiWriter w(path.c_str());
    EXPECT_EQ(w.stream(), nullptr);
    EXPECT_FALSE(exists(path));
}

TEST(MidiWriterChunks, WriterWithoutAFileDropsWrites)
{
    // No name, no stream: every write is dropped and none of them loops.
    MidiWriter w(nullptr);
    w.writebyte(0x12);
    w.writelong(0x01020304);
    const uint8_t sysex[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    w.sysex(5, sysex);
    EXPECT_EQ(w.stream(), nullptr);
    // Dropped bytes are not counted, so the length stays 0 and does not drift away from what was
    // written.
    EXPECT_EQ(w.midilength(), 0);
}

// ------------------------------------------------------------- stream spans

// Bytes a reader would leave in its own stream.
const char *const spanfile = "3C 64                    # 0: note data\n"
                             "F0 7E 7F 09 01 F7 55 66  # 2: sysex, two bytes behind its F7\n"
                             "48 65 6C 6C 6F           # 10: Hello";

TEST(MidiWriterSpans, CopyAndLeaveTheStreamWhereItWas)
{
    // Each row lists the track without its end event, which the loop adds. Positions are offsets
    // into spanfile: 2 is the F0, 3 the byte behind it, 10 the H, and 15 is one past the last
    // byte.
    const struct {
        const char *name;
        std::function<void(MidiWriter &, FILE *)> body;
        const char *events;
    } rows[] = {
        {"eventfile", [](MidiWriter &w, FILE *f) { w.eventfile(0x90, f, 0, 2); }, "00 90 3C 64"},
        {"eventfile sysex", [](MidiWriter &w, FILE *f) { w.eventfile(0xF0, f, 2, 6); }, "00 F0 05 7E 7F 09 01 F7"},
        {"sysexfile with F0", [](MidiWriter &w, FILE *f) { w.sysexfile(f, 2, 6); }, "00 F0 05 7E 7F 09 01 F7"},
        {"sysexfile without F0", [](MidiWriter &w, FILE *f) { w.sysexfile(f, 3, 5); }, "00 F0 05 7E 7F 09 01 F7"},
        {"sysexfile without F7", [](MidiWriter &w, FILE *f) { w.sysexfile(f, 2, 5); }, "00 F0 05 7E 7F 09 01 F7"},
        {"sysexfile cut behind F7", [](MidiWriter &w, FILE *f) { w.sysexfile(f, 2, 8); },
         "00 F0 05 7E 7F 09 01 F7"},
        {"sysexfile at end of stream",
         [](MidiWriter &w, FILE *f) {
             w.deltatime(10);
             w.sysexfile(f, 15, 3); // nothing there: the delta stays pending
             ev(w, 0x90, "3C 64");
         },
         "0A 90 3C 64"},
        {"metafile", [](MidiWriter &w, FILE *f) { w.metafile(0x05, f, 10, 5); }, "00 FF 05 05 48 65 6C 6C 6F"},
        {"copybytes", [](MidiWriter &w, FILE *f) { w.copybytes(f, 12, 3); }, "6C 6C 6F"},
        {"copybytes stops at end of stream", [](MidiWriter &w, FILE *f) { w.copybytes(f, 13, 100); }, "6C 6F"},
    };
    TempDir dir;
    const std::string source = dir.put("source.bin", hexbytes(spanfile));
    FILE *f = fopen(source.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Moves the stream to 7, where none of the spans starts. Each call has to seek for its own
        // reading and then return here, also after running into the end of the file, as the ftell
        // check below confirms.
        ASSERT_EQ(fseek(f, 7, SEEK_SET), 0);
        const Bytes events = trackevents([&](MidiWriter &w) { row.body(w, f); });
        EXPECT_EQ(tohex(events), tohex(concat({hexbytes(row.events), hexbytes("00 FF 2F 00")})));
        EXPECT_EQ(ftell(f), 7);
    }
    fclose(f);
}

// Events larger than the copy buffer and than the write-back buffer go
// through in pieces without losing or reordering a byte.
TEST(MidiWriterSpans, LargeEvents)
{
    // The value depends on i / 256 as well as on i * 7. The product alone repeats every 256 bytes,
    // and a block copied twice or in the wrong order could then go unnoticed.
    Bytes data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + i / 256);
    TempDir dir;
    const std::string source = dir.put("source.bin", data);
    FILE *f = fopen(source.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Starts the stream away from offset 100, so that metafile() has to seek.
    ASSERT_EQ(fseek(f, 3, SEEK_SET), 0);

    const Bytes events = trackevents([&](MidiWriter &w) {
        w.metafile(0x01, f, 100, 1000);
        w.meta(0x7F, 20000, data.data());
    });
    fclose(f);
    // 1000 is 7 * 128 + 104, written 87 68. 20000 needs three bytes: 1 * 16384 + 28 * 128 + 32
    // gives 81 9C 20.
    const Bytes expected = concat({hexbytes("00 FF 01 87 68"), Bytes(data.begin() + 100, data.begin() + 1100),
                                   hexbytes("00 FF 7F 81 9C 20"), data, hexbytes("00 FF 2F 00")});
    // Sizes are compared first, since a wrong size says more than the bare false of the comparison
    // below.
    ASSERT_EQ(events.size(), expected.size());
    EXPECT_TRUE(events == expected);
}

// A span copied through a reader's windows (eventspan, metaspan, sysexspan)
// writes what the copy from a stream writes: the same table of spans over a
// small file and over one of 300 KB, whose bodies are held while searched
// (up to 256 KiB) or searched and then copied.
TEST(MidiWriterSpans, ThroughWindowsAsFromTheStream)
{
    // The mask keeps the filler below 80, so the F7 placed at 200000 is the only one and no sysex
    // body can end by accident.
    Bytes large(300000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t((i * 7 + i / 256) & 0x7F);
    large[0] = 0xF0;
    large[200000] = 0xF7; // the end of a body that starts at 0
    // Kind 3 also takes the event branch, but with status F0 in place of 90. For the large file,
    // 250000 is below 256 KiB (262144), so that body is held, while 299999 is above it. The span
    // at 200001 starts just behind the F7 and needs one added.
    const struct {
        const char *name;
        bool big;
        int kind; // 0 event, 1 meta, 2 sysex
        int32_t pos, len;
    } rows[] = {
        {"event", false, 0, 0, 2},          {"event sysex", false, 3, 2, 6},
        {"sysex with F0", false, 2, 2, 6},  {"sysex without F0", false, 2, 3, 5},
        {"sysex without F7", false, 2, 2, 5}, {"sysex cut behind F7", false, 2, 2, 8},
        {"sysex at end of file", false, 2, 15, 3}, {"sysex past the end", false, 2, 12, 10},
        {"meta", false, 1, 10, 5},          {"meta past the end", false, 1, 12, 10},
        {"held body", true, 2, 0, 250000},  {"held, no F7 before the end", true, 2, 200001, 99000},
        {"searched, then copied", true, 2, 0, 299999}, {"large meta", true, 1, 5, 290000},
    };
    TempDir dir;
    const std::string small = dir.put("small.bin", hexbytes(spanfile));
    const std::string big = dir.put("big.bin", large);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string &path = row.big ? big : small;
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        const Bytes fromstream = trackevents([&](MidiWriter &w) {
            // A pending delta shows whether a span produced an event. If it did not, as at the end
            // of the file, the 3 ticks move on to the end of track, and both ways must agree on
            // that.
            w.deltatime(3);
            if (row.kind == 1)
                w.metafile(0x01, f, row.pos, row.len);
            else if (row.kind == 2)
                w.sysexfile(f, row.pos, row.len);
            else
                w.eventfile(row.kind == 3 ? 0xF0 : 0x90, f, row.pos, row.len);
        });
        fclose(f);
        MidiFile source(path.c_str());
        ASSERT_TRUE(source.streambuffers());
        const Bytes throughwindows = trackevents([&](MidiWriter &w) {
            w.deltatime(3);
            if (row.kind == 1)
                w.metaspan(0x01, source, row.pos, row.len);
            else if (row.kind == 2)
                w.sysexspan(source, row.pos, row.len);
            else
                w.eventspan(row.kind == 3 ? 0xF0 : 0x90, source, row.pos, row.len);
        });
        // Only the first 16 bytes are shown on failure, or fewer when the track is shorter,
        // because a body can reach almost 300 KB.
        EXPECT_TRUE(throughwindows == fromstream) << tohex(Bytes(throughwindows.begin(),
                                                                   throughwindows.begin() +
                                                                       std::min<size_t>(throughwindows.size(), 16)));
        // Each byte through the windows is read once (a held body) or twice
        // (searched, then copied).
        EXPECT_LE(source.bytesread(), 2 * uint64_t(row.len) + 16384);
    }
}

// ------------------------------------------------------- consistency checks

TEST(MidiWriterDeathTest, SeekOutsideTheFile)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    // Anchored at the start, so the assertion must be the first thing printed. The line number is
    // left open, which lets the asserting source move.
    const char *message = "^Assertion failed: pos >= 0 && pos <= midilength\\(\\), file NOTAVO, line [0-9]+\n";
    // The header takes 14 bytes, and position 14, the end, is still allowed. 15 is the first one
    // refused. The statement runs in a child process, so its death does not stop the tests.
    EXPECT_DEATH(
        {
            MidiWriter w(path.c_str());
            w.header(0, 1, 96);
            w.seek(15);
        },
        message);
    // The lower bound, tried on a writer that has written nothing.
    EXPECT_DEATH(
        {
            MidiWriter w(path.c_str());
            w.seek(-1);
        },
        message);
    // Destroying a writer whose tracks were started without a header.
    EXPECT_DEATH(
        {
            MidiWriter w(path.c_str());
            w.starttrack();
        },
        message);
}

TEST(MidiWriterDeathTest, StatusBelow80)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    // Shared by the three cases below: event() with a data byte as status, event() with a status
    // that is only large before masking, and eventfile().
    const char *message = "^Assertion failed: code >= 0x80, file NOTAVO, line [0-9]+\n";
    EXPECT_DEATH(
        {
            MidiWriter w(path.c_str());
            w.header(0, 1, 96);
            w.starttrack();
            ev(w, 0x3C, "64");
        },
        message);
    // 0x100 is above 0x80 as a number but has 00 in its low 8 bits. The check therefore has to
    // look at the masked value.
    EXPECT_DEATH(
        {
            MidiWriter w(path.c_str());
            w.header(0, 1, 96);
            w.starttrack();
            ev(w, 0x100, "3C 64"); // low 8 bits 00
        },
        message);
    // 7F is the highest status refused. stdin merely serves as a stream that is not null, and the
    // length is 0, so the status is what this case fails on.
    EXPECT_DEATH(
        {
            MidiWriter w(path.c_str());
            w.header(0, 1, 96);
            w.starttrack();
            w.eventfile(0x7F, stdin, 0, 0);
        },
        message);
}

// ------------------------------------------------------ independent reader

TEST(MidiWriterMido, IndependentReaderDecodesTheFile)
{
    // Probes for the module first, so that a machine without it skips the test and does not report
    // a broken writer.
    if (run({"/usr/bin/python3", "-c", "import mido"}).code != 0)
        GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    TempDir dir;
    const std::string path = dir.file("out.mid");
    {
        MidiWriter w(path.c_str());
        // The count starts at 0, so the dump's tracks=1 also shows that a foreign reader sees the
        // patched value.
        w.header(0, 0, 96);
        w.starttrack();
        // The length 4 leaves out the terminating null of the literal.
        w.meta(0x03, 4, reinterpret_cast<const uint8_t *>("Demo"));
        // The length byte 03 is part of the raw data. 07 A1 20 is 500000 microseconds per beat,
        // the tempo in the dump.
        ev(w, 0xFF, "51 03 07 A1 20"); // tempo as a raw event
        // Two flats and minor, which the reader names Gm.
        w.keysignature(-2, 1);
        ev(w, 0xC1, "05");
        ev(w, 0x90, "3C 64");
        w.deltatime(96);
        // Written without its status, so the reader has to carry the 90 over. The same happens
        // with the second note off below.
        ev(w, 0x90, "3E 65");
        w.deltatime(48);
        ev(w, 0xB1, "07 66");
        w.deltatime(200);
        // The low 7 bits come first: 40 << 7 plus 01 is 8193 in hex-free terms, and the reader
        // subtracts the centre of 8192, giving pitch=1.
        ev(w, 0xE0, "01 40");
        w.meta(0x05, 5, reinterpret_cast<const uint8_t *>("Hello"));
        // The first delta that needs three bytes, 81 80 00, now decoded by someone else's code.
        w.deltatime(16384);
        sx(w, 6, "F0 7E 7F 09 01 F7");
        ev(w, 0x80, "3C 40");
        ev(w, 0x80, "3E 41");
        w.deltatime(30);
        // Dropped as a raw event, with its 30 ticks kept for the end of track that the destructor
        // writes. The dump must show just one end_of_track.
        ev(w, 0xFF, "2F 00");
    }
    const RunResult r = run({"/usr/bin/python3", SOURCE_DIR "/tests/mido_dump.py", path});
    // Checked before the exit code and without stopping, so a failing script shows its error text
    // first.
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.code, 0);
    // The numbers in front are the track and the delta to the previous event, not the time since
    // the start: the control change is at 48 although 96 ticks came before it. The sysex data is
    // listed without F0 and F7.
    EXPECT_EQ(r.out, "file type=0 ticks_per_beat=96 tracks=1\n"
                     "0 0 track_name name=Demo\n"
                     "0 0 set_tempo tempo=500000\n"
                     "0 0 key_signature key=Gm\n"
                     "0 0 program_change channel=1 program=5\n"
                     "0 0 note_on channel=0 note=60 velocity=100\n"
                     "0 96 note_on channel=0 note=62 velocity=101\n"
                     "0 48 control_change channel=1 control=7 value=102\n"
                     "0 200 pitchwheel channel=0 pitch=1\n"
                     "0 0 lyrics text=Hello\n"
                     "0 16384 sysex data=7E7F0901\n"
                     "0 0 note_off channel=0 note=60 velocity=64\n"
                     "0 0 note_off channel=0 note=62 velocity=65\n"
                     "0 30 end_of_track\n");
}

} // namespace
