#include "cli.h"

#include <algorithm>
#include <cstdlib>
#include <new>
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
thread_local const char *currentoutput = nullptr; // trivially destroyed: nothing to register per thread
thread_local Outcome *recorded = nullptr;
void (*progressto)(int) = nullptr;

bool samevalues(const std::vector<message::Value> &a, const std::vector<message::Value> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].text != b[k].text)
            return false;
    return true;
}

// One more message printed, into the outcome; from the header's first
// reading (base), or matched with one from it.
void note(bool error, message::Code code, const std::vector<message::Value> &values, bool base = false)
{
    Outcome *o = recorded;
    if (!o || captured)
        return;
    if (base) {
        o->opened.push_back({code, 1, values});
    } else {
        for (auto k = o->opened.begin(); k != o->opened.end(); ++k) {
            if (k->code == code && samevalues(k->values, values)) {
                o->opened.erase(k);
                return;
            }
        }
    }
    std::vector<Outcome::Entry> &list = error ? o->errors : o->warnings;
    for (Outcome::Entry &e : list) {
        if (e.code == code) {
            ++e.count;
            return;
        }
    }
    list.push_back({code, 1, values});
}

// The same for a text, told apart only while an outcome is recorded.
void notetext(bool error, const char *text, bool base = false)
{
    if (!recorded || captured)
        return;
    std::vector<message::Value> values;
    const message::Code code = message::classify(text, &values);
    note(error, code, values, base);
}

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

#ifndef _WIN32
// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8length(const std::string &s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size())
        return 0;
    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    // C1 controls (U+0080 to U+009F) act on terminals as ESC sequences do.
    if (c == 0xC2 && c1 < 0xA0)
        return 0;
    return n;
}
#endif

// " (did you mean -farfisa?)" for "--farfisa", " (did you mean --force?)"
// for "-force": an option named exactly with one dash more or less; "" for
// none.
std::string hint(const Program &program, const char *arg)
{
    const std::string other = arg[1] == '-' ? std::string(arg + 1) : std::string("-") + arg;
    for (size_t k = 0; k < program.noptions; ++k)
        if (other == program.options[k].name)
            return " (did you mean " + other + "?)";
    return std::string();
}

} // namespace

std::string shownname(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
#ifdef _WIN32
        // Names are in the system's code page there, whose bytes from 0x80
        // on are characters, not controls.
        const size_t n = c >= 0x80 ? 1 : 0;
#else
        const size_t n = c >= 0x80 ? utf8length(name, i) : 0;
#endif
        if (n > 0) {
            out.append(name, i, n);
            i += n;
            continue;
        }
        char esc[8];
        if (c == '\r' || c == '\n' || c == '\t')
            snprintf(esc, sizeof esc, "\\%c", c == '\r' ? 'r' : c == '\n' ? 'n' : 't');
        else
            snprintf(esc, sizeof esc, "\\x%02x", c);
        out += esc;
        ++i;
    }
    return out;
}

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
            basemessageline(std::string("invalid option ") + shownname(arg) + hint(program, arg) + "\n");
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
    const message::Code code = err == EFBIG ? message::toolarge : err == ENOMEM ? message::outofmemory : message::cannotopen;
    note(true, code, {});
    emit(stderr, shownname(name) + ": " + reason + "\n", 1, reason);
}

void readerror(const char *name, int32_t pos)
{
    const std::string text = message::format(message::row(message::readerror).text, static_cast<unsigned long>(uint32_t(pos)));
    if (recorded && !captured && recorded->position < 0)
        recorded->position = uint32_t(pos);
    note(true, message::readerror, {});
    emit(stderr, shownname(name) + ": " + text + "\n", 1, text.c_str());
}

void errorline(const char *name, const std::string &text)
{
    notetext(true, text.c_str());
    emit(stderr, shownname(name) + ": " + text + "\n", 1, text.c_str());
}

void outputname(const char *name)
{
    currentoutput = name && *name ? name : nullptr;
}

void outputerror(const char *msg)
{
    if (!currentoutput)
        basemessage(true, msg);
    else
        errorline(strcmp(currentoutput, "-") == 0 ? "standard output" : currentoutput, msg);
}

namespace {
void *reserve = nullptr;
void givereserve()
{
    free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
}
} // namespace

int guarded(int (*body)(int, char **), int argc, char **argv)
{
    reserve = malloc(size_t(64) << 10);
    if (reserve)
        std::set_new_handler(givereserve);
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc &) {
        consoleerror("out of memory");
        fflush(stdout);
        return 1;
    }
}

void consoleerror(const char *msg)
{
    notetext(true, msg);
    emit(messages, std::string("Error: ") + msg + "\n", 1, msg);
}

void consolewarning(const char *msg)
{
    notetext(false, msg);
    emit(messages, std::string("Warning: ") + msg + "\n", -1, msg);
}

void basemessage(bool error, const char *msg)
{
    notetext(error, msg, true);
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

void progresshook(void (*hook)(int))
{
    progressto = hook;
}

void progress(int percent)
{
    if (progressto && !captured)
        progressto(percent);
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

void record(Outcome *o)
{
    recorded = o;
}

void printcaptured(const Capture &c, const std::string &name)
{
    const std::string prefix = shownname(name) + ": ";
    for (const Capture::Line &l : c.lines) {
        const bool named = l.text.compare(0, prefix.size(), prefix) == 0;
        FILE *stream = l.standarderror ? stderr : stdout;
        if (stream == stderr)
            fflush(stdout);
        fprintf(stream, "%s%s", named ? "" : prefix.c_str(), l.text.c_str());
    }
}

} // namespace cli
