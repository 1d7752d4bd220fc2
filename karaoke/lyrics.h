// The sung text of a MIDI file as a model: the song information from the
// karaoke header lines and the syllables, with their times, in lines and
// paragraphs, all in UTF-8. Read once; the plain lines, LRC and enhanced
// LRC are pure functions of the model.
#ifndef LIROTEX_LYRICS_H
#define LIROTEX_LYRICS_H

#include "karaoke.h"
#include "textdecoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct Syllable {            // one sung syllable
    uint32_t tick = 0;       // absolute tick in merged order
    uint32_t ms = 0;         // time in milliseconds following the tempo map
    std::string text;        // UTF-8, marks removed
};

struct LyricLine {
    std::vector<Syllable> syllables;
    bool paragraph = false;  // the line starts a new paragraph ('\' or LF)
};

struct SongInfo {
    std::string title;                 // first @T
    std::string artist;                // second @T
    std::vector<std::string> titles;   // third and later @T lines
    std::string language;              // @L
    std::vector<std::string> info;     // every @I
    std::string type, version;         // @K, @V (the first of each)
};

struct Song {
    SongInfo info;
    std::vector<LyricLine> lines;
};

// Where sung text can be, in the order of preference when two sources
// carry as many syllables.
enum class TextSource : int8_t {
    lyric,      // lyric meta events (type 5)
    sysexlyric, // system-exclusive messages behind the lyric prefix
    text,       // text meta events (type 1), karaoke header lines included
    marker,     // marker meta events (type 6)
};

// The source a meta event of type carries: text, lyric or marker events;
// false for another meta type. Inline: the census and the converter ask
// it for every meta event.
inline bool textsource(int16_t type, TextSource &source)
{
    switch (type) {
    case karaoke::texttype:
        source = TextSource::text;
        return true;
    case karaoke::lyrictype:
        source = TextSource::lyric;
        return true;
    case karaoke::markertype:
        source = TextSource::marker;
        return true;
    default:
        return false;
    }
}

// One text event as read from the file, its bytes undecoded (for the
// system-exclusive form the text behind the prefix).
struct TextEvent {
    uint32_t tick = 0;
    uint32_t ms = 0;
    uint16_t track = 0; // counted from 1
    TextSource source = TextSource::text;
    std::string bytes;
};

// The words of a file: the kind of event and the track that carry them.
struct WordsSource {
    TextSource source = TextSource::text;
    uint16_t track = 0; // counted from 1; 0 when the file has no text-like event
};

// The choice of a file's words, made once for every program (choosewords
// in wordscensus.h feeds it from the file): fed with the text-like events
// (for the system-exclusive form the text behind the prefix), track by
// track or in merged order, it counts the syllables of each kind and track
// and notes what the automatic encoding needs.
class WordsCensus {
public:
    // Without encoding, encoding() is not asked for and the bytes are only
    // counted.
    explicit WordsCensus(bool encoding = true) : encoding_(encoding) {}
    WordsCensus(const WordsCensus &) = delete;
    WordsCensus &operator=(const WordsCensus &) = delete;

    // The common event is counted inline, as the converter adds every text
    // event: a census without encoding, the kind and track of the event
    // before. The rest goes to addevent.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    void add(TextSource source, uint16_t track, uint32_t tick, const uint8_t *data, size_t len)
    {
        if (last_ && last_->first == std::pair<int, uint16_t>{int(source), track} &&
            (!encoding_ || plain(source, last_->second, data, len))) {
            Count &c = last_->second;
            if (len > 0 && ismark(data[0]))
                ++c.marked;
            if (issyllable(source, data, len))
                note(c, source, tick, data, len);
            else if (isheader(source, data, len))
                c.headers = true;
            return;
        }
        addevent(source, track, tick, data, len);
    }

