// Files of the MIDI standard that older readers refused, and files whose
// declared sizes are hostile: each converted end to end, with the exit code,
// both streams and the output compared whole.
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

// Standard error without the progress counter ("42%     \r").
std::string withoutprogress(const std::string &err)
{
    static const std::string tail = "%     \r";
    std::string out;
    size_t i = 0;
    while (i < err.size()) {
        size_t digits = i;
        while (digits < err.size() && isdigit(static_cast<unsigned char>(err[digits])))
            ++digits;
        if (digits > i && err.compare(digits, tail.size(), tail) == 0) {
            i = digits + tail.size();
            continue;
        }
        out += err[i++];
    }
    return out;
}

const char note[] = "00 90 3C 40  60 80 3C 00  00 FF 2F 00"; // one note of 96 ticks
const char eot[] = "00 FF 2F 00";

// A format-1 header declaring n tracks, then the given chunks.
Bytes withtracks(int n, const std::vector<Bytes> &chunks)
{
    Bytes out = mthd(1, n, 96);
    for (const Bytes &c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// A header declaring count tracks, and count chunks: a note in the first and
// the last, the others only their end of track.
Bytes manytracks(int count)
{
    std::vector<Bytes> chunks;
    for (int i = 0; i < count; ++i)
        chunks.push_back(mtrk(i == 0 || i == count - 1 ? note : eot));
    return withtracks(count, chunks);
}

// The output of manytracks: both notes merged into one track.
const char twonotes[] = "4D 54 68 64 00 00 00 06 00 00 00 01 00 60  4D 54 72 6B 00 00 00 12"
                        "  00 90 3C 40  00 3C 40  60 80 3C 00  00 3C 00  00 FF 2F 00";

struct Case {
    const char *name;
    Bytes input;
    int code;
    std::string out;    // all of standard output
    std::string err;    // all of standard error, progress removed
    // The output file in hex; "*" for a failed conversion, whose partial
    // file is left to the output handling (kept or removed whole).
    std::string output;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    const std::string ok = "";
    return {
        // Track counts: none, and counts a signed 16-bit field would make negative.
        {"NoTracks", mthd(1, 0, 96), 1, "Error: the midi header declares no tracks\n",
         "in.mid: midi read error at 0000\n", "*"},
        {"Tracks40000", manytracks(40000), 0, ok, ok, twonotes},
        {"Tracks65535", manytracks(65535), 0, ok, ok, twonotes},
        // More chunks than declared: the first are read, the rest counted.
        {"FewerDeclared", withtracks(1, {mtrk(note), mtrk(note), mtrk(eot)}), 0,
         "Warning: 2 more tracks in the file than its header declares, not read\n", ok,
         "4D 54 68 64 00 00 00 06 00 00 00 01 00 60  4D 54 72 6B 00 00 00 0C  " + std::string(note)},
        // A chunk of another type between two tracks, and one after the last.
        {"UnknownChunk",
         withtracks(2, {mtrk(note), hexbytes("58 59 5A 57 00 00 00 03  01 02 03"), mtrk(note),
                        hexbytes("41 42 43 44 00 00 00 00")}),
         0, "Warning: chunk of unknown type XYZW skipped\n", ok, twonotes},
        // One whose length runs past the end of the file.
        {"UnknownChunkTooLong", withtracks(2, {mtrk(note), hexbytes("58 59 5A 57 00 00 01 00  01 02 03")}), 1,
         "Warning: chunk of unknown type XYZW skipped\nError: unexpected end of file\n",
         "in.mid: midi read error at 0022\n", "*"},
    };
}

class StandardFile : public ::testing::TestWithParam<Case> {};

TEST_P(StandardFile, ConvertsOrSaysWhy)
{
    const Case &c = GetParam();
    TempDir dir;
    dir.put("in.mid", c.input);
    const RunResult r = lirotex({"in.mid", "out.mid"}, dir.path());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(withoutprogress(r.err), c.err);
    if (c.output != "*") {
        EXPECT_EQ(tohex(readfile(dir.file("out.mid"))), tohex(hexbytes(c.output)));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StandardFile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
