#include "mergingreader.h"

#include <new>

// The per-event step of the merge, inlined into both of its loops.
#if defined(__GNUC__)
#define NOTAVO_INLINE inline __attribute__((always_inline))
#else
#define NOTAVO_INLINE inline
#endif

namespace {
const uint32_t hugedelta = 0x1000000;
const uint64_t nokey = ~uint64_t(0);

// An options word set for a scope and put back when it is left.
class OptionsScope {
public:
    OptionsScope(uint16_t &word, uint16_t value) : word_(word), saved_(word) { word_ = value; }
    ~OptionsScope() { word_ = saved_; }
    OptionsScope(const OptionsScope &) = delete;
    OptionsScope &operator=(const OptionsScope &) = delete;

private:
    uint16_t &word_;
    const uint16_t saved_;
};
} // namespace

MergingReader::MergingReader(const char *name, FILE *fp, int mode) : MidiReader(nullptr, nullptr, readmode)
{
    open(name, fp, mode);
}

MergingReader::~MergingReader()
{
    ntracks_ = 0;
}

int MergingReader::open(const char *name, FILE *fp, int mode)
{
    headerread_ = false;
    const int opened = MidiReader::open(name, fp, mode);
    cursors_.clear();
    // Called from the constructor: messages take the base form here.
    if (!readheader())
        return 0;
    headerread_ = true;
    if (ntracks_ <= 0) {
        ntracks_ = 0;
        return opened;
    }
    try {
        cursors_.resize(size_t(ntracks_));
    } catch (const std::bad_alloc &) {
        cursors_.clear();
        ntracks_ = 0;
    }
    return opened;
}

int MergingReader::run()
{
    if (!prepare())
        return 0;
    while (!stoptrack_) {
        if (!mergestep())
            break;
    }
    if (abort_)
        return 0;
    return finish();
}

int MergingReader::nexttrack(const std::vector<Cursor> &tracks, uint32_t now)
{
    int best = -1;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Cursor &c = tracks[i];
        if (c.done || (best >= 0 && c.time >= tracks[size_t(best)].time))
            continue;
        best = int(i);
        if (c.time == now)
            break;
    }
    return best;
}

// Puts track i's key into the tree and plays its path to the root again.
// Returns the smallest key of the other tracks (the keys beside the path).
NOTAVO_INLINE uint64_t MergingReader::order(int i)
{
    const Cursor &c = cursors_[size_t(i)];
    uint64_t *tree = order_.data();
    size_t k = leaves_ + size_t(i);
    uint64_t key = c.done ? nokey : uint64_t(c.time) << 16 | uint64_t(i);
    uint64_t others = nokey;
    tree[k] = key;
    while (k > 1) {
        const uint64_t other = tree[k ^ 1];
        others = other < others ? other : others;
        key = other < key ? other : key;
        k >>= 1;
        tree[k] = key;
    }
    return others;
}

