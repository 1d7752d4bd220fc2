#include "karconverter.h"

#include "cli.h"
#include "karaoke.h"
#include "textdecoder.h"
#include "wordscensus.h"

#include <cerrno>
#include <new>

namespace {

const uint32_t maxdelta = 0xFFFFFF;

// The header lines of a song, in the tracks karaoke files keep them in:
// the file's own ("@K", "@V", "@I") and the words' ("@L", "@T").
std::vector<std::string> fileheader(const SongInfo &info)
{
    std::vector<std::string> lines;
    lines.push_back("@K" + (info.type.empty() ? std::string("MIDI KARAOKE FILE") : info.type));
    lines.push_back("@V" + (info.version.empty() ? std::string("0100") : info.version));
    for (const std::string &i : info.info)
        lines.push_back("@I" + i);
    return lines;
}

std::vector<std::string> wordsheader(const SongInfo &info)
{
    std::vector<std::string> lines;
    if (!info.language.empty())
        lines.push_back("@L" + info.language);
    if (!info.title.empty() || !info.artist.empty() || !info.titles.empty())
        lines.push_back("@T" + info.title);
    if (!info.artist.empty() || !info.titles.empty())
        lines.push_back("@T" + info.artist);
    for (const std::string &t : info.titles)
        lines.push_back("@T" + t);
    return lines;
}

// True when every text of the song has a byte in Windows-1252, the
// encoding karaoke players read, and those bytes do not read as UTF-8
// (which a reader takes valid UTF-8 with a character of several bytes for).
bool fitswindows1252(const Song &song)
{
    std::string bytes;
    for (const auto &lines : {fileheader(song.info), wordsheader(song.info)})
        for (const std::string &l : lines)
            if (!encodewindows1252(l, bytes))
                return false;
    for (const LyricLine &line : song.lines)
        for (const Syllable &s : line.syllables)
            if (!encodewindows1252(s.text, bytes))
                return false;
    bool multibyte = false;
    return !isutf8(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), multibyte) || !multibyte;
}

} // namespace

KarConverter::KarConverter(const char *inname, const char *outname, bool quiet, FILE *outfile)
    : MidiReader(quiet ? nullptr : inname, nullptr, readmode), inname_(inname ? inname : ""),
      outname_(outname ? outname : ""), quiet_(quiet), outfile_(outfile)
{
    if (quiet)
        open(inname, nullptr, readmode);
    // starttrack() needs no channel.
    setoptions(genericmeta | plainsysex | rawnotes | rawkeypressure | rawcontrol | rawprogram |
               rawchannelpressure | rawpitchbend | nochannelscan);
}

KarConverter::~KarConverter()
{
    closeoutput();
    if (outfile_)
        fclose(outfile_); // never handed to a writer
}

int KarConverter::run()
{
    if (!stream())
        return 0;
    // The words are read first: the words track comes before the tracks
    // that follow the first. Words that are text events already stay where
    // they are: then the census alone tells.
    Words words;
    try {
        words = choosewords(inname_.c_str());
    } catch (const std::bad_alloc &) {
        words = Words(); // as the reading of the words takes it
    }
    keepall_ = words.source.track == 0 || words.source.source == TextSource::text;
    if (!keepall_) {
        readwords(inname_.c_str(), reading_, &words);
        keepall_ = reading_.source.track == 0 || reading_.source.source == TextSource::text;
    }
    utf8_ = !keepall_ && !fitswindows1252(reading_.song);
    const int ok = MidiReader::run();
    if (writer_ && !inserted_ && !keepall_)
        writekaraoketracks();
    return ok;
}

int KarConverter::closeoutput()
{
    if (!closed_) {
        closed_ = true;
        if (writer_) {
            writer_->endtrack();
            if (!writer_->finish())
                outputfailed_ = true;
        }
    }
    return outputfailed_ || !writer_ ? 0 : 1;
}

void KarConverter::error(const char *msg)
{
    if (!quiet_)
        cli::consoleerror(msg);
    fail();
}

void KarConverter::warning(const char *msg)
{
    if (!quiet_)
        cli::consolewarning(msg);
}

void KarConverter::progress(int16_t percent)
{
    if (!quiet_)
        cli::progress(percent);
}

// The output is created once the input shows a header: an input that is
// missing or not MIDI never costs an existing output.
void KarConverter::header(int16_t format, uint16_t ntracks, int16_t unitsperbeat)
{
    if (writer_ || outputfailed_)
        return;
    writer_.reset(new (std::nothrow) MidiWriter(outname_.c_str(), outfile_));
    if (writer_)
        outfile_ = nullptr; // the writer's now
    if (!writer_ || !writer_->stream()) {
        cli::openerror(outname_.c_str(), writer_ ? writer_->openerror() : ENOMEM);
        outputfailed_ = true;
        writer_.reset();
        fail();
        return;
    }
    patterns_ = format == 2 && !keepall_;
    if (copy_)
        copytracks(writer_.get(), copyrules());
    if (keepall_)
        writer_->header(format, int16_t(ntracks), unitsperbeat);
    else
        writer_->header(1, int16_t(ntracks + 2u), unitsperbeat); // the track count is patched at the end
}

