#include "convert.h"

#include "cli.h"
#include "karconverter.h"
#include "messages.h"
#include "melody.h"
#include "midireader.h"
#include "safefile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>

namespace {

// Runs of a salvage at most: each leaves out one more damaged part.
const int maxsalvageruns = 64;

// With --salvage, a converter that reads every track up to its first
// fault: a chunk longer than the file ends with the file, a chunk whose
// header is broken (and every chunk after it, which cannot be told apart
// then) is taken as empty, and a track cut at a position given ends there.
// It notes the first fault of its run, so that the next run can cut that
// track before it.
class SalvagingConverter : public LyricConverter {
public:
    SalvagingConverter(const char *inname, const char *outname, const Settings &settings,
                       const std::map<uint16_t, int32_t> &cuts, const Words *words, FILE *outfile)
        : LyricConverter(inname, outname, settings.dialect, words, outfile), inname_(inname),
          salvage_(settings.salvage), cuts_(cuts)
    {
        // The music's transforms; the values were checked with the options.
        if (settings.transpose != 0)
            transpose(settings.transpose);
        if (settings.tempo != 100)
            scaletempo(settings.tempo);
        if (settings.melody >= 0)
            removenotes(settings.melody);
    }
    int readtrack(uint16_t track) override
    {
        if (salvage_ && brokenchunks_) {
            planchunk(chunkstart(), 0);
            return 1;
        }
        const int32_t expected = position();
        const int32_t previous = chunkstart();
        const int ok = LyricConverter::readtrack(track);
        if (!salvage_)
            return ok;
        // A chunk header cut by the end of the file reads as a track of
        // length 0 with the read stopped.
        if (!ok || failed()) {
            notedamage(eventpos());
            fault_ = false;
            resume();
            // The chunk may lie a little before or after where the lengths
            // put it: the next "MTrk" from just before there is taken.
            uint32_t length = 0;
            const int32_t found = findchunk(std::max(previous, expected - chunkslack), length);
            if (found >= 0) {
                planchunk(found + 8, int32_t(std::min<int64_t>(length, midilength() - (found + 8))));
                return 1;
            }
            brokenchunks_ = true; // the chunk and those after it are left out
            planchunk(chunkstart(), 0);
            return 1;
        }
        if (int64_t(chunkstart()) + chunklength() > midilength()) {
            notedamage(midilength());
            planchunk(chunkstart(), midilength() - chunkstart());
        }
        const auto cut = cuts_.find(track);
        if (cut != cuts_.end() && cut->second - chunkstart() < chunklength())
            planchunk(chunkstart(), std::max<int32_t>(0, cut->second - chunkstart()));
        return 1;
    }
    void error(const char *msg) override
    {
        if (!fault_) {
            fault_ = true;
            faulttrack_ = track();
            faultpos_ = eventpos();
        }
        LyricConverter::error(msg);
    }
    // Bytes after a track's end are where its chunk length is wrong: a
    // fault there, so that the next run ends the track at its end.
    void warning(const char *msg) override
    {
        LyricConverter::warning(msg);
        if (salvage_ && !fault_ && strstr(msg, "garbage at end of track")) {
            fault_ = true;
            faulttrack_ = track();
            faultpos_ = position();
            fail();
        }
    }
    bool hasheader() const { return headerread(); }
    // Where the input was found damaged while the chunks were planned.
    bool damaged() const { return damaged_; }
    int32_t damagepos() const { return damagepos_; }
    // The first fault among the events: its track and position.
    bool fault() const { return fault_; }
    uint16_t faulttrack() const { return faulttrack_; }
    int32_t faultpos() const { return faultpos_; }

private:
    // The chunk as findtrackchunk finds it, the file read on its own, apart
    // from the reader.
    int32_t findchunk(int32_t from, uint32_t &length) const
    {
        std::unique_ptr<FILE, int (*)(FILE *)> fp(fopen(inname_.c_str(), "rb"), fclose);
        if (!fp)
            return -1;
        std::string buf(1 << 16, '\0');
        const FileBytes bytes = [&](int64_t pos, size_t &n) -> const uint8_t * {
            if (fseek(fp.get(), long(pos), SEEK_SET) != 0)
                return nullptr;
            n = fread(&buf[0], 1, buf.size(), fp.get());
            return reinterpret_cast<const uint8_t *>(buf.data());
        };
        return findtrackchunk(bytes, from, midilength(), length);
    }

