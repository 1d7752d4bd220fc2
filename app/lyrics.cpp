#include "lyrics.h"

#include "karaoke.h"
#include "mergingreader.h"
#include "textdecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace {

// Collects the text events that may carry words, with their merged tick and
// time. options_ stays 0, so tempo events are decoded and elapsedms_
// follows the tempo map of all tracks in merged order.
class SongReader : public MergingReader {
public:
    SongReader(const char *name, const SongReport &report)
        : MergingReader(name, nullptr, readmode), report_(report)
    {
    }
    // The events are counted in census instead of kept, and every message,
    // those about the header chunk too, goes to report: the file is opened
    // here, once this reader's overrides are in force.
    SongReader(const char *name, const SongReport &report, WordsCensus &census)
        : report_(report), census_(&census)
    {
        open(name, nullptr, readmode);
    }

    std::vector<TextEvent> events;

    void error(const char *msg) override
    {
        if (report_)
            report_(true, msg);
        else
            MidiFile::error(msg);
        abort_ = 1;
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
        if (type == karaoke::texttype || type == karaoke::lyrictype || type == karaoke::markertype) {
            const std::string bytes = readspan(file, pos, len);
            add(type, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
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
        if (type == karaoke::texttype)
            source = TextSource::text;
        else if (type == karaoke::lyrictype)
            source = TextSource::lyric;
        else if (type == karaoke::markertype)
            source = TextSource::marker;
        else
            return;
        push(source, data, len);
    }
    void addsysex(const uint8_t *data, size_t len)
    {
        push(TextSource::sysexlyric, data + karaoke::sysexprefixsize, karaoke::sysexlyriclength(data, len));
    }
    void push(TextSource source, const uint8_t *data, size_t len)
    {
        if (census_) {
            census_->add(source, track_, data, len);
            return;
        }
        TextEvent e;
        e.tick = uint32_t(ticks_);
        e.ms = elapsedms_;
        e.track = track_;
        e.source = source;
        if (len)
            e.bytes.assign(reinterpret_cast<const char *>(data), len);
        events.push_back(std::move(e));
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
    WordsCensus *census_ = nullptr;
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

// A tag at the start of a lyric that names the encoding of what follows,
// as the MIDI association's recommendation for lyric events has it:
// {@LATIN} is Latin-1, {@JP} Shift-JIS. Returns its length, 0 for none.
size_t encodingtag(const char *data, size_t len, const char **encoding)
{
    static const struct {
        const char *tag;
        const char *encoding;
    } tags[] = {{"{@LATIN}", "latin1"}, {"{@JP}", "shift_jis"}};
    if (len == 0 || data[0] != '{')
        return 0;
    for (const auto &t : tags) {
        const size_t n = strlen(t.tag);
        if (len >= n && sameascii(data, t.tag, n)) {
            *encoding = t.encoding;
            return n;
        }
    }
    return 0;
}

size_t encodingtag(const std::string &bytes, const char **encoding)
{
    return encodingtag(bytes.data(), bytes.size(), encoding);
}

// True when the text, behind its first skip bytes and its marks, has a
// byte that shows: such an event is a syllable for choosing the source.
bool hasvisible(const uint8_t *data, size_t len, size_t skip)
{
    size_t i = skip;
    while (i < len && (data[i] == karaoke::linemark || data[i] == karaoke::paragraphmark))
        ++i;
    for (; i < len; ++i)
        if (data[i] > 0x20 && data[i] != 0x7F)
            return true;
    return false;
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

// Turns the chosen events into lines of syllables: marks and line ends
// break lines, a line starts at its first visible character, blanks at its
// end are dropped and empty lines are not kept (their paragraph mark
// carries over to the next line).
class LineBuilder {
public:
    std::vector<LyricLine> lines;

    void add(const TextEvent &e, size_t skip, TextDecoder &decoder)
    {
        const std::string &b = e.bytes;
        size_t i = skip;
        for (; i < b.size() && (b[i] == char(karaoke::linemark) || b[i] == char(karaoke::paragraphmark)); ++i)
            breakline(b[i] == char(karaoke::paragraphmark));
        std::string u;
        decoder.decode(reinterpret_cast<const uint8_t *>(b.data()) + i, b.size() - i, u);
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
            if (c == ' ' && current_.syllables.empty() && piece_.text.empty())
                continue;
            if (piece_.text.empty()) {
                piece_.tick = e.tick;
                piece_.ms = e.ms;
            }
            piece_.text += c;
        }
        flushpiece();
    }

    void finish() { breakline(false); }

private:
    void flushpiece()
    {
        if (!piece_.text.empty())
            current_.syllables.push_back(std::move(piece_));
        piece_ = Syllable();
    }
    void breakline(bool paragraph)
    {
        flushpiece();
        while (!current_.syllables.empty()) {
            std::string &t = current_.syllables.back().text;
            const size_t end = t.find_last_not_of(' ');
            if (end != std::string::npos) {
                t.resize(end + 1);
                break;
            }
            current_.syllables.pop_back();
        }
        if (!current_.syllables.empty()) {
            lines.push_back(std::move(current_));
            current_ = LyricLine();
        }
        if (paragraph)
            current_.paragraph = true;
    }

    LyricLine current_;
    Syllable piece_;
};

void addheaderline(const std::string &u, SongInfo &info, size_t &titles)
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
        else
            info.titles.push_back(value);
        ++titles;
        break;
    case 'L':
        if (info.language.empty())
            info.language = value;
        break;
    case 'I':
        if (!value.empty())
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

std::string twodigits(unsigned long v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%02lu", v);
    return buf;
}

} // namespace

bool WordsCensus::isheader(TextSource source, const uint8_t *data, size_t len)
{
    return source == TextSource::text && karaoke::isheaderline(karaoke::texttype, data, len);
}

bool WordsCensus::issyllable(TextSource source, const uint8_t *data, size_t len)
{
    const char *tag = nullptr;
    return !isheader(source, data, len) &&
           hasvisible(data, len, encodingtag(reinterpret_cast<const char *>(data), len, &tag));
}

void WordsCensus::scan(Count &c, const uint8_t *data, size_t len)
{
    if (c.valid)
        c.valid = isutf8(data, len, c.multibyte);
}

void WordsCensus::add(TextSource source, int16_t track, const uint8_t *data, size_t len)
{
    // Most events belong to the kind and track of the one before. A track
    // of header lines only has no syllable, but text events.
    const std::pair<int, int16_t> key{int(source), track};
    if (!last_ || last_->first != key)
        last_ = &*counts_.emplace(key, Count()).first;
    Count &c = last_->second;
    if (isheader(source, data, len)) {
        if (!tagged_ && encoding_)
            scan(header_, data, len);
        return;
    }
    const char *tag = nullptr;
    const size_t skip = encodingtag(reinterpret_cast<const char *>(data), len, &tag);
    if (tag)
        tagged_ = true;
    if (!tagged_ && encoding_)
        scan(c, data, len);
    if (hasvisible(data, len, skip))
        ++c.syllables;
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
    for (const auto &c : counts_)
        if (c.second.syllables > most) {
            most = c.second.syllables;
            best.source = TextSource(c.first.first);
            best.track = c.first.second;
        }
    if (most == 0)
        for (const auto &c : counts_)
            if (TextSource(c.first.first) == TextSource::text && (best.track == 0 || c.first.second < best.track))
                best.track = c.first.second;
    return best;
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

bool buildsong(const std::vector<TextEvent> &events, const char *encoding, Song &song)
{
    const bool automatic = !encoding || !*encoding;
    std::unique_ptr<TextDecoder> decoder;
    if (!automatic) {
        decoder = makedecoder(encoding);
        if (!decoder)
            return false;
    }

    // Header lines, encoding tags, and the census that chooses the words.
    const size_t n = events.size();
    std::vector<uint8_t> header(n, 0);
    std::vector<size_t> skip(n, 0);
    std::vector<const char *> tag(n, nullptr);
    WordsCensus census;
    for (size_t i = 0; i < n; ++i) {
        const TextEvent &e = events[i];
        const uint8_t *data = reinterpret_cast<const uint8_t *>(e.bytes.data());
        census.add(e.source, e.track, data, e.bytes.size());
        if (WordsCensus::isheader(e.source, data, e.bytes.size()))
            header[i] = 1;
        else
            skip[i] = encodingtag(e.bytes, &tag[i]);
    }
    const WordsSource words = census.chosen();
    auto ischosen = [&](size_t i) {
        return !header[i] && events[i].source == words.source && events[i].track == words.track;
    };
    if (automatic)
        decoder = makedecoder(census.encoding());

    Song out;
    size_t titles = 0;
    LineBuilder builder;
    std::map<std::string, std::unique_ptr<TextDecoder>> tagged;
    TextDecoder *current = decoder.get();
    for (size_t i = 0; i < n; ++i) {
        const TextEvent &e = events[i];
        if (tag[i] && automatic) {
            std::unique_ptr<TextDecoder> &d = tagged[tag[i]];
            if (!d)
                d = makedecoder(tag[i]);
            if (d)
                current = d.get();
        }
        if (header[i]) {
            std::string u;
            current->decode(reinterpret_cast<const uint8_t *>(e.bytes.data()) + 1, e.bytes.size() - 1, u);
            addheaderline(u, out.info, titles);
        } else if (ischosen(i)) {
            builder.add(e, skip[i], *current);
        }
    }
    builder.finish();
    out.lines = std::move(builder.lines);
    // Lines that lie wholly at tick 0 ahead of the song are a title or a
    // remark, not sung: "CCR" and "All rights reserved" in lyric events of
    // the corpus, and in a converted file the text events of the other
    // tracks ("Generated by ...", instrument names), which the converter
    // merges into the one track ahead of the first line mark. A text that
    // lies wholly at tick 0 is kept. (Ticks never decrease, so a line whose
    // last syllable is at tick 0 lies wholly there.)
    size_t lead = 0;
    while (lead < out.lines.size() && out.lines[lead].syllables.back().tick == 0)
        ++lead;
    if (lead < out.lines.size())
        out.lines.erase(out.lines.begin(), out.lines.begin() + std::ptrdiff_t(lead));
    song = std::move(out);
    return true;
}

int readsong(const char *name, const char *encoding, Song &song, const SongReport &report, int32_t *errorpos)
{
    song = Song();
    if (!knownencoding(encoding)) {
        const std::string msg = std::string("unknown encoding ") + encoding;
        if (report)
            report(true, msg.c_str());
        else
            fprintf(stderr, "error: %s\n", msg.c_str());
        return 0;
    }
    int result = 0, openerror = 0;
    {
        SongReader reader(name, report);
        if (!reader.stream()) {
            openerror = reader.openerror();
            result = -1;
        } else {
            result = reader.run() ? 1 : 0;
            if (!result && errorpos)
                *errorpos = reader.eventpos();
            buildsong(reader.events, encoding, song);
        }
    }
    if (result < 0)
        errno = openerror;
    return result;
}

bool takecensus(const char *name, WordsCensus &census)
{
    const SongReport quiet = [](bool, const char *) {};
    SongReader reader(name, quiet, census);
    if (!reader.stream())
        return false;
    reader.run();
    return true;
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

std::string formatlyrics(const Song &song)
{
    std::string s;
    for (const LyricLine &line : song.lines) {
        if (line.syllables.empty())
            continue;
        s += clocktime(line.syllables[0].ms) + "  ";
        for (const Syllable &syl : line.syllables)
            s += syl.text;
        s += '\n';
    }
    return s;
}

namespace {

// The information tags and then one line per lyric line; enhanced puts a
// word stamp before every syllable.
std::string lrc(const Song &song, bool enhanced)
{
    std::string s;
    if (!song.info.title.empty())
        s += "[ti:" + song.info.title + "]\n";
    if (!song.info.artist.empty())
        s += "[ar:" + song.info.artist + "]\n";
    if (!song.info.language.empty())
        s += "[la:" + song.info.language + "]\n";
    for (const LyricLine &line : song.lines) {
        if (line.syllables.empty())
            continue;
        s += "[" + lrctime(line.syllables[0].ms) + "]";
        for (const Syllable &syl : line.syllables) {
            if (enhanced)
                s += "<" + lrctime(syl.ms) + ">";
            s += syl.text;
        }
        s += '\n';
    }
    return s;
}

} // namespace

std::string formatlrc(const Song &song)
{
    return lrc(song, false);
}

std::string formatelrc(const Song &song)
{
    return lrc(song, true);
}
