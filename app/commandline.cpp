#include "commandline.h"

#include "batch.h"
#include "cli.h"
#include "convert.h"
#include "forms.h"
#include "messages.h"
#include "safefile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

#ifdef _WIN32
const char pathseparators[] = "/\\:";
#else
const char pathseparators[] = "/";
#endif

enum { diroption = 100, jobsoption, reportoption, progressoption, salvageoption, alltextoption, forceoption,
       transposeoption, tempooption, nomelodyoption };

// The forms' options have the ids from formoptions on, in the order of the
// table of forms.
const int formoptions = 1000;

// The options of the forms, from their table, then the program's own. An
// exact name is matched before a prefix, so "-cakewalk3" is not taken for
// "-c..."; the last form given wins.
const std::vector<cli::Option> &options()
{
    static const std::vector<cli::Option> all = [] {
        std::vector<cli::Option> list;
        list.reserve(formcount() + 12);
        for (size_t k = 0; k < formcount(); ++k) {
            const Form &f = formtable()[k];
            list.push_back({formoptions + int(k), f.option, nullptr, nullptr, f.help, f.prefix});
        }
        const cli::Option own[] = {
            {alltextoption, "--all-text", nullptr, nullptr, "sing every text event, as lirotex 1.2 did"},
            {salvageoption, "--salvage", nullptr, nullptr, "from a damaged input, write what was read before the damage"},
            {progressoption, "--progress", nullptr, nullptr, "show the progress also when standard error is no terminal"},
            {forceoption, "--force", nullptr, nullptr, "replace an existing output ending in .kar or in the input's extension"},
            {transposeoption, "--transpose", nullptr, "N", "move every note but the drums' N semitones (-24 to 24)"},
            {tempooption, "--tempo", nullptr, "PERCENT", "play the song at PERCENT of its speed (25 to 400)"},
            {nomelodyoption, "--no-melody", nullptr, nullptr, "leave out the notes of the guide melody"},
            {diroption, "-d", nullptr, "DIR", "convert every file named, and the files in every folder named, into DIR"},
            {jobsoption, "-j", nullptr, "N", "with -d: N conversions at once (default: one per core)"},
            {reportoption, "--report", nullptr, "FILE.csv", "with -d: one line per input in FILE.csv"},
            {cli::helpoption, "--help", nullptr, nullptr, "print this text and exit"},
            {cli::versionoption, "--version", nullptr, nullptr, "print the version and exit"},
        };
        list.insert(list.end(), std::begin(own), std::end(own));
        return list;
    }();
    return all;
}

cli::Program program()
{
    return {"lirotex", "lirotex converts a karaoke (.kar) midi file into a midi file with lyrics",
            "[options] file.kar file.mid\n       lirotex [options] -d DIR FILE|FOLDER...", options().data(),
            options().size(), true};
}

// The form an option id selects, or null for any other option.
const Form *formoption(int id)
{
    if (id < formoptions || id >= formoptions + int(formcount()))
        return nullptr;
    return &formtable()[id - formoptions];
}

// A whole number from low to high, or false.
bool number(const char *text, long low, long high, int &value)
{
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    if (!*text || *end || n < low || n > high)
        return false;
    value = int(n);
    return true;
}

// The options that change the music; false, said in words, for a value out
// of range; untouched for any other option.
bool musicoption(const cli::Given &g, Settings &settings, bool &taken)
{
    taken = true;
    if (g.id == nomelodyoption) {
        settings.nomelody = true;
    } else if (g.id == transposeoption) {
        if (!number(g.arg, -24, 24, settings.transpose)) {
            cli::errorline("lirotex", message::format(message::row(message::transposerange).text,
                                                      cli::shownname(g.arg).c_str()));
            return false;
        }
    } else if (g.id == tempooption) {
        if (!number(g.arg, 25, 400, settings.tempo)) {
            cli::errorline("lirotex",
                           message::format(message::row(message::temporange).text, cli::shownname(g.arg).c_str()));
            return false;
        }
    } else {
        taken = false;
    }
    return true;
}

// An id the parser handed back that no case takes: the tables above and
// the cases below disagree, a fault of the program, not of its user.
[[noreturn]] void unknownoption(int id)
{
    fprintf(stderr, "Assertion failed: option id %d has no case, file %s, line %d\n", id, __FILE__, __LINE__);
    abort();
}

