// An output is written whole or not at all: an earlier file of its name
// survives a read error, a full disk and an interrupt; devices, pipes and
// "-" are written as streams, and "-" or a pipe is read as an input.
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <thread>

using namespace testutil;

namespace {

// One track: the text "/Hi", then a note.
const Bytes song = smf(0, 96, {"00 FF 01 03 2F 48 69  00 90 3C 40  60 80 3C 40  00 FF 2F 00"});
const Bytes old = {'o', 'l', 'd'};

// The song cut inside its note: the header and the track start are read,
// then the read fails.
Bytes damaged()
{
    Bytes b = song;
    b.resize(b.size() - 7);
    return b;
}

// A format-0 song of n note pairs, about 8 n bytes.
Bytes bigsong(size_t n)
{
    const Bytes pair = hexbytes("01 90 3C 40 01 80 3C 40");
    Bytes events;
    events.reserve(pair.size() * n + 4);
    for (size_t i = 0; i < n; ++i)
        events.insert(events.end(), pair.begin(), pair.end());
    const Bytes end = hexbytes("00 FF 2F 00");
    events.insert(events.end(), end.begin(), end.end());
    return concat({mthd(0, 1, 96), mtrk(events)});
}

std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

RunResult sh(const std::string &command, const std::string &dir)
{
    return run({"/bin/sh", "-c", command}, dir);
}

const std::string bin = LIROTEX_BIN;

// What the plain conversion of the song writes.
const Bytes &converted()
{
    static const Bytes out = [] {
        TempDir d;
        d.put("a.kar", song);
        lirotex({"a.kar", "o.mid"}, d.path());
        return readfile(d.file("o.mid"));
    }();
    return out;
}

} // namespace

TEST(SafeOutput, EarlierOutputSurvivesAReadError)
{
    TempDir dir;
    dir.put("bad.kar", damaged());
    dir.put("o.mid", old);
    ASSERT_EQ(chmod(dir.file("o.mid").c_str(), 0640), 0);
    const RunResult r = lirotex({"bad.kar", "o.mid"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad.kar: midi read error at"), std::string::npos) << r.err;
    EXPECT_EQ(readfile(dir.file("o.mid")), old);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"bad.kar", "o.mid"}));
}

TEST(SafeOutput, ReplacedOutputKeepsItsModeAndLinksAreWrittenThrough)
{
    TempDir dir;
    dir.put("a.kar", song);
    dir.put("o.mid", old);
    ASSERT_EQ(chmod(dir.file("o.mid").c_str(), 0604), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    dir.put("sub/target.mid", old);
    ASSERT_EQ(symlink("sub/target.mid", dir.file("link.mid").c_str()), 0);

    EXPECT_EQ(lirotex({"a.kar", "o.mid"}, dir.path()).code, 0);
    EXPECT_EQ(lirotex({"a.kar", "link.mid"}, dir.path()).code, 0);

    struct stat st;
    ASSERT_EQ(stat(dir.file("o.mid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(readfile(dir.file("o.mid")), converted());
    ASSERT_EQ(lstat(dir.file("link.mid").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(readfile(dir.file("sub/target.mid")), converted());
    EXPECT_EQ(listing(dir.file("sub")), (std::set<std::string>{"target.mid"}));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a.kar", "o.mid", "sub", "link.mid"}));
}

// Standard input and output, pipes and devices, each as the shell gives
// them: the bytes are those of a file conversion, and messages never go
// into an output on standard output.
TEST(SafeOutput, StreamsAsInputAndOutput)
{
    TempDir dir;
    dir.put("a.kar", song);
    dir.put("bad.kar", damaged());
    struct Case {
        const char *command;
        int code;
        const char *file; // where the output lands, or null
        const char *err;  // a line standard error holds, or "" for none
    } cases[] = {
        {"$L - o.mid < a.kar", 0, "o.mid", ""},
        {"cat a.kar | $L - o.mid", 0, "o.mid", ""},
        {"cat a.kar | $L /dev/stdin o.mid", 0, "o.mid", ""},
        {"$L a.kar - > o.mid", 0, "o.mid", ""},
        {"$L a.kar - | cat > o.mid", 0, "o.mid", ""},
        {"$L a.kar /dev/stdout | cat > o.mid", 0, "o.mid", ""},
        {"$L a.kar /dev/stdout > o.mid", 0, "o.mid", ""},
        {"cat a.kar | $L - - > o.mid", 0, "o.mid", ""},
        {"$L a.kar /dev/null", 0, nullptr, ""},
        {"$L a.kar /dev/full", 1, nullptr, "/dev/full: No space left on device\n"},
        {"$L bad.kar - > o.mid", 1, "o.mid", "Error: unexpected end of file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        remove(dir.file("o.mid").c_str());
        std::string command = c.command;
        command.replace(command.find("$L"), 2, "'" + bin + "'");
        const RunResult r = sh(command, dir.path());
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (!*c.err) {
            EXPECT_EQ(r.err, "");
        }
        if (c.file) {
            EXPECT_EQ(readfile(dir.file(c.file)), c.code == 0 ? converted() : Bytes()) << "a failed output is empty";
        }
        std::set<std::string> left{"a.kar", "bad.kar"};
        if (c.file)
            left.insert(c.file);
        EXPECT_EQ(listing(dir.path()), left);
    }
}

// A disk too small for the output: one message, the earlier file kept, no
// partial file. Needs a small tmpfs (root; skipped where it cannot mount).
TEST(SafeOutput, EarlierOutputSurvivesAFullDisk)
{
    TempDir dir;
    dir.put("big.kar", bigsong(20000));
    const std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{small};
    writefile(small + "/o.mid", old);

    const RunResult r = lirotex({"big.kar", small + "/o.mid"}, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: write error (maybe disk full)\n");
    EXPECT_EQ(readfile(small + "/o.mid"), old);
    EXPECT_EQ(listing(small), (std::set<std::string>{"o.mid"}));
}

// Ctrl-C in the middle of a large file: the program ends by the signal,
// the earlier output is as it was and the temporary file is gone.
TEST(SafeOutput, EarlierOutputSurvivesAnInterrupt)
{
    TempDir dir;
    dir.put("big.kar", bigsong(8000000)); // 64 MB
    dir.put("o.mid", old);
    const std::string in = dir.file("big.kar"), out = dir.file("o.mid");
    const pid_t pid = fork();
    if (pid == 0) {
        execl(bin.c_str(), bin.c_str(), in.c_str(), out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Waits until the output is being written.
    bool writing = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writing && std::chrono::steady_clock::now() < until) {
        for (const std::string &name : listing(dir.path())) {
            struct stat st;
            if (name.find(".lirotex-") != std::string::npos && stat(dir.file(name).c_str(), &st) == 0 && st.st_size > 0)
                writing = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(writing) << "the output was never seen being written";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the conversion ended before the interrupt";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(readfile(out), old);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"big.kar", "o.mid"}));
}
