// MidiFile in-process: window arithmetic, refills, write-back, failures.
#include "midifile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace testutil;

namespace {

// Distinct-looking bytes so a window at the wrong offset shows.
Bytes pattern(size_t n, uint8_t salt = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 7) ^ (i >> 8) ^ salt);
    return b;
}

Bytes slice(const Bytes &b, size_t pos, size_t n)
{
    return Bytes(b.begin() + long(pos), b.begin() + long(pos + n));
}

Bytes window(const uint8_t *p, size_t n)
{
    return p ? Bytes(p, p + n) : Bytes();
}

// Fills the write window at pos with bytes; false when it is refused.
bool fill(MidiFile &f, int32_t pos, const uint8_t *bytes, size_t n)
{
    uint8_t *w = f.windowat(pos, uint16_t(n));
    if (w)
        memcpy(w, bytes, n);
    return w != nullptr;
}

bool fill(MidiFile &f, int32_t pos, const Bytes &bytes)
{
    return fill(f, pos, bytes.data(), bytes.size());
}

// A stream over bytes in memory that logs every read and write it is asked
// for, so a test can see exactly when MidiFile touches its stream.
class MemStream {
public:
    using Log = std::vector<std::pair<long, long>>; // {position, byte count}

    explicit MemStream(Bytes data = {}) : data_(std::move(data))
    {
        cookie_io_functions_t io{};
        io.read = [](void *c, char *buf, size_t n) -> ssize_t { return static_cast<MemStream *>(c)->read(buf, n); };
        io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
            return static_cast<MemStream *>(c)->write(buf, n);
        };
        io.seek = [](void *c, off64_t *off, int whence) { return static_cast<MemStream *>(c)->seek(off, whence); };
        io.close = nullptr;
        fp_ = fopencookie(this, "r+", io);
        // Unbuffered, so the log shows what MidiFile asks for.
        setvbuf(fp_, nullptr, _IONBF, 0);
    }
    ~MemStream() { fclose(fp_); }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;

    FILE *fp() const { return fp_; }
    const Bytes &data() const { return data_; }
    Log reads, writes;
    bool failreads = false;

private:
    ssize_t read(char *buf, size_t n)
    {
        if (failreads)
            return -1;
        size_t left = pos_ < long(data_.size()) ? data_.size() - size_t(pos_) : 0;
        size_t got = n < left ? n : left;
        note(reads, long(got));
        memcpy(buf, data_.data() + pos_, got);
        pos_ += long(got);
        return ssize_t(got);
    }
    ssize_t write(const char *buf, size_t n)
    {
        note(writes, long(n));
        if (data_.size() < size_t(pos_) + n)
            data_.resize(size_t(pos_) + n);
        memcpy(data_.data() + pos_, buf, n);
        pos_ += long(n);
        return ssize_t(n);
    }
    int seek(off64_t *off, int whence)
    {
        long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : long(data_.size());
        if (base + *off < 0)
            return -1;
        pos_ = long(base + *off);
        *off = pos_;
        continued_ = false;
        return 0;
    }

    // stdio may split one fread or fwrite into several calls; calls that
    // follow each other with no seek between them are logged as one.
    void note(Log &log, long n)
    {
        if (continued_ && !log.empty() && log.back().first + log.back().second == pos_)
            log.back().second += n;
        else
            log.push_back({pos_, n});
        continued_ = true;
    }

    Bytes data_;
    long pos_ = 0;
    bool continued_ = false;
    FILE *fp_;
};

// Records what would be reported instead of printing it.
class RecordingFile : public MidiFile {
public:
    using MidiFile::MidiFile;
    // close() here: the base destructor would no longer reach these overrides.
    ~RecordingFile() override { close(); }
    void error(const char *msg) override { errors.push_back(msg); }
    void warning(const char *msg) override { warnings.push_back(msg); }
    std::vector<std::string> errors, warnings;
};

} // namespace

TEST(MidiFileReport, BaseFormsPrintOnStandardError)
{
    MidiFile f;
    testing::internal::CaptureStderr();
    f.error("invalid note value used");
    f.warning("unexpected end of file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: invalid note value used\nwarning: unexpected end of file\n");
}

