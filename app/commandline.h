// The entry point of lirotex: options, file names, and the program flow.
#ifndef LIROTEX_COMMANDLINE_H
#define LIROTEX_COMMANDLINE_H

#include "lyricconverter.h"

// Reads the command line and, when it names an input, an output and a
// dialect, converts; returns the exit code.
int lirotexmain(int argc, char **argv);

// How each file is converted.
struct Settings {
    LyricDialect dialect = cakewalk;
    bool salvage = false; // a damaged input gives what was read before the damage
    bool alltext = false; // every text event is sung, as lirotex 1.2 did
};

// Converts inname into outname ("-" for either: standard input or output),
// the output whole or not at all; returns the exit code.
int convertfile(const char *inname, const char *outname, const Settings &settings);

// True when both names exist and are one file.
bool samefile(const char *a, const char *b);

#endif
