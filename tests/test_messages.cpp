// The table of messages: every message the sources can print has a row,
// texts are told apart by their formats with their values, a conversion's
// outcome counts each message as printed (once, though the header gives
// it on both streams), and the page's scripts hold no program text.
#include "cli.h"
#include "commandline.h"
#include "messages.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace testutil;

namespace {

std::vector<std::string> sources(const std::string &dir, const std::vector<std::string> &endings)
{
    std::vector<std::string> found;
    const std::string path = std::string(SOURCE_DIR) + "/" + dir;
    DIR *d = opendir(path.c_str());
    if (!d)
        return found;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        for (const std::string &end : endings)
            if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                found.push_back(path + "/" + name);
    }
    closedir(d);
    return found;
}

// The literal texts the sources hand to the message functions.
std::vector<std::string> printedliterals()
{
    static const std::regex call(
        R"re((?:\berror|\bwarning|\berrorf|consoleerror|consolewarning|errorline\([^,()]*,)\s*\(?\s*"((?:[^"\\]|\\.)*)"(?!\s*\+))re");
    static const std::regex formatted(R"re(snprintf\((?:msg|text), sizeof (?:msg|text),\s*"((?:[^"\\]|\\.)*)")re");
    static const std::regex choice(R"re(\b(?:error|warning)\([^;]*\?\s*"((?:[^"\\]|\\.)*)"\s*:\s*"((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> found;
    for (const char *dir : {"notavo", "karaoke", "app"}) {
        for (const std::string &file : sources(dir, {".cpp", ".h"})) {
            const std::string text = readtext(file);
            for (const std::regex *r : {&call, &formatted, &choice})
                for (auto m = std::sregex_iterator(text.begin(), text.end(), *r); m != std::sregex_iterator(); ++m)
                    for (size_t g = 1; g < m->size(); ++g)
                        found.push_back((*m)[g]);
        }
    }
    return found;
}

struct Printed {
    int code = -1;
    std::string out, err;
    cli::Outcome outcome;
};

// lirotex run in this process with the outcome recorded; its streams go
// to files.
Printed convert(const std::vector<std::string> &args)
{
    TempDir dir;
    Printed p;
    std::vector<std::string> all = {"lirotex"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const int savedout = dup(1), savederr = dup(2);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    cli::record(&p.outcome);
    p.code = lirotexmain(int(all.size()), argv.data());
    cli::record(nullptr);
    fflush(stdout);
    fflush(stderr);
    dup2(savedout, 1);
    dup2(savederr, 2);
    for (int fd : {out, err, savedout, savederr})
        close(fd);
    p.out = readtext(dir.file("out"));
    p.err = readtext(dir.file("err"));
    return p;
}

std::string codes(const std::vector<cli::Outcome::Entry> &entries)
{
    std::string s;
    for (const cli::Outcome::Entry &e : entries)
        s += std::string(s.empty() ? "" : " ") + message::row(e.code).id + " x" + std::to_string(e.count);
    return s;
}

} // namespace

// A new message in the library, the converter or the programs without its
// row would reach the page as "unknown": every literal they print is a
// row's format, or a text a row's format matches.
TEST(Messages, EveryPrintedTextHasItsRow)
{
    const std::vector<std::string> literals = printedliterals();
    ASSERT_GT(literals.size(), 20u) << "the sources' messages are not found where they were";
    std::set<std::string> formats;
    for (size_t k = 0; k < message::rowcount(); ++k)
        formats.insert(message::rows()[k].text);
    for (const std::string &text : literals) {
        if (text.find('%') != std::string::npos) {
            EXPECT_TRUE(formats.count(text)) << "no row has the format \"" << text << "\" (app/messages.cpp)";
        } else {
            EXPECT_NE(message::classify(text.c_str()), message::unknown)
                << "no row for \"" << text << "\" (app/messages.cpp)";
        }
    }
    std::set<std::string> ids;
    for (size_t k = 0; k < message::rowcount(); ++k) {
        EXPECT_TRUE(ids.insert(message::rows()[k].id).second) << message::rows()[k].id;
        EXPECT_EQ(&message::row(message::rows()[k].code), &message::rows()[k]);
    }
}

// The values come back as the format wrote them: hexadecimal and decimal
// numbers, names of a fixed width, and names as short as the rest allows.
TEST(Messages, TextsAreToldApartWithTheirValues)
{
    struct Case {
        const char *text;
        message::Code code;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"unexpected end of file", message::cutshort, {}},
        {"illegal midi command 9F", message::badcommand, {"9F"}},
        {"illegal midi command ", message::unknown, {}},
        {"3 bytes garbage at end of track 12", message::garbage, {"3", "12"}},
        {"1 syllable respelled in 7-bit ASCII", message::respelled, {"1", ""}},
        {"1102 syllables respelled in 7-bit ASCII", message::respelled, {"1102", "s"}},
        {"chunk of unknown type XF:1 skipped", message::unknownchunk, {"XF:1"}},
        {"damaged input, first at 0BB2: every track is kept up to its damage; the output ends at 01:02.500 (tick 96)",
         message::damaged, {"0BB2", "01:02.500", "96"}},
        {"Unrealistic large pause found in track 2 at 61:02.500 (tick 96)", message::longpause,
         {"2", "61:02.500", "96"}},
        {"format 2: its 3 patterns are played one after another", message::patterns, {"3"}},
        {"a.kar and b.kar would both be written to out/a.mid", message::collision, {"a.kar", "b.kar", "out/a.mid"}},
        {"songs: Permission denied", message::unreadable, {"songs", "Permission denied"}},
        {"File too large", message::toolarge, {}},
        {"wrong midi type!", message::unknown, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<message::Value> values;
        EXPECT_EQ(message::classify(c.text, &values), c.code);
        std::vector<std::string> texts;
        for (const message::Value &v : values)
            texts.push_back(v.text);
        EXPECT_EQ(texts, c.values);
    }
    std::vector<message::Value> values;
    message::classify("illegal midi command 9F", &values);
    EXPECT_TRUE(values[0].number);
    EXPECT_EQ(values[0].n, 0x9F);
    EXPECT_EQ(message::format(message::row(message::readerror).text, 0x22A2ul), "midi read error at 22A2");
}

// What a conversion printed, as codes: a warning of the header printed on
// both streams counts once; errors in the order printed, the failed read
// last with its position as printed; a warning repeated counts each time.
TEST(Messages, OutcomeCountsWhatWasPrinted)
{
    TempDir dir;
    // Format 0 with two tracks: the header's warning is printed when the
    // input is opened and again when the conversion reads it.
    const std::string twotracks =
        dir.put("two.mid", concat({mthd(0, 2, 96), mtrk("00 FF 2F 00"), mtrk("00 FF 2F 00")}));
    const Printed two = convert({twotracks, dir.file("two-out.mid")});
    EXPECT_EQ(two.code, 0);
    EXPECT_NE(two.out.find("Warning: wrong midi type"), std::string::npos);
    EXPECT_NE(two.err.find("warning: wrong midi type"), std::string::npos);
    EXPECT_EQ(codes(two.outcome.errors), "");
    EXPECT_EQ(codes(two.outcome.warnings), "wrongformat x1");

    // A track whose length runs past the end of the file, then no second
    // track header where the length puts it: position 0x2216 of 3,000 bytes.
    Bytes past = concat({mthd(1, 2, 96), hexbytes("4D 54 72 6B 00 00 22 00  00 FF 2F 00")});
    past.resize(3000, 0);
    const Printed cut = convert({dir.put("past.mid", past), dir.file("past-out.mid")});
    EXPECT_EQ(cut.code, 1);
    EXPECT_NE(cut.err.find("midi read error at 2216"), std::string::npos) << cut.err;
    EXPECT_EQ(codes(cut.outcome.errors), "cutshort x1 missingtrack x1 readerror x1");
    EXPECT_EQ(cut.outcome.position, 0x2216);

    const Printed missing = convert({dir.file("none.kar"), dir.file("none.mid")});
    EXPECT_EQ(codes(missing.outcome.errors), "cannotopen x1");
}

// The page reads codes, never the program's texts: no script of the page
// holds a piece of one (the page's copy of the plain words is made at
// build, from a template without them).
TEST(Messages, PageScriptsHoldNoProgramText)
{
    const std::vector<std::string> scripts = sources("web", {".js"});
    ASSERT_FALSE(scripts.empty());
    static const std::regex conversion("%[0-9.]*l*[a-zA-Z]");
    for (const std::string &script : scripts) {
        const std::string text = readtext(script);
        for (size_t k = 0; k < message::rowcount(); ++k) {
            const std::string format = message::rows()[k].text;
            for (auto piece = std::sregex_token_iterator(format.begin(), format.end(), conversion, -1);
                 piece != std::sregex_token_iterator(); ++piece) {
                const std::string literal = *piece;
                if (literal.size() >= 10) {
                    EXPECT_EQ(text.find(literal), std::string::npos) << script << " holds \"" << literal << "\"";
                }
            }
        }
    }
}
