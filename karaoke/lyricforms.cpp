// The syllables and the opening events of the two forms that follow a
// published format: XF lyrics and the lyric events the MIDI standard's
// recommended practice describes. Both are lyric events in one track of a
// format-0 file, written from the words read before the conversion
// (WordsReading): its song information goes into the opening events, and
// what each syllable of the words begins with tells whether the one before
// it ends a word.
#include "lyricconverter.h"

#include "karaoke.h"
#include "textdecoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Text for lyric events in one byte per character: ASCII and, with latin1,
// Latin-1; any other character in its nearest ASCII spelling. True when a
// character was respelled.
bool onebytetext(const std::string &utf8, bool latin1, std::string &out)
{
    bool respelled = false;
    for (size_t i = 0; i < utf8.size();) {
        const size_t at = i;
        const uint32_t c = nextcodepoint(utf8, i);
        if (c < 0x80 || (latin1 && c >= 0xA0 && c <= 0xFF)) {
            out += char(c);
            continue;
        }
        out += LyricConverter::asciispelling(utf8.substr(at, i - at));
        respelled = true;
    }
    return respelled;
}

// A field of the XF Information Header: its fields are separated by colons
// (XF format document, section 2.2), so a colon in the text becomes a
// blank.
std::string xffield(std::string text)
{
    for (char &c : text)
        if (c == ':')
            c = ' ';
    return text;
}