// ---- Reading ----

TEST(MidiFileRead, WindowArithmeticAtTheEnd)
{
    TempDir dir;
    const Bytes bytes = pattern(20000);
    MidiFile f(dir.put("in.mid", bytes).c_str());
    ASSERT_NE(f.stream(), nullptr);
    EXPECT_EQ(f.midilength(), 20000);
    EXPECT_EQ(f.bufsize(), 8192);

    EXPECT_EQ(window(f.windowat(19996, 4), 4), slice(bytes, 19996, 4));
    EXPECT_EQ(f.windowat(19997, 4), nullptr);
    EXPECT_EQ(f.windowat(20000, 1), nullptr);
    EXPECT_EQ(f.windowat(-1, 1), nullptr);
    EXPECT_EQ(f.windowat(0, 8193), nullptr);
    EXPECT_EQ(window(f.windowat(0, 8192), 8192), slice(bytes, 0, 8192));
    // A window near the end that is still the largest the buffer holds.
    EXPECT_EQ(window(f.windowat(20000 - 8192, 8192), 8192), slice(bytes, 20000 - 8192, 8192));

    const std::vector<std::pair<int32_t, uint16_t>> maxima{
        {-1, 0}, {0, 8192}, {11808, 8192}, {11809, 8191}, {19990, 10}, {19999, 1}, {20000, 0}, {20001, 0}};
    for (const auto &m : maxima) {
        SCOPED_TRACE("maxwindow(" + std::to_string(m.first) + ")");
        EXPECT_EQ(f.maxwindow(m.first), m.second);
    }
}

