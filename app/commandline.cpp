#include "commandline.h"

#include "batch.h"
#include "cli.h"
#include "lyrics.h"
#include "midireader.h"
#include "safefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Runs of a salvage at most: each leaves out one more damaged part.
const int maxsalvageruns = 64;

enum { diroption = 100, jobsoption, reportoption, progressoption, salvageoption, alltextoption };

// The first two characters decide, so "-c3" is cakewalk; exact names are
// matched first because "-cakewalk3" also begins with "-c". The last
// dialect given wins.
const cli::Option options[] = {
    {cakewalk, "-cakewalk", nullptr, nullptr, "generate CAKEWALK 4 or newer compatible midi with lyrics", 2},
    {tune1000, "-tune1000", nullptr, nullptr, "produce TUNE 1000 compatible midi with lyrics", 2},
    {farfisa, "-farfisa", nullptr, nullptr, "produce FARFISA compatible midi with lyrics", 2},
    {cakewalk3, "-cakewalk3", nullptr, nullptr, "generate older CAKEWALK 3 compatible midi with lyrics", 0},
    {alltextoption, "--all-text", nullptr, nullptr, "sing every text event, as lirotex 1.2 did"},
    {salvageoption, "--salvage", nullptr, nullptr, "from a damaged input, write what was read before the damage"},
    {progressoption, "--progress", nullptr, nullptr, "show the progress also when standard error is no terminal"},
    {diroption, "-d", nullptr, "DIR", "convert every file named, and the files in every folder named, into DIR"},
    {jobsoption, "-j", nullptr, "N", "with -d: N conversions at once (default: one per core)"},
    {reportoption, "--report", nullptr, "FILE.csv", "with -d: one line per input in FILE.csv"},
    {cli::helpoption, "--help", nullptr, nullptr, "print this text and exit"},
    {cli::versionoption, "--version", nullptr, nullptr, "print the version and exit"},
};

const cli::Program program = {"lirotex",
                              "lirotex converts a karaoke (.kar) midi file into a midi file with lyrics",
                              "[options] file.kar file.mid\n       lirotex [options] -d DIR FILE|FOLDER...",
                              options, sizeof options / sizeof options[0], true};