// The value of a song information tag: "\" escapes the reserved "{", "}"
// and "\" (RP-026, section 2).
std::string tagvalue(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '{' || c == '}' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// The input's own identification of these forms is left out: the output
// gets its own, made from the song information.
bool LyricConverter::formheader(int16_t type, const uint8_t *data, size_t len) const
{
    if (!publishedform())
        return false;
    // The common syllable of a .kar: a text event that begins no XF header.
    if (type == karaoke::texttype && (len == 0 || data[0] != 'X'))
        return false;
    if (karaoke::isxfversion(type, data, len) || karaoke::isxfheader(type, data, len))
        return true;
    // An event of tags only (song information, character set).
    if (type != karaoke::lyrictype)
        return false;
    size_t at = 0;
    while (size_t n = karaoke::lyrictag(data + at, len - at))
        at += n;
    return at > 0 && at == len;
}

// The words are read first (in the census's skim, when it read them): the
// song information goes into the opening events, and a syllable ends its
// word when the next begins one.
void LyricConverter::readforwords(const Words &chosen)
{
    if (chosen.reading) {
        reading_ = chosen.reading;
    } else {
        auto reading = std::make_shared<WordsReading>();
        readwords(inname_.c_str(), *reading, &chosen, false);
        reading_ = std::move(reading);
    }
    const std::vector<uint8_t> &starts = reading_->starts;
    endsword_.assign(starts.size(), true);
    endsline_.assign(starts.size(), true);
    bool word = true, line = true; // after the last syllable, a word and a line end
    const uint8_t breaks = WordsReading::linebreak | WordsReading::paragraphbreak;
    for (size_t i = starts.size(); i-- > 0;) {
        endsword_[i] = word || (starts[i] & WordsReading::breakafter) ? 1 : 0;
        endsline_[i] = line || (starts[i] & WordsReading::breakafter) ? 1 : 0;
        if (starts[i] & WordsReading::syllable) {
            word = (starts[i] & (WordsReading::blank | breaks)) != 0;
            line = (starts[i] & breaks) != 0;
        } else if (starts[i] & (breaks | WordsReading::breakafter)) {
            word = line = true; // a break alone still ends the line before it
        } else if (starts[i] & WordsReading::blank) {
            word = true; // so does a blank alone the word
        }
    }
    Words words = chosen;
    words.source = reading_->source;
    words.encoding = reading_->encoding;
    usewords(words);
}

void LyricConverter::writelyric(const std::string &text)
{
    const size_t n = text.size() < 0x7FFF ? text.size() : 0x7FFF;
    writer_->meta(karaoke::lyrictype, uint16_t(n), reinterpret_cast<const uint8_t *>(text.data()));
}

// The events at the start of the track.
void LyricConverter::writeopening()
{
    const SongInfo none;
    const SongInfo &info = reading_ ? reading_->song.info : none;
    std::string title, artist;
    bool latin1 = dialect_ == xf || (reading_ && reading_->beyondascii);
    for (const char c : info.title + info.artist)
        latin1 = latin1 || uint8_t(c) >= 0x80;
    onebytetext(info.title, latin1, title);
    onebytetext(info.artist, latin1, artist);
    if (dialect_ == xf) {
        // Section 2.1: the XF Version ID first, "XF02" with the status bits
        // of an XF Information Header (bit 0) and lyric events (bit 3).
        static const uint8_t version[9] = {0x43, 0x7B, 0x00, 'X', 'F', '0', '2', 0x00, 0x09};
        writer_->meta(karaoke::sequencerspecifictype, sizeof version, version);
        // Section 2.2: date, country, category, beat, melody instrument,
        // vocal type, composer, lyricist, arranger, performer, programmer;
        // then language (L1: Latin-1 text), title, composer, lyricist,
        // arranger, performer, programmer.
        const std::string hd = "XFhd:::::::::" + xffield(artist) + ":";
        const std::string ln = "XFln:L1:" + xffield(title) + "::::" + xffield(artist) + ":";
        writer_->meta(karaoke::texttype, uint16_t(hd.size()), reinterpret_cast<const uint8_t *>(hd.data()));
        writer_->meta(karaoke::texttype, uint16_t(ln.size()), reinterpret_cast<const uint8_t *>(ln.data()));
        return;
    }
    // RP-026: the character set first (ASCII unless told), then the song
    // information, each a tag in a lyric event at the start.
    if (latin1)
        writelyric("{@LATIN}");
    if (!title.empty())
        writelyric("{#Title=" + tagvalue(title) + "}");
    if (!artist.empty())
        writelyric("{#Artist=" + tagvalue(artist) + "}");
}

// One event of the words in the XF or the standard form. Its marks (a
// .kar's "/" and "\", a lyric's carriage return and line feed) break the
// line; tags are left out, the opening events carry them.
void LyricConverter::singform(int16_t len, const uint8_t *data)
{
    const size_t index = wordsseen_ - 1;
    if (singplain(len, data, index))
        return;
    bool line = false, paragraph = false;
    const size_t at = leadingmarks(data, size_t(len), line, paragraph);
    // Before the first syllable a new line shows nothing: it is left out.
    line = (line || pendingline_) && sungany_;
    paragraph = paragraph || pendingparagraph_;
    pendingline_ = pendingparagraph_ = false;
    const size_t end = trailingbreaks(data, at, size_t(len));
    formtext(data + at, end - at);
    std::string &text = text_;
    trimblanks(text, line || paragraph || !sungany_, index);
    // A break with no text goes with the next syllable.
    if (text.empty()) {
        pendingline_ = pendingline_ || line;
        pendingparagraph_ = pendingparagraph_ || paragraph;
        return;
    }
    sungany_ = true;
    if (dialect_ == xf) {
        singxf(line, paragraph, text);
        return;
    }
    singstandard(line, paragraph, index, text);
}

namespace {

// The bytes a plain syllable is made of: printable ASCII but for the marks
// of a line or paragraph, the tags' braces and the XF codes.
struct PlainBytes {
    bool plain[256] = {};
    PlainBytes()
    {
        for (int c = 0x20; c < 0x7F; ++c)
            plain[c] = std::string("/\\{}<>^%").find(char(c)) == std::string::npos;
    }
};

} // namespace

// The common syllable, written as it stands (in the standard form the
// blank that ends a word moved to its end): plain bytes only, within a line
// (no line begins before it), no blank at the end of a line's last
// syllable. What the general steps below make of such a syllable; false
// for any other.
bool LyricConverter::singplain(int16_t len, const uint8_t *data, size_t index)
{
    static const PlainBytes bytes;
    if (len <= 0 || !sungany_ || pendingline_ || pendingparagraph_)
        return false;
    for (int16_t i = 0; i < len; ++i)
        if (!bytes.plain[data[i]])
            return false;
    // In the standard form the blank moved to the syllable before is left out.
    if (dialect_ == standard && movedblank_ && data[0] == ' ') {
        if (len == 1)
            return false;
        ++data;
        --len;
    }
    const bool lastofline = index < endsline_.size() && endsline_[index];
    if (lastofline && data[len - 1] == ' ')
        return false;
    movedblank_ = false;
    if (dialect_ == standard && index < endsword_.size() && endsword_[index] && data[len - 1] != ' ') {
        movedblank_ = true;
        uint8_t word[256];
        if (size_t(len) >= sizeof word) {
            text_.assign(reinterpret_cast<const char *>(data), size_t(len));
            text_ += ' ';
            writelyric(text_);
            return true;
        }
        memcpy(word, data, size_t(len));
        word[len] = ' ';
        writer_->meta(karaoke::lyrictype, uint16_t(len + 1), word);
        return true;
    }
    writer_->meta(karaoke::lyrictype, uint16_t(len), data);
    return true;
}

// Where the text of an event of the words begins: after its tags and its
// marks (a .kar's "/" and "\", a lyric's carriage return and line feed),
// which set line and paragraph.
size_t LyricConverter::leadingmarks(const uint8_t *data, size_t len, bool &line, bool &paragraph)
{
    size_t at = 0;
    while (size_t n = karaoke::lyrictag(data + at, len - at))
        at += n;
    for (; at < len; ++at) {
        const uint8_t c = data[at];
        if (c == karaoke::linemark || c == karaoke::lineend)
            line = true;
        else if (c == karaoke::paragraphmark || c == karaoke::paragraphend)
            paragraph = true;
        else
            break;
    }
    return at;
}

// Where the text ends before the line ends after it (as some lyric events
// have them): those break the line before the next syllable, where these
// forms mark it.
size_t LyricConverter::trailingbreaks(const uint8_t *data, size_t at, size_t end)
{
    for (; end > at && (data[end - 1] == karaoke::lineend || data[end - 1] == karaoke::paragraphend); --end) {
        pendingline_ = pendingline_ || data[end - 1] == karaoke::lineend;
        pendingparagraph_ = pendingparagraph_ || data[end - 1] == karaoke::paragraphend;
    }
    return end;
}

// The blanks that begin or end a line show nothing; in the standard form
// the blank a word begins with moves to the end of the syllable before
// (others stay, so that the line reads as before).
void LyricConverter::trimblanks(std::string &text, bool linestart, size_t index)
{
    if (linestart)
        text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
    else if (dialect_ == standard && movedblank_ && !text.empty() && text[0] == ' ')
        text.erase(0, 1);
    if (index < endsline_.size() && endsline_[index])
        text.erase(text.find_last_not_of(' ') + 1);
    movedblank_ = false;
}

// RP-017: one syllable an event, a word ended by its blank, a carriage
// return ending a line and a line feed a paragraph, each in an event of
// its own at the time of the line it ends (as the lyric form writes
// them), so that players show the line when it is sung.
void LyricConverter::singstandard(bool line, bool paragraph, size_t index, std::string &text)
{
    if (paragraph)
        writelyric("\n"); // a new paragraph begins a new line too
    else if (line)
        writelyric("\r");
    if (index < endsword_.size() && endsword_[index] && text.back() != ' ') {
        text += ' ';
        movedblank_ = true;
    }
    writelyric(text);
}

// The text of a syllable as these forms write it, into text_ (whose room
// is kept from one syllable to the next): one byte per character, control
// characters left out and a tab a blank.
void LyricConverter::formtext(const uint8_t *data, size_t len)
{
    const char *p = reinterpret_cast<const char *>(data);
    // The common syllable: every byte shows, in ASCII.
    size_t shown = 0;
    while (shown < len && uint8_t(data[shown] - 0x20) < 0x5F)
        ++shown;
    if (shown == len) {
        text_.assign(p, len);
        return;
    }
    text_.clear();
    const bool ascii = asciionly(data, len);
    std::string onebyte;
    if (!ascii && decoder_) {
        std::string u;
        decoder_->decode(data, len, u);
        if (onebytetext(u, true, onebyte))
            ++respelled_;
        p = onebyte.data();
        len = onebyte.size();
    }
    for (size_t i = 0; i < len; ++i) {
        const char c = p[i];
        if (c == '\t')
            text_ += ' ';
        else if (uint8_t(c) >= 0x20 && c != 0x7F)
            text_ += c;
    }
}

// XF lyrics (section 2.3): "<" before the first syllable of a page, "/"
// before that of a line, and the codes' characters in the words taken as
// they are behind a "\".
void LyricConverter::singxf(bool line, bool paragraph, const std::string &text)
{
    static const struct Codes {
        bool code[256] = {};
        Codes()
        {
            for (const char c : std::string("/<>^%\\{}"))
                code[uint8_t(c)] = true;
        }
    } codes;
    bool plain = !line && !paragraph;
    for (size_t i = 0; i < text.size() && plain; ++i)
        plain = !codes.code[uint8_t(text[i])];
    if (plain) { // the common syllable: written as it is
        writelyric(text);
        return;
    }
    std::string &out = out_;
    out.clear();
    if (paragraph)
        out += char(karaoke::xfnewpage);
    else if (line)
        out += char(karaoke::xfnewline);
    for (const char c : text) {
        if (codes.code[uint8_t(c)])
            out += '\\';
        out += c;
    }
    if (!out.empty())
        writelyric(out);
}