int MergingReader::prepare()
{
    bigtrack_ = 0;
    if (cursors_.empty())
        return 0;
    stoptrack_ = 0;
    pos_ = 0;
    eventpos_ = 0;
    // One buffer per track for an input opened here; the header again from
    // the first.
    readstreams(ntracks_);
    // The header was read in construction already, where the messages took
    // the base form; they come again now through the overrides, so a
    // warning about the header appears once in each spelling.
    if (!readheader())
        return 0;
    for (Cursor &c : cursors_)
        c = Cursor();

    {
        const OptionsScope headers(options_, headersonly);
        biglength_ = 0;
        for (int i = 0; i < ntracks_; ++i) {
            Cursor &c = cursors_[size_t(i)];
            c.pos = int32_t(uint32_t(pos_) + 8u); // wraps like every 32-bit position
            usestream(i + 1, c.pos);
            track_ = int16_t(i + 1);
            if (!readtrack(int16_t(i + 1)))
                return 0;
            c.end = int32_t(uint32_t(c.pos) + uint32_t(chunklength_));
            if (uint32_t(chunklength_) > biglength_) {
                bigtrack_ = int16_t(i);
                biglength_ = uint32_t(chunklength_);
            }
            if (chunklength_ == 0) {
                c.done = true;
                continue;
            }
            usestream(i + 1, c.end);
            seek(c.pos);
            c.time = uint32_t(readvarlen());
            if (pos_ >= c.end) {
                // The delta time reaches the chunk's end: no event starts in it.
                c.done = true;
            } else if (c.time >= hugedelta) {
                largepause(int32_t(c.time));
                stoptrack_ = 1;
            }
            c.pos = pos_;
            seek(c.end);
        }
    }

    leaves_ = 1;
    while (leaves_ < cursors_.size())
        leaves_ *= 2;
    try {
        order_.assign(2 * leaves_, nokey);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    for (int i = 0; i < ntracks_; ++i)
        order(i);
    wrapped_ = false;
    percent_ = 0;
    aimprogress();
    ticks_ = 0;
    return 1;
}

// Aims the progress check at the first position of the longest track where
// the consumed share passes percent_.
void MergingReader::aimprogress()
{
    percentfor_ = percent_;
    const int64_t need = (int64_t(percent_) + 1) * int64_t(biglength_);
    nextprogress_ = need > 0 ? uint64_t(need + 99) / 100 : 0;
}

// Delivers track i's events at tick best, each with the delta time after
// it read, until the track is done or has moved to a later tick; 0 when an
// event could not be read.
NOTAVO_INLINE int MergingReader::readrun(int i, uint32_t best)
{
    Cursor &c = cursors_[size_t(i)];
    const int16_t track = int16_t(i + 1);
    const bool big = i == bigtrack_ && biglength_ > 0;
    do {
        if (big) {
            // Below the aimed position the share cannot pass percent_.
            const uint32_t consumed = biglength_ - uint32_t(c.end - c.pos);
            if (consumed >= nextprogress_ || percent_ != percentfor_) {
                const int16_t percent = int16_t(uint64_t(consumed) * 100 / biglength_);
                if (percent > percent_) {
                    percent_ = percent;
                    progress(percent);
                }
                aimprogress();
            }
        }
        track_ = track;
        runningstatus_ = c.status;
        // The stream stays in use from one event to the next unless a
        // callback chose another.
        if (streaminuse() != track)
            usestream(track, c.end);
        seek(c.pos);
        ticks_ = int32_t(best);
        // MidiReader's own decoding: one virtual call, the callback.
        if (decodeevent(c.end) <= 0) {
            abort_ = 1;
            return 0;
        }
        if (stoptrack_ || c.end <= pos_) {
            c.done = true;
            return 1;
        }
        c.status = runningstatus_;
        const uint32_t d = uint32_t(readvarlen());
        if (pos_ >= c.end) {
            // The delta time reaches the chunk's end: no event follows.
            c.done = true;
            return 1;
        }
        const uint32_t before = c.time;
        c.time += d;
        if (c.time < before)
            wrapped_ = true;
        if (d >= hugedelta)
            largepause(int32_t(d));
        c.pos = pos_;
    } while (c.time == best);
    return 1;
}

int MergingReader::mergestep()
{
    track_ = 0;
    const int first = wrapped_ ? nexttrack(cursors_, uint32_t(ticks_))
                               : order_[1] == nokey ? -1 : int(order_[1] & 0xFFFF);
    if (first < 0)
        return 0;
    track_ = int16_t(first + 1);
    const uint32_t best = cursors_[size_t(first)].time;

    const uint32_t delta = best - uint32_t(ticks_);
    deltatime(int32_t(delta));
    advancetime(delta, elapsedms_, remainder_);

    // Every track at this tick in index order, each as long as its events
    // stay at it. While no ticks have wrapped, these come first in the tree.
    int next = 0;
    uint32_t now = best;
    while (!wrapped_) {
        // The empty key's tick part is wider than any tick: it never matches.
        if (order_[1] >> 16 != now)
            return 1;
        const int i = int(order_[1] & 0xFFFF);
        if (!readrun(i, now))
            return 0;
        const uint64_t others = order(i) >> 16; // done, or at a later tick
        // While this track's next event comes before every other track's,
        // its ticks follow one another here, each as the next step of run()
        // would take it (run() goes on while stoptrack_ is clear); the tree
        // is brought up to date once, after them.
        const Cursor &c = cursors_[size_t(i)];
        if (!c.done && !wrapped_ && c.time < others && !stoptrack_) {
            do {
                track_ = int16_t(i + 1);
                now = c.time;
                const uint32_t step = now - uint32_t(ticks_);
                deltatime(int32_t(step));
                advancetime(step, elapsedms_, remainder_);
                if (!readrun(i, now))
                    return 0;
            } while (!c.done && !wrapped_ && c.time < others && !stoptrack_);
            order(i);
        }
        next = i + 1;
    }
    for (size_t i = size_t(next); i < cursors_.size(); ++i) {
        const Cursor &c = cursors_[i];
        if (!c.done && c.time == now && !readrun(int(i), now))
            return 0;
    }
    return 1;
}

int MergingReader::finish()
{
    percent_ = 100;
    progress(100);
    endoffile();
    return 1;
}