    // The words: of the kinds and tracks whose events look like words, the
    // one with the most syllables (ties: the earlier TextSource, then the
    // lower track); but text events that copy lyric events (syllables at
    // the same ticks) do not outvote them, nor those of a marker or
    // system-exclusive source they copy; but lyric events in another track
    // do not outvote a words track (text events with karaoke header lines
    // in their track), whose copy they are.
    // None (track 0) when nothing looks like words.
    //
    // Lyric events and system-exclusive lyrics look like words whenever
    // they hold a syllable. Text events and markers do when they carry the
    // karaoke marks (an event that begins with a line or paragraph mark or
    // a line end, CR or LF) or when at least three in four of their
    // syllables are one word each (no blank between two characters that
    // show): a remark ("Playing all General MIDI sounds", "000 Piano:
    // Acoustic Grand Piano", "Track 1") is a sentence or a name, a karaoke
    // syllable a piece of one word.
    //
    // A text source copies another when at least nine in ten of the
    // other's syllables' ticks (in a map of copybits bits) are ticks of the
    // text's syllables too: the same syllables at the same times, as a
    // second copy of the words is written.
    WordsSource chosen() const;
    // True when any event was counted.
    bool counted() const { return !counts_.empty(); }
    static const size_t copybits = 1u << 14;
    // The automatic encoding of the words and the header lines: "utf-8" when
    // everything up to the first encoding tag is valid UTF-8 with a character
    // of several bytes, else "windows-1252".
    const char *encoding() const;
    // True when an event of the source is a header line, which is not sung.
    static bool isheader(TextSource source, const uint8_t *data, size_t len)
    {
        return source == TextSource::text && (karaoke::isheaderline(karaoke::texttype, data, len) ||
                                              karaoke::isxfheader(karaoke::texttype, data, len));
    }
    // True when an event counts as a syllable: no header line, and a
    // character that shows behind its encoding tag and its marks. Inline,
    // as the census asks it for every text event; only a first byte that
    // can begin a tag or a header line ('{', '@', 'X') needs more.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    static bool issyllable(TextSource source, const uint8_t *data, size_t len)
    {
        if (len == 0)
            return false;
        const uint8_t c = data[0];
        if (c == tagmark || c == karaoke::headermark || c == 'X')
            return issyllablerest(source, data, len);
        return hasvisible(data, len, 0);
    }

private:
    // issyllable for a text that may begin with a tag or be a header line:
    // out of line, as it is rare.
    static bool issyllablerest(TextSource source, const uint8_t *data, size_t len);
    // True when the text, behind its first skip bytes and its marks, has a
    // byte that shows.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    static bool hasvisible(const uint8_t *data, size_t len, size_t skip)
    {
        size_t i = skip;
        while (i < len && (data[i] == karaoke::linemark || data[i] == karaoke::paragraphmark))
            ++i;
        for (; i < len; ++i)
            if (data[i] > 0x20 && data[i] != 0x7F)
                return true;
        return false;
    }
    // The length of the encoding tag the text begins with, 0 for none; a
    // tag begins with tagmark.
    static size_t tagsize(const uint8_t *data, size_t len);
    static const uint8_t tagmark = '{';