// With --salvage, a converter that reads every track up to its first
// fault: a chunk longer than the file ends with the file, a chunk whose
// header is broken (and every chunk after it, which cannot be told apart
// then) is taken as empty, and a track cut at a position given ends there.
// It notes the first fault of its run, so that the next run can cut that
// track before it.
class SalvagingConverter : public LyricConverter {
public:
    SalvagingConverter(const char *inname, const char *outname, const Settings &settings,
                       const std::map<uint16_t, int32_t> &cuts, const Words *words = nullptr, bool quiet = false)
        : LyricConverter(inname, outname, settings.dialect, words, quiet), inname_(inname),
          salvage_(settings.salvage), cuts_(cuts)
    {
    }
    int readtrack(uint16_t track) override
    {
        if (salvage_ && brokenchunks_) {
            chunklength_ = 0;
            return 1;
        }
        const int32_t expected = pos_;
        const int32_t previous = chunkstart_;
        const int ok = LyricConverter::readtrack(track);
        if (!salvage_)
            return ok;
        // A chunk header cut by the end of the file reads as a track of
        // length 0 with the read stopped.
        if (!ok || abort_) {
            notedamage(eventpos());
            fault_ = false;
            abort_ = 0;
            stoptrack_ = 0;
            // The chunk may lie a little before or after where the lengths
            // put it: the next "MTrk" from just before there is taken.
            uint32_t length = 0;
            const int32_t found = findchunk(std::max(previous, expected - chunkslack), length);
            if (found >= 0) {
                chunkstart_ = found + 8;
                chunklength_ = std::min<int64_t>(length, midilength() - chunkstart_);
                return 1;
            }
            brokenchunks_ = true; // the chunk and those after it are left out
            chunklength_ = 0;
            return 1;
        }
        if (int64_t(chunkstart_) + chunklength_ > midilength()) {
            notedamage(midilength());
            chunklength_ = midilength() - chunkstart_;
        }
        const auto cut = cuts_.find(track);
        if (cut != cuts_.end() && cut->second - chunkstart_ < chunklength_)
            chunklength_ = std::max<int32_t>(0, cut->second - chunkstart_);
        return 1;
    }
    void error(const char *msg) override
    {
        if (!fault_) {
            fault_ = true;
            faulttrack_ = track_;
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
            faulttrack_ = track_;
            faultpos_ = pos_;
            abort_ = 1;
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
    // How far before the place the chunk lengths give a track header is
    // looked for.
    static const int32_t chunkslack = 16;

    // The position of the first "MTrk" at from or after it whose length
    // field is in the file, with that length, or -1. Read on its own, apart
    // from the reader.
    int32_t findchunk(int32_t from, uint32_t &length) const
    {
        FILE *fp = fopen(inname_.c_str(), "rb");
        if (!fp)
            return -1;
        int32_t found = -1;
        std::string buf(1 << 16, '\0');
        for (int64_t at = from; found < 0 && at + 8 <= midilength();) {
            if (fseek(fp, long(at), SEEK_SET) != 0)
                break;
            const size_t n = fread(&buf[0], 1, buf.size(), fp);
            if (n < 8)
                break;
            const size_t hit = buf.find("MTrk", 0);
            if (hit != std::string::npos && hit + 8 <= n && at + int64_t(hit) + 8 <= midilength()) {
                found = int32_t(at + int64_t(hit));
                length = uint32_t(uint8_t(buf[hit + 4])) << 24 | uint32_t(uint8_t(buf[hit + 5])) << 16 |
                         uint32_t(uint8_t(buf[hit + 6])) << 8 | uint8_t(buf[hit + 7]);
            }
            at += int64_t(n) - 7; // a tag across the boundary is found in the next block
        }
        fclose(fp);
        return found;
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
    uint32_t ms() const { return elapsedms_; }
    uint32_t ticks() const { return uint32_t(ticks_); } // 32-bit ticks, which wrap
};

void reportsalvage(int32_t damage, const char *output)
{
    EndTime end(output);
    end.run();
    char text[160];
    snprintf(text, sizeof text,
             "damaged input, first at %04lX: every track is kept up to its damage; the output ends at %s (tick %lu)",
             static_cast<unsigned long>(uint32_t(damage)), clocktime(end.ms()).c_str(),
             static_cast<unsigned long>(end.ticks()));
    cli::consolewarning(text);
}

} // namespace

#ifdef _WIN32
bool samefile(const char *a, const char *b)
{
    auto identity = [](const char *name, BY_HANDLE_FILE_INFORMATION &info) {
        HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identity(a, ia) || !identity(b, ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}
#else
bool samefile(const char *a, const char *b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
#endif

int convertfile(const char *inname, const char *outname, const Settings &settings)
{
    safefile::Input input(inname);
    if (input.error()) {
        cli::openerror(inname, input.error());
        return 1;
    }
    safefile::Output output(outname);
    int read = 0, written = 0;
    bool salvaged = false;
    int32_t damage = -1;
    // With --salvage, each run that stops at a fault is followed by one in
    // which that track ends before it; the messages are those of the first.
    std::map<uint16_t, int32_t> cuts;
    cli::Capture *const outer = cli::capturing();
    Words words;
    bool again = false;
    for (int pass = 0;; ++pass) {
        cli::Capture quiet;
        if (pass > 0)
            cli::capture(&quiet);
        SalvagingConverter converter(input.readname(), output.writename(), settings, cuts);
        if (!converter.stream()) {
            cli::capture(outer);
            cli::openerror(inname, converter.openerror());
            return 1;
        }
        if (!settings.alltext)
            converter.choosewords();
        read = converter.run();
        const bool retry = settings.salvage && converter.hasheader() && !read && converter.fault() &&
                           converter.faulttrack() > 0 && pass < maxsalvageruns &&
                           (!cuts.count(converter.faulttrack()) || converter.faultpos() < cuts[converter.faulttrack()]);
        if (settings.salvage && converter.hasheader()) {
            if (damage < 0 && converter.damaged())
                damage = converter.damagepos();
            if (damage < 0 && converter.fault())
                damage = converter.faultpos();
            if (!read && !retry) {
                read = 1; // what was read before the fault stands
                salvaged = true;
            }
            salvaged = salvaged || damage >= 0;
        }
        if (retry)
            cuts[converter.faulttrack()] = converter.faultpos();
        if (!read && !retry)
            cli::readerror(inname, converter.eventpos());
        written = converter.closeoutput();
        cli::capture(outer);
        if (!retry) {
            if (written && !converter.wordsconfirmed(words))
                again = true;
            break;
        }
    }
    // The census chose other words than the look at the bytes guessed: the
    // output is written again with them, without a second report.
    if (again) {
        SalvagingConverter converter(input.readname(), output.writename(), settings, cuts, &words, true);
        converter.run();
        written = converter.closeoutput();
    }
    // Only a complete output replaces what the name held before.
    if (!read || !written)
        return 1;
    if (salvaged)
        reportsalvage(damage < 0 ? 0 : damage, output.writename());
    return output.commit() ? 0 : 1;
}

int lirotexmain(int argc, char **argv)
{
    safefile::removeonsignal();
    MidiFile::basereport = cli::basemessage;
    const cli::Options given = cli::readoptions(program, argc, argv);
    if (given.exitcode >= 0)
        return given.exitcode;
    Settings settings;
    const char *report = nullptr;
    const char *dir = nullptr;
    const char *jobs = nullptr;
    for (const cli::Given &g : given.given) {
        switch (g.id) {
        case diroption:
            dir = g.arg;
            break;
        case reportoption:
            report = g.arg;
            break;
        case progressoption:
            cli::forceprogress(true);
            break;
        case salvageoption:
            settings.salvage = true;
            break;
        case alltextoption:
            settings.alltext = true;
            break;
        case jobsoption:
            jobs = g.arg;
            break;
        default:
            settings.dialect = LyricDialect(g.id);
            break;
        }
    }
    const std::vector<const char *> &names = given.names;
    if (names.size() > 2 && !dir) {
        cli::errorline("lirotex", "more than two file names (to convert several, use -d DIR)");
        return 1;
    }
    if ((report || jobs) && !dir) {
        cli::errorline("lirotex", std::string(report ? "--report" : "-j") + " goes with -d DIR");
        return 1;
    }
    if (dir) {
        BatchOptions batch;
        batch.dir = dir;
        batch.report = report;
        batch.settings = settings;
        if (jobs) {
            char *end = nullptr;
            const long n = strtol(jobs, &end, 10);
            if (!*jobs || *end || n < 1 || n > 4096) {
                cli::errorline("lirotex", std::string("-j takes a number of conversions at once, not ") + jobs);
                return 1;
            }
            batch.jobs = int(n);
        }
        if (names.empty()) {
            cli::usage(program);
            return 1;
        }
        return convertbatch(names, batch);
    }
    if (names.size() < 2) {
        cli::usage(program);
        return 1;
    }
    const char *inname = names[0];
    const char *outname = names[1];
    const bool bothstd = strcmp(inname, "-") == 0 && strcmp(outname, "-") == 0;
    if (!bothstd && (strcmp(inname, outname) == 0 || samefile(inname, outname))) {
        fprintf(stderr, "lirotex: cannot write output to same file\n");
        return 1;
    }
    // The messages must not go into an output written on standard output.
    if (safefile::isstdout(outname))
        cli::messagestream(stderr);
    return convertfile(inname, outname, settings);
}
