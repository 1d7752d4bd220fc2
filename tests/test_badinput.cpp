// Every file of the jazz-soft collection (good, corrupt, truncated, with
// illegal messages, empty, not MIDI at all) converted by the real program:
// the exit code, the first message on each stream and the position of a read
// error are those the reader's rules give for the file's bytes, and no run
// crashes or trips a sanitizer.

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <map>

using namespace testutil;

namespace {

// The jazz-soft folder of the corpus, or "" without a corpus.
std::string folder()
{
    const std::string corpus = corpusdir();
    return corpus.empty() ? "" : corpus + "/jazz-soft";
}

struct Fault {
    int code;
    std::string out;     // first line on standard output ("" for none)
    std::string err;     // first message on standard error, progress removed
    std::string errorat; // position in the read-error line ("" for none)
};

// Files that are not clean. Every other file must convert silently.
const std::map<std::string, Fault> &faults()
{
    static const std::map<std::string, Fault> table = {
        // 0 bytes: no "MThd" within the file. The header is first read while
        // the converter is still being built, so the base form on standard
        // error; no output is written and no track is read.
        {"test-empty-file.mid", {1, "", "error: missing midi header MThd", "0000"}},
        // "not a midi file" (15 bytes of text): no "MThd".
        {"test-not-a-midi-file.mid", {1, "", "error: missing midi header MThd", "0000"}},
        // A bare system-exclusive dump F0 7E 7F 06 01 F7: no "MThd".
        {"test-syx-7e-06-01-id-request.syx", {1, "", "error: missing midi header MThd", "0000"}},
        // Format 0 declaring 2 tracks: warned at construction (base form) and
        // again when run() reads the header; both tracks are converted.
        {"test-2-tracks-type-0.mid", {0, "Warning: wrong midi type", "warning: wrong midi type", ""}},
        // At 0x0E a chunk "Junk" stands where the first "MTrk" must be.
        {"test-non-midi-track.mid", {1, "Error: missing midi track MTrk", "", "000E"}},
        // The track's length (246) runs one byte past the end of the file:
        // the last event 00 FF 2F at 0x108 lacks its length byte, so reading
        // the length at 0x10B fails in the event beginning at 0x109.
        {"test-corrupt-file-missing-byte.mid", {1, "Error: unexpected end of file", "", "0109"}},
        // Status bytes the reader does not accept, each after a delta of 0.
        // The "all" file has F1 7F at 0xBB first.
        {"test-illegal-message-all.mid", {1, "Error: unexpected command byte F1", "", "00BB"}},
        {"test-illegal-message-f1-xx.mid", {1, "Error: unexpected command byte F1", "", "00D8"}},
        {"test-illegal-message-f4.mid", {1, "Error: unexpected command byte F4", "", "00CD"}},
        {"test-illegal-message-f5.mid", {1, "Error: unexpected command byte F5", "", "00CD"}},
        {"test-illegal-message-f9.mid", {1, "Error: unexpected command byte F9", "", "00CD"}},
        {"test-illegal-message-fd.mid", {1, "Error: unexpected command byte FD", "", "00CD"}},
        // Not faults for this reader: F2 and F3 take their data bytes, F6, F8
        // and FA to FE stand alone; a byte after the last declared chunk
        // (extra-byte) is never looked at; running status goes on after a
        // meta event or a system-exclusive message. They are clean below.
    };
    return table;
}

std::vector<std::string> corpusfiles()
{
    std::vector<std::string> names;
    if (folder().empty())
        return names;
    if (DIR *d = opendir(folder().c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string firstline(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// Standard error without the progress lines "%d%%     \r".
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

class BadInput : public ::testing::TestWithParam<std::string> {};

TEST_P(BadInput, ReportsTheReadersMessage)
{
    const std::string name = GetParam();
    const std::string input = folder() + "/" + name;
    TempDir dir;
    const RunResult r = lirotex({input, "out.mid"}, dir.path());

    ASSERT_LT(r.code, 128) << "killed by a signal\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;

    const auto it = faults().find(name);
    const Fault clean{0, "", "", ""};
    const Fault &want = it == faults().end() ? clean : it->second;
    const std::string err = withoutprogress(r.err);

    EXPECT_EQ(r.code, want.code);
    EXPECT_EQ(firstline(r.out), want.out) << r.out;
    if (want.errorat.empty()) {
        EXPECT_EQ(firstline(err), want.err) << err;
        EXPECT_EQ(err.find("midi read error"), std::string::npos) << err;
    } else {
        // The header message (when any) comes first, the read-error line last.
        std::string expected = want.err.empty() ? "" : want.err + "\n";
        expected += input + ": midi read error at " + want.errorat + "\n";
        EXPECT_EQ(err, expected);
    }
    // An output is written exactly when the input has a readable header.
    EXPECT_EQ(exists(dir.file("out.mid")), want.err.rfind("error: missing midi header", 0) != 0);
    if (want.code == 0) {
        EXPECT_NE(r.err.find("100%     \r"), std::string::npos);
    }
}

// Without a corpus the suite has no rows; NamesOnlyFilesThatExist reports the skip.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BadInput);
INSTANTIATE_TEST_SUITE_P(JazzSoft, BadInput, ::testing::ValuesIn(corpusfiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(BadInputTable, NamesOnlyFilesThatExist)
{
    LIROTEX_REQUIRE_CORPUS(corpus);
    const std::vector<std::string> files = corpusfiles();
    ASSERT_GE(files.size(), faults().size());
    for (const auto &f : faults())
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), f.first)) << f.first;
}

} // namespace