    void notedamage(int32_t pos)
    {
        if (!damaged_) {
            damaged_ = true;
            damagepos_ = pos;
        }
    }
    std::string inname_;
    bool salvage_;
    const std::map<uint16_t, int32_t> &cuts_;
    bool brokenchunks_ = false;
    bool damaged_ = false;
    int32_t damagepos_ = 0;
    bool fault_ = false;
    uint16_t faulttrack_ = 0;
    int32_t faultpos_ = 0;
};

// Reads a finished output through to its end for the song time there.
class EndTime : public MidiReader {
public:
    explicit EndTime(const char *name) : MidiReader(name) {}
    void error(const char *) override {}
    void warning(const char *) override {}
    uint32_t ms() const { return elapsedms(); }
    uint32_t ticks() const { return uint32_t(MidiReader::ticks()); } // 32-bit ticks, which wrap
};

bool isempty(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 && st.st_size == 0;
}

void reportsalvage(int32_t damage, const char *output)
{
    EndTime end(output);
    end.run();
    cli::consolewarning(message::format(message::row(message::damaged).text, static_cast<unsigned long>(uint32_t(damage)),
                                        clocktime(end.ms()).c_str(), static_cast<unsigned long>(end.ticks()))
                            .c_str());
}

// The salvage's state across its runs: the tracks cut so far, and where
// the input was first found damaged.
struct Salvage {
    std::map<uint16_t, int32_t> cuts;
    int32_t damage = -1;
    bool salvaged = false; // the output is what was read before a fault
};

// What one run of the converter gave.
struct Run {
    int openerror = 0; // the input could not be opened (its errno)
    int read = 0;
    int written = 0;
    bool retry = false; // a salvage run follows, with one more track cut
};

// True when a salvage run stopped at a fault in a track that a further run
// can end before it.
bool cutagain(const SalvagingConverter &converter, const Settings &settings, int read, const Salvage &salvage,
              int pass)
{
    if (!settings.salvage || !converter.hasheader() || read || !converter.fault() || converter.faulttrack() == 0 ||
        pass >= maxsalvageruns)
        return false;
    const auto cut = salvage.cuts.find(converter.faulttrack());
    return cut == salvage.cuts.end() || converter.faultpos() < cut->second;
}

// Notes where a salvage run found the input damaged; a run that read
// nothing and is not followed by another keeps what was read before the
// fault.
void notedamage(const SalvagingConverter &converter, Run &run, Salvage &salvage)
{
    if (salvage.damage < 0 && converter.damaged())
        salvage.damage = converter.damagepos();
    if (salvage.damage < 0 && converter.fault())
        salvage.damage = converter.faultpos();
    if (!run.read && !run.retry) {
        run.read = 1;
        salvage.salvaged = true;
    }
    salvage.salvaged = salvage.salvaged || salvage.damage >= 0;
}

// The one warning for the notes a transposition pushed outside 0 to 127.
void reportdropped(MidiFile &converter, uint32_t count)
{
    const std::string text = message::format(message::row(message::notesleftout).text,
                                             static_cast<unsigned long>(count), count == 1 ? "" : "s");
    converter.warning(text.c_str());
}

// One run of the conversion with the cuts of the runs before, the output
// closed at its end: the first run writes the output's file as it was
// made, a later one empties it by its name. Words null: every text event
// is sung.
Run runonce(const char *inname, const char *readname, safefile::Output &output, const Settings &settings,
            Salvage &salvage, int pass, const Words *words)
{
    Run run;
    SalvagingConverter converter(readname, output.writename(), settings, salvage.cuts, words, output.takefile());
    if (!converter.stream()) {
        run.openerror = converter.openerror();
        return run;
    }
    run.read = converter.run();
    if (converter.droppednotes() > 0)
        reportdropped(converter, converter.droppednotes());
    run.retry = cutagain(converter, settings, run.read, salvage, pass);
    if (settings.salvage && converter.hasheader())
        notedamage(converter, run, salvage);
    if (run.retry)
        salvage.cuts[converter.faulttrack()] = converter.faultpos();
    // Out of memory was said as such, with no place in the file.
    if (!run.read && !run.retry && !converter.starved())
        cli::readerror(inname, converter.eventpos());
    run.written = converter.closeoutput();
    return run;
}

// The way back to .kar: every track kept, so a converter of its own,
// without the merge's salvage.
int convertkar(const char *inname, const safefile::Input &input, safefile::Output &output, const Settings &settings)
{
    KarConverter converter(input.readname(), output.writename(), false, output.takefile());
    if (!converter.stream()) {
        cli::openerror(inname, converter.openerror());
        return 1;
    }
    CopyRules music;
    music.noteoffset(settings.transpose);
    music.temposcale(settings.tempo);
    if (settings.melody >= 0)
        music.dropnotes(uint16_t(1u << settings.melody));
    converter.setmusic(music);
    const int read = converter.run();
    if (converter.droppednotes() > 0)
        reportdropped(converter, converter.droppednotes());
    if (!read && !converter.starved())
        cli::readerror(inname, converter.eventpos());
    const int written = converter.closeoutput();
    return read && written && output.commit() ? 0 : 1;
}

// With --no-melody, the channel of the guide melody, chosen before the
// conversion (words: their source when chosen already); -1, with a
// warning, when the song has none.
int melodychannel(const char *readname, const WordsSource *words)
{
    MelodyChoice choice;
    findmelody(readname, choice, nullptr, words);
    if (choice.channel < 0)
        cli::consolewarning(message::row(message::nomelody).text);
    return choice.channel;
}

// The output named by the write errors of this thread's conversion.
struct OutputNamed {
    explicit OutputNamed(const char *name) { cli::outputname(name); }
    ~OutputNamed() { cli::outputname(nullptr); }
    OutputNamed(const OutputNamed &) = delete;
    OutputNamed &operator=(const OutputNamed &) = delete;
};

// The runs of one conversion: with --salvage, each run that stops at a
// fault is followed by one in which that track ends before it; the
// messages are those of the first. The last run, or the one that could
// not open its files.
Run runpasses(const char *inname, const char *readname, safefile::Output &output, const Settings &settings,
              Salvage &salvage, const Words *words)
{
    cli::Capture *const outer = cli::capturing();
    Run run;
    for (int pass = 0;; ++pass) {
        cli::Capture quiet;
        if (pass > 0)
            cli::capture(&quiet);
        run = runonce(inname, readname, output, settings, salvage, pass, words);
        cli::capture(outer);
        if (run.openerror || !run.retry)
            return run;
    }
}

// The census of the words and their reading in one skim, for a form that
// reads them first (the converter reads them itself when memory ran out).
Words censusread(const char *readname)
{
    auto reading = std::make_shared<WordsReading>();
    Words words;
    if (readwords(readname, *reading, nullptr, false, &words) == 0)
        return choosewords(readname, true);
    words.reading = std::move(reading);
    return words;
}

// The words, chosen once before the first run (their encoding only for the
// 7-bit form, which decodes them); --all-text sings every text event. A
// census that only counts serves the melody's choice too.
Words wordsfor(const char *readname, Settings &settings)
{
    const bool chosen = !settings.alltext && settings.dialect != kar;
    const Words words = !chosen ? Words()
                        : LyricConverter::readswordsfirst(settings.dialect) ? censusread(readname)
                                                                             : choosewords(readname, LyricConverter::decodeswords(settings.dialect));
    const bool counted = chosen && !LyricConverter::decodeswords(settings.dialect);
    if (settings.nomelody)
        settings.melody = melodychannel(readname, counted ? &words.source : nullptr);
    return words;
}

// After the runs: the output replaces what its name held only when it is
// complete and holds what was asked for.
int commitrun(const char *inname, const Run &run, const Salvage &salvage, const Words &words,
              const Settings &settings, safefile::Output &output)
{
    if (run.openerror) {
        cli::openerror(inname, run.openerror);
        return 1;
    }
    if (!run.read || !run.written)
        return 1;
    // A song without words: its texts stayed text events.
    if (!settings.alltext && words.texts && words.source.track == 0)
        cli::consolewarning(message::row(message::nowords).text);
    // A salvage that kept nothing (a header that declares no tracks) is a
    // failure: an empty file would replace the earlier output.
    if (salvage.salvaged && isempty(output.writename())) {
        cli::consoleerror(message::row(message::nothingsalvaged).text);
        return 1;
    }
    if (salvage.salvaged)
        reportsalvage(salvage.damage < 0 ? 0 : salvage.damage, output.writename());
    return output.commit() ? 0 : 1;
}

// One file's conversion, as convertfile does it while memory lasts.
int convertnow(const char *inname, const char *outname, const Settings &given)
{
    const OutputNamed named(outname);
    safefile::Input input(inname);
    if (input.error()) {
        input.report(inname);
        return 1;
    }
    Settings settings = given;
    const Words words = wordsfor(input.readname(), settings);
    safefile::Output output(outname);
    if (output.error()) {
        output.report();
        return 1;
    }
    if (settings.dialect == kar)
        return convertkar(inname, input, output, settings);
    Salvage salvage;
    const Run run = runpasses(inname, input.readname(), output, settings, salvage,
                              settings.alltext ? nullptr : &words);
    return commitrun(inname, run, salvage, words, settings, output);
}

} // namespace

int convertfile(const char *inname, const char *outname, const Settings &settings)
{
    // Whatever runs out of memory (the words, the census, a buffer), the
    // conversion ends with that error; the output's temporary goes with the
    // objects that held it, and the earlier output stays.
    try {
        return convertnow(inname, outname, settings);
    } catch (const std::bad_alloc &) {
        cli::consoleerror(message::row(message::outofmemory).text);
        return 1;
    }
}
