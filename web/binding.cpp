// The converter as the page's worker calls it: one run of the lirotex
// command line per file, on names in the module's file system, with the
// messages going to the worker through the standard streams.
#include "commandline.h"

#include <cstdio>

#include <emscripten.h>

extern "C" {

// Runs "lirotex OPTION IN OUT" and returns its exit code. Both streams
// are flushed before returning, so every byte of the run's messages has
// reached the worker when the call ends.
EMSCRIPTEN_KEEPALIVE int lirotex_run(const char *option, const char *inname, const char *outname)
{
    static bool ready = false;
    if (!ready) {
        // A terminal shows each line of standard output when it ends; the
        // worker's stream is no terminal, so ask for line buffering to
        // keep both streams in the order a person would see them.
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        ready = true;
    }
    char program[] = "lirotex";
    char *argv[] = {program, const_cast<char *>(option), const_cast<char *>(inname),
                    const_cast<char *>(outname), nullptr};
    const int code = lirotexmain(4, argv);
    fflush(stdout);
    fflush(stderr);
    return code;
}

} // extern "C"
