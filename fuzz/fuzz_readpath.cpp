// libFuzzer target for the read path: a file and a sequence of window,
// seek and primitive calls on a reader over it, each checked against a
// model computed from the file's bytes, then the readers' own passes over
// the file with the bytes they read from it counted.
//
// Input: two bytes giving the length of the call sequence, the sequence,
// then the file. The custom mutator changes the sequence with libFuzzer's
// byte mutations and the file with the MIDI mutator.
//
// Invariants:
// - windowat, window, maxwindow, readbytes, the fixed-width reads,
//   readvarlen, skip and sysexlength give what the file's bytes say they
//   must (results, bytes shown, position, messages and flags), for
//   positions anywhere from negative to near 2^31, windows up to 65535
//   bytes, and reads that hop between several positions as the merge does,
//   through any of the per-track streams (their count chosen by the
//   sequence's first byte) and whatever read-ahead limit each is given.
// - The merging reader, which both programs read with, reads at most 1.05
//   times the file's size from it (counted by the process's read calls,
//   which are unbuffered on an input the reader opened itself).
//   LIROTEX_READ_BOUND sets another factor; 0 turns the check off. A plain
//   reader's pass is counted too and its largest share shown in the
//   statistics, without a bound.

#include "filestreams.h"
#include "fuzzenv.h"
#include "mergingreader.h"
#include "midimutator.h"
#include "midireader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string dir, path;
double bound = 1.05;
unsigned long executions = 0, calls = 0, passes = 0;
double worst = 0, worstplain = 0;

[[noreturn]] void fail(const char *what, size_t op, long a = 0, long b = 0)
{
    dprintf(2, "\nINVARIANT FAILED: %s (call %zu: %ld, %ld)\n", what, op, a, b);
    abort();
}

// Bytes this process has read through read calls before this call; own
// gets the size of this call's own read of the count.
uint64_t bytesread(uint64_t &own)
{
    char buf[512];
    const int fd = open("/proc/self/io", O_RDONLY);
    if (fd < 0)
        abort();
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        abort();
    buf[n] = '\0';
    // The first line: "rchar: N" (no strstr, whose argument the fuzzer
    // would otherwise learn as a dictionary word).
    if (memcmp(buf, "rchar:", 6) != 0)
        abort();
    own = uint64_t(n);
    return strtoull(buf + 6, nullptr, 10);
}

// A reader with its primitives and flags in reach, and its messages kept.
class Probe : public MidiReader {
public:
    explicit Probe(const char *name) : MidiReader(name, nullptr, readmode) {}

    std::string messages;
    void error(const char *msg) override { messages += "error: ", messages += msg, messages += '\n'; }
    void warning(const char *msg) override { messages += "warning: ", messages += msg, messages += '\n'; }

    using MidiReader::read16;
    using MidiReader::read24;
    using MidiReader::read32;
    using MidiReader::readbyte;
    using MidiReader::readbytes;
    using MidiReader::readvarlen;
    using MidiReader::seek;
    using MidiReader::skip;
    using MidiReader::sysexlength;
    void readstreams(int tracks) { Streams::readstreams(*this, tracks); }
    void usestream(int k, int32_t limit) { Streams::usestream(*this, k, limit); }
    int32_t pos() const { return position(); }
    int flags() const { return (trackended() ? 1 : 0) | (failed() ? 2 : 0); }
    void clear() { messages.clear(), resume(); }
};

// What the calls must give, from the file's bytes alone.
class Model {
public:
    Model(const std::string &file, uint16_t bufsize) : f_(file), len_(int64_t(file.size())), bufsize_(bufsize) {}

    int32_t pos = 0;
    int flags = 0;
    std::string messages;

