#include "lyrics.h"

#include "karaoke.h"
#include "mergingreader.h"
#include "textdecoder.h"
#include "wordscensus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <memory>
#include <utility>

namespace {

// The text events of a file, compact: about 20 bytes each beside their
// bytes, which lie in blocks of a megabyte (no event is larger), so that
// neither grows by copying what it holds.
class TextStore {
public:
    struct View {
        const uint8_t *data;
        size_t len;
    };

    size_t size() const { return entries_.size(); }
    View text(size_t i) const
    {
        const Entry &e = entries_[i];
        return View{reinterpret_cast<const uint8_t *>(blocks_[e.at >> blockbits].get()) + (e.at & blockmask), e.len};
    }
    uint32_t tick(size_t i) const { return entries_[i].tick; }
    uint32_t ms(size_t i) const { return entries_[i].ms; }
    uint16_t track(size_t i) const { return entries_[i].track; }
    TextSource source(size_t i) const { return entries_[i].source; }

    // Throws std::bad_alloc when there is no room.
    void push(uint32_t tick, uint32_t ms, uint16_t track, TextSource source, const uint8_t *data, size_t len)
    {
        if (len > blocksize)
            len = blocksize;
        if (blocks_.empty() || used_ + len > blocksize) {
            if (blocks_.size() >= maxblocks)
                throw std::bad_alloc();
            blocks_.emplace_back(new char[blocksize]);
            used_ = 0;
        }
        Entry e;
        e.tick = tick;
        e.ms = ms;
        e.at = uint32_t((blocks_.size() - 1) << blockbits | used_);
        e.len = uint32_t(len);
        e.track = track;
        e.source = source;
        entries_.push_back(e);
        if (len)
            memcpy(blocks_.back().get() + used_, data, len);
        used_ += len;
    }

private:
    static const unsigned blockbits = 20;
    static const size_t blocksize = size_t(1) << blockbits;
    static const uint32_t blockmask = uint32_t(blocksize - 1);
    static const size_t maxblocks = size_t(1) << (32 - blockbits);
    struct Entry {
        uint32_t tick, ms;
        uint32_t at; // block and offset of the bytes
        uint32_t len;
        uint16_t track;
        TextSource source;
    };
    std::deque<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
};

// A list of TextEvent seen as a store.
class EventList {
public:
    explicit EventList(const std::vector<TextEvent> &events) : events_(events) {}
    size_t size() const { return events_.size(); }
    TextStore::View text(size_t i) const
    {
        const std::string &b = events_[i].bytes;
        return TextStore::View{reinterpret_cast<const uint8_t *>(b.data()), b.size()};
    }
    uint32_t tick(size_t i) const { return events_[i].tick; }
    uint32_t ms(size_t i) const { return events_[i].ms; }
    uint16_t track(size_t i) const { return events_[i].track; }
    TextSource source(size_t i) const { return events_[i].source; }

private:
    const std::vector<TextEvent> &events_;
};

// One text event as a pass over the file sees it, its bytes in the
// reader's buffers for the call only.
struct TextView {
    uint32_t tick, ms;
    uint16_t track;
    TextSource source;
    TextStore::View text;
};
using TextFeed = std::function<void(const TextView &)>;

// Collects the text events that may carry words, with their merged tick and
// time. options() stays 0, so tempo events are decoded and elapsedms()
// follows the tempo map of all tracks in merged order.
class SongReader : public MergingReader {
public:
    SongReader(const char *name, const SongReport &report)
        : MergingReader(name, nullptr, readmode), report_(report)
    {
    }

    // The events handed to feed as they are read instead of kept, and every
    // message goes to report, as for a census.
    SongReader(const char *name, const SongReport &report, const TextFeed &feed) : report_(report), feed_(&feed)
    {
        open(name, nullptr, readmode);
    }

    // Keeps no event, for a pass that only reports.
    void keepnothing() { keepnothing_ = true; }

    TextStore events;
    bool outofmemory = false; // reported, and the read stopped
    bool xf = false;          // an XF Version ID was seen: the lyrics hold XF's codes

    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        if (karaoke::isxfversion(type, data, size_t(len)))
            xf = true;
    }

    void error(const char *msg) override
    {
        if (report_)
            report_(true, msg);
        else
            MidiFile::error(msg);
        fail();
    }
    void warning(const char *msg) override
    {
        if (report_)
            report_(false, msg);
        else
            MidiFile::warning(msg);
    }