// The library copies the channel messages and the meta events whose
// bytes stay as they are; the converter takes the meta events of a fixed
// layout (written as they stand, damaged or not, the tempo scaled), the
// system-exclusive messages and their packets (a lyric among them may be
// the words'), the system messages and, when the words move to a track of
// their own, the events of every kind they may be.
CopyRules KarConverter::copyrules() const
{
    CopyRules rules = music_;
    rules.interceptsysex().interceptpackets().interceptsystem();
    for (const uint8_t type : {0x00, 0x20, 0x51, 0x54, 0x58, 0x59})
        rules.interceptmeta(type);
    TextSource source;
    for (int type = 0; type < 0x80 && !keepall_; ++type)
        if (textsource(int16_t(type), source) || type == karaoke::texttype)
            rules.interceptmeta(uint8_t(type));
    return rules;
}

void KarConverter::starttrack(uint16_t /*track*/, int32_t /*length*/, int16_t /*channel*/)
{
    shift_ = patterns_ ? patternstart_ : 0;
    if (writer_)
        writer_->starttrack();
}

void KarConverter::endtrack(uint16_t track)
{
    if (!writer_)
        return;
    writer_->endtrack();
    if (patterns_)
        patternstart_ += uint32_t(ticks());
    if (track == 1 && !keepall_ && !inserted_)
        writekaraoketracks();
}

// The two tracks of a karaoke file's words, from the song read first.
void KarConverter::writekaraoketracks()
{
    inserted_ = true;
    const SongInfo &info = reading_.song.info;
    writer_->starttrack();
    writetext(karaoke::tracknametype, "Soft Karaoke");
    for (const std::string &l : fileheader(info))
        writetext(karaoke::texttype, l);
    writer_->endtrack();

    writer_->starttrack();
    writetext(karaoke::tracknametype, "Words");
    for (const std::string &l : wordsheader(info))
        writetext(karaoke::texttype, l);
    uint32_t tick = 0;
    bool first = true;
    for (const LyricLine &line : reading_.song.lines) {
        for (const auto &event : lineevents(line, first)) {
            // A delta time of 2^24 ticks or more reads as garbage: a long
            // pause between syllables is cut by empty text events.
            for (; event.first - tick >= maxdelta; tick += maxdelta) {
                writer_->deltatime(maxdelta);
                writer_->meta(karaoke::texttype, 0, nullptr);
            }
            writer_->deltatime(event.first - tick);
            tick = event.first;
            writetext(karaoke::texttype, event.second);
        }
        first = false;
    }
    writer_->endtrack();
}

// The text events of a line: its mark before the first syllable ("\\" for
// a paragraph, "/" but before the first line, where it shows nothing), a
// syllable each; one that would read as a mark or a header there ("/",
// "\\" or "@" first, or an XF header's "XFhd:") goes with the syllable
// before it.
std::vector<std::pair<uint32_t, std::string>> KarConverter::lineevents(const LyricLine &line, bool first)
{
    std::vector<std::pair<uint32_t, std::string>> events;
    for (const Syllable &s : line.syllables) {
        const char c = s.text.empty() ? ' ' : s.text[0];
        const bool misread = c == char(karaoke::linemark) || c == char(karaoke::paragraphmark) ||
                             c == char(karaoke::headermark) ||
                             karaoke::isxfheader(karaoke::texttype, reinterpret_cast<const uint8_t *>(s.text.data()),
                                                 s.text.size());
        if (!events.empty() && misread) {
            events.back().second += s.text;
            continue;
        }
        std::string text;
        if (events.empty() && line.paragraph)
            text += char(karaoke::paragraphmark);
        else if (events.empty() && (!first || misread))
            text += char(karaoke::linemark);
        events.emplace_back(s.tick, text + s.text);
    }
    return events;
}

void KarConverter::writetext(int16_t type, const std::string &utf8)
{
    std::string bytes;
    if (utf8_ || !encodewindows1252(utf8, bytes))
        bytes = utf8;
    if (bytes.size() > 0x7FFF)
        bytes.resize(0x7FFF);
    writer_->meta(type, uint16_t(bytes.size()), reinterpret_cast<const uint8_t *>(bytes.data()));
}

// An event of the words, which the words track holds now.
bool KarConverter::wordsevent(TextSource source) const
{
    return !keepall_ && source == reading_.source.source && track() == reading_.source.track;
}

