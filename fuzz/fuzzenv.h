// What the fuzz targets share around their runs: quiet standard streams and
// a scratch directory for the files they write.
#ifndef LIROTEX_FUZZENV_H
#define LIROTEX_FUZZENV_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzenv {

// The stderr stream is swapped for one on /dev/null, which leaves file
// descriptor 2, and with it libFuzzer's and the sanitizers' reports,
// untouched; with stdouttoo, standard output goes to /dev/null as well.
inline void quiet(bool stdouttoo)
{
    if (stdouttoo && !freopen("/dev/null", "w", stdout))
        abort();
    FILE *null = fopen("/dev/null", "w");
    if (!null)
        abort();
    stderr = null;
}

// A new directory lirotex-NAME-XXXXXX in /dev/shm when it can be written,
// else in /tmp.
inline std::string scratchdir(const char *name)
{
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/lirotex-" + name + "-XXXXXX";
    if (!mkdtemp(&tmpl[0]))
        abort();
    return tmpl;
}

} // namespace fuzzenv

#endif
