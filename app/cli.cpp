#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace cli {

namespace {

FILE *messages = stdout;
bool progressforced = false;
thread_local Capture *captured = nullptr;

// One line for standard error; standard output is flushed first, so that
// a log of both reads in order.
void basemessageline(const std::string &line)
{
    fflush(stdout);
    fputs(line.c_str(), stderr);
}

// A message line of a conversion: into the capture when one is set.
void emit(FILE *stream, const std::string &line, int kind, const char *first)
{
    if (Capture *c = captured) {
        c->lines.push_back({stream == stderr, line});
        if (kind > 0)
            ++c->errors;
        else if (kind < 0)
            ++c->warnings;
        if (kind != 0 && c->first.empty() && first)
            c->first = first;
        return;
    }
    if (stream == stderr)
        fflush(stdout);
    fputs(line.c_str(), stream);
}

// "-e, --encoding NAME": the option as the usage lists it; when other
// options have a short form, a long name alone stands under theirs.
std::string label(const Option &o, bool shortforms)
{
    std::string s;
    if (o.shortform) {
        s += o.shortform;
        s += ", ";
    } else if (shortforms) {
        s += "    ";
    }
    s += o.name;
    if (o.argname) {
        s += ' ';
        s += o.argname;
    }
    return s;
}

// The option an argument names: exactly (name or short form) before any
// prefix, so "-cakewalk3" is not taken for "-c...". "--name=value" names
// an option that takes an argument.
const Option *find(const Program &program, const char *arg, const char **inlinevalue)
{
    *inlinevalue = nullptr;
    for (size_t k = 0; k < program.noptions; ++k) {
        const Option &o = program.options[k];
        if (strcmp(arg, o.name) == 0 || (o.shortform && strcmp(arg, o.shortform) == 0))
            return &o;
    }
    for (size_t k = 0; k < program.noptions; ++k) {
        const Option &o = program.options[k];
        const size_t n = strlen(o.name);
        if (o.argname && strncmp(arg, o.name, n) == 0 && arg[n] == '=') {
            *inlinevalue = arg + n + 1;
            return &o;
        }
    }
    for (size_t k = 0; k < program.noptions; ++k) {
        const Option &o = program.options[k];
        if (o.prefix > 0 && strncmp(arg, o.name, size_t(o.prefix)) == 0)
            return &o;
    }
    return nullptr;
}

} // namespace

Options readoptions(const Program &program, int argc, char **argv)
{
    Options result;
    bool optionsend = false;
    int i = 1;
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        if (program.anywhere && (optionsend || arg[0] != '-' || arg[1] == '\0')) {
            result.names.push_back(arg);
            continue;
        }
        if (arg[0] != '-')
            break;
        if (program.anywhere && strcmp(arg, "--") == 0) {
            optionsend = true;
            continue;
        }
        if (strncmp(arg, "-v", 2) == 0) {
            // Only the first two characters of "-version" count.
            basemessageline(banner(program.name) + "\n");
            if (i + 1 >= argc && result.names.empty()) {
                result.exitcode = 0;
                break;
            }
            continue;
        }
        const char *value = nullptr;
        const Option *o = find(program, arg, &value);
        if (!o) {
            basemessageline(std::string("invalid option ") + arg + "\n");
            usage(program);
            result.exitcode = 1;
            break;
        }
        if (o->id == helpoption) {
            usage(program);
            result.exitcode = 0;
            break;
        }
        if (o->id == versionoption) {
            printf("%s\n", banner(program.name).c_str());
            result.exitcode = 0;
            break;
        }
        if (o->argname && !value) {
            if (i + 1 >= argc) {
                basemessageline(std::string("option ") + arg + " needs an argument " + o->argname + "\n");
                usage(program);
                result.exitcode = 1;
                break;
            }
            value = argv[++i];
        }
        result.given.push_back({o->id, value});
    }
    result.next = program.anywhere ? argc : i;
    return result;
}

void usage(const Program &program)
{
    printf("%s\n", program.summary);
    printf("usage: %s %s\n", program.name, program.synopsis);
    printf("options:\n");
    bool shortforms = false;
    for (size_t k = 0; k < program.noptions; ++k)
        shortforms = shortforms || program.options[k].shortform;
    size_t width = 0;
    for (size_t k = 0; k < program.noptions; ++k)
        width = std::max(width, label(program.options[k], shortforms).size());
    for (size_t k = 0; k < program.noptions; ++k)
        printf("%-*s%s\n", int(width + 2), label(program.options[k], shortforms).c_str(), program.options[k].help);
}

std::string banner(const char *program)
{
    return std::string(program) + " v" LIROTEX_VERSION " (" LIROTEX_BUILD_DATE ")";
}

void openerror(const char *name, int err)
{
    const char *reason = strerror(err);
    emit(stderr, std::string(name) + ": " + reason + "\n", 1, reason);
}

void readerror(const char *name, int32_t pos)
{
    char text[32];
    snprintf(text, sizeof text, "midi read error at %04lX", static_cast<unsigned long>(uint32_t(pos)));
    emit(stderr, std::string(name) + ": " + text + "\n", 1, text);
}

void errorline(const char *name, const std::string &text)
{
    emit(stderr, std::string(name) + ": " + text + "\n", 1, text.c_str());
}

void consoleerror(const char *msg)
{
    emit(messages, std::string("Error: ") + msg + "\n", 1, msg);
}

void consolewarning(const char *msg)
{
    emit(messages, std::string("Warning: ") + msg + "\n", -1, msg);
}

void basemessage(bool error, const char *msg)
{
    emit(stderr, std::string(error ? "error: " : "warning: ") + msg + "\n", error ? 1 : -1, msg);
}

void messagestream(FILE *stream)
{
    messages = stream;
}

void forceprogress(bool on)
{
    progressforced = on;
}

bool progressshown()
{
    return progressforced || isatty(fileno(stderr));
}

void progress(int percent)
{
    if (captured || !progressshown())
        return;
    fflush(stdout);
    fprintf(stderr, "%d%%     \r", percent);
}

void capture(Capture *c)
{
    captured = c;
}

Capture *capturing()
{
    return captured;
}

void printcaptured(const Capture &c, const std::string &name)
{
    const std::string prefix = name + ": ";
    for (const Capture::Line &l : c.lines) {
        const bool named = l.text.compare(0, prefix.size(), prefix) == 0;
        FILE *stream = l.standarderror ? stderr : stdout;
        if (stream == stderr)
            fflush(stdout);
        fprintf(stream, "%s%s", named ? "" : prefix.c_str(), l.text.c_str());
    }
}

} // namespace cli
