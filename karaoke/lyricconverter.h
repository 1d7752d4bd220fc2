// Turns the words of a merged input into the lyric form of the chosen
// dialect and hands every event it keeps to the writer.
#ifndef LIROTEX_LYRICCONVERTER_H
#define LIROTEX_LYRICCONVERTER_H

#include "forms.h"
#include "lyrics.h"
#include "mergingreader.h"
#include "midiwriter.h"
#include "wordscensus.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>


// The converter's writer. The reader names every pause of the song, with
// its track and time, so the writer's own note of a long delta time is
// left out.
class SongWriter : public MidiWriter {
public:
    explicit SongWriter(const char *name, FILE *adopted = nullptr) : MidiWriter(name, adopted) {}
    void largepause(uint32_t) override {}
};

class LyricConverter : public MergingReader {
public:
    enum TextForm : int16_t { lyricmeta, markermeta, sysexblock };

    // With words (choosewords' for the input), only the events of their
    // source are sung text, and every other text, lyric, marker or
    // system-exclusive lyric is kept as a text event; without, every text
    // event is sung text and the other kinds are copied.
    // outfile: the output already open, new and empty, taken over (written,
    // or closed when there is no output); null: outname is opened.
    LyricConverter(const char *inname, const char *outname, LyricDialect dialect, const Words *words = nullptr,
                   FILE *outfile = nullptr);
    // True when the form decodes the words (respelled in ASCII, or in the
    // published forms' character sets), so that their census must give
    // their encoding.
    static bool decodeswords(LyricDialect dialect) { return dialect == farfisa || dialect == xf || dialect == standard; }
    // True when the form reads the words' text before it converts (the XF
    // and the standard form): the words it is given may carry their
    // reading (Words::reading, taken in the census's skim), read otherwise.
    static bool readswordsfirst(LyricDialect dialect) { return dialect == xf || dialect == standard; }
    ~LyricConverter() override;

    // Transforms of the music, applied by the library as it copies (see
    // CopyRules), before the run. transpose: every note of every channel
    // but 10 (the drums) moved by semitones, -127 to 127, the key
    // signatures with it; the notes moved outside 0 to 127 are dropped
    // and counted (droppednotes(), for one warning after the run).
    // scaletempo: the song played at percent of its speed, 25 to 400.
    // False, with nothing changed, for a value out of range.
    bool transpose(int semitones);
    bool scaletempo(int percent);
    // Every note of the channel (0 to 15; -1: none) left out, the guide
    // melody taken out for a singer.
    void removenotes(int channel);

    // The nearest ASCII spelling of UTF-8 text.
    static std::string asciispelling(const std::string &utf8);

    // Ends the output track and closes the output; 1 when the output was
    // created and every byte of it was written.
    int closeoutput();

    void error(const char *msg) override;
    void warning(const char *msg) override;
    void header(int16_t format, uint16_t ntracks, int16_t unitsperbeat) override;
    void meta(int16_t type, int16_t len, const uint8_t *data) override;
    void metafile(int16_t type, FILE *file, int32_t pos, int32_t len) override;
    void sysex(int16_t len, const uint8_t *data) override;
    void sysexfile(FILE *file, int32_t pos, int32_t len) override;
    void progress(int16_t percent) override;
    void largepause(int32_t ticks) override;

private:
    void writetext(int16_t len, const uint8_t *data);
    // A text or track name event too long for a window, as meta() treats a short one.
    void longtext(int16_t type, int32_t pos, int32_t len);
    void longblock(int32_t pos, int32_t len);
    int16_t inputbyte(int32_t pos);
    void usewords(const Words &words);
    CopyRules copyrules() const;
    bool spanascii(int32_t pos, int32_t len);
    void longascii(int32_t pos, int32_t len);
    void sing(int16_t len, const uint8_t *data);
    // Inline, as every text event asks.
    bool inwords(TextSource source) const
    {
        return !words_ || (words_->source.source == source && words_->source.track == track());
    }
    void writeascii(int16_t len, const uint8_t *data);
    // The XF and the standard form (lyricforms.cpp).
    bool publishedform() const { return readswordsfirst(dialect_); }
    bool formheader(int16_t type, const uint8_t *data, size_t len) const;
    void readforwords(const Words &chosen);
    void writeopening();
    void writelyric(const std::string &text);
    void singform(int16_t len, const uint8_t *data);
    bool singplain(int16_t len, const uint8_t *data, size_t index);
    void singxf(bool line, bool paragraph, const std::string &text);
    void formtext(const uint8_t *data, size_t len);
    size_t leadingmarks(const uint8_t *data, size_t len, bool &line, bool &paragraph);
    size_t trailingbreaks(const uint8_t *data, size_t at, size_t end);
    void trimblanks(std::string &text, bool linestart, size_t index);
    void singstandard(bool line, bool paragraph, size_t index, std::string &text);
    // A span of the input this converter opened, which its own buffers copy.
    bool ownspan(FILE *file) const { return file == stream() && streambuffers(); }

    CopyRules transforms_; // the music's transforms; copyrules() adds what is intercepted
    std::unique_ptr<Words> words_; // null: every text event is sung
    std::unique_ptr<class TextDecoder> decoder_; // of the words, for the 7-bit form
    size_t respelled_ = 0;         // syllables written in ASCII spellings

    LyricDialect dialect_ = cakewalk;
    std::shared_ptr<const WordsReading> reading_; // the words read first, for the XF and the standard form
    std::vector<uint8_t> endsword_;         // by event of the words: the next syllable begins a word
    std::vector<uint8_t> endsline_;         // and a line
    size_t wordsseen_ = 0;                  // events of the words with bytes met so far
    bool movedblank_ = false;               // the last syllable got the blank of the next
    bool pendingline_ = false;              // the last syllable ended its line
    bool pendingparagraph_ = false;         // or its paragraph
    bool sungany_ = false;                  // a syllable of the words was written
    std::string text_, out_;                // a syllable's text, and its XF event, their room kept

    int16_t nolf_ = 0;
    int16_t nocr_ = 0;
    TextForm form_ = lyricmeta;
    std::unique_ptr<SongWriter> writer_; // never null; without a file when there is no output
    int32_t pausedat_ = -1; // the output's length when the last pause was found
    std::string inname_;
    bool farfisa_ = false;
    bool blocks_ = true; // the input may hold system-exclusive lyrics
    bool outputfailed_ = false;
    bool closed_ = false;
};

#endif
