#include "plainscan.h"

#include "karaoke.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

namespace {

// The longest pattern looked for (the prefix), and so one more than the
// bytes of a segment kept to find one that straddles two reads.
const size_t longest = karaoke::sysexprefixsize;
const size_t blocksize = 65536;

class Scan {
public:
    // Feeds the next bytes of the file; false once the file is not one to guess.
    bool feed(const uint8_t *p, size_t n);
    WordsSource guess() const;
    bool blocks() const { return blocks_; }

private:
    void body(const uint8_t *p, size_t n);
    void patterns(const uint8_t *p, size_t n, size_t from, size_t starts);
    bool chunkheader();
    void count(TextSource source)
    {
        if (counting_)
            ++counts_[{int(source), tracks_}];
    }

    uint8_t header_[8] = {};
    size_t headern_ = 0;
    uint32_t left_ = 0; // bytes of the current chunk body still to come
    bool inbody_ = false;
    int chunks_ = 0;       // the header chunk included
    uint16_t tracks_ = 0;  // track chunks so far: the number of the current one
    bool counting_ = false; // the current chunk is a track
    std::map<std::pair<int, uint16_t>, size_t> counts_; // by source, then track
    bool blocks_ = false;
    uint8_t tail_[longest - 1] = {};
    size_t tailn_ = 0;
    bool ok_ = true;
};

WordsSource Scan::guess() const
{
    WordsSource best;
    size_t most = 0;
    for (const auto &c : counts_)
        if (c.second > most) {
            most = c.second;
            best.source = TextSource(c.first.first);
            best.track = c.first.second;
        }
    return best;
}

bool Scan::feed(const uint8_t *p, size_t n)
{
    while (n > 0 && ok_) {
        if (!inbody_) {
            const size_t take = n < 8 - headern_ ? n : 8 - headern_;
            memcpy(header_ + headern_, p, take);
            headern_ += take;
            p += take;
            n -= take;
            if (headern_ == 8 && !chunkheader())
                return ok_ = false;
            continue;
        }
        const size_t take = n < left_ ? n : size_t(left_);
        left_ -= uint32_t(take);
        body(p, take);
        p += take;
        n -= take;
        if (left_ == 0)
            inbody_ = false;
    }
    return ok_;
}

// A header chunk first, then track chunks, each a track in turn. A chunk of
// another kind is skipped, as the reader skips it; bytes that are no chunk
// header end the look, and the guess is made from what was counted (a
// wrong guess only costs a conversion done again).
bool Scan::chunkheader()
{
    if (chunks_ == 0 && memcmp(header_, "MThd", 4) != 0)
        return false;
    bool named = true;
    for (int k = 0; k < 4; ++k)
        named = named && header_[k] >= 0x20 && header_[k] < 0x7F;
    if (!named || tracks_ == 0xFFFF)
        return false;
    ++chunks_;
    counting_ = chunks_ > 1 && memcmp(header_, "MTrk", 4) == 0;
    if (counting_)
        ++tracks_;
    headern_ = 0;
    left_ = uint32_t(header_[4]) << 24 | uint32_t(header_[5]) << 16 | uint32_t(header_[6]) << 8 | header_[7];
    inbody_ = left_ > 0;
    tailn_ = 0;
    return true;
}

// A segment of a chunk body: the patterns that begin in the bytes kept from
// the segment before and did not end there, then those inside the segment;
// its last bytes are kept.
void Scan::body(const uint8_t *p, size_t n)
{
    if (tailn_ > 0) {
        uint8_t join[2 * (longest - 1)];
        const size_t head = n < longest - 1 ? n : longest - 1;
        memcpy(join, tail_, tailn_);
        memcpy(join + tailn_, p, head);
        patterns(join, tailn_ + head, tailn_, tailn_);
    }
    patterns(p, n, 0, n);
    uint8_t keep[2 * (longest - 1)];
    memcpy(keep, tail_, tailn_);
    const size_t mine = n < longest - 1 ? n : longest - 1;
    memcpy(keep + tailn_, p + n - mine, mine);
    const size_t all = tailn_ + mine;
    tailn_ = all < longest - 1 ? all : longest - 1;
    memcpy(tail_, keep + all - tailn_, tailn_);
}

// Counts the patterns that begin at p[0..starts) and end inside p[0..n),
// but not those that end at or before p[from], which were counted before.
void Scan::patterns(const uint8_t *p, size_t n, size_t from, size_t starts)
{
    assert(starts <= n && from <= n);
    const uint8_t *const end = p + n;
    for (const uint8_t *q = p; q < p + starts; ++q) {
        q = static_cast<const uint8_t *>(memchr(q, 0xFF, size_t(p + starts - q)));
        if (!q || q + 1 >= end)
            break;
        if (size_t(q + 2 - p) <= from)
            continue;
        TextSource source;
        if (textsource(q[1], source))
            count(source);
    }
    // The prefix, found by its third byte.
    const size_t third = 2, size = karaoke::sysexprefixsize;
    for (const uint8_t *q = p + third; q < p + starts + third && q < end; ++q) {
        q = static_cast<const uint8_t *>(memchr(q, karaoke::sysexprefix[third], size_t(end - q)));
        if (!q || q >= p + starts + third || q + (size - third) > end)
            break;
        if (size_t(q + (size - third) - p) <= from)
            continue;
        if (memcmp(q - third, karaoke::sysexprefix, size) == 0) {
            count(TextSource::sysexlyric);
            blocks_ = true;
        }
    }
}

struct Closer {
    void operator()(FILE *f) const { fclose(f); }
};

} // namespace

bool guesswords(const char *name, WordsSource &guess, bool &blocks)
{
    guess = WordsSource();
    blocks = false;
    std::unique_ptr<FILE, Closer> file(fopen(name, "rb"));
    if (!file)
        return true;
    setvbuf(file.get(), nullptr, _IONBF, 0); // each read goes straight into the block
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blocksize]);
    if (!block)
        return false;
    Scan scan;
    bool whole = true;
    for (bool first = true;; first = false) {
        const size_t n = fread(block.get(), 1, blocksize, file.get());
        if (first && (n < 4 || memcmp(block.get(), "MThd", 4) != 0))
            return true; // not a MIDI file: the conversion says so
        if (n > 0 && !scan.feed(block.get(), n)) {
            whole = false; // no more chunks: the guess is made from what was counted
            break;
        }
        if (n < blocksize)
            break;
    }
    if (ferror(file.get()))
        return false;
    guess = scan.guess();
    // What was not looked at may hold a system-exclusive lyric.
    blocks = scan.blocks() || !whole;
    return true;
}
