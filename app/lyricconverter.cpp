#include "lyricconverter.h"

#include "cli.h"
#include "karaoke.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The writer of a conversion without an output: it has no file, so every
// write is dropped, and nothing it would have written is worth a message.
class NoOutput : public MidiWriter {
public:
    NoOutput() : MidiWriter(nullptr) {}
    void error(const char *) override {}
    void warning(const char *) override {}
};

} // namespace

LyricConverter::LyricConverter(const char *inname, const char *outname, LyricDialect dialect)
    : MergingReader(inname, nullptr, readmode)
{
    options_ = genericmeta | plainsysex | rawnotes | rawkeypressure | rawcontrol | rawprogram |
               rawchannelpressure | rawpitchbend; // 0x03FC
    // An input that is missing or not MIDI must never cost an existing output.
    // Without one, and when the output cannot be created, the converter holds
    // a writer without a file.
    if (stream() && headerread()) {
        writer_.reset(new (std::nothrow) MidiWriter(outname));
        if (!writer_ || !writer_->stream()) {
            cli::openerror(outname, writer_ ? writer_->openerror() : ENOMEM);
            outputfailed_ = true;
            writer_.reset();
        }
    }
    if (!writer_)
        writer_ = std::make_unique<NoOutput>();
    // event(), deltatime() and sysex() hand channel messages, delta times
    // and system-exclusive messages on unchanged: the merge may give them
    // to the writer itself.
    passthrough(writer_.get(), true);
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

LyricConverter::~LyricConverter()
{
    closeoutput();
}

int LyricConverter::closeoutput()
{
    if (!closed_) {
        closed_ = true;
        writer_->endtrack();
        if (!writer_->finish())
            outputfailed_ = true;
    }
    return outputfailed_ ? 0 : 1;
}

void LyricConverter::error(const char *msg)
{
    cli::consoleerror(msg);
    abort_ = 1;
}

void LyricConverter::warning(const char *msg)
{
    cli::consolewarning(msg);
}

void LyricConverter::progress(int16_t percent)
{
    cli::progress(percent);
}

void LyricConverter::header(int16_t /*format*/, uint16_t /*ntracks*/, int16_t unitsperbeat)
{
    // A writer without a file has no header to patch, so it starts no track.
    if (!writer_->stream())
        return;
    writer_->header(0, 0, unitsperbeat);
    writer_->starttrack();
}

void LyricConverter::meta(int16_t type, int16_t len, const uint8_t *data)
{
    if (len == 0) {
        writer_->meta(type, 0, data);
        return;
    }
    if (type == karaoke::tracknametype && track_ != 1)
        return; // track names come from the first chunk only
    if (karaoke::isheaderline(type, data, size_t(len)))
        return;
    if (type != karaoke::texttype) {
        writer_->meta(type, uint16_t(len), data);
        return;
    }
    if (data[0] == karaoke::linemark) {
        ++data;
        --len;
        if (!nocr_)
            meta(karaoke::texttype, 1, &karaoke::lineend);
    }
    if (len > 0 && data[0] == karaoke::paragraphmark) {
        ++data;
        --len;
        if (!nolf_)
            meta(karaoke::texttype, 1, &karaoke::paragraphend);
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

void LyricConverter::deltatime(int32_t ticks)
{
    writer_->deltatime(uint32_t(ticks));
}

void LyricConverter::event(int16_t code, int16_t len, const uint8_t *data)
{
    writer_->event(code, uint16_t(len), data);
}

// A span of the input this converter opened is copied through its own
// buffers, which hold or read each byte once; another stream is read again.
void LyricConverter::eventfile(int16_t code, FILE *file, int32_t pos, int32_t len)
{
    if (file == stream() && streambuffers())
        writer_->eventspan(code, *this, pos, len);
    else
        writer_->eventfile(code, file, pos, len);
}

void LyricConverter::metafile(int16_t type, FILE *file, int32_t pos, int32_t len)
{
    // A long text event takes the rules of a short one (meta() above): its
    // first bytes decide them, the rest is copied through the windows.
    if (file == stream() && len > 0 && (type == karaoke::texttype || type == karaoke::tracknametype)) {
        longtext(type, pos, len);
        return;
    }
    if (file == stream() && streambuffers())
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
        if (track_ == 1)
            writer_->metaspan(type, *this, pos, len);
        return;
    }
    if (inputbyte(pos) == karaoke::headermark)
        return;
    if (inputbyte(pos) == karaoke::linemark) {
        ++pos;
        --len;
        if (!nocr_)
            meta(karaoke::texttype, 1, &karaoke::lineend);
    }
    if (len > 0 && inputbyte(pos) == karaoke::paragraphmark) {
        ++pos;
        --len;
        if (!nolf_)
            meta(karaoke::texttype, 1, &karaoke::paragraphend);
    }
    switch (form_) {
    case lyricmeta:
        writer_->metaspan(karaoke::lyrictype, *this, pos, len);
        break;
    case markermeta:
        writer_->metaspan(karaoke::markertype, *this, pos, len);
        break;
    case sysexblock: {
        // As writetext's block: the prefix, the text up to and including
        // its first F7, and an F7 when it has none.
        int32_t n = len;
        bool found = false;
        for (int32_t at = 0; at < len && !found;) {
            uint16_t want = maxwindow(pos + at);
            if (int32_t(want) > len - at)
                want = uint16_t(len - at);
            const uint8_t *p = want > 0 ? windowat(pos + at, want) : nullptr;
            if (!p)
                break;
            if (const void *f7 = memchr(p, 0xF7, want)) {
                n = at + int32_t(static_cast<const uint8_t *>(f7) - p) + 1;
                found = true;
            }
            at += want;
        }
        const uint32_t prefix = uint32_t(karaoke::sysexprefixsize);
        writer_->writedelta();
        writer_->writestatus(0xF0);
        writer_->writevarlen(prefix + uint32_t(n) + (found ? 0 : 1));
        writer_->writebytes(uint16_t(prefix), karaoke::sysexprefix);
        writer_->copybytes(*this, pos, n);
        if (!found)
            writer_->writebyte(0xF7);
        break;
    }
    }
}

void LyricConverter::songposition(int16_t position)
{
    writer_->songposition(position);
}

void LyricConverter::songselect(uint8_t song)
{
    writer_->songselect(song);
}

void LyricConverter::tunerequest()
{
    writer_->tunerequest();
}

void LyricConverter::clock()
{
    writer_->clock();
}

void LyricConverter::start()
{
    writer_->start();
}

void LyricConverter::continueplay()
{
    writer_->continueplay();
}

void LyricConverter::stop()
{
    writer_->stop();
}

void LyricConverter::activesense()
{
    writer_->activesense();
}

void LyricConverter::sysex(int16_t len, const uint8_t *data)
{
    writer_->sysex(len, data);
}

void LyricConverter::sysexfile(FILE *file, int32_t pos, int32_t len)
{
    if (file == stream() && streambuffers())
        writer_->sysexspan(*this, pos, len);
    else
        writer_->sysexfile(file, pos, len);
}

void LyricConverter::sysexpacket(int16_t status, int16_t len, const uint8_t *data)
{
    writer_->sysexpacket(status, uint16_t(len), data);
}

void LyricConverter::sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len)
{
    if (file == stream() && streambuffers())
        writer_->sysexpacketspan(status, *this, pos, len);
    else
        writer_->sysexpacketfile(status, file, pos, len);
}
