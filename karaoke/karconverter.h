// The way back to a .kar: the words of any input (lyric events, markers,
// system-exclusive lyrics, in any form lirotex writes) become the text
// events a text-only karaoke player shows, in a words track of their own
// in a format-1 file, laid out as karaoke files are: the first track, a
// track of the file's header lines ("@KMIDI KARAOKE FILE", "@V0100",
// "@I..."), a track "Words" with "@L" and "@T" lines and the syllables
// ("/" before a line, "\" before a paragraph), then the other tracks. Every
// track is copied as it stands but for the events of the words and its
// text events (the header lines go into the karaoke tracks, and any other
// text would show as words in a player that shows text events). An input
// whose words are text events already keeps them: every track is copied.
#ifndef LIROTEX_KARCONVERTER_H
#define LIROTEX_KARCONVERTER_H

#include "copyrules.h"
#include "lyrics.h"
#include "midireader.h"
#include "midiwriter.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class KarConverter : public MidiReader {
public:
    // Quiet: no message of the reader and no progress.
    // outfile: the output already open, new and empty, taken over (written,
    // or closed when there is no output); null: outname is opened.
    KarConverter(const char *inname, const char *outname, bool quiet = false, FILE *outfile = nullptr);
    ~KarConverter() override;

    // The music's transforms (the note offset, the notes left out, the
    // tempo scale of CopyRules), applied as the tracks are copied.
    void setmusic(const CopyRules &rules) { music_ = rules; }
    // The notes the offset moved outside 0 to 127, left out.
    uint32_t droppednotes() const { return droppednotes_ + copydroppednotes(); }
    // Whether the library copies the tracks (the default: see
    // MidiReader::copytracks), and whether its copy takes the fast path;
    // with both off every event goes through the callbacks below. The
    // output is the same: for comparing the paths.
    void librarycopy(bool on) { copy_ = on; }
    void fastpath(bool on) { trackfastpath(on); }

    // Reads the words first, then copies the tracks.
    int run() override;
    // Ends the output; 1 when it was created and every byte was written.
    int closeoutput();

    void error(const char *msg) override;
    void warning(const char *msg) override;
    void progress(int16_t percent) override;
    void header(int16_t format, uint16_t ntracks, int16_t unitsperbeat) override;
    void starttrack(uint16_t track, int32_t length, int16_t channel) override;
    void endtrack(uint16_t track) override;
    void deltatime(int32_t ticks) override;
    void event(int16_t code, int16_t len, const uint8_t *data) override;
    void eventfile(int16_t code, FILE *file, int32_t pos, int32_t len) override;
    void meta(int16_t type, int16_t len, const uint8_t *data) override;
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len) override;
    void songposition(int16_t position) override;
    void songselect(uint8_t song) override;
    void tunerequest() override;
    void clock() override;
    void start() override;
    void continueplay() override;
    void stop() override;
    void activesense() override;
    void sysex(int16_t len, const uint8_t *data) override;
    void sysexfile(FILE *file, int32_t pos, int32_t len) override;
    void sysexpacket(int16_t status, int16_t len, const uint8_t *data) override;
    void sysexpacketfile(int16_t status, FILE *file, int32_t pos, int32_t len) override;

private:
    bool wordsevent(TextSource source) const;
    CopyRules copyrules() const;
    MidiWriter *out() { return writer_.get(); }
    // A span of the input this converter opened, which its own buffers copy.
    bool ownspan(FILE *file) const { return file == stream() && streambuffers(); }
    void writekaraoketracks();
    static std::vector<std::pair<uint32_t, std::string>> lineevents(const LyricLine &line, bool first);
    void writetext(int16_t type, const std::string &utf8);

    std::string inname_, outname_;
    std::unique_ptr<MidiWriter> writer_;
    CopyRules music_;
    WordsReading reading_;
    uint32_t droppednotes_ = 0;
    bool copy_ = true;
    // A format 2 file's patterns, written as the tracks of a format 1 file,
    // play one after another: each is moved to where the ones before it end
    // (the tick of their last events, added up), by its first delta time.
    bool patterns_ = false;
    uint32_t patternstart_ = 0; // where the track being copied starts
    uint32_t shift_ = 0;        // still to add to the track's next delta time
    bool keepall_ = true;   // the words are text events, or there are none
    bool utf8_ = false;     // the words track is written in UTF-8
    bool inserted_ = false; // the karaoke tracks are written
    bool quiet_ = false;
    FILE *outfile_ = nullptr; // the output given open, until a writer takes it
    bool outputfailed_ = false;
    bool closed_ = false;
};

#endif
