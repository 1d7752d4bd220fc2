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
NOTAVO_INLINE void MergingReader::order(int i)
{
    const Cursor &c = cursors_[size_t(i)];
    uint64_t *tree = order_.data();
    size_t k = leaves_ + size_t(i);
    uint64_t key = c.done ? nokey : uint64_t(c.time) << 16 | uint64_t(i);
    tree[k] = key;
    while (k > 1) {
        const uint64_t other = tree[k ^ 1];
        key = other < key ? other : key;
        k >>= 1;
        tree[k] = key;
    }
}

// The smallest key of the tracks other than i: the keys beside its path.
uint64_t MergingReader::runnerup(int i) const
{
    const uint64_t *tree = order_.data();
    uint64_t key = nokey;
    for (size_t k = leaves_ + size_t(i); k > 1; k >>= 1) {
        const uint64_t other = tree[k ^ 1];
        key = other < key ? other : key;
    }
    return key;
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

// The channel messages of track i from its position on that go to the
// pass-through writer unchanged, taken from the buffer in use and written
// into the writer's pending block with no call per event; the reader and
// the writer are left as readrun and the steps of the merge would leave
// them. The messages at the current tick come first; while the track's
// next tick stays below until, the messages there follow, each tick with
// its delta time and the time it takes. Stops before anything else: an
// event or delta time not wholly in the buffer, a delta time of 2^24 ticks
// or more, a kind delivered otherwise, a data byte to warn about, a
// progress step, a pause that would be reported, a full block. False when
// it delivered nothing.
NOTAVO_INLINE bool MergingReader::passrun(int i, uint32_t best, bool big, uint64_t until)
{
    Cursor &c = cursors_[size_t(i)];
    if (abort_ || stoptrack_ || c.pos < 0 || (big && percent_ != percentfor_))
        return false;
    MidiWriter::Tail out;
    if (!sink_->begintail(out))
        return false;
    // The track's own buffer, whichever is in use: nothing is read here.
    int32_t first;
    uint32_t count;
    const uint8_t *base = streamview(i + 1, first, count);
    // Bit k: kind 8 + k (8n to En) is delivered raw. rawnotes covers 8n and
    // 9n, the other five bits follow it in order.
    const uint32_t shifted = uint32_t(options_) >> 3;
    const uint32_t raw = (shifted & ~1u) | (shifted >> 1 & 1u);
    const int32_t end = c.end;
    int32_t pos = c.pos;
    int32_t eventpos = eventpos_;
    int16_t status = c.status;
    uint32_t tick = best;
    uint32_t ms = elapsedms_, remainder = remainder_;
    bool delivered = false;
    int size = 0; // the bytes of the last delta time read
    for (;;) {
        const uint32_t offset = uint32_t(pos) - uint32_t(first);
        if (offset >= count || count - offset < 3)
            break;
        if (big && biglength_ - uint32_t(end - pos) >= nextprogress_)
            break;
        const uint8_t *p = base + offset;
        int16_t s = p[0];
        const uint8_t *d = p + 1;
        if (s < 0x80) {
            s = status;
            d = p;
        }
        if (uint16_t(s - 0x80) >= 0x70 || !(raw >> ((s >> 4) - 8) & 1u))
            break;
        const uint16_t n = (s & 0xE0) == 0xC0 ? 1 : 2;
        if ((d[0] | d[n - 1]) & 0x80)
            break;
        const int32_t next = pos + int32_t(d - p) + n;
        uint32_t step = 0;
        int stepsize = 0;
        if (end > next) {
            // The delta time after it, whole in the buffer and short of a
            // pause worth a warning.
            const uint32_t at = uint32_t(next) - uint32_t(first);
            if (at >= count)
                break;
            const uint8_t *q = base + at;
            if (q[0] < 0x80) {
                step = q[0];
                stepsize = 1;
            } else if (count - at >= 2 && q[1] < 0x80) {
                step = uint32_t(q[0] & 0x7F) << 7 | q[1];
                stepsize = 2;
            } else {
                bool ended;
                stepsize = decodevarlen(q, count - at, step, ended);
                if (stepsize == 0 || !ended || step >= hugedelta)
                    break;
            }
        }
        if (!MidiWriter::tailfits(out))
            break;
        if (c.time != tick) {
            // A later tick: the next step of the merge, when this track
            // alone has it.
            if (uint64_t(c.time) >= until)
                break;
            const uint32_t gap = c.time - tick;
            uint32_t m = ms, r = remainder;
            if (!advancequietly(gap, m, r))
                break;
            ms = m;
            remainder = r;
            out.delta += gap;
            tick = c.time;
        }
        eventpos = pos;
        status = s;
        delivered = true;
        MidiWriter::puttail(out, s, n, d);
        if (end <= next) {
            pos = next;
            c.done = true;
            break;
        }
        c.status = s;
        pos = next + stepsize;
        size = stepsize;
        if (pos >= end) {
            // The delta time reaches the chunk's end: no event follows.
            c.done = true;
            break;
        }
        const uint32_t before = c.time;
        c.time += step;
        c.pos = pos;
        if (c.time < before) {
            wrapped_ = true;
            break;
        }
        if (c.time != tick && uint64_t(c.time) >= until)
            break; // another track has the next tick
    }
    sink_->endtail(out);
    if (delivered) {
        track_ = int16_t(i + 1);
        eventpos_ = eventpos;
        runningstatus_ = status;
        pos_ = pos;
        if (size > 0)
            varlensize_ = uint8_t(size);
        ticks_ = int32_t(tick);
        elapsedms_ = ms;
        remainder_ = remainder;
    }
    return delivered;
}

// Delivers track i's events at tick best, each with the delta time after
// it read, until the track is done or has moved to a later tick; 0 when an
// event could not be read. The pass-through may go on to the track's ticks
// below until (see passrun).
NOTAVO_INLINE int MergingReader::readrun(int i, uint32_t best, uint64_t until)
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
        if (sink_ && passrun(i, best, big, until)) {
            if (c.done)
                return 1;
            continue;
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

// The delta time to the next tick, to the pass-through writer or to
// deltatime(), and the time it takes.
NOTAVO_INLINE void MergingReader::stepto(uint32_t delta)
{
    if (sink_)
        sink_->deltatime(delta);
    else
        deltatime(int32_t(delta));
    advancetime(delta, elapsedms_, remainder_);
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

    stepto(best - uint32_t(ticks_));

    // Every track at this tick in index order, each as long as its events
    // stay at it. While no ticks have wrapped, these come first in the tree.
    int next = 0;
    uint32_t now = best;
    while (!wrapped_) {
        // The empty key's tick part is wider than any tick: it never matches.
        if (order_[1] >> 16 != now)
            return 1;
        const int i = int(order_[1] & 0xFFFF);
        if (!readrun(i, now, 0))
            return 0;
        order(i); // done, or at a later tick
        // While this track's next event comes before every other track's,
        // its ticks follow one another here, each as the next step of run()
        // would take it (run() goes on while stoptrack_ is clear); the tree
        // is brought up to date once, after them.
        const Cursor &c = cursors_[size_t(i)];
        if (!c.done && !wrapped_ && int(order_[1] & 0xFFFF) == i && !stoptrack_ && c.time < runnerup(i) >> 16) {
            const uint64_t others = runnerup(i) >> 16;
            do {
                track_ = int16_t(i + 1);
                now = c.time;
                stepto(now - uint32_t(ticks_));
                if (!readrun(i, now, others))
                    return 0;
            } while (!c.done && !wrapped_ && c.time < others && !stoptrack_);
            order(i);
        }
        next = i + 1;
    }
    for (size_t i = size_t(next); i < cursors_.size(); ++i) {
        const Cursor &c = cursors_[i];
        if (!c.done && c.time == now && !readrun(int(i), now, 0))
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