    struct Count {
        size_t syllables = 0;
        size_t marked = 0;      // events that begin with a karaoke mark or a line end
        size_t single = 0;      // syllables of one word each
        bool valid = true;      // valid UTF-8 up to the first tag
        bool multibyte = false; // a character of several bytes among them
        bool headers = false;   // text events: karaoke header lines among them
        std::vector<uint64_t> places; // the syllables' ticks, copybits bits
    };
    static bool ismark(uint8_t c)
    {
        return c == karaoke::linemark || c == karaoke::paragraphmark || c == karaoke::lineend ||
               c == karaoke::paragraphend;
    }
    // A syllable of the count: its word (while the count has no mark) and
    // its tick noted.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    static void note(Count &c, TextSource source, uint32_t tick, const uint8_t *data, size_t len)
    {
        ++c.syllables;
        if ((source == TextSource::text || source == TextSource::marker) && c.marked == 0)
            noteword(c, data, len);
        if (c.places.empty())
            makeplaces(c);
        const uint32_t bit = (tick * 0x9E3779B1u) >> 18; // 14 bits of the tick
        c.places[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
    static void makeplaces(Count &c);
    static void noteword(Count &c, const uint8_t *data, size_t len);
    static bool lookslikewords(TextSource source, const Count &c);
    static bool copies(const Count &text, const Count &other);
    // The steps of chosen(): without a syllable anywhere, the text events of
    // the lowest track that has any; and the words that text events at
    // best (most syllables, the count text) copy, or best itself.
    WordsSource withoutsyllables() const;
    WordsSource copiedby(const WordsSource &best, const Count &text, size_t most) const;
    static void scan(Count &c, const uint8_t *data, size_t len);
    // True when an event leaves the encoding's notes as they are, so that
    // only its syllable counts: no header line, no tag, and either no
    // validity to keep (a tag seen, or the count's text invalid already)
    // or ASCII only.
    bool plain(TextSource source, const Count &c, const uint8_t *data, size_t len) const
    {
        if (len == 0 || data[0] == tagmark || isheader(source, data, len))
            return false;
        if (tagged_ || !c.valid)
            return true;
        return asciionly(data, len);
    }
    void addevent(TextSource source, uint16_t track, uint32_t tick, const uint8_t *data, size_t len);

    std::map<std::pair<int, uint16_t>, Count> counts_; // by source, then track
    std::pair<const std::pair<int, uint16_t>, Count> *last_ = nullptr; // the entry added to last
    bool encoding_;
    Count header_;                                     // the header lines
    bool tagged_ = false;                              // an encoding tag was seen
};

// True when the name is an encoding this build can decode ("" = automatic).
bool knownencoding(const char *encoding);

// Receives each message of the reader: error true for an error (the read
// stops there), false for a warning.
using SongReport = std::function<void(bool error, const char *msg)>;

// Reads name with the given encoding ("" or nullptr = automatic: UTF-8 when
// valid with a multi-byte sequence, {@LATIN}/{@JP} tags, else
// Windows-1252). Returns 1 when the whole file was read, 0 after an error
// (song then holds what was read before it), -1 when the file could not be
// opened (errno then says why) and 0 without reading for an unknown
// encoding. Reader messages go to report (null: the base forms
// "error: ..." and "warning: ..." on stderr); the position of the failing
// event is stored in *errorpos when errorpos is not null. Messages about the
// header chunk while the file is opened always take the base form.
int readsong(const char *name, const char *encoding, Song &song, const SongReport &report = nullptr,
             int32_t *errorpos = nullptr);

// The words of a file as a conversion into another form reads them first:
// the song, the kind and track that carry the words and their encoding,
// and what each event of the words (each with bytes, in merged order)
// begins with, so that a form that ends a word with its blank knows at one
// syllable whether the next begins a word.
struct WordsReading {
    enum : uint8_t {
        linebreak = 1,      // a line mark or line end before the text
        paragraphbreak = 2, // a paragraph mark or paragraph end before it
        blank = 4,          // behind its marks, a blank
        syllable = 8,       // counts as a syllable
        header = 16,        // a header line, not sung
        breakafter = 32,    // a line end or paragraph end after its text
    };
    Song song;
    WordsSource source;
    std::string encoding;     // the automatic encoding of the words
    bool beyondascii = false; // a byte of the sung words above 7F
    std::vector<uint8_t> starts;
};

// Reads name into reading, with no message: 1 when the whole file was
// read, 0 after an error (what was read before it counts) or without
// memory, -1 when it could not be opened. The words are chosen's, the
// census of the file (choosewords), taken here when chosen is null. The
// census's skim reads the events: track by track, the ticks each track's
// own, the times 0.
// With lines false the song gets its information only. census, when set
// and chosen is null, gets the census's words as choosewords(name) gives
// them: one skim serves both.
int readwords(const char *name, WordsReading &reading, const struct Words *chosen = nullptr, bool lines = true,
              struct Words *census = nullptr);

// readsong's receiver of the song as it is built: the information once,
// before the first line, then each line syllable by syllable (a line that
// begins has at least one). Nothing per syllable is held for it: the file
// is read three times (the census, the information and where the song
// begins, the lines), one line's last syllable and the blanks after it
// held until the line shows whether they end it.
class SongSink {
public:
    virtual ~SongSink() = default;
    virtual void info(const SongInfo & /*info*/) {}
    virtual void beginline(bool /*paragraph*/) {}
    virtual void syllable(const Syllable & /*syllable*/) {}
    virtual void endline() {}
    // Whether info needs the lists of header lines (the titles after the
    // artist, the information lines), which hold a string each; without,
    // the first of each kind only.
    virtual bool lists() const { return true; }
};
// Returns as readsong above. Out of memory: 0, that error reported, and
// *errorpos (when given) -1; what the sink got before stays its own.
int readsong(const char *name, const char *encoding, SongSink &sink, const SongReport &report = nullptr,
             int32_t *errorpos = nullptr);

// The printed forms of the words, as a sink: the text of each piece goes
// to put as soon as it is known.
enum class LyricForm { lyrics, lrc, elrc };
class FormWriter : public SongSink {
public:
    using Put = std::function<void(const std::string &)>;
    FormWriter(LyricForm form, Put put) : form_(form), put_(std::move(put)) {}
    void info(const SongInfo &info) override;
    void beginline(bool /*paragraph*/) override { first_ = true; }
    void syllable(const Syllable &syllable) override;
    void endline() override { put_("\n"); }
    bool lists() const override { return false; }

private:
    LyricForm form_;
    Put put_;
    bool first_ = false;
};

// Builds the song from the text events of a file in merged order. The words
// are taken from the one source and track with the most syllables (ties:
// the earlier TextSource, then the lower track); header lines of text
// events fill the information. False, with song unchanged, for an unknown
// encoding.
bool buildsong(const std::vector<TextEvent> &events, const char *encoding, Song &song);

// Pure formatters of the model (no file access):
std::string formatlyrics(const Song &song);  // "mm:ss.mmm  text" per line: `lirodump --lyrics`
std::string formatlrc(const Song &song);     // [ti:], [ar:], [la:], then "[mm:ss.xx]text": `lirodump --lrc`
std::string formatelrc(const Song &song);    // the same with "<mm:ss.xx>" before each syllable: `--elrc`
// Their pieces: one line of formatlyrics; the [ti:], [ar:], [la:] lines;
// one line of formatlrc (or, enhanced, of formatelrc).
std::string lyricsline(const LyricLine &line);
std::string lrcinfo(const SongInfo &info);
std::string lrcline(const LyricLine &line, bool enhanced);

// Time stamps: "mm:ss.mmm" and the LRC form "mm:ss.xx" (centiseconds
// rounded to nearest); the minutes widen past 99.
std::string clocktime(uint32_t ms);
std::string lrctime(uint32_t ms);

#endif
