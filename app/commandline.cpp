#include "commandline.h"

#include "cli.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// The first two characters decide, so "-c3" is cakewalk; exact names are
// matched first because "-cakewalk3" also begins with "-c". The last
// dialect given wins.
const cli::Option options[] = {
    {cakewalk, "-cakewalk", nullptr, nullptr, "generate CAKEWALK 4 or newer compatible midi with lyrics", 2},
    {tune1000, "-tune1000", nullptr, nullptr, "produce TUNE 1000 compatible midi with lyrics", 2},
    {farfisa, "-farfisa", nullptr, nullptr, "produce FARFISA compatible midi with lyrics", 2},
    {cakewalk3, "-cakewalk3", nullptr, nullptr, "generate older CAKEWALK 3 compatible midi with lyrics", 0},
};

const cli::Program program = {"lirotex",
                              "lirotex converts a karaoke (.kar) midi file into a midi file with lyrics",
                              "[options] file.kar file.mid", options, sizeof options / sizeof options[0]};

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

int convertfile(const char *inname, const char *outname, LyricDialect dialect)
{
    LyricConverter converter(inname, outname, dialect);
    if (!converter.stream()) {
        cli::openerror(inname, converter.openerror());
        return 1;
    }
    const int read = converter.run();
    if (!read)
        cli::readerror(inname, converter.eventpos());
    const int written = converter.closeoutput();
    return read && written ? 0 : 1;
}

int lirotexmain(int argc, char **argv)
{
    const cli::Options given = cli::readoptions(program, argc, argv);
    if (given.exitcode >= 0)
        return given.exitcode;
    LyricDialect dialect = cakewalk;
    for (const cli::Given &g : given.given)
        dialect = LyricDialect(g.id);
    const int i = given.next;
    if (argc - i < 2) {
        cli::usage(program);
        return 1;
    }
    const char *inname = argv[i];
    const char *outname = argv[i + 1];
    if (strcmp(inname, outname) == 0 || samefile(inname, outname)) {
        fprintf(stderr, "lirotex: cannot write output to same file\n");
        return 1;
    }
    return convertfile(inname, outname, dialect);
}
