#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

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
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char *arg = argv[i];
        if (strncmp(arg, "-v", 2) == 0) {
            // Only the first two characters of "-version" count.
            fprintf(stderr, "%s\n", banner(program.name).c_str());
            if (i + 1 >= argc) {
                result.exitcode = 0;
                break;
            }
            continue;
        }
        const char *value = nullptr;
        const Option *o = find(program, arg, &value);
        if (!o) {
            fprintf(stderr, "invalid option %s\n", arg);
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
                fprintf(stderr, "option %s needs an argument %s\n", arg, o->argname);
                usage(program);
                result.exitcode = 1;
                break;
            }
            value = argv[++i];
        }
        result.given.push_back({o->id, value});
    }
    result.next = i;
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
    errno = err;
    perror(name);
}

void readerror(const char *name, int32_t pos)
{
    fprintf(stderr, "%s: midi read error at %04lX\n", name, static_cast<unsigned long>(uint32_t(pos)));
}

void consoleerror(const char *msg)
{
    printf("Error: %s\n", msg);
}

void consolewarning(const char *msg)
{
    printf("Warning: %s\n", msg);
}

} // namespace cli