// The events of the words left out of a track may leave a pause that
// reads as garbage (a delta time of 2^24 ticks or more, or hours): an
// empty text event keeps it apart where the last of them was.
void KarConverter::deltatime(int32_t ticks)
{
    if (!writer_)
        return;
    uint32_t t = uint32_t(ticks);
    if (shift_ > 0) {
        // A pattern moved where one delta time cannot reach: empty text
        // events carry it there.
        uint64_t moved = uint64_t(t) + shift_;
        for (; moved >= maxdelta; moved -= maxdelta) {
            writer_->deltatime(maxdelta);
            writer_->meta(karaoke::texttype, 0, nullptr);
        }
        t = uint32_t(moved);
        shift_ = 0;
    }
    // The ticks pending are those of the events left out since the last
    // one written.
    const uint32_t gap = writer_->pendingdelta();
    if (gap > 0 && (uint64_t(gap) + t >= maxdelta || !quietstep(gap + t)))
        writer_->meta(karaoke::texttype, 0, nullptr);
    writer_->deltatime(t);
}

void KarConverter::event(int16_t code, int16_t len, const uint8_t *data)
{
    if (!writer_)
        return;
    if (code >= 0x80 && code < 0xB0 && len >= 2 && data[0] < 0x80 && music_.changesnotes(code & 0x0F)) {
        bool outside = false;
        const int note = music_.movednote(uint8_t(code), data[0], outside);
        if (note < 0) {
            if (outside && (code & 0xF0) == 0x90 && data[1] != 0)
                ++droppednotes_;
            return;
        }
        const uint8_t moved[2] = {uint8_t(note), data[1]};
        out()->event(code, 2, moved);
        return;
    }
    out()->event(code, uint16_t(len), data);
}

void KarConverter::eventfile(int16_t code, FILE *file, int32_t pos, int32_t len)
{
    if (!writer_)
        return;
    if (ownspan(file))
        out()->eventspan(code, *this, pos, len);
    else
        out()->eventfile(code, file, pos, len);
}

void KarConverter::meta(int16_t type, int16_t len, const uint8_t *data)
{
    TextSource source;
    if (!writer_ || (textsource(type, source) && wordsevent(source)))
        return;
    // The header lines are written again in the karaoke tracks; another
    // text event would show as words in a player that shows text events.
    if (!keepall_ && type == karaoke::texttype)
        return;
    uint8_t moved[3];
    out()->meta(type, uint16_t(len), music_.movedmeta(uint8_t(type), uint16_t(len), data, moved) ? moved : data);
}

void KarConverter::metafile(int16_t type, FILE *file, int32_t pos, int32_t len)
{
    TextSource source;
    if (!writer_ || (textsource(type, source) && wordsevent(source)))
        return;
    if (!keepall_ && type == karaoke::texttype)
        return;
    if (ownspan(file))
        out()->metaspan(type, *this, pos, len);
    else
        out()->metafile(type, file, pos, len);
}

void KarConverter::songposition(int16_t position)
{
    if (writer_)
        out()->songposition(position);
}

void KarConverter::songselect(uint8_t song)
{
    if (writer_)
        out()->songselect(song);
}

void KarConverter::tunerequest()
{
    if (writer_)
        out()->tunerequest();
}

void KarConverter::clock()
{
    if (writer_)
        out()->clock();
}

void KarConverter::start()
{
    if (writer_)
        out()->start();
}

void KarConverter::continueplay()
{
    if (writer_)
        out()->continueplay();
}

void KarConverter::stop()
{
    if (writer_)
        out()->stop();
}

void KarConverter::activesense()
{
    if (writer_)
        out()->activesense();
}

void KarConverter::sysex(int16_t len, const uint8_t *data)
{
    if (!writer_ || (len > 0 && karaoke::issysexlyric(data, size_t(len)) && wordsevent(TextSource::sysexlyric)))
        return;
    out()->sysex(len, data);
}

void KarConverter::sysexfile(FILE *file, int32_t pos, int32_t len)
{
    if (!writer_)
        return;
    // A lyric left in the file is a lyric all the same (as the census counts it).
    const uint8_t *body = karaoke::sysexlyricleft(*this, ownspan(file), pos, len);
    if (body) {
        sysex(int16_t(len), body);
        return;
    }
    // A lyric longer than a window, told by its prefix: the words track
    // holds it already.
    if (ownspan(file) && len >= int32_t(karaoke::sysexprefixsize) && wordsevent(TextSource::sysexlyric)) {
        const uint8_t *head = windowat(pos, uint16_t(karaoke::sysexprefixsize));
        if (head && karaoke::issysexlyric(head, karaoke::sysexprefixsize))
            return;
    }
    if (ownspan(file))
        out()->sysexspan(*this, pos, len);
    else
        out()->sysexfile(file, pos, len);
}

void KarConverter::sysexpacket(int16_t status, int16_t len, const uint8_t *data)
{
    if (writer_)
        out()->sysexpacket(status, uint16_t(len), data);
}

void KarConverter::sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len)
{
    if (!writer_)
        return;
    if (ownspan(file))
        out()->sysexpacketspan(status, *this, pos, len);
    else
        out()->sysexpacketfile(status, file, pos, len);
}
