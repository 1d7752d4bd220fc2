#include "lyricconverter.h"

#include "cli.h"
#include "karaoke.h"
#include "textdecoder.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The writer of a conversion without an output: it has no file, so every
// write is dropped, and nothing it would have written is worth a message.
class NoOutput : public SongWriter {
public:
    NoOutput() : SongWriter(nullptr) {}
    void error(const char *) override {}
    void warning(const char *) override {}
};

// The writer of the output: a write that fails names the output.
class OutputWriter : public SongWriter {
public:
    OutputWriter(const char *name, FILE *adopted) : SongWriter(name, adopted) {}
    void error(const char *msg) override { cli::outputerror(msg); }
};

// The nearest ASCII spelling of a code point beyond ASCII, "?" for one
// without: Latin-1 letters and signs, Latin Extended-A, typographic quotes,
// dashes and the ellipsis.
void appendspelling(uint32_t c, std::string &out)
{
    static const char *const latin1[96] = {
        " ", "!", "c", "L", "?", "Y", "|", "S", "\"", "(c)", "a", "<<", "-", "-", "(R)", "-",
        "o", "+-", "2", "3", "'", "u", "P", ".", ",", "1", "o", ">>", "1/4", "1/2", "3/4", "?",
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
        "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y"};
    // U+0100 to U+017F, one letter each but for the ligatures below.
    static const char extended[] = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNn"
                                   "OoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
    static_assert(sizeof extended == 129, "one letter for each of U+0100 to U+017F");
    if (c >= 0xA0 && c <= 0xFF) {
        out += latin1[c - 0xA0];
        return;
    }
    static const struct {
        uint32_t code;
        const char *spelling;
    } others[] = {{0x132, "IJ"},  {0x133, "ij"},  {0x152, "OE"},  {0x153, "oe"},  {0x2010, "-"},  {0x2011, "-"},
                  {0x2012, "-"},  {0x2013, "-"},  {0x2014, "-"},  {0x2015, "-"},  {0x2212, "-"},  {0x2018, "'"},
                  {0x2019, "'"},  {0x201B, "'"},  {0x2032, "'"},  {0x201A, ","},  {0x201C, "\""}, {0x201D, "\""},
                  {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""}, {0x2026, "..."}, {0x2022, "*"}, {0x20AC, "EUR"},
                  {0x2122, "TM"}};
    for (const auto &o : others)
        if (o.code == c) {
            out += o.spelling;
            return;
        }
    if (c >= 0x100 && c <= 0x17F) {
        out += extended[c - 0x100];
        return;
    }
    out += '?';
}