// A span read window by window: across several buffers, stopped by the
// caller, cut by the end of the file or by a read that fails.
TEST(MidiFileRead, SpanWindowByWindow)
{
    TempDir dir;
    const Bytes bytes = pattern(20000);
    MidiFile f(dir.put("in.mid", bytes).c_str());
    ASSERT_NE(f.stream(), nullptr);
    EXPECT_EQ(window(reinterpret_cast<const uint8_t *>(f.bytesat(100, 19000).data()), 19000), slice(bytes, 100, 19000));
    EXPECT_EQ(f.bytesat(19990, 100).size(), 10u); // as far as the file goes
    EXPECT_EQ(f.bytesat(5, 0).size(), 0u);
    EXPECT_EQ(f.bytesat(5, -3).size(), 0u);

    std::vector<uint16_t> sizes;
    EXPECT_TRUE(f.eachwindow(0, 20000, [&sizes](const uint8_t *, uint16_t n) {
        sizes.push_back(n);
        return true;
    }));
    EXPECT_EQ(sizes, (std::vector<uint16_t>{8192, 8192, 3616}));
    int calls = 0;
    EXPECT_FALSE(f.eachwindow(0, 20000, [&calls](const uint8_t *, uint16_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(f.eachwindow(19000, 2000, [](const uint8_t *, uint16_t) { return true; }));

    MemStream s(bytes);
    MidiFile g(nullptr, s.fp(), MidiFile::readmode);
    s.failreads = true;
    EXPECT_EQ(g.bytesat(0, 100).size(), 0u);
}

// The buffer of an input opened here may hold more than bufsize() bytes:
// a larger window is refused all the same, before and after a refill.
TEST(MidiFileRead, WindowLargerThanTheBufferIsRefusedWhateverIsBuffered)
{
    TempDir dir;
    const Bytes bytes = pattern(20000);
    MidiFile f(dir.put("in.mid", bytes).c_str());
    EXPECT_EQ(f.windowat(2, 8193), nullptr);
    ASSERT_NE(f.windowat(0, 100), nullptr);
    for (const uint16_t n : {8193, 9000, 16000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(f.windowat(2, n), nullptr);
    }
    EXPECT_EQ(window(f.windowat(2, 8192), 8192), slice(bytes, 2, 8192));
}

TEST(MidiFileRead, SpanInsideTheBufferDoesNotTouchTheStream)
{
    const Bytes bytes = pattern(20000);
    MemStream s(bytes);
    MidiFile f(nullptr, s.fp(), MidiFile::readmode);
    ASSERT_EQ(f.midilength(), 20000);
    s.reads.clear();

    EXPECT_EQ(window(f.windowat(100, 10), 10), slice(bytes, 100, 10));
    EXPECT_EQ(s.reads, (MemStream::Log{{100, 8192}}));

    // Anywhere inside [100, 8292): served from the buffer.
    EXPECT_EQ(window(f.windowat(100, 8192), 8192), slice(bytes, 100, 8192));
    EXPECT_EQ(window(f.windowat(5000, 3), 3), slice(bytes, 5000, 3));
    EXPECT_EQ(window(f.windowat(8288, 4), 4), slice(bytes, 8288, 4));
    EXPECT_EQ(s.reads.size(), 1u);

    // Starts inside, ends one byte beyond: refilled from the span's start.
    EXPECT_EQ(window(f.windowat(8288, 5), 5), slice(bytes, 8288, 5));
    // Before the buffer: refilled from there; the last refill is short.
    EXPECT_EQ(window(f.windowat(8287, 1), 1), slice(bytes, 8287, 1));
    EXPECT_EQ(window(f.windowat(17000, 2), 2), slice(bytes, 17000, 2));
    EXPECT_EQ(s.reads, (MemStream::Log{{100, 8192}, {8288, 8192}, {8287, 8192}, {17000, 3000}}));
}

TEST(MidiFileRead, EmptyWindowOutsideTheBufferRefillsWithMaxwindow)
{
    const Bytes bytes = pattern(10000);
    MemStream s(bytes);
    MidiFile f(nullptr, s.fp(), MidiFile::readmode);
    s.reads.clear();

    ASSERT_NE(f.windowat(9000, 0), nullptr);
    EXPECT_EQ(s.reads, (MemStream::Log{{9000, 1000}}));
    // The refill made the whole rest of the file available.
    EXPECT_EQ(window(f.windowat(9000, 1000), 1000), slice(bytes, 9000, 1000));
    EXPECT_EQ(s.reads.size(), 1u);

    EXPECT_EQ(f.windowat(100, 0), f.windowat(100, 1));
    EXPECT_EQ(s.reads.back(), std::make_pair(100L, 8192L));

    // At the end there is nothing to refill with.
    EXPECT_EQ(f.windowat(10000, 0), nullptr);
}

TEST(MidiFileRead, FailedRefillReturnsNullAndForgetsTheBuffer)
{
    const Bytes bytes = pattern(10000);
    MemStream s(bytes);
    MidiFile f(nullptr, s.fp(), MidiFile::readmode);
    ASSERT_NE(f.windowat(0, 4), nullptr);
    s.failreads = true;
    EXPECT_EQ(f.windowat(9000, 4), nullptr);
    // The buffer no longer claims to hold bytes 0..8191: this must read.
    EXPECT_EQ(f.windowat(0, 4), nullptr);
    s.failreads = false;
    EXPECT_EQ(window(f.windowat(0, 4), 4), slice(bytes, 0, 4));
}

struct WholeCase {
    const char *name;
    size_t length;
    uint16_t bufsize;
};

void PrintTo(const WholeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MidiFileWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(MidiFileWhole, BufferSizeAndReads)
{
    const WholeCase &c = GetParam();
    const Bytes bytes = pattern(c.length);
    MemStream s(bytes);
    MidiFile f(nullptr, s.fp(), MidiFile::wholemode);
    EXPECT_EQ(f.midilength(), int32_t(c.length));
    EXPECT_EQ(f.bufsize(), c.bufsize);
    if (c.length == 0) {
        EXPECT_TRUE(s.reads.empty());
        EXPECT_EQ(f.windowat(0, 1), nullptr);
        EXPECT_EQ(f.maxwindow(0), 0);
        return;
    }
    const bool whole = c.bufsize == c.length;
    // A whole-file buffer is filled by open, with one read.
    EXPECT_EQ(s.reads, (whole ? MemStream::Log{{0, long(c.length)}} : MemStream::Log{}));
    s.reads.clear();
    const int32_t last = int32_t(c.length) - 4;
    EXPECT_EQ(window(f.windowat(last, 4), 4), slice(bytes, size_t(last), 4));
    EXPECT_EQ(window(f.windowat(0, 4), 4), slice(bytes, 0, 4));
    EXPECT_EQ(s.reads.size(), whole ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MidiFileWhole,
                         testing::Values(WholeCase{"Empty", 0, 8192}, WholeCase{"FiveBytes", 5, 5},
                                         WholeCase{"Largest32767", 32767, 32767},
                                         WholeCase{"TooLarge32768", 32768, 8192}),
                         [](const testing::TestParamInfo<WholeCase> &i) { return std::string(i.param.name); });

TEST(MidiFileRead, WholemodeOnARealFile)
{
    TempDir dir;
    const Bytes bytes = pattern(32767, 0x5A);
    MidiFile f(dir.put("in.mid", bytes).c_str(), nullptr, MidiFile::wholemode);
    ASSERT_EQ(f.bufsize(), 32767);
    EXPECT_EQ(window(f.windowat(0, 32767), 32767), bytes);
}

TEST(MidiFileOpen, NothingToOpenFallsBackToSmall)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::string path; // empty: no name at all
        int mode;
        int openerror;
    };
    const std::vector<Case> cases{
        {"no name", "", MidiFile::readmode, 0},
        {"missing input", dir.file("missing.kar"), MidiFile::readmode, ENOENT},
        {"missing input, wholemode", dir.file("missing.kar"), MidiFile::wholemode, ENOENT},
        {"output in a missing directory", dir.file("no/such.mid"), MidiFile::writemode, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFile f(c.path.empty() ? nullptr : c.path.c_str(), nullptr, c.mode);
        EXPECT_EQ(f.stream(), nullptr);
        EXPECT_EQ(f.midilength(), 0);
        EXPECT_EQ(f.bufsize(), 16);
        EXPECT_EQ(f.openerror(), c.openerror);
        EXPECT_EQ(f.windowat(0, 17), nullptr);
        if (c.mode == MidiFile::writemode) {
            // Windows still work, into the 16 bytes, and go nowhere.
            EXPECT_EQ(f.maxwindow(0), 16);
            ASSERT_NE(f.windowat(0, 16), nullptr);
            EXPECT_EQ(f.midilength(), 16);
            f.flush();
        } else {
            EXPECT_EQ(f.windowat(0, 1), nullptr);
            EXPECT_EQ(f.maxwindow(0), 0);
        }
        EXPECT_EQ(f.open(nullptr, nullptr, MidiFile::readmode), 0);
        EXPECT_TRUE(f.errors.empty());
    }
}

// An input of 2 GiB or more cannot be addressed with 32-bit positions and
// is refused as if it could not be opened.
TEST(MidiFileOpen, InputOfTwoGibibytesIsRefused)
{
    TempDir dir;
    const std::string big = dir.file("big.kar");
    writefile(big, {});
    if (truncate(big.c_str(), 2147483648LL) != 0)
        GTEST_SKIP() << "cannot make a 2 GiB sparse file here: " << strerror(errno);
    for (int mode : {int(MidiFile::readmode), int(MidiFile::wholemode)}) {
        SCOPED_TRACE(mode);
        MidiFile f(big.c_str(), nullptr, mode);
        EXPECT_EQ(f.stream(), nullptr);
        EXPECT_EQ(f.openerror(), EFBIG);
        EXPECT_EQ(f.midilength(), 0);
        EXPECT_EQ(f.bufsize(), 16);
    }

    // One byte less is the largest input there is.
    ASSERT_EQ(truncate(big.c_str(), 2147483647LL), 0);
    MidiFile f(big.c_str());
    ASSERT_NE(f.stream(), nullptr);
    EXPECT_EQ(f.midilength(), INT32_MAX);
    EXPECT_EQ(window(f.windowat(INT32_MAX - 4, 4), 4), Bytes(4, 0));
    EXPECT_EQ(f.windowat(INT32_MAX - 3, 4), nullptr);
    EXPECT_EQ(f.maxwindow(INT32_MAX - 1), 1);
}

// ---- Writing ----

TEST(MidiFileWrite, MaxwindowAndTheEndOfTheFile)
{
    MemStream s;
    MidiFile f(nullptr, s.fp(), MidiFile::writemode);
    EXPECT_EQ(f.midilength(), 0);
    EXPECT_EQ(f.maxwindow(0), 8192);
    EXPECT_EQ(f.maxwindow(1), 0);
    EXPECT_EQ(f.windowat(1, 1), nullptr);
    EXPECT_EQ(f.windowat(0, 8193), nullptr);
    ASSERT_NE(f.windowat(0, 10), nullptr);
    EXPECT_EQ(f.midilength(), 10);
    EXPECT_EQ(f.maxwindow(-1), 0);
    EXPECT_EQ(f.maxwindow(10), 8192);
    EXPECT_EQ(f.maxwindow(11), 0);
    EXPECT_EQ(f.windowat(11, 1), nullptr);
    EXPECT_NE(f.windowat(10, 1), nullptr);
}

TEST(MidiFileWrite, ConsecutiveWindowsAreWrittenInOneBlock)
{
    MemStream s;
    {
        MidiFile f(nullptr, s.fp(), MidiFile::writemode);
        // Header chunk, then a track chunk with a placeholder length.
        EXPECT_TRUE(fill(f, 0, hexbytes("4D 54 68 64 00 00 00 06 00 00 00 01 00 60")));
        EXPECT_TRUE(fill(f, 14, hexbytes("4D 54 72 6B 00 00 00 00")));
        EXPECT_TRUE(fill(f, 22, hexbytes("00 FF 2F 00")));
        // A patch of the track length while it is still in the buffer.
        EXPECT_TRUE(fill(f, 18, hexbytes("00 00 00 04")));
        EXPECT_TRUE(s.writes.empty());
        EXPECT_EQ(f.midilength(), 26);
    }
    EXPECT_EQ(s.writes, (MemStream::Log{{0, 26}}));
    EXPECT_EQ(tohex(s.data()), "4D 54 68 64 00 00 00 06 00 00 00 01 00 60 "
                               "4D 54 72 6B 00 00 00 04 00 FF 2F 00");
}

TEST(MidiFileWrite, WindowThatNoLongerFitsWritesThePendingBlock)
{
    const Bytes bytes = pattern(12000);
    MemStream s;
    MidiFile f(nullptr, s.fp(), MidiFile::writemode);
    for (int32_t pos : {0, 4000, 8000}) {
        EXPECT_TRUE(fill(f, pos, bytes.data() + pos, 4000));
    }
    EXPECT_EQ(s.writes, (MemStream::Log{{0, 8000}}));
    f.close();
    EXPECT_EQ(s.writes, (MemStream::Log{{0, 8000}, {8000, 4000}}));
    EXPECT_EQ(s.data(), bytes);
    EXPECT_EQ(f.midilength(), 12000);
}

TEST(MidiFileWrite, PatchAtAnEarlierPositionWritesOnlyThePatchedBytes)
{
    const Bytes bytes = pattern(8292);
    MemStream s;
    MidiFile f(nullptr, s.fp(), MidiFile::writemode);
    EXPECT_TRUE(fill(f, 0, bytes.data(), 8192));
    EXPECT_TRUE(fill(f, 8192, bytes.data() + 8192, 100));
    EXPECT_EQ(s.writes, (MemStream::Log{{0, 8192}}));

    EXPECT_TRUE(fill(f, 4, hexbytes("00 00 20 5C")));
    EXPECT_EQ(s.writes, (MemStream::Log{{0, 8192}, {8192, 100}}));
    EXPECT_EQ(f.midilength(), 8292); // never shrinks
    EXPECT_EQ(f.maxwindow(8292), 8192);
    EXPECT_EQ(f.windowat(8293, 1), nullptr);
    f.flush();
    EXPECT_EQ(s.writes, (MemStream::Log{{0, 8192}, {8192, 100}, {4, 4}}));
    f.flush(); // nothing pending
    EXPECT_EQ(s.writes.size(), 3u);

    Bytes expected = bytes;
    memcpy(expected.data() + 4, hexbytes("00 00 20 5C").data(), 4);
    EXPECT_EQ(s.data(), expected);
}

TEST(MidiFileWrite, RealFileIsCompleteAfterClose)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    const Bytes bytes = pattern(20000);
    {
        RecordingFile f(path.c_str(), nullptr, MidiFile::writemode);
        ASSERT_NE(f.stream(), nullptr);
        EXPECT_EQ(f.bufsize(), 8192);
        for (int32_t pos = 0; pos < 20000; pos += 1000)
            EXPECT_TRUE(fill(f, pos, bytes.data() + pos, 1000));
        f.close();
        EXPECT_EQ(f.stream(), nullptr);
        EXPECT_EQ(f.midilength(), 20000); // kept after close
        EXPECT_FALSE(f.writefailed());
        EXPECT_TRUE(f.errors.empty());
    }
    EXPECT_EQ(readfile(path), bytes);
}

// An output opened here as a regular file goes to the system in blocks of
// up to 32 KB that start and end on pages of 4 KB while the output goes on;
// its windows stay at most 8 KB, and a window at an earlier position still
// writes the whole pending block back at once.
TEST(MidiFileWrite, RealFileIsWrittenBackInLargeBlocks)
{
    TempDir dir;
    const std::string path = dir.file("out.mid");
    const Bytes bytes = pattern(70000);
    RecordingFile f(path.c_str(), nullptr, MidiFile::writemode);
    ASSERT_NE(f.stream(), nullptr);
    EXPECT_EQ(f.maxwindow(0), 8192);
    EXPECT_EQ(f.windowat(0, 8193), nullptr);
    for (int32_t pos = 0; pos < 32000; pos += 8000)
        EXPECT_TRUE(fill(f, pos, bytes.data() + pos, 8000));
    EXPECT_TRUE(readfile(path).empty()); // 32000 bytes still pending
    EXPECT_TRUE(fill(f, 32000, bytes.data() + 32000, 8000)); // does not fit: seven pages written back
    EXPECT_EQ(readfile(path), slice(bytes, 0, 28672));
    for (int32_t pos = 40000; pos < 70000; pos += 6000)
        EXPECT_TRUE(fill(f, pos, bytes.data() + pos, 6000));
    EXPECT_TRUE(fill(f, 4, hexbytes("00 00 20 5C"))); // earlier: written back
    EXPECT_EQ(readfile(path).size(), 70000u);
    f.close();
    Bytes expected = bytes;
    memcpy(expected.data() + 4, hexbytes("00 00 20 5C").data(), 4);
    EXPECT_EQ(readfile(path), expected);
    EXPECT_TRUE(f.errors.empty());
}

TEST(MidiFileWrite, OpeningForWritingTruncates)
{
    TempDir dir;
    const std::string path = dir.put("out.mid", pattern(100));
    {
        MidiFile f(path.c_str(), nullptr, MidiFile::writemode);
        EXPECT_EQ(f.midilength(), 0);
        EXPECT_TRUE(fill(f, 0, hexbytes("12 34")));
    }
    EXPECT_EQ(readfile(path), hexbytes("12 34"));
}

TEST(MidiFileWrite, FullDiskIsReportedOncePerOutput)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    RecordingFile f("/dev/full", nullptr, MidiFile::writemode);
    ASSERT_NE(f.stream(), nullptr);
    const std::string msg = "write error (maybe disk full)";

    ASSERT_NE(f.windowat(0, 8192), nullptr);
    EXPECT_TRUE(f.errors.empty());
    ASSERT_NE(f.windowat(8192, 1), nullptr); // does not fit: write-back 1
    EXPECT_EQ(f.errors, std::vector<std::string>{msg});
    EXPECT_TRUE(f.writefailed());
    ASSERT_NE(f.windowat(0, 4), nullptr); // earlier position: write-back 2
    f.flush(); // write-back 3; its bytes are lost
    f.flush(); // nothing left to write
    f.close();
    f.close();
    EXPECT_EQ(f.errors, std::vector<std::string>{msg}) << "one message, however many blocks are lost";
    EXPECT_TRUE(f.warnings.empty());
}

TEST(MidiFileWrite, FullDiskInTheBaseForm)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    testing::internal::CaptureStderr();
    {
        MidiFile f("/dev/full", nullptr, MidiFile::writemode);
        ASSERT_NE(f.windowat(0, 10), nullptr);
    } // the destructor writes back
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: write error (maybe disk full)\n");
}
