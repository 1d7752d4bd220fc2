// The lyrics component: decoders, the song built from text events, the
// formatters on hand-built models, and readsong on small files.
#include "lyrics.h"
#include "wordscensus.h"
#include "textdecoder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace testutil;

namespace {

std::string str(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

std::string decoded(const char *encoding, const std::string &hex)
{
    std::unique_ptr<TextDecoder> d = makedecoder(encoding);
    if (!d)
        return "(unknown)";
    const Bytes in = hexbytes(hex);
    std::string out;
    d->decode(in.data(), in.size(), out);
    return out;
}

// A text event for buildsong; the text is given as hex bytes.
TextEvent ev(uint32_t tick, TextSource source, uint16_t track, const std::string &hex)
{
    TextEvent e;
    e.tick = tick;
    e.ms = tick * 2;
    e.track = track;
    e.source = source;
    e.bytes = str(hexbytes(hex));
    return e;
}

// The same with the text as ASCII.
TextEvent evs(uint32_t tick, TextSource source, uint16_t track, const std::string &text)
{
    TextEvent e = ev(tick, source, track, "");
    e.bytes = text;
    return e;
}

const TextSource T = TextSource::text, L = TextSource::lyric, M = TextSource::marker, X = TextSource::sysexlyric;

// Each line as "[P]tick:syllable|tick:syllable", P marking a paragraph.
std::vector<std::string> transcript(const Song &song)
{
    std::vector<std::string> out;
    for (const LyricLine &line : song.lines) {
        std::string s = line.paragraph ? "P " : "";
        for (size_t i = 0; i < line.syllables.size(); ++i)
            s += (i ? "|" : "") + std::to_string(line.syllables[i].tick) + ":" + line.syllables[i].text;
        out.push_back(s);
    }
    return out;
}

Song build(const std::vector<TextEvent> &events, const char *encoding = "")
{
    Song song;
    EXPECT_TRUE(buildsong(events, encoding, song));
    return song;
}

} // namespace

TEST(TextDecoder, DecodesEachEncodingAndReplacesInvalidBytes)
{
    struct Case {
        const char *encoding;
        const char *hex;
        const char *utf8;
    };
    const std::vector<Case> cases = {
        // é, à, en dash and euro sign: the last two tell Windows-1252 from Latin-1.
        {"windows-1252", "E9 E0 96 80 41", "\u00E9\u00E0\u2013\u20AC" "A"},
        {"cp1252", "81 8D 8F 90 9D", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"latin1", "E9 E0 FF", "\u00E9\u00E0\u00FF"},
        {"ISO-8859-1", "96 80", "\u0096\u0080"},
        {"utf-8", "C3 BC E6 97 A5 F0 9F 8E A4", "\u00FC\u65E5\U0001F3A4"},
        {"UTF8", "EF BB BF 41 EF BB BF", "A\uFEFF"}, // a byte-order mark at the start only is dropped
        {"utf-8", "C3 28", "\uFFFD("},
        {"utf-8", "C0 AF E0 80 AF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong forms
        {"utf-8", "ED A0 80 41", "\uFFFD\uFFFD\uFFFDA"},                 // a surrogate
        {"utf-8", "F4 90 80 80", "\uFFFD\uFFFD\uFFFD\uFFFD"},           // above U+10FFFF
        {"utf-8", "41 F0 9F 8E", "A\uFFFD"},                            // cut short at the end
        {"utf-8", "E6 97 41", "\uFFFDA"},
        {"cp1251", "CF F0 E8 E2 E5 F2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"Windows-1251", "C0 98 C1", "\u0410\uFFFD\u0411"},
        {"shift_jis", "82 A0 93 FA 96 7B 8C EA 41", "\u3042\u65E5\u672C\u8A9E" "A"},
        {"SJIS", "82 20 82", "\uFFFD \uFFFD"}, // a bad second byte; a first byte at the end
        {"KOI8-R", "F0 D2 C9 D7 C5 D4", "\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"gbk", "C4 E3 BA C3", "\u4F60\u597D"},
        {"Big5", "A7 41 A6 6E", "\u4F60\u597D"},
        // Double-byte text gives the same result from every system converter:
        // a bad second byte is U+FFFD and read again; user-defined areas and
        // pairs without a character are one U+FFFD.
        {"shift_jis", "82 30 41 82 0A 82 FD 82 A0", "\uFFFD" "0A\uFFFD\n\uFFFD\uFFFD\u3042"},
        {"cp932", "F0 40 F9 FC EB 40 EF 9F 81 AD B1", "\uFFFD@\uFFFD\uFFFD@\uFFFD\uFFFD\uFF71"},
        {"shift_jis", "80 A0 FD FE FF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        // the cells where code page 932 and JIS X 0208 differ
        {"sjis", "81 5F 81 60 81 61 81 7C 81 91 81 92 81 CA", "\uFF3C\uFF5E\u2225\uFF0D\uFFE0\uFFE1\uFFE2"},
        // NEC's copy of the IBM extensions reads as the IBM ones (U+FFFD where the converter
        // lacks those, as in the browser build)
        {"sjis", "ED 40 EE EC EE EF EE F8 EE F9 EE FC EE ED", "\u7E8A\u9ED1\u2170\u2179\uFFE2\uFF02\uFFFD"},
        {"gbk", "AA A1 AF FE F8 A1 FE FE A1 40 A6 D9 C4 E3", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD@\uFFFD\u4F60"},
        {"gbk", "A2 E3 A8 BF A9 89 FE 50 FE 4F", "\uFFFD\uFFFD\uFFFD\uFFFDP\uFA29"}, // filled by GB18030 only
        {"cp936", "81 30 81 FF 80 FF 81", "\uFFFD" "0\uFFFD\uFFFD\u20AC\uFFFD\uFFFD"},
        {"big5", "A1 30 A1 80 80 FF A1", "\uFFFD" "0\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"big5", "81 40 8E 40 FA 40 FE FE C6 A1 C8 FE A3 C0 A3 E0 F9 D6 A3 E1",
         "\uFFFD@\uFFFD@\uFFFD@\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u7881\u20AC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + ": " + c.hex);
        EXPECT_EQ(decoded(c.encoding, c.hex), c.utf8);
    }
}

TEST(TextDecoder, InvalidSequenceTheConverterTakesIsReplacedOnce)
{
    // glibc's CP949 takes the undefined pair A2 E8 before it reports it:
    // one U+FFFD, and at the end of the text nothing more (the decoder went
    // on past its input once). A converter that has the pair gives U+327E.
    if (!knownencoding("euc-kr"))
        GTEST_SKIP() << "no converter for euc-kr here";
    const std::string out = decoded("euc-kr", "A2 E8");
    EXPECT_TRUE(out == "\uFFFD" || out == "\u327E") << out;
    // What follows such a pair is kept.
    const std::string more = decoded("euc-kr", "A2 E8 41 B0 A1");
    EXPECT_TRUE(more == "\uFFFDA\uAC00" || more == "\u327EA\uAC00") << more;
}

// Every length around the steps of the look (one by one, two loads of
// four, eight at a time and the last eight), with one byte above 7F at
// each place or none.
TEST(TextDecoder, AsciiOnlyFindsAByteAbove7FAnywhere)
{
    for (size_t len = 0; len <= 20; ++len) {
        std::vector<uint8_t> text(len, 'a');
        EXPECT_TRUE(asciionly(text.data(), len)) << len;
        for (size_t at = 0; at < len; ++at) {
            text[at] = 0x80;
            EXPECT_FALSE(asciionly(text.data(), len)) << len << " " << at;
            text[at] = 'a';
        }
    }
}

TEST(TextDecoder, KnowsNamesCaseBlindAndRefusesOthers)
{
    for (const char *name : {"", "cp1251", "windows-1251", "shift_jis", "sjis", "gbk", "big5", "koi8-r", "latin1",
                             "utf-8", "UTF-8", "Shift_JIS", "WINDOWS-1252", "Latin-1"})
        EXPECT_TRUE(knownencoding(name)) << name;
    EXPECT_TRUE(knownencoding(nullptr));
    for (const char *name : {"no-such-encoding", "utf-9", "cp"})
        EXPECT_FALSE(knownencoding(name)) << name;
    Song song;
    song.info.title = "kept";
    EXPECT_FALSE(buildsong({evs(1, T, 1, "x")}, "no-such-encoding", song));
    EXPECT_EQ(song.info.title, "kept");
}

TEST(LyricsDecoding, AutomaticChoiceAndTags)
{
    struct Case {
        const char *name;
        std::vector<TextEvent> events;
        const char *encoding;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"Windows-1252 by default", {ev(1, T, 1, "2F C9 74 E9 20"), ev(2, T, 1, "E0 20 96 20 80")}, "",
         {"1:\u00C9t\u00E9 |2:\u00E0 \u2013 \u20AC"}},
        {"valid UTF-8 with a multi-byte character",
         {ev(1, L, 1, "EF BB BF C3 BC 62 65 72"), ev(2, L, 1, "E6 97 A5 E6 9C AC")}, "",
         {"1:\u00FCber|2:\u65E5\u672C"}},
        // One invalid sequence makes the whole song Windows-1252: its bytes
        // become characters, never raw bytes.
        {"UTF-8 with an invalid byte is Windows-1252", {ev(1, L, 1, "C3 BC"), ev(2, L, 1, "FC")}, "",
         {"1:\u00C3\u00BC|2:\u00FC"}},
        {"a named encoding is used throughout", {ev(1, L, 1, "C3 BC")}, "latin1", {"1:\u00C3\u00BC"}},
        {"{@JP} selects Shift-JIS from there on, and is not shown",
         {ev(1, L, 1, "E9"), ev(2, L, 1, "7B 40 4A 50 7D 82 A0"), ev(3, L, 1, "0D 93 FA 96 7B")}, "",
         {"1:\u00E9|2:\u3042", "3:\u65E5\u672C"}},
        {"{@LATIN} selects Latin-1", {ev(1, L, 1, "7B 40 4C 41 54 49 4E 7D 80 E9")}, "", {"1:\u00E9"}},
        {"a named encoding holds over a tag", {ev(1, L, 1, "7B 40 4A 50 7D E9")}, "windows-1252", {"1:\u00E9"}},
        {"invalid Shift-JIS keeps its line", {ev(1, L, 1, "82 20 61 82"), ev(2, L, 1, "62")}, "sjis",
         {"1:\uFFFD a\uFFFD|2:b"}},
        {"Windows-1251 named", {ev(1, T, 1, "2F CF F0 E8 98")}, "cp1251", {"1:\u041F\u0440\u0438\uFFFD"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript(build(c.events, c.encoding)), c.lines);
    }
}

TEST(LyricsLines, MarksLineEndsBlanksAndControls)
{
    struct Case {
        const char *name;
        std::vector<TextEvent> events;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"slash starts a line, backslash a paragraph",
         {evs(1, T, 1, "\\Hel"), evs(2, T, 1, "lo "), evs(3, T, 1, "world "), evs(4, T, 1, "/Se"),
          evs(5, T, 1, "cond"), evs(6, T, 1, "\\Third")},
         {"P 1:Hel|2:lo |3:world", "4:Se|5:cond", "P 6:Third"}},
        {"CR and LF lyric events as the converter writes them",
         {evs(1, L, 1, "\n"), evs(1, L, 1, "Hel"), evs(2, L, 1, "lo"), evs(3, L, 1, "\r"), evs(3, L, 1, "Next")},
         {"P 1:Hel|2:lo", "3:Next"}},
        {"line ends inside a syllable", {evs(1, L, 1, "One\r\nTwo\rThree ")}, {"1:One", "P 1:Two", "1:Three"}},
        {"a paragraph mark carries over empty lines",
         {evs(1, T, 1, "/A"), evs(2, T, 1, "\\"), evs(3, T, 1, "/  "), evs(4, T, 1, "/B")}, {"1:A", "P 4:B"}},
        {"blanks at the start of a line are skipped, inner ones kept",
         {evs(1, T, 1, "/  Two"), evs(2, T, 1, "  blanks\t "), evs(3, T, 1, "  ")}, {"1:Two|2:  blanks"}},
        {"control characters dropped, tab a blank",
         {evs(1, L, 1, "a\tb\x01" "c\x7F"), ev(2, L, 1, "C2 85 64"), ev(3, L, 1, "C2 A0 65")},
         {"1:a bc|2:d|3:\u00A0e"}},
        {"a slash after a backslash is a new line too", {evs(1, T, 1, "\\/x"), evs(2, T, 1, "y/z")},
         {"P 1:x|2:y/z"}},
        {"lines wholly at tick 0 ahead of the song are remarks",
         {evs(0, L, 1, "CCR "), evs(0, L, 1, "\r"), evs(0, L, 1, "All rights\r"), evs(0, L, 1, "Sung"),
          evs(9, L, 1, " on"), evs(10, L, 1, "\rlater")},
         {"0:Sung|9: on", "10:later"}},
        {"a text wholly at tick 0 stays", {evs(0, L, 1, "One\r"), evs(0, L, 1, "Two")}, {"0:One", "0:Two"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript(build(c.events)), c.lines);
    }
}

TEST(LyricsSource, TheSourceAndTrackWithMostSyllablesCarryTheWords)
{
    struct Case {
        const char *name;
        std::vector<TextEvent> events;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"words twice, as text and as lyric events, shown once",
         {evs(1, T, 2, "/Hel"), evs(1, L, 3, "Hel"), evs(2, T, 2, "lo"), evs(2, L, 3, "lo")}, {"1:Hel|2:lo"}},
        {"a remark in text events beside lyric events",
         {evs(0, T, 1, "Generated by a program"), evs(5, L, 2, "A"), evs(6, L, 2, "B")}, {"5:A|6:B"}},
        {"empty and mark-only text events do not outrank markers",
         {evs(1, T, 1, "/"), evs(1, M, 1, "One "), evs(2, T, 1, ""), evs(2, T, 1, "\\ "), evs(2, M, 1, "two")},
         {"1:One |2:two"}},
        {"words in the second track only",
         {evs(0, T, 1, "Intro"), evs(3, T, 2, "/a"), evs(4, T, 2, "b"), evs(5, T, 2, "c")}, {"3:a|4:b|5:c"}},
        {"a tie goes to lyric events", {evs(1, M, 1, "m"), evs(2, T, 1, "t"), evs(3, L, 2, "l")}, {"3:l"}},
        {"then to the system-exclusive form", {evs(1, T, 1, "t"), evs(2, X, 1, "x")}, {"2:x"}},
        {"then to the lower track", {evs(1, T, 3, "c"), evs(2, T, 2, "b")}, {"2:b"}},
        {"header lines are no syllables",
         {evs(0, T, 1, "@TTitle"), evs(0, T, 1, "@LENGL"), evs(4, L, 2, "sung")}, {"4:sung"}},
        {"a lyric beginning with @ is sung", {evs(7, L, 1, "@ho")}, {"7:@ho"}},
        {"nothing but header lines", {evs(0, T, 1, "@KMIDI KARAOKE FILE")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript(build(c.events)), c.lines);
    }
}

// Whether an event is a syllable, mostly seen from its first byte: each
// case in a census that only counts (the converter's, which counts an event
// of the kind and track before inline) and in one that also notes the
// encoding. The event goes to track 1 behind an empty one, a syllable to
// track 2: a tie goes to track 1.
TEST(WordsCensus, SyllablesByTheirFirstBytes)
{
    const TextSource L = TextSource::lyric, T = TextSource::text;
    const struct {
        TextSource source;
        const char *bytes;
        bool syllable;
    } cases[] = {
        {L, "a", true},
        {L, "\xE9t\xE9", true},
        {L, " a", true},
        {L, "  ", false},
        {L, "\r\n", false},
        {L, "\x7F", false},
        {L, "\x7F" "a", true},
        {L, "/", false},
        {L, "/\\a", true},
        {L, "\\ ", false},
        {L, "{@LATIN}", false},
        {L, "{@latin}/b", true},
        {L, "{x", true},
        {L, "{", true},
        {T, "@T title", false},
        {L, "@T title", true},
        {T, "/ @", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const uint8_t *data = reinterpret_cast<const uint8_t *>(c.bytes);
        const size_t len = strlen(c.bytes);
        EXPECT_EQ(WordsCensus::issyllable(c.source, data, len), c.syllable);
        for (bool encoding : {false, true}) {
            WordsCensus census(encoding);
            census.add(c.source, 2, 0, reinterpret_cast<const uint8_t *>("a"), 1);
            census.add(c.source, 1, 0, data, 0);
            census.add(c.source, 1, 0, data, len);
            EXPECT_EQ(census.chosen().track, c.syllable ? 1 : 2) << "encoding " << encoding;
        }
    }
}

TEST(LyricsInfo, HeaderLinesFillTheSongInformation)
{
    const Song song = build({evs(0, T, 1, "@KMIDI KARAOKE FILE"), evs(0, T, 1, "@V0100"), evs(0, T, 1, "@KSecond"),
                             evs(0, T, 1, "@I First info"), evs(0, T, 1, "@I"), evs(0, T, 2, "@LFRAN"),
                             evs(0, T, 2, "@TLe jazz"), ev(0, T, 2, "40 54 20 41 7A 6E 61 76 6F 75 72 20 E9 09 0D"),
                             evs(0, T, 2, "@T(c) 1970"), evs(0, T, 2, "@TSequenced by me"),
                             evs(0, T, 2, "@IMore info"), evs(0, T, 2, "@Wwords"), evs(3, T, 2, "/La")});
    EXPECT_EQ(song.info.type, "MIDI KARAOKE FILE");
    EXPECT_EQ(song.info.version, "0100");
    EXPECT_EQ(song.info.info, (std::vector<std::string>{"First info", "More info"}));
    EXPECT_EQ(song.info.language, "FRAN");
    EXPECT_EQ(song.info.title, "Le jazz");
    EXPECT_EQ(song.info.artist, "Aznavour \u00E9");
    EXPECT_EQ(song.info.titles, (std::vector<std::string>{"(c) 1970", "Sequenced by me"}));
    EXPECT_EQ(transcript(song), (std::vector<std::string>{"3:La"}));
}

namespace {

// A hand-built model: no file, no reader.
Song model()
{
    Song song;
    song.info.title = "Le jazz est revenu";
    song.info.artist = "Aznavour";
    LyricLine one;
    one.paragraph = true;
    one.syllables = {{10, 1234, "Un "}, {20, 1235, "cer"}, {30, 59994, "tain"}};
    LyricLine two;
    two.syllables = {{40, 59995, "t\u00EAtus"}};
    LyricLine three;
    three.syllables = {{50, 6000000, "past "}, {60, 6000004, "a hundred"}};
    song.lines = {one, two, three};
    return song;
}

} // namespace

TEST(LyricsFormat, PlainLrcAndEnhancedLrc)
{
    const Song song = model();
    EXPECT_EQ(formatlyrics(song), "00:01.234  Un certain\n"
                                  "00:59.995  t\u00EAtus\n"
                                  "100:00.000  past a hundred\n");
    EXPECT_EQ(formatlrc(song), "[ti:Le jazz est revenu]\n"
                               "[ar:Aznavour]\n"
                               "[00:01.23]Un certain\n"
                               "[01:00.00]t\u00EAtus\n"
                               "[100:00.00]past a hundred\n");
    EXPECT_EQ(formatelrc(song), "[ti:Le jazz est revenu]\n"
                                "[ar:Aznavour]\n"
                                "[00:01.23]<00:01.23>Un <00:01.24>cer<00:59.99>tain\n"
                                "[01:00.00]<01:00.00>t\u00EAtus\n"
                                "[100:00.00]<100:00.00>past <100:00.00>a hundred\n");

    Song bare = song;
    bare.info = SongInfo();
    bare.info.language = "FRAN";
    EXPECT_EQ(formatlrc(bare).substr(0, 22), "[la:FRAN]\n[00:01.23]Un");
    EXPECT_EQ(formatlrc(Song()), "");
    EXPECT_EQ(lrctime(0xFFFFFFFFu), "71582:47.30");
}

namespace {

// Division 480 in both files: 480 ticks are 500 ms at 120 bpm.
const char header2[] = "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0  # MThd, format 1, 2 tracks, division 480";

} // namespace

TEST(ReadSong, TimesFollowTheTempoOfAnyTrack)
{
    // Track 1 holds the tempo map: 240 bpm from tick 960 (1000 ms) on. The
    // words of track 2 at tick 480 (500 ms) and 1440 (1000 + 250 ms).
    TempDir dir;
    const std::string file =
        dir.put("tempo.kar", concat({hexbytes(header2),
                                     mtrk("00 FF 51 03 07 A1 20   # tempo 500000\n"
                                          "87 40 FF 51 03 03 D0 90  # tick 960: tempo 250000\n"
                                          "00 FF 2F 00"),
                                     mtrk("00 FF 01 06 40 54 54 69 74 6C  # @TTitl\n"
                                          "83 60 FF 01 04 2F 4F 6E 65     # tick 480: /One\n"
                                          "87 40 FF 01 04 2F 54 77 6F     # tick 1440: /Two\n"
                                          "00 FF 2F 00")}));
    Song song;
    std::vector<std::string> messages;
    const int r = readsong(file.c_str(), "", song, [&](bool error, const char *msg) {
        messages.push_back(std::string(error ? "error " : "warning ") + msg);
    });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(formatlrc(song), "[ti:Titl]\n[00:00.50]One\n[00:01.25]Two\n");
    ASSERT_EQ(song.lines.size(), 2u);
    EXPECT_EQ(song.lines[1].syllables[0].tick, 1440u);
    EXPECT_EQ(song.lines[1].syllables[0].ms, 1250u);
}

TEST(ReadSong, FailuresReportAndKeepWhatWasRead)
{
    TempDir dir;
    // The second text event is cut off by the end of the file.
    Bytes cut = concat({hexbytes("4D 54 68 64 00 00 00 06 00 00 00 01 01 E0"),
                        hexbytes("4D 54 72 6B 00 00 00 20  # MTrk, 32 bytes claimed\n"
                                 "00 FF 05 02 41 62        # lyric Ab\n"
                                 "83 60 FF 05 08 43")});
    const std::string cutfile = dir.put("cut.mid", cut);
    Song song;
    std::vector<std::string> messages;
    int32_t pos = -1;
    const int r = readsong(
        cutfile.c_str(), "", song,
        [&](bool error, const char *msg) { messages.push_back(std::string(error ? "error " : "warning ") + msg); },
        &pos);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"error unexpected end of file"}));
    EXPECT_EQ(pos, 0x1E); // the status byte of the cut event
    EXPECT_EQ(formatlyrics(song), "00:00.000  Ab\n");

    errno = 0;
    EXPECT_EQ(readsong(dir.file("missing.mid").c_str(), "", song), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(song.lines.empty());

    messages.clear();
    EXPECT_EQ(readsong(cutfile.c_str(), "bogus", song,
                       [&](bool error, const char *msg) {
                           messages.push_back(std::string(error ? "error " : "warning ") + msg);
                       }),
              0);
    EXPECT_EQ(messages, (std::vector<std::string>{"error unknown encoding bogus"}));
}

// The census reads the events, not bytes that look like them: what is
// inside the data of a meta event or a delta time, events with no
// syllable; and each track chunk the header declares as the reader finds
// it (or, where its header is broken, as a salvage finds it), up to its
// damage: chunks the header does not declare are not read, and a damaged
// track counts what it holds before its damage.
TEST(WordsCensus, ReadsTheEventsNotTheirLook)
{
    const std::string marker = "00 FF 06 01 61  00 FF 2F 00";
    const std::string lyric = "00 FF 05 01 61  00 FF 2F 00";
    const struct {
        const char *name;
        Bytes file;
        TextSource source;
        uint16_t track;
        bool blocks;
    } cases[] = {
        {"a key signature of one flat, minor (FF 59 02 FF 01)",
         smf(1, 96, {"00 FF 59 02 FF 01  00 FF 2F 00", marker}), TextSource::marker, 2, false},
        {"FF 05 in a text", smf(1, 96, {"00 FF 01 05 61 FF 05 01 62  00 FF 2F 00"}), TextSource::text, 1, false},
        {"a delta time with FF in it", smf(1, 96, {"00 90 3C 40  81 FF 01 80 3C 40  00 FF 2F 00", marker}),
         TextSource::marker, 2, false},
        {"header lines, empty and mark-only text events",
         smf(1, 96, {"00 FF 01 03 40 54 61  00 FF 01 00  00 FF 01 02 2F 20  00 FF 2F 00", lyric}),
         TextSource::lyric, 2, false},
        {"only empty text events", smf(1, 96, {"00 FF 05 00  00 FF 2F 00", "00 FF 01 00  00 FF 2F 00"}),
         TextSource::text, 0, false},
        {"only header lines", smf(1, 96, {"00 FF 01 03 40 54 61  00 FF 2F 00"}), TextSource::text, 1, false},
        {"a system-exclusive lyric, and its prefix in a text",
         smf(1, 96, {"00 FF 01 05 00 20 0B 10 7D  00 FF 2F 00", "00 F0 07 00 20 0B 10 7D 61 F7  00 FF 2F 00"}),
         TextSource::sysexlyric, 2, true},
        {"a track chunk the header does not declare",
         concat({mthd(1, 1, 96), mtrk("00 FF 01 01 61  00 FF 2F 00"), mtrk(lyric)}), TextSource::text, 1, false},
        {"fewer track chunks than declared", concat({mthd(1, 3, 96), mtrk(marker), mtrk(lyric)}),
         TextSource::lyric, 2, true},
        {"a track chunk's length past the end",
         concat({mthd(1, 2, 96), mtrk(marker), hexbytes("4D 54 72 6B 00 00 01 00  00 FF 05 01 61")}),
         TextSource::lyric, 2, false},
        {"a track damaged after its lyric",
         smf(1, 96, {"00 FF 05 01 61  00 FF 05 01 62  00 F4  00 FF 05 01 63  00 FF 2F 00",
                     "00 FF 01 01 61  00 FF 01 01 62  00 FF 2F 00"}),
         TextSource::lyric, 1, true},
        // The next track chunk, found as a salvage finds it, is the track.
        {"no chunk where a track should be",
         concat({mthd(1, 3, 96), mtrk(marker), hexbytes("00 75 43 26 00 00 00 04  00 FF 2F 00"), mtrk(lyric)}),
         TextSource::lyric, 2, true},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.put("in.mid", c.file);
        const Words words = choosewords(name.c_str());
        EXPECT_EQ(int(words.source.source), int(c.source));
        EXPECT_EQ(words.source.track, c.track);
        EXPECT_EQ(words.blocks, c.blocks);
    }
    EXPECT_EQ(choosewords(dir.file("missing.mid").c_str()).source.track, 0);
}

// The census looks through a track's bytes window by window before it
// reads its events: a lyric, and a system-exclusive lyric, whose first
// bytes lie on either side of a window's end are found, after a filler
// (one system-exclusive message) with nothing text-like in it.
TEST(WordsCensus, TextLikeEventsAcrossAWindowBoundary)
{
    const size_t window = 8192; // the reader's largest window
    const struct {
        Bytes event;
        TextSource source;
    } events[] = {{hexbytes("00 FF 05 01 61"), TextSource::lyric},
                  {hexbytes("00 F0 07 00 20 0B 10 7D 61 F7"), TextSource::sysexlyric}};
    TempDir dir;
    for (const auto &e : events)
        for (size_t cut = 0; cut <= 8; ++cut) {
            SCOPED_TRACE(cut);
            // The filler "00 F0 <3-byte length> 01... F7", so that the event's
            // second byte lies cut bytes before the window's end.
            const size_t data = window - cut - 1 - 5;
            Bytes track = {0x00, 0xF0, uint8_t(0x80 | data >> 14), uint8_t(0x80 | (data >> 7 & 0x7F)),
                           uint8_t(data & 0x7F)};
            track.resize(track.size() + data - 1, 0x01);
            track.push_back(0xF7);
            ASSERT_EQ(track.size() + 1, window - cut);
            track.insert(track.end(), e.event.begin(), e.event.end());
            const Bytes end = hexbytes("00 FF 2F 00");
            track.insert(track.end(), end.begin(), end.end());
            const std::string name = dir.put("in.mid", concat({mthd(1, 2, 96), mtrk("00 FF 2F 00"), mtrk(track)}));
            const Words words = choosewords(name.c_str());
            EXPECT_EQ(int(words.source.source), int(e.source));
            EXPECT_EQ(words.source.track, 2);
        }
}