    uint16_t maxwindow(int64_t p) const
    {
        if (p < 0 || p >= len_)
            return 0;
        return uint16_t(len_ - p < bufsize_ ? len_ - p : bufsize_);
    }
    // 1: a window, 0: none, -1: either (an empty window at the end).
    int window(int64_t p, uint32_t n) const
    {
        if (p < 0 || n > bufsize_ || p + n > len_)
            return 0;
        return n == 0 && p == len_ ? -1 : 1;
    }
    uint8_t at(int64_t p) const { return uint8_t(f_[size_t(p)]); }

    // readbytes: true with the bytes at the old position, or the reports.
    bool readbytes(uint32_t n)
    {
        if (window(pos, n) == 1) {
            pos += int32_t(n);
            return true;
        }
        if (bufsize_ < n) {
            messages += "warning: midi event larger than internal bufsize ignored\n";
        } else if (n > 0) {
            messages += "error: unexpected end of file\n";
            flags = 3;
        }
        return false;
    }
    int32_t readvarlen(uint8_t &size)
    {
        uint32_t v = 0;
        size = 0;
        for (int i = 0; i < 4; ++i) {
            if (!readbytes(1)) {
                messages += "error: unexpected end of file\n";
                flags |= 2;
                return 0;
            }
            const uint8_t b = at(pos - 1);
            ++size;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return int32_t(v);
    }
    int skip(int32_t n)
    {
        if (n < 0 || int64_t(pos) + n > len_)
            return 0;
        pos += n;
        return 1;
    }
    int32_t sysexlength(int32_t maxlen)
    {
        const int32_t start = pos;
        uint32_t n = maxwindow(start);
        if (uint32_t(maxlen) < n)
            n = uint32_t(maxlen);
        if (window(start, n) == 0)
            return 0;
        uint32_t declared = 0, k = 0;
        for (uint32_t i = 0; i < 4 && i < n; ++i) {
            const uint8_t b = at(start + int64_t(i));
            declared = declared << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                k = i + 1;
                break;
            }
        }
        if (k > 0 && declared <= uint32_t(maxlen)) {
            const int64_t last = int64_t(start) + k + declared - 1;
            if (last < len_ && at(last) == 0xF7) {
                pos = start + int32_t(k);
                return int32_t(declared);
            }
        }
        for (uint32_t m = 1; m <= uint32_t(maxlen); ++m) {
            if (!readbytes(1))
                break;
            if (at(pos - 1) == 0xF7) {
                pos = start;
                return int32_t(m);
            }
        }
        pos = start;
        return 0;
    }

private:
    const std::string &f_;
    int64_t len_;
    uint32_t bufsize_;
};