bool isfolder(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isregular(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// A name's extension (".kar"), in lower case; "" for none.
std::string extension(const std::string &name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.find_last_of(pathseparators);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == name.size())
        return std::string();
    std::string ext = name.substr(dot);
    for (char &c : ext)
        c = char(tolower(static_cast<unsigned char>(c)));
    return ext;
}

// One name without -d: a folder, or a song without the output's name.
int onename(const cli::Program &lirotex, const char *name)
{
    const std::string shown = cli::shownname(name);
    if (isfolder(name)) {
        cli::errorline("lirotex", message::format(message::row(message::folderalone).text, shown.c_str(), shown.c_str()));
        return 1;
    }
    cli::errorline("lirotex",
                   message::format(message::row(message::onename).text, shown.c_str(), shown.c_str(), shown.c_str()));
    cli::usage(lirotex);
    return 1;
}

// The checks of the two names IN OUT before anything is read: -1 to go on,
// else the exit code. An existing OUT that ends in .kar or in IN's own
// extension is most likely a song given by a wildcard (lirotex *.kar in a
// folder of two): it is replaced only with --force.
int checkpair(const char *inname, const char *outname, bool force)
{
    const bool bothstd = strcmp(inname, "-") == 0 && strcmp(outname, "-") == 0;
    if (!bothstd && (strcmp(inname, outname) == 0 || safefile::samefile(inname, outname))) {
        cli::errorline("lirotex", message::row(message::sameoutput).text);
        return 1;
    }
    if (isfolder(inname)) {
        const std::string shown = cli::shownname(inname);
        cli::errorline("lirotex", message::format(message::row(message::folderinput).text, shown.c_str(), shown.c_str()));
        return 1;
    }
    // The extensions asked only of an output that exists.
    const bool exists = !force && isregular(outname);
    const std::string ext = exists ? extension(outname) : std::string();
    if (exists && !ext.empty() && (ext == ".kar" || ext == extension(inname))) {
        const std::string in = strcmp(inname, "-") == 0 ? std::string("standard input") : cli::shownname(inname);
        cli::errorline("lirotex", message::format(message::row(message::wouldreplace).text,
                                                  cli::shownname(outname).c_str(), in.c_str()));
        return 1;
    }
    return -1;
}

// What the options chose, in command-line order: a later form wins.
struct Choices {
    Settings settings;
    const char *report = nullptr;
    const char *dir = nullptr;
    const char *jobs = nullptr;
    bool force = false;
    bool failed = false; // an option's argument was refused (and said why)
};

Choices choices(const cli::Options &given)
{
    Choices c;
    for (const cli::Given &g : given.given) {
        if (const Form *form = formoption(g.id)) {
            c.settings.dialect = form->dialect;
            continue;
        }
        bool taken = false;
        if (!musicoption(g, c.settings, taken)) {
            c.failed = true;
            return c;
        }
        if (taken)
            continue;
        switch (g.id) {
        case diroption:
            c.dir = g.arg;
            break;
        case reportoption:
            c.report = g.arg;
            break;
        case progressoption:
            cli::forceprogress(true);
            break;
        case salvageoption:
            c.settings.salvage = true;
            break;
        case alltextoption:
            c.settings.alltext = true;
            break;
        case jobsoption:
            c.jobs = g.arg;
            break;
        case forceoption:
            c.force = true;
            break;
        default:
            unknownoption(g.id);
        }
    }
    return c;
}

// lirotex -d DIR [-j N] [--report FILE.csv] NAME...
int runbatch(const cli::Program &lirotex, const std::vector<const char *> &names, const char *dir,
             const char *report, const char *jobs, const Settings &settings)
{
    BatchOptions batch;
    batch.dir = dir;
    batch.report = report;
    batch.settings = settings;
    if (jobs) {
        char *end = nullptr;
        const long n = strtol(jobs, &end, 10);
        if (!*jobs || *end || n < 1 || n > 4096) {
            cli::errorline("lirotex", std::string("-j takes a number of conversions at once, not ") + cli::shownname(jobs));
            return 1;
        }
        batch.jobs = int(n);
    }
    if (names.empty()) {
        cli::usage(lirotex);
        return 1;
    }
    return convertbatch(names, batch);
}

} // namespace

int lirotexmain(int argc, char **argv)
{
    safefile::removeonsignal();
    MidiFile::basereport = cli::basemessage;
    const cli::Program lirotex = program();
    const cli::Options given = cli::readoptions(lirotex, argc, argv);
    if (given.exitcode >= 0)
        return given.exitcode;
    const Choices c = choices(given);
    if (c.failed)
        return 1;
    const Settings &settings = c.settings;
    const char *const report = c.report, *const dir = c.dir, *const jobs = c.jobs;
    const bool force = c.force;
    const std::vector<const char *> &names = given.names;
    if (names.size() > 2 && !dir) {
        cli::errorline("lirotex", "more than two file names (to convert several, use -d DIR)");
        return 1;
    }
    if ((report || jobs) && !dir) {
        cli::errorline("lirotex", std::string(report ? "--report" : "-j") + " goes with -d DIR");
        return 1;
    }
    if (dir)
        return runbatch(lirotex, names, dir, report, jobs, settings);
    if (names.empty()) {
        cli::usage(lirotex);
        return 1;
    }
    if (names.size() == 1)
        return onename(lirotex, names[0]);
    const char *inname = names[0];
    const char *outname = names[1];
    const int refused = checkpair(inname, outname, force);
    if (refused >= 0)
        return refused;
    // The messages must not go into an output written on standard output.
    if (safefile::isstdout(outname))
        cli::messagestream(stderr);
    return convertfile(inname, outname, settings);
}