    void text(int16_t type, int16_t len, const char * /*name*/, const uint8_t *data) override
    {
        if (len > 0)
            add(type, data, size_t(len));
    }
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len) override
    {
        TextSource source;
        if (textsource(type, source)) {
            const std::string bytes = readspan(file, pos, len);
            push(source, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
    }
    void sysex(int16_t len, const uint8_t *data) override
    {
        if (len > 0 && karaoke::issysexlyric(data, size_t(len)))
            addsysex(data, size_t(len));
    }
    void sysexfile(FILE *file, int32_t pos, int32_t len) override
    {
        const std::string body = readspan(file, pos, len);
        const uint8_t *data = reinterpret_cast<const uint8_t *>(body.data());
        if (karaoke::issysexlyric(data, body.size()))
            addsysex(data, body.size());
    }

private:
    void add(int16_t type, const uint8_t *data, size_t len)
    {
        TextSource source;
        if (textsource(type, source))
            push(source, data, len);
    }
    void addsysex(const uint8_t *data, size_t len)
    {
        push(TextSource::sysexlyric, data + karaoke::sysexprefixsize, karaoke::sysexlyriclength(data, len));
    }
    void push(TextSource source, const uint8_t *data, size_t len)
    {
        if (keepnothing_)
            return;
        if (feed_) {
            (*feed_)(TextView{uint32_t(ticks()), elapsedms(), track(), source, TextStore::View{data, len}});
            return;
        }
        if (failed())
            return;
        try {
            events.push(uint32_t(ticks()), elapsedms(), track(), source, data, len);
        } catch (const std::bad_alloc &) {
            outofmemory = true;
            error("out of memory");
        }
    }

    // The bytes of an event left in the file (the stream may be moved
    // freely); nothing for one of more than a megabyte, which is no lyric.
    static std::string readspan(FILE *file, int32_t pos, int32_t len)
    {
        if (len <= 0 || len > 0x100000 || fseek(file, long(pos), SEEK_SET) != 0)
            return {};
        std::string bytes(size_t(len), '\0');
        bytes.resize(fread(&bytes[0], 1, bytes.size(), file));
        return bytes;
    }

    const SongReport &report_;
    bool keepnothing_ = false;
    const TextFeed *feed_ = nullptr;
};

// Case-blind comparison of n ASCII bytes.
bool sameascii(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The tags at the start of a lyric (RP-026, section 2: "{" and "}"
// enclose them): one that names the encoding of what follows ({@LATIN} is
// Latin-1, {@JP} Shift-JIS) sets encoding; song information tags
// ({#Title=...}) are read with the header lines. Returns their length, 0
// for none.
size_t encodingtag(const char *data, size_t len, const char **encoding)
{
    static const struct {
        const char *tag;
        const char *encoding;
    } tags[] = {{"{@LATIN}", "latin1"}, {"{@JP}", "shift_jis"}};
    if (len == 0 || data[0] != '{')
        return 0;
    size_t at = 0;
    while (const size_t n = karaoke::lyrictag(reinterpret_cast<const uint8_t *>(data) + at, len - at)) {
        for (const auto &t : tags)
            if (n == strlen(t.tag) && sameascii(data + at, t.tag, n))
                *encoding = t.encoding;
        at += n;
    }
    return at;
}

// XF lyrics (XF format document V2.01, section 2.3) in the marks the
// lines are built from: "/" a new line (a carriage return), "<" a new page
// (a line feed), "^" a blank; the display codes "%" and ">" are left out and
// "\" takes the next byte as it is.
std::string xflyric(const uint8_t *data, size_t len)
{
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = data[i];
        if (c == '\\' && i + 1 < len)
            out += char(data[++i]);
        else if (c == karaoke::xfnewline)
            out += char(karaoke::lineend);
        else if (c == karaoke::xfnewpage)
            out += char(karaoke::paragraphend);
        else if (c == karaoke::xfblank)
            out += ' ';
        else if (c != '%' && c != '>')
            out += char(c);
    }
    return out;
}

// Tabs become blanks; other control characters (C0, DEL and, in UTF-8,
// C1) are dropped. For the text of a header line: blanks trimmed too.
std::string cleanline(const std::string &u)
{
    std::string s;
    for (size_t k = 0; k < u.size(); ++k) {
        const uint8_t c = uint8_t(u[k]);
        if (c == '\t' || c == '\r' || c == '\n')
            s += ' ';
        else if (c < 0x20 || c == 0x7F)
            continue;
        else if (c == 0xC2 && k + 1 < u.size() && uint8_t(u[k + 1]) >= 0x80 && uint8_t(u[k + 1]) <= 0x9F)
            ++k;
        else
            s += char(c);
    }
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Where the line builder puts the lines: each begun, its syllables, each
// ended with the tick of its last syllable.
class LineOut {
public:
    virtual void begin(bool paragraph) = 0;
    virtual void syllable(const Syllable &s) = 0;
    virtual void end(uint32_t lasttick) = 0;

protected:
    ~LineOut() = default;
};

// Turns the chosen events into lines of syllables: marks and line ends
// break lines, a line starts at its first visible character, blanks at its
// end are dropped and empty lines are not kept (their paragraph mark
// carries over to the next line). A syllable is handed on once a later one
// with a visible character shows that it does not end the line: only the
// last one and the blanks after it (as counts) are held.
class LineBuilder {
public:
    explicit LineBuilder(LineOut &out) : out_(out) {}

    void add(uint32_t tick, uint32_t ms, const uint8_t *b, size_t len, size_t skip, TextDecoder &decoder,
             bool xf = false)
    {
        if (xf) {
            const std::string codes = xflyric(b + skip, len - skip);
            add(tick, ms, reinterpret_cast<const uint8_t *>(codes.data()), codes.size(), 0, decoder, false);
            return;
        }
        size_t i = skip;
        for (; i < len && (b[i] == karaoke::linemark || b[i] == karaoke::paragraphmark); ++i)
            breakline(b[i] == karaoke::paragraphmark);
        std::string u;
        decoder.decode(b + i, len - i, u);
        for (size_t k = 0; k < u.size(); ++k) {
            char c = u[k];
            const uint8_t byte = uint8_t(c);
            if (byte == karaoke::lineend || byte == karaoke::paragraphend) {
                breakline(byte == karaoke::paragraphend);
                continue;
            }
            if (c == '\t')
                c = ' ';
            else if (byte < 0x20 || byte == 0x7F)
                continue;
            else if (byte == 0xC2 && k + 1 < u.size() && uint8_t(u[k + 1]) >= 0x80 && uint8_t(u[k + 1]) <= 0x9F) {
                ++k; // a C1 control character
                continue;
            }
            if (c == ' ' && !held_ && piece_.text.empty())
                continue;
            if (piece_.text.empty()) {
                piece_.tick = tick;
                piece_.ms = ms;
            }
            piece_.text += c;
        }
        flushpiece();
    }

    void finish() { breakline(false); }

private:
    struct Blanks {
        uint32_t tick, ms, count;
    };
    void flushpiece()
    {
        if (piece_.text.empty())
            return;
        if (piece_.text.find_first_not_of(' ') == std::string::npos) {
            // Blanks only (never before the line's first syllable).
            blanks_.push_back(Blanks{piece_.tick, piece_.ms, uint32_t(piece_.text.size())});
        } else {
            if (held_) {
                out_.syllable(last_);
                for (const Blanks &b : blanks_)
                    out_.syllable(Syllable{b.tick, b.ms, std::string(b.count, ' ')});
                blanks_.clear();
            } else {
                out_.begin(paragraph_);
                paragraph_ = false;
            }
            std::swap(last_, piece_);
            held_ = true;
        }
        piece_.text.clear();
    }
    void breakline(bool paragraph)
    {
        flushpiece();
        blanks_.clear();
        if (held_) {
            last_.text.resize(last_.text.find_last_not_of(' ') + 1);
            out_.syllable(last_);
            out_.end(last_.tick);
            held_ = false;
        }
        if (paragraph)
            paragraph_ = true;
    }

    LineOut &out_;
    Syllable piece_;
    Syllable last_;              // the line's last syllable with a visible character
    bool held_ = false;          // last_ holds one: the line has begun
    std::vector<Blanks> blanks_; // the syllables of blanks only after it
    bool paragraph_ = false;     // the next line starts a paragraph
};

// Lines that lie wholly at tick 0 ahead of the song are a title or a
// remark, not sung: "CCR" and "All rights reserved" in lyric events of
// the corpus, and in a converted file the text events of the other
// tracks ("Generated by ...", instrument names), which the converter
// merges into the one track ahead of the first line mark. A text that
// lies wholly at tick 0 is kept. (Ticks never decrease, so a line whose
// last syllable is at tick 0 lies wholly there.) A first pass counts those
// lines and sees whether any follows; the second leaves them out then.
class LeadCount : public LineOut {
public:
    void begin(bool) override {}
    void syllable(const Syllable &) override {}
    void end(uint32_t lasttick) override
    {
        if (later)
            return;
        if (lasttick == 0)
            ++lead;
        else
            later = true;
    }
    size_t lead = 0;    // the lines at tick 0 ahead of the song
    bool later = false; // a line follows them: they are left out
};

class LeadDrop : public LineOut {
public:
    LeadDrop(SongSink &sink, const LeadCount &count) : sink_(sink), drop_(count.later ? count.lead : 0) {}
    void begin(bool paragraph) override
    {
        shown_ = line_++ >= drop_;
        if (shown_)
            sink_.beginline(paragraph);
    }
    void syllable(const Syllable &s) override
    {
        if (shown_)
            sink_.syllable(s);
    }
    void end(uint32_t) override
    {
        if (shown_)
            sink_.endline();
    }

private:
    SongSink &sink_;
    size_t drop_;
    size_t line_ = 0;
    bool shown_ = false;
};

// A header line into info; with lists false, the first of each kind only
// (no later titles, no information lines).
void addheaderline(const std::string &u, SongInfo &info, size_t &titles, bool lists = true)
{
    if (u.empty())
        return;
    const char letter = (u[0] >= 'a' && u[0] <= 'z') ? char(u[0] - 'a' + 'A') : u[0];
    const std::string value = cleanline(u.substr(1));
    switch (letter) {
    case 'T':
        if (titles == 0)
            info.title = value;
        else if (titles == 1)
            info.artist = value;
        else if (lists)
            info.titles.push_back(value);
        ++titles;
        break;
    case 'L':
        if (info.language.empty())
            info.language = value;
        break;
    case 'I':
        if (!value.empty() && lists)
            info.info.push_back(value);
        break;
    case 'K':
        if (info.type.empty())
            info.type = value;
        break;
    case 'V':
        if (info.version.empty())
            info.version = value;
        break;
    default:
        break;
    }
}

// The fields of an XF Information Header (section 2.2), colon-separated:
// "XFhd:" gives the performer as its tenth field, "XFln:" the language,
// the song title and the performer as its first, second and sixth.
void addxfheader(const std::string &u, SongInfo &info)
{
    std::vector<std::string> fields;
    size_t from = 5;
    for (size_t colon; (colon = u.find(':', from)) != std::string::npos; from = colon + 1)
        fields.push_back(cleanline(u.substr(from, colon - from)));
    fields.push_back(cleanline(u.substr(from)));
    const bool ln = u.compare(0, 5, "XFln:") == 0;
    auto take = [&](size_t field, std::string &to) {
        if (to.empty() && field < fields.size() && fields[field] != "-")
            to = fields[field];
    };
    if (ln) {
        take(1, info.title);
        take(5, info.artist);
    } else {
        take(9, info.artist);
    }
}

// Song information tags of lyric events (RP-026): {#Title=...} and
// {#Artist=...}, "\" escaping the next character.
void addinfotags(const std::string &u, SongInfo &info)
{
    const uint8_t *d = reinterpret_cast<const uint8_t *>(u.data());
    for (size_t at = 0; size_t n = karaoke::lyrictag(d + at, u.size() - at); at += n) {
        const std::string tag = u.substr(at + 2, n - 3);
        const size_t eq = tag.find('=');
        if (u[at + 1] != '#' || eq == std::string::npos)
            continue;
        std::string value;
        for (size_t k = eq + 1; k < tag.size(); ++k)
            value += tag[k] == '\\' && k + 1 < tag.size() ? tag[++k] : tag[k];
        const std::string name = tag.substr(0, eq);
        if (sameascii(name.c_str(), "Title", 5) && name.size() == 5 && info.title.empty())
            info.title = cleanline(value);
        else if (sameascii(name.c_str(), "Artist", 6) && name.size() == 6 && info.artist.empty())
            info.artist = cleanline(value);
    }
}

std::string twodigits(unsigned long v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%02lu", v);
    return buf;
}

} // namespace

size_t WordsCensus::tagsize(const uint8_t *data, size_t len)
{
    const char *tag = nullptr;
    return encodingtag(reinterpret_cast<const char *>(data), len, &tag);
}

bool WordsCensus::issyllablerest(TextSource source, const uint8_t *data, size_t len)
{
    return !isheader(source, data, len) && hasvisible(data, len, data[0] == tagmark ? tagsize(data, len) : 0);
}

void WordsCensus::makeplaces(Count &c)
{
    c.places.assign(copybits / 64, 0);
}

void WordsCensus::scan(Count &c, const uint8_t *data, size_t len)
{
    if (c.valid)
        c.valid = isutf8(data, len, c.multibyte);
}

// One word: no blank before a later character that shows.
void WordsCensus::noteword(Count &c, const uint8_t *data, size_t len)
{
    size_t i = 0;
    while (i < len && data[i] <= 0x20)
        ++i;
    bool gap = false, words = false;
    for (size_t k = i + 1; k < len && !words; ++k) {
        const uint8_t b = data[k];
        gap = gap || b == ' ' || b == '\t';
        words = gap && b > 0x20;
    }
    c.single += words ? 0 : 1;
}

void WordsCensus::addevent(TextSource source, uint16_t track, uint32_t tick, const uint8_t *data, size_t len)
{
    // Most events belong to the kind and track of the one before. A track
    // of header lines only has no syllable, but text events.
    const std::pair<int, uint16_t> key{int(source), track};
    if (!last_ || last_->first != key)
        last_ = &*counts_.emplace(key, Count()).first;
    Count &c = last_->second;
    if (len > 0 && ismark(data[0]))
        ++c.marked;
    if (!encoding_) { // counting only
        if (issyllable(source, data, len))
            note(c, source, tick, data, len);
        else if (isheader(source, data, len))
            c.headers = true;
        return;
    }
    if (isheader(source, data, len)) {
        c.headers = true;
        if (!tagged_)
            scan(header_, data, len);
        return;
    }
    const char *tag = nullptr;
    const size_t skip = encodingtag(reinterpret_cast<const char *>(data), len, &tag);
    if (tag)
        tagged_ = true;
    if (!tagged_)
        scan(c, data, len);
    if (hasvisible(data, len, skip))
        note(c, source, tick, data + skip, len - skip);
}

bool WordsCensus::lookslikewords(TextSource source, const Count &c)
{
    if (c.syllables == 0)
        return false;
    if (source == TextSource::lyric || source == TextSource::sysexlyric)
        return true;
    return c.marked > 0 || c.single * 4 >= c.syllables * 3;
}

bool WordsCensus::copies(const Count &text, const Count &other)
{
    if (text.places.empty() || other.places.empty())
        return false;
    size_t both = 0, all = 0;
    for (size_t k = 0; k < other.places.size(); ++k) {
        all += size_t(__builtin_popcountll(other.places[k]));
        both += size_t(__builtin_popcountll(other.places[k] & text.places[k]));
    }
    return all > 0 && both * 10 >= all * 9;
}

// The words are where most syllables are, as in the files that carry them
// twice (text events and lyric events) or beside remarks ("Generated by
// ...", a track list in text events of a .mid with lyric events, the empty
// text events a marker conversion keeps). A tie goes to lyric events, then
// to the lower track; counts_ is ordered by source, then track.
WordsSource WordsCensus::chosen() const
{
    WordsSource best;
    size_t most = 0;
    const Count *bestcount = nullptr;
    for (const auto &c : counts_) // by source, then track: the first of a tie stays
        if (c.second.syllables > most && lookslikewords(TextSource(c.first.first), c.second)) {
            most = c.second.syllables;
            best = WordsSource{TextSource(c.first.first), c.first.second};
            bestcount = &c.second;
        }
    if (!bestcount)
        return withoutsyllables();
    if (best.source != TextSource::text)
        return best;
    return copiedby(best, *bestcount, most);
}

// No syllable anywhere (marks or header lines only): the text events of the
// lowest track that has any, whose header lines are then no remark.
WordsSource WordsCensus::withoutsyllables() const
{
    WordsSource best;
    bool syllables = false;
    for (const auto &c : counts_)
        syllables = syllables || c.second.syllables > 0;
    for (const auto &c : counts_)
        if (!syllables && TextSource(c.first.first) == TextSource::text && best.track == 0)
            best.track = c.first.second;
    return best;
}

// Text events that copy the words of another kind (lyric events, or the
// markers or system-exclusive lyrics a conversion wrote them as, beside a
// text copy it kept): of those copied, the one with the most syllables is
// the words (ties: the earlier kind, then the lower track). Markers as many
// as the text's keep losing the tie, which is no outvote. A words track
// (text events with karaoke header lines in their track) is not outvoted by
// lyric events of another track: those are the copy a .kar conversion kept.
WordsSource WordsCensus::copiedby(const WordsSource &best, const Count &text, size_t most) const
{
    WordsSource copied;
    size_t copiedsyllables = 0;
    for (const auto &c : counts_) {
        const TextSource source = TextSource(c.first.first);
        const bool wordstrack = text.headers && source == TextSource::lyric && c.first.second != best.track;
        const bool tie = source == TextSource::marker && c.second.syllables == most;
        if (source != TextSource::text && !wordstrack && !tie && c.second.syllables > copiedsyllables &&
            lookslikewords(source, c.second) && copies(text, c.second)) {
            copiedsyllables = c.second.syllables;
            copied = WordsSource{source, c.first.second};
        }
    }
    return copiedsyllables > 0 ? copied : best;
}

// UTF-8 when it is valid with a character of several bytes; otherwise
// Windows-1252, which most karaoke files of the corpus use (accented French,
// Spanish, German).
const char *WordsCensus::encoding() const
{
    const WordsSource words = chosen();
    const auto c = counts_.find({int(words.source), words.track});
    const bool valid = header_.valid && (c == counts_.end() || c->second.valid);
    const bool multibyte = header_.multibyte || (c != counts_.end() && c->second.multibyte);
    return valid && multibyte ? "utf-8" : "windows-1252";
}

bool knownencoding(const char *encoding)
{
    return !encoding || !*encoding || makedecoder(encoding) != nullptr;
}

namespace {

// The flags of the text after an event's marks, from k on: a blank first
// (control characters show nothing: a blank behind them begins the text),
// a line end last.
uint8_t textflags(const TextStore::View &v, size_t k)
{
    while (k < v.len && ((v.data[k] < 0x20 && v.data[k] != '\t' && v.data[k] != karaoke::lineend &&
                          v.data[k] != karaoke::paragraphend) ||
                         v.data[k] == 0x7F))
        ++k;
    uint8_t flags = 0;
    if (k < v.len && (v.data[k] == ' ' || v.data[k] == '\t'))
        flags |= WordsReading::blank;
    if (k < v.len && (v.data[v.len - 1] == karaoke::lineend || v.data[v.len - 1] == karaoke::paragraphend))
        flags |= WordsReading::breakafter;
    return flags;
}

// The first byte of the common syllable: it shows and begins no tag, mark
// or header line (as WordsCensus::issyllable sees it).
bool plainstart(uint8_t c)
{
    return c > 0x20 && c != 0x7F && c != karaoke::linemark && c != karaoke::paragraphmark && c != '{' &&
           c != karaoke::headermark && c != 'X';
}

// The flags of the common syllable, which begins with a byte that shows
// (plainstart) or a blank: what the steps of startflags give it. False
// for any other text.
bool plainflags(const TextStore::View &v, uint8_t &flags)
{
    if (v.len == 0)
        return false;
    const uint8_t c = v.data[0], e = v.data[v.len - 1];
    const uint8_t after = e == karaoke::lineend || e == karaoke::paragraphend ? WordsReading::breakafter : 0;
    if (plainstart(c)) {
        flags = uint8_t(WordsReading::syllable | after);
        return true;
    }
    if (c != ' ')
        return false;
    flags = uint8_t(WordsReading::blank | after);
    for (size_t i = 1; i < v.len; ++i)
        if (v.data[i] > 0x20 && v.data[i] != 0x7F) {
            flags |= WordsReading::syllable;
            break;
        }
    return true;
}

// What one event of the words (its text v, from source) begins with (see
// WordsReading); whether it shows text beyond ASCII is noted in beyond,
// the encoding its tags choose (null for none) in encoding when given.
uint8_t startflags(TextSource source, const TextStore::View &v, bool &beyond, const char **encoding = nullptr)
{
    uint8_t plain = 0;
    if (plainflags(v, plain)) {
        beyond = beyond || !asciionly(v.data, v.len);
        return plain;
    }
    const char *tag = nullptr;
    size_t k = encodingtag(reinterpret_cast<const char *>(v.data), v.len, encoding ? encoding : &tag);
    uint8_t flags = 0;
    if (WordsCensus::isheader(source, v.data, v.len))
        flags |= WordsReading::header;
    else if (WordsCensus::issyllable(source, v.data, v.len))
        flags |= WordsReading::syllable;
    for (; k < v.len; ++k) {
        const uint8_t c = v.data[k];
        if (c == karaoke::linemark || c == karaoke::lineend)
            flags |= WordsReading::linebreak;
        else if (c == karaoke::paragraphmark || c == karaoke::paragraphend)
            flags |= WordsReading::paragraphbreak;
        else
            break;
    }
    flags |= textflags(v, k);
    if (!beyond && !(flags & WordsReading::header))
        beyond = !asciionly(v.data, v.len);
    return flags;
}

// What each event of the words begins with, in order (see WordsReading).
template <class Store>
void notestarts(const Store &events, const WordsSource &words, WordsReading &reading)
{
    for (size_t i = 0; i < events.size(); ++i) {
        if (events.source(i) != words.source || events.track(i) != words.track)
            continue;
        reading.starts.push_back(startflags(events.source(i), events.text(i), reading.beyondascii));
    }
}

// The words of a file from its text events in merged order, in passes
// over them: the census first, then one for the information and where the
// song begins (infoevent), then one for the lines (lineevent). Nothing is
// kept per event: its header mark and tag are looked at again where they
// are needed.
class WordsPasses {
public:
    // With the words the census chose; false for an unknown encoding. With
    // lists false, the information keeps the first of each kind of header
    // line only.
    bool start(const Words &words, const char *encoding, bool xf, bool lists = true)
    {
        lists_ = lists;
        automatic_ = !encoding || !*encoding;
        decoder_ = makedecoder(automatic_ ? words.encoding.c_str() : encoding);
        words_ = words.source;
        xf_ = xf && words_.source == TextSource::lyric;
        current_ = decoder_.get();
        return decoder_ != nullptr;
    }
    const WordsSource &words() const { return words_; }

    // A pass begins with the encoding the census chose.
    void rewind() { current_ = decoder_.get(); }

    // Counting null: the information only.
    void infoevent(const TextView &e, LineBuilder *counting)
    {
        const size_t skip = follow(e);
        const TextStore::View &v = e.text;
        if (isheader(e)) {
            std::string u;
            const bool line = karaoke::isheaderline(karaoke::texttype, v.data, v.len);
            current_->decode(v.data + (line ? 1 : 0), v.len - (line ? 1 : 0), u);
            if (line)
                addheaderline(u, info_, titles_, lists_);
            else
                addxfheader(u, info_);
        } else if (e.source == TextSource::lyric && v.len > 1 && v.data[0] == '{') {
            std::string u;
            current_->decode(v.data, v.len, u);
            addinfotags(u, info_);
        }
        if (counting)
            lineevent(e, skip, *counting);
    }
    const SongInfo &info() const { return info_; }

    void lineevent(const TextView &e, LineBuilder &builder) { lineevent(e, follow(e), builder); }

private:
    static bool isheader(const TextView &e) { return WordsCensus::isheader(e.source, e.text.data, e.text.len); }
    void lineevent(const TextView &e, size_t skip, LineBuilder &builder)
    {
        if (!isheader(e) && e.source == words_.source && e.track == words_.track)
            builder.add(e.tick, e.ms, e.text.data, e.text.len, skip, *current_, xf_);
    }
    // The decoder the event's tags choose, in the automatic encoding; the
    // length of its tags.
    size_t follow(const TextView &e)
    {
        if (isheader(e))
            return 0;
        const char *tag = nullptr;
        const size_t skip = encodingtag(reinterpret_cast<const char *>(e.text.data), e.text.len, &tag);
        if (tag && automatic_) {
            std::unique_ptr<TextDecoder> &d = tagged_[tag];
            if (!d)
                d = makedecoder(tag);
            if (d)
                current_ = d.get();
        }
        return skip;
    }

    bool automatic_ = true;
    bool xf_ = false;
    WordsSource words_;
    std::unique_ptr<TextDecoder> decoder_;
    std::map<std::string, std::unique_ptr<TextDecoder>> tagged_;
    TextDecoder *current_ = nullptr;
    SongInfo info_;
    size_t titles_ = 0;
    bool lists_ = true;
};

template <class Store>
TextView viewof(const Store &events, size_t i)
{
    return TextView{events.tick(i), events.ms(i), events.track(i), events.source(i), events.text(i)};
}

// What buildsong does, over any store of text events: the information to
// the sink, then the lines.
// Chosen: the words the file's census chose; null: the census of the
// events given.
template <class Store>
bool buildwords(const Store &events, const char *encoding, SongSink &sink, WordsReading *reading = nullptr,
                bool xf = false, const Words *chosen = nullptr, bool lines = true)
{
    const size_t n = events.size();
    Words taken;
    if (!chosen) {
        WordsCensus census;
        for (size_t i = 0; i < n; ++i) {
            const TextStore::View v = events.text(i);
            census.add(events.source(i), events.track(i), events.tick(i), v.data, v.len);
        }
        taken.source = census.chosen();
        taken.encoding = census.encoding();
        chosen = &taken;
    }
    WordsPasses passes;
    if (!passes.start(*chosen, encoding, xf))
        return false;
    if (reading) {
        reading->source = passes.words();
        reading->encoding = !encoding || !*encoding ? chosen->encoding : encoding;
        notestarts(events, passes.words(), *reading);
    }
    if (!lines) {
        for (size_t i = 0; i < n; ++i)
            passes.infoevent(viewof(events, i), nullptr);
        sink.info(passes.info());
        return true;
    }
    LeadCount lead;
    LineBuilder counting(lead);
    for (size_t i = 0; i < n; ++i)
        passes.infoevent(viewof(events, i), &counting);
    counting.finish();
    sink.info(passes.info());
    LeadDrop drop(sink, lead);
    LineBuilder builder(drop);
    passes.rewind();
    for (size_t i = 0; i < n; ++i)
        passes.lineevent(viewof(events, i), builder);
    builder.finish();
    return true;
}

// The song model, built from what a sink gets.
class ModelSink : public SongSink {
public:
    explicit ModelSink(Song &song) : song_(song) {}
    void info(const SongInfo &info) override { song_.info = info; }
    void beginline(bool paragraph) override
    {
        song_.lines.emplace_back();
        song_.lines.back().paragraph = paragraph;
    }
    void syllable(const Syllable &s) override { song_.lines.back().syllables.push_back(s); }

private:
    Song &song_;
};

// A pass over the file that hands each text event to feed, quietly: 1 when
// the whole file was read, 0 after an error.
int feedpass(const char *name, const TextFeed &feed)
{
    const SongReport quiet = [](bool, const char *) {};
    SongReader reader(name, quiet, feed);
    return reader.stream() && reader.run() ? 1 : 0;
}

// The first pass of readsong over the events, with the reader's messages
// (those about the header chunk while the file is opened in the base
// form): its result as readsong's.
int messagepass(const char *name, const SongReport &report, bool &xf, int32_t *errorpos)
{
    SongReader reader(name, report);
    reader.keepnothing();
    if (!reader.stream()) {
        errno = reader.openerror();
        return -1;
    }
    const int result = reader.run() ? 1 : 0;
    if (!result && errorpos)
        *errorpos = reader.eventpos();
    xf = reader.xf;
    return result;
}

} // namespace

bool buildsong(const std::vector<TextEvent> &events, const char *encoding, Song &song)
{
    Song out;
    ModelSink keep(out);
    if (!buildwords(EventList(events), encoding, keep))
        return false;
    song = std::move(out);
    return true;
}

int readsong(const char *name, const char *encoding, SongSink &sink, const SongReport &report, int32_t *errorpos)
{
    const auto fail = [&](const char *msg) {
        if (report)
            report(true, msg);
        else
            fprintf(stderr, "error: %s\n", msg);
        return 0;
    };
    if (!knownencoding(encoding))
        return fail((std::string("unknown encoding ") + encoding).c_str());
    try {
        // The words, chosen by the census before the passes.
        const Words words = choosewords(name);
        bool xf = false;
        const int result = messagepass(name, report, xf, errorpos);
        if (result < 0)
            return result;
        WordsPasses passes;
        passes.start(words, encoding, xf, sink.lists());
        LeadCount lead;
        LineBuilder counting(lead);
        feedpass(name, [&](const TextView &e) { passes.infoevent(e, &counting); });
        counting.finish();
        sink.info(passes.info());
        LeadDrop drop(sink, lead);
        LineBuilder builder(drop);
        passes.rewind();
        feedpass(name, [&](const TextView &e) { passes.lineevent(e, builder); });
        builder.finish();
        return result;
    } catch (const std::bad_alloc &) {
        if (errorpos)
            *errorpos = -1;
        return fail("out of memory");
    }
}

int readsong(const char *name, const char *encoding, Song &song, const SongReport &report, int32_t *errorpos)
{
    song = Song();
    Song out;
    ModelSink sink(out);
    const int result = readsong(name, encoding, sink, report, errorpos);
    song = std::move(out);
    return result;
}

namespace {

// What a reading without lines keeps of each text event the skim hands on:
// its start flags (see WordsReading) and whether it shows a byte beyond
// ASCII, for the words' events once the census has chosen them; and the
// bytes of the few that carry song information (header lines, tags), the
// only ones the information pass reads.
class StartsReading {
public:
    void add(uint32_t tick, uint16_t track, TextSource source, const uint8_t *data, size_t len)
    {
        // As the store keeps them: no event is longer than its blocks.
        len = std::min(len, longesttext);
        const TextStore::View v{data, len};
        bool beyond = false;
        const char *tag = nullptr;
        const uint8_t flags = startflags(source, v, beyond, &tag);
        starts_.push_back(Start{track, source, flags, beyond});
        // What the information pass reads (WordsPasses::infoevent): a
        // header line, a lyric of tags, a tag that chooses the encoding.
        if ((flags & WordsReading::header) || tag || (source == TextSource::lyric && len > 1 && data[0] == '{'))
            info_.push(tick, 0, track, source, data, len);
    }
    // The reading of the words chosen.
    void finish(const Words &words, bool xf, WordsReading &reading) const
    {
        WordsPasses passes;
        if (!passes.start(words, nullptr, xf))
            return;
        reading.source = passes.words();
        reading.encoding = words.encoding;
        for (const Start &s : starts_) {
            if (s.source != reading.source.source || s.track != reading.source.track)
                continue;
            reading.starts.push_back(s.flags);
            reading.beyondascii = reading.beyondascii || s.beyond;
        }
        for (size_t i = 0; i < info_.size(); ++i)
            passes.infoevent(viewof(info_, i), nullptr);
        reading.song.info = passes.info();
    }

private:
    static constexpr size_t longesttext = size_t(1) << 20;
    struct Start {
        uint16_t track;
        TextSource source;
        uint8_t flags;
        bool beyond;
    };
    std::vector<Start> starts_;
    TextStore info_;
};

// The census's skim of name, each text-like event handed to keepevent;
// words are chosen's when given, else the census's (copied to census when
// set). False when the file cannot be opened.
bool skimwords(const char *name, const Words *chosen, Words *census, const CensusFeed &keepevent, Words &words)
{
    words = choosewords(name, chosen == nullptr, keepevent);
    if (chosen)
        words = *chosen;
    else if (census)
        *census = words;
    FILE *f = fopen(name, "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// readwords without lines: the starts and the information only.
int readstarts(const char *name, WordsReading &reading, const Words *chosen, Words *census)
{
    StartsReading starts;
    bool xf = false;
    const CensusFeed keepevent = [&](int16_t type, uint32_t tick, uint16_t track, const uint8_t *data, size_t len) {
        TextSource source = TextSource::sysexlyric;
        if (karaoke::isxfversion(type, data, len))
            xf = true;
        else if (type == 0xF0 || textsource(type, source))
            starts.add(tick, track, source, data, len);
    };
    Words words;
    if (!skimwords(name, chosen, census, keepevent, words))
        return -1;
    starts.finish(words, xf, reading);
    return 1;
}

} // namespace

int readwords(const char *name, WordsReading &reading, const Words *chosen, bool lines, Words *census)
{
    reading = WordsReading();
    if (!lines) {
        try {
            return readstarts(name, reading, chosen, census);
        } catch (const std::bad_alloc &) {
            reading = WordsReading();
            return 0;
        }
    }
    try {
        // The census's skim reads the text-like events of the chunks that
        // hold any: they are kept as it hands them on.
        TextStore events;
        bool xf = false;
        const CensusFeed keepevent = [&](int16_t type, uint32_t tick, uint16_t track, const uint8_t *data,
                                         size_t len) {
            TextSource source = TextSource::sysexlyric;
            if (karaoke::isxfversion(type, data, len))
                xf = true;
            else if (type == 0xF0 || textsource(type, source))
                events.push(tick, 0, track, source, data, len);
        };
        // Given the words, the skim only counts.
        Words words;
        if (!skimwords(name, chosen, census, keepevent, words))
            return -1;
        ModelSink keep(reading.song);
        buildwords(events, nullptr, keep, &reading, xf, &words, lines);
        return 1;
    } catch (const std::bad_alloc &) {
        reading = WordsReading();
        return 0;
    }
}

std::string clocktime(uint32_t ms)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%02lu:%02lu.%03lu", static_cast<unsigned long>(ms / 60000),
             static_cast<unsigned long>(ms / 1000 % 60), static_cast<unsigned long>(ms % 1000));
    return buf;
}

std::string lrctime(uint32_t ms)
{
    const uint64_t cs = (uint64_t(ms) + 5) / 10;
    return twodigits(static_cast<unsigned long>(cs / 6000)) + ":" + twodigits(static_cast<unsigned long>(cs / 100 % 60)) +
           "." + twodigits(static_cast<unsigned long>(cs % 100));
}

void FormWriter::info(const SongInfo &info)
{
    if (form_ != LyricForm::lyrics)
        put_(lrcinfo(info));
}

void FormWriter::syllable(const Syllable &syllable)
{
    if (first_) {
        first_ = false;
        put_(form_ == LyricForm::lyrics ? clocktime(syllable.ms) + "  " : "[" + lrctime(syllable.ms) + "]");
    }
    if (form_ == LyricForm::elrc)
        put_("<" + lrctime(syllable.ms) + ">");
    put_(syllable.text);
}

namespace {

// The model's lines through the form's writer, into one string.
std::string formatted(LyricForm form, const SongInfo *info, const std::vector<LyricLine> &lines)
{
    std::string s;
    FormWriter w(form, [&](const std::string &piece) { s += piece; });
    if (info)
        w.info(*info);
    for (const LyricLine &line : lines) {
        if (line.syllables.empty())
            continue;
        w.beginline(line.paragraph);
        for (const Syllable &syl : line.syllables)
            w.syllable(syl);
        w.endline();
    }
    return s;
}

} // namespace

std::string lyricsline(const LyricLine &line)
{
    return formatted(LyricForm::lyrics, nullptr, {line});
}

std::string lrcinfo(const SongInfo &info)
{
    std::string s;
    if (!info.title.empty())
        s += "[ti:" + info.title + "]\n";
    if (!info.artist.empty())
        s += "[ar:" + info.artist + "]\n";
    if (!info.language.empty())
        s += "[la:" + info.language + "]\n";
    return s;
}

std::string lrcline(const LyricLine &line, bool enhanced)
{
    return formatted(enhanced ? LyricForm::elrc : LyricForm::lrc, nullptr, {line});
}

std::string formatlyrics(const Song &song)
{
    return formatted(LyricForm::lyrics, nullptr, song.lines);
}

std::string formatlrc(const Song &song)
{
    return formatted(LyricForm::lrc, &song.info, song.lines);
}

std::string formatelrc(const Song &song)
{
    return formatted(LyricForm::elrc, &song.info, song.lines);
}