// Reads the sequence's bytes; zeros once they run out.
class Ops {
public:
    Ops(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool more() const { return i_ < n_; }
    uint32_t byte() { return i_ < n_ ? p_[i_++] : 0; }
    uint32_t u16() { return byte() << 8 | byte(); }
    uint32_t u32() { return u16() << 16 | u16(); }

private:
    const uint8_t *p_;
    size_t n_, i_ = 0;
};

// A position near one of the places where windows go wrong.
int32_t position(Ops &ops, int32_t len, int32_t current)
{
    const uint32_t sel = ops.byte();
    const int32_t d = int32_t(ops.byte()) - 128;
    int64_t p;
    switch (sel % 8) {
    case 0: p = int64_t(current) + d; break;
    case 1: p = int64_t(len) + d; break;
    case 2: p = int64_t(INT32_MAX) - (d < 0 ? -d : d); break;
    case 3: p = int64_t(INT32_MIN) + (d < 0 ? -d : d); break;
    case 4: p = int64_t(len) - 8192 + d; break;
    case 5: p = int64_t(0x7FFF0000) + d; break;
    case 6: p = len ? int64_t(ops.u32() % uint32_t(len)) : 0; break;
    default: p = int32_t(ops.u32()); break;
    }
    return int32_t(uint32_t(int64_t(p)));
}

uint32_t count(Ops &ops, const Probe &r, int32_t at)
{
    const uint32_t sel = ops.byte();
    switch (sel % 8) {
    case 0: return sel / 8;
    case 1: return r.maxwindow(at);
    case 2: return r.maxwindow(at) + 1;
    case 3: return r.bufsize() + (sel / 8) % 3 - 1;
    case 4: return 65535 - (sel / 8) % 2;
    case 5: return r.maxwindow(at) ? r.maxwindow(at) - 1 : 0;
    default: return ops.u16();
    }
}

void samebytes(const uint8_t *w, const std::string &file, int64_t pos, uint32_t n, size_t op)
{
    if (n && memcmp(w, file.data() + pos, n) != 0)
        fail("window bytes differ from the file's", op, long(pos), long(n));
}

void check(const Probe &r, const Model &m, size_t op, const char *what)
{
    if (r.pos() != m.pos)
        fail(what, op, r.pos(), m.pos);
    if (r.flags() != m.flags)
        fail(what, op, r.flags(), m.flags);
    if (r.messages != m.messages) {
        dprintf(2, "\nmessages:\n%sexpected:\n%s", r.messages.c_str(), m.messages.c_str());
        fail(what, op);
    }
}

void calls_on(const std::string &file, Ops &ops)
{
    Probe r(path.c_str());
    if (!r.stream())
        fail("input not opened", 0);
    const int32_t len = r.midilength();
    if (len != int32_t(file.size()))
        fail("file length", 0, len, long(file.size()));
    Model m(file, r.bufsize());
    // Positions of the tracks the hops go between, as the merge keeps them,
    // each read through its own stream up to the next one's start. The
    // stream count sets the size of each stream's buffer.
    int32_t hop[16] = {}, hopend[16] = {};
    for (int i = 0; i < 16; ++i) {
        hop[i] = int32_t(int64_t(len) * i / 16);
        hopend[i] = int32_t(int64_t(len) * (i + 1) / 16);
    }
    const uint32_t sel = ops.byte();
    const int streams = sel < 128 ? 16 : sel < 192 ? int(sel - 128) : 200 + int(sel - 192) * 30;
    r.readstreams(streams);

    for (size_t op = 0; ops.more() && op < 4096; ++op) {
        ++calls;
        r.clear();
        m.messages.clear();
        m.flags = 0;
        const uint32_t kind = ops.byte() % 13;
        switch (kind) {
        case 0: { // seek
            const int32_t p = position(ops, len, r.pos());
            r.seek(p);
            if (p >= 0)
                m.pos = p;
            break;
        }
        case 1: { // windowat anywhere
            const int32_t p = position(ops, len, r.pos());
            const uint32_t n = count(ops, r, p);
            if (r.maxwindow(p) != m.maxwindow(p))
                fail("maxwindow", op, p, r.maxwindow(p));
            const uint8_t *w = r.windowat(p, uint16_t(n));
            const int want = m.window(p, n);
            if ((w != nullptr) != (want == 1) && want != -1)
                fail(w ? "window where none is possible" : "no window where one is possible", op, p, long(n));
            if (w && want == 1)
                samebytes(w, file, p, n, op);
            break;
        }
        case 2: case 3: { // readbytes, window at the reading position
            const uint32_t n = count(ops, r, r.pos()) & 0xFFFF;
            const int32_t from = r.pos();
            if (kind == 3) {
                const uint8_t *w = r.window(uint16_t(n));
                const int want = m.window(from, n);
                if ((w != nullptr) != (want == 1) && want != -1)
                    fail("window()", op, from, long(n));
                if (w && want == 1)
                    samebytes(w, file, from, n, op);
                break;
            }
            const uint8_t *w = r.readbytes(uint16_t(n));
            const bool ok = m.readbytes(n);
            if (ok && !w)
                fail("readbytes failed", op, from, long(n));
            // An empty read at the end of the file may or may not give a window.
            if (!ok && w && !(n == 0 && from == len))
                fail("readbytes succeeded", op, from, long(n));
            if (w && ok)
                samebytes(w, file, from, n, op);
            check(r, m, op, "readbytes");
            break;
        }
        case 4: { // fixed widths
            const uint32_t width = 1 + ops.byte() % 4;
            const int32_t from = r.pos();
            int64_t got, want = width == 1 ? -1 : 0;
            switch (width) {
            case 1: got = r.readbyte(); break;
            case 2: got = r.read16(); break;
            case 3: got = r.read24(); break;
            default: got = r.read32(); break;
            }
            if (m.readbytes(width)) {
                uint32_t v = 0;
                for (uint32_t i = 0; i < width; ++i)
                    v = v << 8 | m.at(from + int64_t(i));
                want = width == 4 ? int64_t(int32_t(v)) : int64_t(v);
            }
            if (got != want)
                fail("fixed-width read", op, long(got), long(want));
            check(r, m, op, "fixed-width read");
            break;
        }
        case 5: { // variable length
            uint8_t size = 0;
            const int32_t got = r.readvarlen();
            const int32_t want = m.readvarlen(size);
            if (got != want)
                fail("readvarlen", op, got, want);
            check(r, m, op, "readvarlen");
            break;
        }
        case 6: { // skip
            const uint32_t sel = ops.byte();
            const int32_t n = sel % 4 == 0 ? int32_t(ops.u32()) : sel % 4 == 1 ? len - r.pos() + int32_t(sel / 4 % 3) - 1
                                                                               : int32_t(sel / 4);
            const int got = r.skip(n);
            if (got != m.skip(n))
                fail("skip", op, n, got);
            check(r, m, op, "skip");
            break;
        }
        case 7: { // system-exclusive length
            const uint32_t sel = ops.byte();
            const int32_t maxlen = sel % 4 == 0 ? int32_t(ops.u32()) : sel % 4 == 1 ? len - r.pos() - int32_t(sel / 4 % 4)
                                                                                    : int32_t(sel / 4);
            const int32_t from = r.pos();
            const int32_t got = r.sysexlength(maxlen);
            const int32_t want = m.sysexlength(maxlen);
            // An empty window at the very end may or may not be given;
            // without one the scan does not start and says nothing.
            if (from == len && got == 0 && want == 0 && r.messages.empty()) {
                m.messages.clear();
                m.flags = 0;
            }
            if (got != want)
                fail("sysexlength", op, got, want);
            check(r, m, op, "sysexlength");
            break;
        }
        case 8: { // another stream, reading ahead up to some limit
            const uint32_t k = ops.byte();
            r.usestream(k < 240 ? int(k % 18) : streams + int(k % 3) - 1, position(ops, len, r.pos()));
            break;
        }
        default: { // hop to a track's position and read on there
            const uint32_t k = ops.byte() % 16;
            int32_t &at = hop[k];
            const uint32_t n = 1 + ops.byte() % 64;
            if (int(k) < streams)
                r.usestream(int(k) + 1, hopend[k]);
            r.seek(at);
            m.pos = at;
            const uint8_t *w = r.readbytes(uint16_t(n));
            const bool ok = m.readbytes(n);
            if ((w != nullptr) != ok)
                fail("hop read", op, at, long(n));
            if (w)
                samebytes(w, file, at, n, op);
            check(r, m, op, "hop read");
            if (ok)
                at += int32_t(n);
            else
                at = int32_t(int64_t(len) * (ops.byte() % 16) / 16);
            break;
        }
        }
    }
}

// The readers' own passes, with the bytes each read from the file.
class Merger : public MergingReader {
public:
    // Decoded delivery, or for files of odd length the converter's options
    // (raw channel messages, undecoded meta events, plain system exclusive).
    explicit Merger(const char *name) : MergingReader(name, nullptr, readmode)
    {
        if (midilength() & 1)
            setoptions(0x03FC);
    }
    void error(const char *) override { fail(); }
    void warning(const char *) override {}
};

class Plain : public MidiReader {
public:
    explicit Plain(const char *name) : MidiReader(name, nullptr, readmode) {}
    void error(const char *) override { fail(); }
    void warning(const char *) override {}
};

template <class Reader>
void pass(const char *what, size_t size, double &worst, bool bounded)
{
    uint64_t own = 0;
    const uint64_t before = bytesread(own) + own;
    {
        Reader r(path.c_str());
        r.run();
    }
    const uint64_t read = bytesread(own) - before;
    ++passes;
    if (size) {
        const double ratio = double(read) / double(size);
        if (ratio > worst)
            worst = ratio;
        if (bounded && bound > 0 && ratio > bound) {
            dprintf(2, "\n%s read %llu bytes of a %zu-byte file\n", what, (unsigned long long)read, size);
            fail("bytes read beyond the bound", 0);
        }
    }
}

// The counts so far when LIROTEX_FUZZ_STATS is set: at exit and every
// 65536 executions, so that a run that stops at a finding still shows them.
void printstats()
{
    if (getenv("LIROTEX_FUZZ_STATS"))
        dprintf(2, "executions %lu: %lu calls checked, %lu reader passes, most read %.3f x the file "
                   "(plain reader %.3f x)\n",
                executions, calls, passes, worst, worstplain);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *b = getenv("LIROTEX_READ_BOUND"))
        bound = atof(b);
    fuzzenv::quiet(true);
    dir = fuzzenv::scratchdir("readpath");
    path = dir + "/in.mid";
    atexit([] {
        printstats();
        unlink(path.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t nops = size >= 2 ? (size_t(data[0]) << 8 | data[1]) : 0;
    const size_t rest = size >= 2 ? size - 2 : 0;
    if (nops > rest)
        nops = rest;
    const uint8_t *ops = data + (size >= 2 ? 2 : size);
    const std::string file(reinterpret_cast<const char *>(ops + nops), rest - nops);

    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (!file.empty() && fwrite(file.data(), file.size(), 1, f) != 1) || fclose(f) != 0)
        abort();
    ++executions;
    Ops sequence(ops, nops);
    calls_on(file, sequence);
    pass<Merger>("the merging reader", file.size(), worst, true);
    pass<Plain>("the plain reader", file.size(), worstplain, false);
    if (executions % 65536 == 0)
        printstats();
    return 0;
}

// The sequence mutated byte by byte, the file as MIDI.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxsize, unsigned int seed)
{
    if (size < 2 || maxsize < 2)
        return LLVMFuzzerMutate(data, size, maxsize);
    size_t nops = size_t(data[0]) << 8 | data[1];
    if (nops > size - 2)
        nops = size - 2;
    std::vector<uint8_t> ops(data + 2, data + 2 + nops);
    std::vector<uint8_t> file(data + 2 + nops, data + size);
    const size_t room = maxsize - 2;
    if (seed % 3 == 0) {
        const size_t cap = std::min<size_t>({room - file.size(), nops + 64, 0xFFFF});
        ops.resize(std::max(cap, nops));
        ops.resize(LLVMFuzzerMutate(ops.data(), nops, ops.size()));
    } else {
        const size_t cap = room - ops.size();
        file.resize(std::max(cap, file.size()));
        file.resize(midimutator::mutate(file.data(), size - 2 - nops, cap, seed));
    }
    if (2 + ops.size() + file.size() > maxsize)
        return LLVMFuzzerMutate(data, size, maxsize);
    data[0] = uint8_t(ops.size() >> 8), data[1] = uint8_t(ops.size());
    if (!ops.empty())
        memcpy(data + 2, ops.data(), ops.size());
    if (!file.empty())
        memcpy(data + 2 + ops.size(), file.data(), file.size());
    return 2 + ops.size() + file.size();
}
