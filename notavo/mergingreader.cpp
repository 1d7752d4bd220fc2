#include "mergingreader.h"
#include "emit.h"
#include "filestreams.h"
#include "mergecursor.h"
#include "mergepass.h"
#include "notavointernal.h"
#include "readinline.h"
#include "trackorder.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace notavo;

namespace {

// The data bytes of a channel message by its status byte, 0 for anything
// else (no running status, a system message, a data byte).
struct DataCounts {
    uint8_t n[256];
    constexpr DataCounts() : n()
    {
        for (int s = 0x80; s < 0xF0; ++s)
            n[s] = (s & 0xE0) == 0xC0 ? 1 : 2;
    }
};
constexpr DataCounts datacounts;

// A system-exclusive message at p with a length of one or two bytes,
// ending on its only F7, shorter than window, whole before limit + sysexslack and so
// with two bytes after it before the end of the lane's room: the reader
// delivers it in memory to sysex(). Written at out as the writer's sysex()
// writes it, when that fits before end. Returns where the message and the
// output end, a null end (with nothing written) when any of it fails.
struct Passed {
    const uint8_t *end;
    uint8_t *out;
};
NOTAVO_NOINLINE Passed passsysex(const uint8_t *p, const uint8_t *limit, uint32_t window, uint8_t *out,
                                 const uint8_t *end)
{
    const uint8_t *body = p + 2;
    uint32_t len = p[1];
    if (len & 0x80) {
        if (p[2] & 0x80)
            return Passed{nullptr, out};
        len = (len & 0x7F) << 7 | p[2];
        ++body;
    }
    if (len == 0 || len >= window || len >= uint32_t(limit + sysexslack - body) || uint32_t(end - out) < len + sysexroom)
        return Passed{nullptr, out};
    if (body[len - 1] != 0xF7 || body[0] == 0xF0 || memchr(body, 0xF7, len - 1))
        return Passed{nullptr, out};
    out = emit::sysexhead(out, 0xF0, len);
    memcpy(out, body, len);
    return Passed{body + len, out + len};
}

// The channel message at p under running status s, when its data bytes
// are clean, written at q as the writer writes it (the status left out
// when it is k, the status the writer may leave out next): q, s and k
// move on. Returns the end of the message; null, with nothing
// written, when p holds no channel message or a data byte has bit 7.
template <bool Moved>
NOTAVO_INLINE const uint8_t *putchannel(const uint8_t *p, int16_t &s, uint16_t &k, uint8_t *&q, const uint16_t *omit,
                                        const uint8_t *counts)
{
    const uint8_t *d = p;
    int16_t b = p[0];
    if (b & 0x80)
        ++d;
    else
        b = s;
    const uint8_t n = counts[uint8_t(b)];
    if (Moved && n == movedcount) {
        // A note the offset moves; one moved outside 0 to 127 is the
        // careful path's, which leaves it out and counts it.
        const unsigned note = unsigned(d[0] + int8_t(counts[shiftat]));
        if (((d[0] | d[1]) & 0x80) || note > 127)
            return nullptr;
        q = emit::status(q, k, uint8_t(b));
        q[0] = uint8_t(note);
        q[1] = d[1];
        q += 2;
        k = omit[b];
        s = b;
        return d + 2;
    }
    if (n == 0 || ((d[0] | d[n - 1]) & 0x80))
        return nullptr;
    q = emit::channel<true>(q, k, uint8_t(b), n, d);
    k = omit[b];
    s = b;
    return d + n;
}

// The delta time at e in one or two bytes: its size, 0 when it is longer.
NOTAVO_INLINE int stepafter(const uint8_t *e, uint32_t &next)
{
    next = e[0];
    if (!(next & 0x80))
        return 1;
    if (e[1] & 0x80)
        return 0;
    next = (next & 0x7F) << 7 | e[1];
    return 2;
}

// The next track after track i (not at tick t) whose leaf is at tick t, a
// few places on at most (the tracks between come at later ticks); n when
// there is none so near. The places past the last track hold nokey
// (TrackOrder::pad), at no tick, so only the first look is bounded (past
// the last track it stops there). Out of line: the merge's loop keeps its
// registers.
NOTAVO_NOINLINE size_t nextattick(const uint64_t *leaf, size_t i, size_t n, uint32_t t)
{
    static_assert(chainlook == 4 && TrackOrder::pad >= 3, "the three places after i are looked at");
    if (i + 1 >= n)
        return n;
    if (TrackOrder::attick(leaf[i + 1], t))
        return i + 1;
    if (TrackOrder::attick(leaf[i + 2], t))
        return i + 2;
    if (TrackOrder::attick(leaf[i + 3], t))
        return i + 3;
    return n;
}

#if NOTAVO_ASSERTIONS
// Whether to check the tree now: always for a few tracks, now and then for
// many (a check costs as much as the tracks).
bool checktree(size_t leaves)
{
    static thread_local unsigned calls = 0;
    return leaves <= 64 || ++calls % 64 == 0;
}
#endif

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

MergingReader::MergingReader(const char *name, FILE *fp, int mode)
    : MidiReader(nullptr, nullptr, readmode)
{
    new (static_cast<void *>(state_)) State;
    open(name, fp, mode);
}

MergingReader::~MergingReader()
{
    ntracks_ = 0;
    state().~State();
}

int MergingReader::open(const char *name, FILE *fp, int mode)
{
    State &merge = state();
    headerread_ = false;
    const int opened = MidiReader::open(name, fp, mode);
    merge.cursors_.clear();
    // Called from the constructor: messages take the base form here.
    if (!readheader())
        return 0;
    headerread_ = true;
    if (ntracks_ <= 0) {
        ntracks_ = 0;
        return opened;
    }
    try {
        merge.cursors_.resize(size_t(ntracks_));
    } catch (const std::bad_alloc &) {
        merge.cursors_.clear();
        ntracks_ = 0;
        setstarved(); // prepare says so
    }
    return opened;
}

void MergingReader::copyto(RawSink *sink, const CopyRules &rules)
{
    State &merge = state();
    setcopy(sink, rules);
    // The kinds copied as they stand, and the notes the offset moves; the
    // notes a rule leaves out are the careful path's.
    // Only channel messages (80 to EF) are copied: the rest stays 0.
    unsigned moved = 0;
    std::memset(merge.copycounts_, 0, sizeof merge.copycounts_);
    for (int kind = 0x80; kind < 0xF0; kind += 0x10) {
        if (rules.interceptschannel(uint8_t(kind)))
            continue;
        for (int channel = 0; channel < 16; ++channel) {
            const int b = kind | channel;
            const bool note = kind < 0xB0 && rules.changesnotes(channel);
            const bool shifted = note && !rules.dropsnotes(channel);
            merge.copycounts_[b] = shifted ? movedcount : !note ? datacounts.n[b] : 0;
            if (shifted)
                moved |= 1u << channel;
        }
    }
    merge.copycounts_[shiftat] = uint8_t(int8_t(rules.offset()));
    merge.copycounts_[movedlow] = uint8_t(moved);
    merge.copycounts_[movedhigh] = uint8_t(moved >> 8);
    merge.fastsysex_ = !rules.interceptssysex();
    fastpath(merge.fast_);
}

void MergingReader::fastpath(bool on)
{
    State &merge = state();
    merge.fast_ = on;
    merge.sink_ = NOTAVO_PASSTHROUGH && on ? copysink_ : nullptr;
    merge.kindstopkey_ = nokey;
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

// Puts track i's key into the order.
NOTAVO_INLINE void MergingReader::Pass::ordertrack(MergingReader &m, int i)
{
    State &merge = m.state();
    const Cursor &c = merge.cursors_[size_t(i)];
    NOTAVO_ASSERT(size_t(i) < merge.order_->tracks());
    merge.order_->put(size_t(i), c.done ? nokey : trackkey(c.time, size_t(i)));
}

// Puts track i's key into the order, as ordertrack, where a track may have
// become done (then trimorder).
NOTAVO_INLINE void MergingReader::Pass::ordertrackdone(MergingReader &m, int i)
{
    State &merge = m.state();
    const Cursor &c = merge.cursors_[size_t(i)];
    NOTAVO_ASSERT(size_t(i) < merge.order_->tracks());
    if (NOTAVO_LIKELY(!c.done)) {
        merge.order_->put(size_t(i), trackkey(c.time, size_t(i)));
        return;
    }
    merge.order_->put(size_t(i), nokey);
    trimorder(m, i);
}

// After done track i: once no pattern waits, no done track starts again,
// so when i is the order's last track, the order holds the tracks up to
// the last not done only (a shallower tree for the tracks left); no track
// after them comes to the order again.
NOTAVO_NOINLINE void MergingReader::Pass::trimorder(MergingReader &m, int i)
{
    State &merge = m.state();
    TrackOrder &order = *merge.order_;
    if (merge.nextpattern_ != 0 || size_t(i) + 1 != order.tracks())
        return;
    size_t left = size_t(i);
    while (left > 0 && merge.cursors_[left - 1].done)
        --left;
    order.trim(left);
}

// Notes that the pass stopped at the root's event for its kind alone.
void MergingReader::Pass::notekindstop(MergingReader &m)
{
    State &merge = m.state();
    merge.kindstopkey_ = merge.order_->root();
    merge.kindstopoptions_ = m.options_;
    merge.kindstoppos_ = merge.kindstopkey_ == nokey ? 0 : merge.cursors_[keyindex(merge.kindstopkey_)].pos;
}

int MergingReader::prepare()
{
    State &merge = state();
    merge.bigtrack_ = 0;
    if (merge.cursors_.empty()) {
        if (!headerread_)
            return 0;
        error(ntracks_ == 0 && !starved() ? "the midi header declares no tracks" : "out of memory");
        return 0;
    }
    stoptrack_ = 0;
    pos_ = 0;
    eventpos_ = 0;
    // One buffer per track for an input opened here; the header again from
    // the first.
    Streams::readstreams(*this, ntracks_);
    // The header was read in construction already, where the messages took
    // the base form; they come again now through the overrides, so a
    // warning about the header appears once in each spelling.
    if (!readheader())
        return 0;
    for (Cursor &c : merge.cursors_)
        c = Cursor();

    {
        const OptionsScope headers(options_, headersonly);
        merge.biglength_ = 0;
        for (int i = 0; i < ntracks_; ++i) {
            Cursor &c = merge.cursors_[size_t(i)];
            c.pos = int32_t(uint32_t(pos_) + 8u); // wraps like every 32-bit position
            Streams::usestream(*this, i + 1, c.pos);
            track_ = uint16_t(i + 1);
            if (!readtrack(uint16_t(i + 1)))
                return 0;
            c.pos = chunkstart_; // after any chunks of other types skipped before it
            c.end = int32_t(uint32_t(c.pos) + uint32_t(chunklength_));
            if (uint32_t(chunklength_) > merge.biglength_) {
                merge.bigtrack_ = uint16_t(i);
                merge.biglength_ = uint32_t(chunklength_);
            }
            if (chunklength_ == 0) {
                c.done = true;
                continue;
            }
            Streams::usestream(*this, i + 1, c.end);
            seek(c.pos);
            c.time = uint32_t(Inline::readvarlen(*this));
            if (pos_ >= c.end) {
                // The delta time reaches the chunk's end: no event starts in it.
                c.done = true;
            }
            c.pos = pos_;
            seek(c.end);
        }
        warnmoretracks();
    }
    Pass::holdpatterns(*this);

    if (!merge.order_->reset(merge.cursors_.size())) {
        setstarved();
        error("out of memory");
        return 0;
    }
    for (int i = 0; i < ntracks_; ++i)
        Pass::ordertrackdone(*this, i);
    merge.kindstopkey_ = nokey;
    percent_ = 0;
    Pass::setnextprogress(*this);
    ticks_ = 0;
    return 1;
}

// The tracks of a format 2 file are independent patterns: played at once
// they would be noise (each has its own tempo), so they play one after
// another, each from where the one before ends. All but the first wait.
void MergingReader::Pass::holdpatterns(MergingReader &m)
{
    State &merge = m.state();
    merge.nextpattern_ = 0;
    if (m.format_ != 2 || m.ntracks_ < 2)
        return;
    char msg[96];
    snprintf(msg, sizeof msg, "format 2: its %u patterns are played one after another", unsigned(m.ntracks_));
    m.warning(msg);
    for (size_t i = 1; i < merge.cursors_.size(); ++i)
        merge.cursors_[i].done = true;
    merge.nextpattern_ = 1;
    if (merge.cursors_[0].done)
        startpattern(m, 0);
}

// The next pattern that holds an event, started at tick (where the one
// before ended): its index, -1 when none is left. Empty ones take no time.
int MergingReader::Pass::startpattern(MergingReader &m, uint32_t tick)
{
    State &merge = m.state();
    while (merge.nextpattern_ != 0 && merge.nextpattern_ < merge.cursors_.size()) {
        const size_t j = merge.nextpattern_;
        merge.nextpattern_ = uint16_t(j + 1 < merge.cursors_.size() ? j + 1 : 0);
        Cursor &c = merge.cursors_[j];
        // Compared, not subtracted: a chunk length past 2 GiB wraps its end.
        if (c.end <= c.pos)
            continue;
        c.done = false;
        const uint32_t before = c.time;
        c.time += tick;
        if (c.time < before)
            merge.order_->setwrapped();
        return int(j);
    }
    merge.nextpattern_ = 0;
    return -1;
}

// After a track's last event, at tick: the next pattern of a format 2
// file starts there. 1, as readrun returns.
int MergingReader::Pass::patternended(MergingReader &m, uint32_t tick)
{
    if (m.state().nextpattern_ != 0) {
        const int j = startpattern(m, tick);
        if (j >= 0)
            ordertrack(m, j);
    }
    return 1;
}

// A stale lane: no visit starts until it is worked out again.
namespace {
void stale(MergingReader::Cursor &c)
{
    c.fresh = false;
    c.lane = MergingReader::Lane();
}
} // namespace

// Aims the progress check at the first position of the longest track where
// the consumed share passes percent_. The longest track's lane ends there:
// it is worked out again.
void MergingReader::Pass::setnextprogress(MergingReader &m)
{
    State &merge = m.state();
    merge.percentfor_ = m.percent_;
    const int64_t need = (int64_t(m.percent_) + 1) * int64_t(merge.biglength_);
    merge.nextprogress_ = need > 0 ? uint64_t(need + 99) / 100 : 0;
    if (size_t(merge.bigtrack_) < merge.cursors_.size())
        stale(merge.cursors_[size_t(merge.bigtrack_)]);
}

// What is kept of track i's buffer (the track's own, whichever is in use:
// nothing is read here), worked out again once it was filled anew or, for
// the longest track, the next progress step moved. A visit may start at
// the offsets from which its message and the longest delta time after it
// lie in the buffer and end before the chunk does, and the longest track
// has not reached the next progress step.
NOTAVO_NOINLINE void MergingReader::Pass::freshenlane(MergingReader &m, Cursor &c, int i)
{
    State &merge = m.state();
    uint32_t count;
    c.fresh = true;
    c.lane.base = Streams::streamview(m, i + 1, c.lane.first, count);
    const int64_t first = c.lane.first;
    int64_t limit = std::min(first + int64_t(count) - buffermargin, int64_t(c.end) - chunkmargin);
    if (i == merge.bigtrack_ && merge.biglength_ > 0)
        limit = std::min(limit, int64_t(c.end) - int64_t(merge.biglength_) + int64_t(merge.nextprogress_));
    limit -= first;
    c.lane.fast = limit > 0 ? uint32_t(limit) : 0;
}

// A buffer filled anew leaves its track's lane stale: stream k is track k - 1's.
void MergingReader::streamfilled(int k)
{
    State &merge = state();
    if (k < 0) {
        for (Cursor &c : merge.cursors_)
            stale(c);
    } else if (k > 0 && size_t(k) <= merge.cursors_.size()) {
        stale(merge.cursors_[size_t(k) - 1]);
    }
}

// What the fast runs taken so far leave: the output and the status the
// writer may leave out next, the step and the time it took, the last run.
struct MergingReader::Pass::Runs {
    uint8_t *o;
    const uint8_t *room; // o may start a run up to here
    const uint8_t *end;  // the end of the pending block
    const uint16_t *omit;
    const uint8_t *counts; // the data bytes of each status byte delivered raw, 0 for any other
    uint32_t tick, delta;
    uint32_t pending = 0; // ticks of short steps not yet counted in ms
    uint16_t skip;
    int last = -1; // the track of the last run taken
    const uint8_t *lastat = nullptr; // its last event, in its lane
    uint8_t size = 0; // the size of the delta time after that
    bool stoppedforkind = false; // a run stopped at its first event for its kind
};

// The event at p under running status s that is no channel message a run
// takes: when it is a system-exclusive message the subclass lets through
// (delivered in memory to sysex(), up to the largest window), written at q
// with k moved on, and its end returned. Null otherwise, noting a stop
// for its kind when it is the run's first event (the careful loop stops
// there too).
NOTAVO_INLINE const uint8_t *MergingReader::Pass::takesysex(MergingReader &m, Runs &r, const uint8_t *p, bool first,
                                                            int16_t s, const uint8_t *limit, uint8_t *&q, uint16_t &k)
{
    // A channel message with a data byte that draws a warning.
    if (datacounts.n[p[0] & 0x80 ? p[0] : uint8_t(s)] != 0)
        return nullptr;
    if (p[0] != 0xF0 || !m.state().fastsysex_) {
        r.stoppedforkind = first;
        return nullptr;
    }
    const Passed x = passsysex(p, limit, m.bufsize(), q, r.end);
    if (!x.end)
        return nullptr;
    q = x.out;
    k = r.omit[0xF0];
    return x.end;
}

// The events at one tick from p, under running status s with k the status
// the writer may leave out next, written at q: channel messages with clean
// data bytes (and with Sysex what takesysex takes), each with the delta
// time after it in one or two bytes, zeros between them, before limit and
// the runs' room. Returns where the track goes on after the last, whose
// start and the delta time after it (next, nextsize) are set; null when an
// event does not hold, with q, s and k to be dropped.
template <bool Sysex, bool Moved>
NOTAVO_INLINE const uint8_t *MergingReader::Pass::copytick(MergingReader &m, Runs &r, const uint8_t *p,
                                                           const uint8_t *limit, int16_t &s, uint16_t &k, uint8_t *&q,
                                                           const uint8_t *&start, uint32_t &next, int &nextsize)
{
    const uint16_t *const omit = r.omit;
    const uint8_t *const room = r.room;
    const uint8_t *const at = p;
    for (;;) {
        const uint8_t *e = putchannel<Moved>(p, s, k, q, omit, r.counts); // the end of the message
        if (!e && !(Sysex && (e = takesysex(m, r, p, p == at, s, limit, q, k))))
            return nullptr;
        nextsize = stepafter(e, next);
        if (nextsize == 0)
            return nullptr;
        start = p;
        p = e + nextsize;
        if (next != 0)
            return p;
        if (p >= limit || q > room)
            return nullptr;
        q = emit::delta(q, 0);
    }
}

// Track i's run at tick time from at (running status status), before its
// lane's limit: channel messages of kinds delivered raw with clean data
// bytes (and, when the subclass opted in, system-exclusive messages in
// memory), each with the delta time after it in one or two bytes, the
// last moving the track to a later tick without a wrap, the step short of
// a pause that would be reported. When it holds, it is written to the
// output, runs goes on after it, at and status move on and time becomes
// the track's next tick; otherwise nothing changes and the result is false.
template <bool Same, bool Moved>
NOTAVO_INLINE bool MergingReader::Pass::takerun(MergingReader &m, Runs &r, int i, const Lane &l, const uint8_t *&at,
                                                int16_t &status, uint32_t &time)
{
    // With Same a run was taken at this tick before in the pass: no delta
    // time and no ticks are left to add.
    uint32_t dt = Same ? 0 : r.delta, pending = r.pending;
    if (r.o > r.room)
        return false;
    if (!Same && time != r.tick) {
        // A new step: its ticks go to the delta time and to the sum pending,
        // counted in milliseconds when the runs end (which gives the same).
        // A longer step is checked for a pause that would be reported; its
        // ticks are below hugedelta then, and the sum stays below 2^32.
        const uint32_t gap = time - r.tick;
        if ((gap >= quietticks && (gap >= hugedelta || !m.quietstep(gap))) || pending >= pendinglimit)
            return false;
        pending += gap;
        dt += gap;
    }
    // The first event's delta time; the events after it at this tick
    // each get a zero.
    uint8_t *q = emit::delta(r.o, dt);
    const uint8_t *start = at;
    int16_t s = status;
    uint16_t k = r.skip;
    uint32_t next;
    int nextsize;
    const uint8_t *const p = copytick<true, Moved>(m, r, at, l.base + l.fast, s, k, q, start, next, nextsize);
    if (!p || time + next < next)
        return false; // no run, or the ticks wrap: the careful path's
    r.o = q;
    if (!Same) {
        r.tick = time;
        r.pending = pending;
        r.delta = 0;
    }
    r.skip = k;
    r.last = i;
    r.lastat = start;
    r.size = uint8_t(nextsize);
    at = p;
    status = s;
    time += next;
    return true;
}

// Track i's runs while it is alone, its ticks before others, after a run
// takerun took: tick by tick, as takerun would take them, while each holds
// channel messages only and its step is shorter than quietticks.
// The first tick that does not hold is left untouched, for takerun.
template <bool Moved>
NOTAVO_INLINE void MergingReader::Pass::takealone(MergingReader &m, Runs &r, const Lane &l, const uint8_t *&at,
                                                  int16_t &status, uint32_t &time, uint64_t others)
{
    const uint8_t *const limit = l.base + l.fast;
    while (TrackOrder::ahead(time, others) && at < limit && r.o <= r.room) {
        // The run's delta time is the gap alone: a run taken leaves none.
        const uint32_t gap = time - r.tick;
        if (gap >= quietticks || r.pending >= pendinglimit)
            break;
        uint8_t *q = emit::delta(r.o, gap);
        int16_t s = status;
        uint16_t k = r.skip;
        const uint8_t *start = at;
        uint32_t next;
        int nextsize;
        const uint8_t *const e = copytick<false, Moved>(m, r, at, limit, s, k, q, start, next, nextsize);
        if (!e || time + next < next)
            break;
        r.o = q;
        r.pending += gap;
        r.tick = time;
        r.skip = k;
        r.lastat = start;
        r.size = uint8_t(nextsize);
        at = e;
        status = s;
        time += next;
    }
}

// Track i's lane for a visit at its cursor c, worked out again when it is
// stale and lets no visit start there.
NOTAVO_INLINE const MergingReader::Lane &MergingReader::Pass::lane(MergingReader &m, Cursor &c, size_t i)
{
    if (uint32_t(c.pos - c.lane.first) >= c.lane.fast && !c.fresh)
        freshenlane(m, c, int(i));
    return c.lane;
}

// Takes track i's run at tick t when it holds as a whole: its cursor c moves
// past it and key becomes the track's new key. Otherwise nothing changes
// and the result is false.
template <bool Same, bool Moved>
NOTAVO_INLINE bool MergingReader::Pass::visit(MergingReader &m, Runs &r, Cursor &c, size_t i, uint32_t t,
                                             uint64_t &key)
{
    const Lane &l = lane(m, c, i);
#if NOTAVO_ASSERTIONS
    // A lane worked out since its buffer was filled shows that buffer still.
    int32_t first;
    uint32_t count;
    NOTAVO_ASSERT(!c.fresh || (Streams::streamview(m, int(i) + 1, first, count) == l.base && first == l.first));
#endif
    const uint32_t offset = uint32_t(c.pos - l.first);
    // Where the run leaves the track: its next event, the tick of that,
    // the running status.
    const uint8_t *at = l.base + offset;
    uint32_t time = t;
    int16_t status = c.status;
    if (offset >= l.fast || !takerun<Same, Moved>(m, r, int(i), l, at, status, time))
        return false;
    c.pos = l.first + int32_t(at - l.base);
    c.time = time;
    c.status = status;
    key = trackkey(time, i);
    return true;
}

// Track j's runs while it is alone, its ticks before others: tick by tick
// as takealone takes them, takerun taking a tick that takealone leaves.
// The cursor and the tree follow the runs taken; false when a run does not
// hold (it is left untouched, for the careful path).
template <bool Moved>
NOTAVO_INLINE bool MergingReader::Pass::aloneruns(MergingReader &m, Runs &r, Cursor &c, size_t j, uint64_t others)
{
    const Lane &l = c.lane;
    const uint8_t *at = l.base + uint32_t(c.pos - l.first);
    uint32_t time = c.time;
    int16_t status = c.status;
    bool held = true;
    for (;;) {
        // The ticks that hold go on here; takerun takes the next one
        // when it does not.
        takealone<Moved>(m, r, l, at, status, time, others);
        if (!TrackOrder::ahead(time, others) || at >= l.base + l.fast)
            break;
        if (!takerun<false, Moved>(m, r, int(j), l, at, status, time)) {
            held = false;
            break;
        }
    }
    c.pos = l.first + int32_t(at - l.base);
    c.time = time;
    c.status = status;
    ordertrack(m, int(j));
    return held;
}

// The pass: the runs that hold (see takerun), one after another from the
// tree's root. The tracks at the root's tick that follow it in index order
// are taken next without the tree (those between them, at later ticks,
// are passed over, chainlook of them at most), and the tree's nodes above
// them are worked out again after them. While a track's next tick comes
// before every other track's, its runs follow one another without the
// tree (aloneruns). Each run taken leaves the cursor, the tree, the output
// and the reader as the careful path would; the first that does not hold
// is left untouched, for the careful path. True when a run was taken.
template <bool Moved>
bool MergingReader::Pass::fastvisits(MergingReader &m, RawSink::Room &out, uint32_t tick)
{
    State &merge = m.state();
    Runs r = startruns(m, out, tick);
    TrackOrder &order = *merge.order_;
    uint64_t *const leaf = order.leaves();
    // No track is added or removed while the runs go on.
    Cursor *const cursors = merge.cursors_.data();
    const size_t n = merge.cursors_.size();
    for (;;) {
        const uint64_t root = order.root();
        if (root == nokey)
            break;
        const uint32_t t = keytick(root);
        const size_t from = keyindex(root);
        size_t i = from, end = from; // end: after the last track taken
        bool whole = true;
        for (;;) {
            // The tracks from i on whose leaves are at tick t, one after
            // another; then the next such track a few places on, if any.
            do {
                Cursor &c = cursors[i];
                if (!(i == from ? visit<false, Moved>(m, r, c, i, t, leaf[i])
                                : visit<true, Moved>(m, r, c, i, t, leaf[i]))) {
                    whole = false;
                    break;
                }
                end = ++i;
            } while (i < n && TrackOrder::attick(leaf[i], t));
            if (!whole || i >= n || NOTAVO_LIKELY((i = nextattick(leaf, i, n, t)) >= n))
                break;
        }
        if (end == from + 1)
            order.put(from, leaf[from]);
        else if (end > from)
            order.rebuild(from, end);
        if (!whole)
            break;
        // Alone: the last track taken comes first again, and its next tick
        // before every other track's; the tree holds an earlier key for it.
        const size_t j = end - 1;
        const uint64_t others = order.aloneuntil(j);
        if (others == 0)
            continue; // another track comes first
        Cursor &c = cursors[j];
        if (!TrackOrder::ahead(c.time, others))
            continue;
        whole = aloneruns<Moved>(m, r, c, j, others);
        if (!whole)
            break;
    }
    return endruns(m, r, out);
}

// The runs from the sink's room, at the reader's tick (or at tick, inside
// a step the careful path began).
NOTAVO_INLINE MergingReader::Pass::Runs MergingReader::Pass::startruns(MergingReader &m, const RawSink::Room &out,
                                                                       uint32_t tick)
{
    Runs r;
    r.o = out.at;
    r.room = out.end - RawSink::messagebytes;
    r.end = out.end;
    r.omit = out.omit;
    r.counts = m.state().copycounts_;
    r.tick = tick;
    r.delta = out.delta;
    r.skip = r.omit[uint8_t(out.last)];
    return r;
}

// The room, and when a run was taken the reader, as the runs leave them:
// the reader inside the step of the last run, after its last event. False
// when no run was taken (the reader is then as it was).
NOTAVO_INLINE bool MergingReader::Pass::endruns(MergingReader &m, const Runs &r, RawSink::Room &out)
{
    out.at = r.o;
    out.delta = r.delta;
    if (r.stoppedforkind)
        notekindstop(m);
    if (r.last < 0)
        return false;
    m.addticks(r.pending, m.elapsedms_, m.remainder_);
    const Cursor &c = m.state().cursors_[size_t(r.last)];
    m.track_ = uint16_t(r.last + 1);
    m.ticks_ = int32_t(r.tick);
    m.pos_ = c.pos;
    m.runningstatus_ = c.status;
    // The lane is as it was when the run was taken: no buffer is filled
    // while the runs go on.
    m.eventpos_ = c.lane.first + int32_t(r.lastat - c.lane.base);
    m.varlensize_ = r.size;
    // The status the writer wrote last: F0 after a system-exclusive message.
    out.last = *r.lastat == 0xF0 ? 0xF0 : c.status;
    return true;
}

// Whether a pass may start: not after a stop or an error, not while a
// progress report is due, and not at the root's event where the last pass
// stopped for its kind (the root where it was, the options the same).
NOTAVO_INLINE bool MergingReader::Pass::passmaystart(MergingReader &m)
{
    State &merge = m.state();
    if (m.abort_ || m.stoptrack_ || m.percent_ != merge.percentfor_)
        return false;
    if (merge.kindstopkey_ != nokey && merge.order_->root() == merge.kindstopkey_ &&
        m.options_ == merge.kindstopoptions_ && merge.cursors_[keyindex(merge.kindstopkey_)].pos == merge.kindstoppos_)
        return false;
    merge.kindstopkey_ = nokey;
    return true;
}

// One pass (instep: the step at tick now has begun): true when it took
// events, the reader then left inside the step of its last, at now.
NOTAVO_INLINE bool MergingReader::Pass::takepass(MergingReader &m, bool instep, uint32_t &now)
{
    State &merge = m.state();
    if (!passmaystart(m))
        return false;
    RawSink::Room out;
    if (!merge.sink_->openroom(out))
        return false;
    // The careful path takes the event where the visits stopped; where no
    // pass could go on, none is tried until the root moves (notekindstop).
    // A copy whose note offset moves notes takes them in a fast path of its
    // own; the others' stays as it was.
    const uint8_t *const counts = merge.copycounts_;
    const uint32_t from = instep ? now : uint32_t(m.ticks_);
    const bool took = (counts[movedlow] | counts[movedhigh]) != 0 ? fastvisits<true>(m, out, from)
                                                                   : fastvisits<false>(m, out, from);
    merge.sink_->closeroom(out);
    if (took)
        now = uint32_t(m.ticks_);
    return took;
}

// Delivers track i's events at tick best, each with the delta time after
// it read, until the track is done or has moved to a later tick; 0 when an
// event could not be read.
NOTAVO_INLINE int MergingReader::Pass::readrun(MergingReader &m, int i, uint32_t best)
{
    State &merge = m.state();
    Cursor &c = merge.cursors_[size_t(i)];
    const uint16_t track = uint16_t(i + 1);
    const bool big = i == merge.bigtrack_ && merge.biglength_ > 0;
    do {
        if (big) {
            // Below nextprogress_ the share cannot pass m.percent_.
            const uint32_t consumed = merge.biglength_ - (uint32_t(c.end) - uint32_t(c.pos));
            if (consumed >= merge.nextprogress_ || m.percent_ != merge.percentfor_) {
                const int16_t percent = int16_t(uint64_t(consumed) * 100 / merge.biglength_);
                if (percent > m.percent_) {
                    m.percent_ = percent;
                    m.progress(percent);
                }
                setnextprogress(m);
            }
        }
        m.track_ = track;
        m.runningstatus_ = c.status;
        // The stream stays in use from one event to the next unless a
        // callback chose another.
        if (Streams::streaminuse(m) != track)
            Streams::usestream(m, track, c.end);
        m.seek(c.pos);
        m.ticks_ = int32_t(best);
        // MidiReader's own decoding: one virtual call, the callback.
        if (Inline::decodeevent(m, c.end) <= 0) {
            m.abort_ = 1;
            return 0;
        }
        if (m.stoptrack_ || c.end <= m.pos_) {
            c.done = true;
            return patternended(m, best);
        }
        c.status = m.runningstatus_;
        const uint32_t d = uint32_t(Inline::readvarlen(m));
        if (m.pos_ >= c.end) {
            // The delta time reaches the chunk's end: no event follows.
            c.done = true;
            return patternended(m, best);
        }
        const uint32_t before = c.time;
        c.time += d;
        if (c.time < before)
            merge.order_->setwrapped();
        c.pos = m.pos_;
    } while (c.time == best);
    return 1;
}

// The delta time to the next tick, to the copy's sink or to
// deltatime(), and the time it takes.
NOTAVO_INLINE void MergingReader::Pass::stepto(MergingReader &m, uint32_t delta)
{
    if (m.copysink_)
        m.copysink_->rawdelta(delta);
    else
        m.deltatime(int32_t(delta));
    m.advancetime(delta, m.elapsedms_, m.remainder_);
}

// The tick of the step: where a pass that took events left it, inside
// its step, or the next track's, with the delta time to it; false when
// every track is done.
NOTAVO_INLINE bool MergingReader::Pass::openstep(MergingReader &m, bool passed, uint32_t &now)
{
    State &merge = m.state();
    if (passed)
        return true;
    m.track_ = 0;
    const int first = merge.order_->next(merge.cursors_, uint32_t(m.ticks_));
    if (first < 0)
        return false;
    m.track_ = uint16_t(first + 1);
    now = merge.cursors_[size_t(first)].time;
    stepto(m, now - uint32_t(m.ticks_));
    return true;
}

// While track i's next event comes before every other track's, its ticks
// follow one another here, each as the next step of run() would take it
// (run() goes on while stoptrack_ is clear); the order is brought up to
// date once, after them. False when an event could not be read.
NOTAVO_INLINE bool MergingReader::Pass::readalone(MergingReader &m, int i, uint32_t &now)
{
    State &merge = m.state();
    TrackOrder &order = *merge.order_;
    const Cursor &c = merge.cursors_[size_t(i)];
    // With the fast path, the next pass takes the ticks of a lone track.
    if (merge.sink_)
        return true;
    const uint64_t others = !c.done && !order.wrapped() && !m.stoptrack_ ? order.aloneuntil(size_t(i)) : 0;
    if (!TrackOrder::ahead(c.time, others))
        return true;
    do {
        m.track_ = uint16_t(i + 1);
        now = c.time;
        stepto(m, now - uint32_t(m.ticks_));
        if (!readrun(m, i, now))
            return false;
    } while (!c.done && !order.wrapped() && TrackOrder::ahead(c.time, others) && !m.stoptrack_);
    ordertrackdone(m, i);
    return true;
}

int MergingReader::mergestep()
{
    State &merge = state();
#if NOTAVO_ASSERTIONS
    NOTAVO_ASSERT(!checktree(merge.cursors_.size()) || merge.order_->holds());
#endif
    // Steps of channel messages only go on in one pass; the step where that
    // stops is taken up below.
    uint32_t now = 0;
    TrackOrder &order = *merge.order_;
    const bool passed = merge.sink_ && !order.wrapped() && Pass::takepass(*this, false, now);
    if (!Pass::openstep(*this, passed, now))
        return 0;

    // Every track at this tick in index order, each as long as its events
    // stay at it. While no ticks have wrapped, these come first in the tree.
    int next = 0;
    // A pass stopped at the root's event, or took up to it: the careful
    // path reads that first, and a pass is tried again after each track.
    bool tried = true;
    while (!order.wrapped()) {
        if (!TrackOrder::attick(order.root(), now))
            return 1;
        if (merge.sink_ && !tried) {
            tried = true;
            if (Pass::takepass(*this, true, now))
                continue;
        }
        tried = false;
        const int i = int(keyindex(order.root()));
        if (!Pass::readrun(*this, i, now))
            return 0;
        Pass::ordertrackdone(*this, i); // done, or at a later tick
        if (!Pass::readalone(*this, i, now))
            return 0;
        next = i + 1;
    }
    // Once ticks have wrapped, the tracks after the last one read at this
    // tick, in index order.
    for (size_t i = size_t(next); i < merge.cursors_.size(); ++i) {
        const Cursor &c = merge.cursors_[i];
        if (!c.done && c.time == now && !Pass::readrun(*this, int(i), now))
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
