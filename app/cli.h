// What lirotex and lirodump share on the console: the option loop, the usage
// text, the version banner, and the lines that report an input that cannot
// be opened, a failed read, and the reader's errors and warnings.
#ifndef LIROTEX_CLI_H
#define LIROTEX_CLI_H

#include "messages.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Ids with a meaning of their own: the option loop answers them itself.
enum : int {
    helpoption = -1,    // usage on standard output, exit 0
    versionoption = -2, // banner on standard output, exit 0
};

// One option of a program, in the order of its usage text.
struct Option {
    int id;                // handed back to the program, or one of the ids above
    const char *name;      // "--lyrics", "-cakewalk"
    const char *shortform; // "-l", or null
    const char *argname;   // "NAME" when the option takes an argument, else null
    const char *help;      // its text in the usage
    // Above 0: an argument whose first `prefix` characters are the name's
    // also selects the option, when no option is named exactly by it.
    int prefix = 0;
};

struct Program {
    const char *name;     // "lirotex"
    const char *summary;  // the usage's first line
    const char *synopsis; // "[options] file.kar file.mid"
    const Option *options;
    size_t noptions;
    // Options may stand anywhere among the names (until "--"), and "-"
    // alone is a name; otherwise they end at the first name.
    bool anywhere = false;
};

// An option as it was given: its id and its argument (null when it takes none).
struct Given {
    int id;
    const char *arg;
};

struct Options {
    std::vector<Given> given; // in command-line order
    int next = 1;             // argv index of the first name
    std::vector<const char *> names; // with anywhere: every name, in order
    int exitcode = -1;        // 0 or above: the program ends now with this code
};

// Reads the options at the front of argv, for as long as an argument begins
// with "-" (with anywhere: every argument that begins with "-" up to "--",
// except "-" itself). Any argument that begins with "-v" writes the banner
// on standard error, and ends the program with 0 when it is the last
// argument and no name came before it; then exact names and short forms are
// matched, then prefixes. Anything else is "invalid option X" on standard
// error and the usage, exit 1.
Options readoptions(const Program &program, int argc, char **argv);

// "usage: NAME SYNOPSIS" and one line per option, on standard output.
void usage(const Program &program);

// "NAME v2.0.0 (Dec 2 2026)": the project's version and the date of its last
// commit (SOURCE_DATE_EPOCH when set), both given by the build.
std::string banner(const char *program);

// A file name as the programs print it: control characters (C0 and C1),
// DEL and bytes that are not valid UTF-8 escaped ("\x1b", "\r", "\n",
// "\t"), so that a name can neither move the cursor nor split a line; the
// rest, backslashes included, as it is. Escaping twice changes nothing. On
// Windows, where names are in the system's code page, bytes from 0x80 on
// are kept.
std::string shownname(const std::string &name);

// The system's line for a file that cannot be opened: "NAME: reason" on standard error.
void openerror(const char *name, int err);

// "NAME: midi read error at 0123" on standard error. The name of these
// lines, errorline's and printcaptured's is printed through shownname.
void readerror(const char *name, int32_t pos);

// Runs a program's main, so that running out of memory anywhere, even
// before its first allocation succeeds, ends it with "Error: out of
// memory" and exit status 1: a little memory is put aside first and given
// back when an allocation fails, so that the failure can be reported (an
// exception needs memory of its own).
int guarded(int (*body)(int, char **), int argc, char **argv);

// The reader's messages as the programs print them, on standard output
// (or the stream set by messagestream).
void consoleerror(const char *msg);
void consolewarning(const char *msg);
// The base forms, "error: ..." and "warning: ...", on standard error.
void basemessage(bool error, const char *msg);
// Where consoleerror and consolewarning print: standard output unless
// that carries the output file.
void messagestream(FILE *stream);

// The output whose write errors the calling thread reports: they read
// "NAME: write error (maybe disk full)" then, on standard error; with none
// set (null), the base form "error: ...". The name is held, not copied: it
// must last until the next call (convert.cpp's OutputNamed sets and resets it).
void outputname(const char *name);
void outputerror(const char *msg);

// Any other line for standard error: "NAME: text".
void errorline(const char *name, const std::string &text);

// The percentage of an input read, over itself on standard error: shown
// when standard error is a terminal, or always once forced. A hook set
// also gets each percentage as a number (null: none).
void progress(int percent);
void progresshook(void (*hook)(int percent));
void forceprogress(bool on);
bool progressshown();

// The messages of one conversion, collected in the calling thread instead
// of printed while a Capture is set for it (null: printed again).
struct Capture {
    struct Line {
        bool standarderror; // else standard output
        std::string text;   // with its newline
    };
    std::vector<Line> lines; // as they would have been printed
    int errors = 0;    // error lines, the read-error line included
    int warnings = 0;
    std::string first; // the first message, without its "Error: " or name
};
void capture(Capture *c);
Capture *capturing();

// What the messages printed in the calling thread said, as codes, while an
// Outcome is set for it: the messages of a capture are not printed, so not
// counted. A message the header gave when the input was first opened, and
// again when the conversion reads it, counts once.
struct Outcome {
    struct Entry {
        message::Code code;
        int count;                          // how many times it was printed
        std::vector<message::Value> values; // of the first time
    };
    std::vector<Entry> errors;   // each code once, in the order first printed
    std::vector<Entry> warnings;
    int64_t position = -1;       // where a failed read stopped, as printed
    std::vector<Entry> opened;   // the header's messages not yet given again
};
void record(Outcome *o);
// Prints the lines collected, each behind "NAME: " unless it begins so.
void printcaptured(const Capture &c, const std::string &name);

} // namespace cli

#endif