// UTF-8 (as a decoder writes it) in 7-bit ASCII, each character beyond
// ASCII in its nearest spelling.
std::string asciitext(const std::string &u)
{
    std::string out;
    for (size_t i = 0; i < u.size();) {
        const uint8_t b = uint8_t(u[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        uint32_t c = n == 1 ? 0xFFFD : uint32_t(b & (0x7F >> n));
        for (size_t k = 1; k < n; ++k)
            c = c << 6 | (i + k < u.size() ? uint8_t(u[i + k]) & 0x3F : 0);
        appendspelling(c, out);
        i += n;
    }
    return out;
}

} // namespace

std::string LyricConverter::asciispelling(const std::string &utf8)
{
    return asciitext(utf8);
}

LyricConverter::LyricConverter(const char *inname, const char *outname, LyricDialect dialect, const Words *words,
                               FILE *outfile)
    : MergingReader(inname, nullptr, readmode)
{
    std::unique_ptr<FILE, int (*)(FILE *)> given(outfile, fclose);
    // The events intercepted arrive undecoded: meta() and metafile(),
    // sysex() and sysexfile().
    setoptions(genericmeta | plainsysex);
    dialect_ = dialect;
    // An input that is missing or not MIDI must never cost an existing output.
    // Without one, and when the output cannot be created, the converter holds
    // a writer without a file.
    if (stream() && headerread()) {
        writer_.reset(new (std::nothrow) OutputWriter(outname, given.get()));
        if (writer_)
            given.release(); // the writer's now
        if (!writer_ || !writer_->stream()) {
            cli::openerror(outname, writer_ ? writer_->openerror() : ENOMEM);
            outputfailed_ = true;
            writer_.reset();
        }
    }
    if (!writer_)
        writer_ = std::make_unique<NoOutput>();
    inname_ = inname ? inname : "";
    farfisa_ = dialect == farfisa;
    // What the library copies: set once, by usewords where there are words.
    if (words && publishedform() && stream() && headerread())
        readforwords(*words);
    else if (words)
        usewords(*words);
    else
        copyto(writer_.get(), copyrules());
    switch (dialect) {
    case farfisa:
        nocr_ = 1;
        nolf_ = 1;
        form_ = sysexblock;
        break;
    case cakewalk3:
        form_ = markermeta;
        break;
    default: // cakewalk, tune1000
        form_ = lyricmeta;
        break;
    }
}

void LyricConverter::usewords(const Words &words)
{
    words_ = std::make_unique<Words>(words);
    if (decodeswords(dialect_))
        decoder_ = makedecoder(words_->encoding.c_str());
    blocks_ = words.blocks;
    copyto(writer_.get(), copyrules());
}

// The text events (their type 1, 3, 5 and 6), and with words the
// system-exclusive messages unless the file holds no lyric among them
// (those outside the words become text): the library copies the rest.
CopyRules LyricConverter::copyrules() const
{
    CopyRules rules = transforms_;
    rules.interceptmeta(karaoke::texttype)
        .interceptmeta(karaoke::tracknametype)
        .interceptmeta(karaoke::lyrictype)
        .interceptmeta(karaoke::markertype);
    if (words_ && blocks_)
        rules.interceptsysex();
    // The XF and the standard form leave out the input's own identification
    // of those forms: the XF Version ID and lyrics header as well.
    if (publishedform())
        rules.interceptmeta(karaoke::sequencerspecifictype).interceptmeta(karaoke::cuepointtype);
    return rules;
}

bool LyricConverter::transpose(int semitones)
{
    if (!transforms_.noteoffset(semitones))
        return false;
    copyto(writer_.get(), copyrules());
    return true;
}

void LyricConverter::removenotes(int channel)
{
    transforms_.dropnotes(channel >= 0 && channel < 16 ? uint16_t(1u << channel) : 0);
    copyto(writer_.get(), copyrules());
}

bool LyricConverter::scaletempo(int percent)
{
    if (!transforms_.temposcale(percent))
        return false;
    copyto(writer_.get(), copyrules());
    return true;
}

// True when a span of the input holds ASCII only.
bool LyricConverter::spanascii(int32_t pos, int32_t len)
{
    bool ascii = true;
    eachwindow(pos, len, [&ascii](const uint8_t *p, uint16_t n) {
        for (uint16_t k = 0; k < n && ascii; ++k)
            ascii = p[k] < 0x80;
        return ascii;
    });
    return ascii;
}

// A long syllable of the 7-bit form beyond ASCII: decoded, respelled and
// written as one block, however long.
void LyricConverter::longascii(int32_t pos, int32_t len)
{
    const std::string bytes = bytesat(pos, len);
    std::string u;
    decoder_->decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), u);
    const std::string text = asciitext(u);
    ++respelled_;
    const uint32_t prefix = uint32_t(karaoke::sysexprefixsize);
    writer_->writedelta();
    writer_->writestatus(0xF0);
    writer_->writevarlen(prefix + uint32_t(text.size()) + 1);
    writer_->writebytes(uint16_t(prefix), karaoke::sysexprefix);
    for (size_t at = 0; at < text.size();) {
        const size_t n = text.size() - at < 0x8000 ? text.size() - at : 0x8000;
        writer_->writebytes(uint16_t(n), reinterpret_cast<const uint8_t *>(text.data()) + at);
        at += n;
    }
    writer_->writebyte(0xF7);
}

LyricConverter::~LyricConverter()
{
    closeoutput();
}

int LyricConverter::closeoutput()
{
    if (!closed_) {
        closed_ = true;
        if (respelled_ > 0) {
            char msg[96];
            snprintf(msg, sizeof msg, "%lu syllable%s respelled in 7-bit ASCII", static_cast<unsigned long>(respelled_),
                     respelled_ == 1 ? "" : "s");
            warning(msg);
        }
        // A pause that nothing but the ends of the tracks follow is not
        // part of the song: the output ends before it.
        if (pausedat_ >= 0 && writer_->midilength() == pausedat_)
            writer_->droppending();
        writer_->endtrack();
        if (!writer_->finish())
            outputfailed_ = true;
    }
    return outputfailed_ ? 0 : 1;
}

