#include "commandline.h"

#include "banner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

const char *banner()
{
    static char text[32];
    return makebanner(text, "lirotex");
}

void usage()
{
    printf("lirotex converts a karaoke (.kar) midi file into a midi file with lyrics\n");
    printf("usage: lirotex [options] file.kar file.mid\n");
    printf("options:\n");
    printf("-cakewalk   generate CAKEWALK 4 or newer compatible midi with lyrics\n");
    printf("-tune1000   produce TUNE 1000 compatible midi with lyrics\n");
    printf("-farfisa    produce FARFISA compatible midi with lyrics\n");
    printf("-cakewalk3  generate older CAKEWALK 3 compatible midi with lyrics\n");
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

int convertfile(const char *inname, const char *outname, LyricDialect dialect)
{
    LyricConverter converter(inname, outname, dialect);
    if (!converter.stream()) {
        errno = converter.openerror();
        perror(inname);
        return 1;
    }
    const int read = converter.run();
    if (!read)
        fprintf(stderr, "%s: midi read error at %04lX\n", inname,
                static_cast<unsigned long>(uint32_t(converter.eventpos())));
    const int written = converter.closeoutput();
    return read && written ? 0 : 1;
}

int lirotexmain(int argc, char **argv)
{
    LyricDialect dialect = cakewalk;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char *arg = argv[i];
        if (strncmp(arg, "-v", 2) == 0) {
            fprintf(stderr, "%s\n", banner());
            if (i + 1 >= argc)
                return 0;
        } else if (strcmp(arg, "-cakewalk3") == 0) {
            dialect = cakewalk3;
        } else if (strncmp(arg, "-c", 2) == 0) {
            dialect = cakewalk;
        } else if (strncmp(arg, "-t", 2) == 0) {
            dialect = tune1000;
        } else if (strncmp(arg, "-f", 2) == 0) {
            dialect = farfisa;
        } else {
            fprintf(stderr, "invalid option %s\n", arg);
            usage();
            return 1;
        }
    }
    if (argc - i < 2) {
        usage();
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
