// Turns the karaoke text events of a merged input into the lyric form of
// the chosen dialect and hands every event it keeps to the writer.
#ifndef LIROTEX_LYRICCONVERTER_H
#define LIROTEX_LYRICCONVERTER_H

#include "mergingreader.h"
#include "midiwriter.h"

#include <memory>

// The equipment each form is for: CAKEWALK 4 and newer sequencers and TUNE 1000
// players read lyric events, older CAKEWALK 3 sequencers markers, and FARFISA
// instruments system-exclusive text behind 00 20 0B 10 7D.
enum LyricDialect { cakewalk = 0, tune1000 = 1, farfisa = 2, cakewalk3 = 3 };

class LyricConverter : public MergingReader {
public:
    enum TextForm : int16_t { lyricmeta, markermeta, sysexblock };

    LyricConverter(const char *inname, const char *outname, LyricDialect dialect);
    ~LyricConverter() override;

    // Ends the output track and closes the output; 1 when the output was
    // created and every byte of it was written.
    int closeoutput();

    void error(const char *msg) override;
    void warning(const char *msg) override;
    void header(int16_t format, uint16_t ntracks, int16_t unitsperbeat) override;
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
    void progress(int16_t percent) override;

private:
    void writetext(int16_t len, const uint8_t *data);
    // A text or track name event too long for a window, as meta() treats a short one.
    void longtext(int16_t type, int32_t pos, int32_t len);
    int16_t inputbyte(int32_t pos);

    int16_t nolf_ = 0;
    int16_t nocr_ = 0;
    TextForm form_ = lyricmeta;
    std::unique_ptr<MidiWriter> writer_; // never null; without a file when there is no output
    bool outputfailed_ = false;
    bool closed_ = false;
};

#endif