void LyricConverter::error(const char *msg)
{
    cli::consoleerror(msg);
    fail();
}

void LyricConverter::warning(const char *msg)
{
    cli::consolewarning(msg);
}

void LyricConverter::largepause(int32_t ticks)
{
    MergingReader::largepause(ticks);
    pausedat_ = writer_->midilength();
}

void LyricConverter::progress(int16_t percent)
{
    cli::progress(percent);
}

void LyricConverter::header(int16_t /*format*/, uint16_t /*ntracks*/, int16_t unitsperbeat)
{
    // A writer without a file has no header to patch, so it starts no track;
    // the open comes here before there is a writer, and the run reads the
    // header again.
    if (!writer_ || !writer_->stream())
        return;
    writer_->header(0, 0, unitsperbeat);
    writer_->starttrack();
    if (publishedform())
        writeopening();
}

void LyricConverter::meta(int16_t type, int16_t len, const uint8_t *data)
{
    TextSource source;
    const bool textlike = textsource(type, source);
    if (textlike && words_ && len > 0 && inwords(source))
        ++wordsseen_;
    if (publishedform() && formheader(type, data, size_t(len)))
        return;
    if (textlike && !inwords(source)) {
        writer_->meta(karaoke::texttype, uint16_t(len), data); // kept, but not sung
        return;
    }
    if (len == 0) {
        writer_->meta(type, 0, data);
        return;
    }
    if (type == karaoke::tracknametype && track() != 1)
        return; // track names come from the first chunk only
    if (karaoke::isheaderline(type, data, size_t(len)))
        return;
    if (words_ ? !textlike : type != karaoke::texttype) {
        writer_->meta(type, uint16_t(len), data);
        return;
    }
    sing(len, data);
}

// A syllable of the words: its marks become the line ends of the form.
void LyricConverter::sing(int16_t len, const uint8_t *data)
{
    if (publishedform()) {
        singform(len, data);
        return;
    }
    if (len > 0 && data[0] == karaoke::linemark) {
        ++data;
        --len;
        if (!nocr_)
            writetext(1, &karaoke::lineend);
    }
    if (len > 0 && data[0] == karaoke::paragraphmark) {
        ++data;
        --len;
        if (!nolf_)
            writetext(1, &karaoke::paragraphend);
    }
    writetext(len, data);
}

void LyricConverter::writetext(int16_t len, const uint8_t *data)
{
    switch (form_) {
    case lyricmeta:
        writer_->meta(karaoke::lyrictype, uint16_t(len), data);
        break;
    case markermeta:
        writer_->meta(karaoke::markertype, uint16_t(len), data);
        break;
    case sysexblock: {
        if (decoder_) {
            writeascii(len, data);
            break;
        }
        const size_t n = karaoke::sysexprefixsize;
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(len) + n]);
        if (!block)
            return;
        memcpy(block.get(), karaoke::sysexprefix, n);
        if (len > 0)
            memcpy(block.get() + n, data, size_t(len));
        writer_->sysex(int16_t(len + int16_t(n)), block.get());
        break;
    }
    }
}

// The block of the 7-bit form: the syllable decoded with the words'
// encoding and written in ASCII.
void LyricConverter::writeascii(int16_t len, const uint8_t *data)
{
    std::string text(reinterpret_cast<const char *>(data), size_t(len));
    bool ascii = true;
    for (const char c : text)
        ascii = ascii && uint8_t(c) < 0x80;
    if (!ascii) {
        std::string u;
        decoder_->decode(data, size_t(len), u);
        text = asciitext(u);
        ++respelled_;
    }
    std::string block(reinterpret_cast<const char *>(karaoke::sysexprefix), karaoke::sysexprefixsize);
    block += text;
    if (block.size() > 0x7FFF)
        block.resize(0x7FFF);
    writer_->sysex(int16_t(block.size()), reinterpret_cast<const uint8_t *>(block.data()));
}

void LyricConverter::metafile(int16_t type, FILE *file, int32_t pos, int32_t len)
{
    TextSource source;
    const bool textlike = textsource(type, source);
    if (textlike && words_ && len > 0 && inwords(source))
        ++wordsseen_;
    if (textlike && !inwords(source)) {
        type = karaoke::texttype; // kept, not sung: copied below
    } else if (file == stream() && len > 0 &&
               ((words_ ? textlike : type == karaoke::texttype) || type == karaoke::tracknametype)) {
        // A long text event takes the rules of a short one (meta() above):
        // its first bytes decide them, the rest is copied through the windows.
        longtext(type, pos, len);
        return;
    }
    if (ownspan(file))
        writer_->metaspan(type, *this, pos, len);
    else
        writer_->metafile(type, file, pos, len);
}

// The byte at pos of the input, through the windows; -1 past its end.
int16_t LyricConverter::inputbyte(int32_t pos)
{
    const uint8_t *p = maxwindow(pos) > 0 ? windowat(pos, 1) : nullptr;
    return p ? int16_t(*p) : int16_t(-1);
}

void LyricConverter::longtext(int16_t type, int32_t pos, int32_t len)
{
    if (type == karaoke::tracknametype) {
        if (track() == 1)
            writer_->metaspan(type, *this, pos, len);
        return;
    }
    if (type == karaoke::texttype && inputbyte(pos) == karaoke::headermark)
        return;
    if (publishedform()) {
        const std::string bytes = len <= 0x7FFF ? bytesat(pos, len) : std::string();
        singform(int16_t(bytes.size()), reinterpret_cast<const uint8_t *>(bytes.data()));
        return;
    }
    if (inputbyte(pos) == karaoke::linemark) {
        ++pos;
        --len;
        if (!nocr_)
            writetext(1, &karaoke::lineend);
    }
    if (len > 0 && inputbyte(pos) == karaoke::paragraphmark) {
        ++pos;
        --len;
        if (!nolf_)
            writetext(1, &karaoke::paragraphend);
    }
    // The 7-bit form of the words: a text beyond ASCII is respelled in memory.
    if (form_ == sysexblock && decoder_ && !spanascii(pos, len)) {
        longascii(pos, len);
        return;
    }
    switch (form_) {
    case lyricmeta:
        writer_->metaspan(karaoke::lyrictype, *this, pos, len);
        break;
    case markermeta:
        writer_->metaspan(karaoke::markertype, *this, pos, len);
        break;
    case sysexblock:
        longblock(pos, len);
        break;
    }
}

// A long syllable in the system-exclusive form, as writetext's block: the
// prefix, the text up to and including its first F7, and an F7 when it
// has none, copied through the windows.
void LyricConverter::longblock(int32_t pos, int32_t len)
{
    int32_t n = len, at = 0;
    bool found = false;
    eachwindow(pos, len, [&](const uint8_t *p, uint16_t want) {
        if (const void *f7 = memchr(p, 0xF7, want)) {
            n = at + int32_t(static_cast<const uint8_t *>(f7) - p) + 1;
            found = true;
            return false;
        }
        at += want;
        return true;
    });
    const uint32_t prefix = uint32_t(karaoke::sysexprefixsize);
    writer_->writedelta();
    writer_->writestatus(0xF0);
    writer_->writevarlen(prefix + uint32_t(n) + (found ? 0 : 1));
    writer_->writebytes(uint16_t(prefix), karaoke::sysexprefix);
    writer_->copybytes(*this, pos, n);
    if (!found)
        writer_->writebyte(0xF7);
}

void LyricConverter::sysex(int16_t len, const uint8_t *data)
{
    if (words_ && len > 0 && karaoke::issysexlyric(data, size_t(len))) {
        const uint8_t *text = data + karaoke::sysexprefixsize;
        const int16_t n = int16_t(karaoke::sysexlyriclength(data, size_t(len)));
        if (inwords(TextSource::sysexlyric)) {
            ++wordsseen_;
            sing(n, text);
        }
        else
            writer_->meta(karaoke::texttype, uint16_t(n), text);
        return;
    }
    writer_->sysex(len, data);
}

void LyricConverter::sysexfile(FILE *file, int32_t pos, int32_t len)
{
    // A lyric left in the file (it ends where the file does) is a lyric
    // all the same, as the words' census counts it.
    const uint8_t *body = karaoke::sysexlyricleft(*this, ownspan(file), pos, len);
    if (body) {
        sysex(int16_t(len), body);
        return;
    }
    // Too long for a window: copied.
    if (ownspan(file))
        writer_->sysexspan(*this, pos, len);
    else
        writer_->sysexfile(file, pos, len);
}
