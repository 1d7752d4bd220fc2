// The merge's internals: the fast path and the careful path's pieces, as
// functions of the reader m. Internal to the library: not installed.
#ifndef NOTAVO_MERGEPASS_H
#define NOTAVO_MERGEPASS_H

#include "mergecursor.h"
#include "trackorder.h"

#include <memory>
#include <new>
#include <vector>

namespace notavo {
// In the fast path's table of data bytes per status byte: the value of the
// note messages (2 data bytes) whose note the offset moves; and places no
// status byte ever indexes: the offset, and the channels it moves (bit k:
// channel k + 1), low and high byte.
constexpr uint8_t movedcount = 3, shiftat = 1, movedlow = 2, movedhigh = 3;
} // namespace notavo

struct MergingReader::Pass {
    struct Runs;

    static int readrun(MergingReader &m, int i, uint32_t best);
    static bool openstep(MergingReader &m, bool passed, uint32_t &now);
    static bool readalone(MergingReader &m, int i, uint32_t &now);
    static bool takepass(MergingReader &m, bool instep, uint32_t &now);
    static bool passmaystart(MergingReader &m);
    template <bool Moved>
    static bool fastvisits(MergingReader &m, RawSink::Room &out, uint32_t tick);
    template <bool Moved>
    static bool aloneruns(MergingReader &m, Runs &r, Cursor &c, size_t j, uint64_t others);
    static const uint8_t *takesysex(MergingReader &m, Runs &r, const uint8_t *p, bool first, int16_t s,
                                    const uint8_t *limit, uint8_t *&q, uint16_t &k);
    template <bool Same, bool Moved>
    static bool takerun(MergingReader &m, Runs &r, int i, const Lane &l, const uint8_t *&at, int16_t &status,
                        uint32_t &time);
    template <bool Sysex, bool Moved>
    static const uint8_t *copytick(MergingReader &m, Runs &r, const uint8_t *p, const uint8_t *limit, int16_t &s,
                                   uint16_t &k, uint8_t *&q, const uint8_t *&start, uint32_t &next, int &nextsize);
    template <bool Moved>
    static void takealone(MergingReader &m, Runs &r, const Lane &l, const uint8_t *&at, int16_t &status,
                          uint32_t &time, uint64_t others);
    static const Lane &lane(MergingReader &m, Cursor &c, size_t i);
    template <bool Same, bool Moved>
    static bool visit(MergingReader &m, Runs &r, Cursor &c, size_t i, uint32_t t, uint64_t &key);
    static Runs startruns(MergingReader &m, const RawSink::Room &out, uint32_t tick);
    static bool endruns(MergingReader &m, const Runs &r, RawSink::Room &out);
    static void freshenlane(MergingReader &m, Cursor &c, int i);
    static void stepto(MergingReader &m, uint32_t delta);
    static void ordertrack(MergingReader &m, int i);
    static void ordertrackdone(MergingReader &m, int i);
    static void trimorder(MergingReader &m, int i);
    static void notekindstop(MergingReader &m);
    static void setnextprogress(MergingReader &m);
    static void holdpatterns(MergingReader &m);
    static int startpattern(MergingReader &m, uint32_t tick);
    static int patternended(MergingReader &m, uint32_t tick);
};

// What the merge keeps between its steps, in MergingReader::state_.
struct MergingReader::State {
    std::vector<Cursor> cursors_; // one per track
    // Progress is the consumed share of the longest track (the first of equal ones).
    uint16_t bigtrack_ = 0; // its index
    uint32_t biglength_ = 0;

    // The sink of the fast path: the copy's, null when the copy is off or
    // may not take the fast path (fast_ false, or a library built without it).
    RawSink *sink_ = nullptr;
    bool fast_ = true;
    bool fastsysex_ = false; // the fast path may take system-exclusive messages
    // The order of the tracks' next events.
    std::unique_ptr<TrackOrder> order_{new TrackOrder};
    // Where the last pass stopped for the kind of the root's event, with the
    // options then: all ones when it did not.
    uint64_t kindstopkey_ = ~uint64_t(0);
    uint16_t kindstopoptions_ = 0;
    int32_t kindstoppos_ = 0;
    // The progress check computes the share only from this many consumed
    // bytes of the longest track on, or when percent_ is no longer the
    // value it was aimed for.
    uint64_t nextprogress_ = 0;
    int16_t percentfor_ = 0;
    // Of a format 2 file, whose tracks (patterns) play one after another:
    // the index of the next one to start, 0 when none waits. A waiting
    // track counts as done until it starts.
    uint16_t nextpattern_ = 0;
    // The data bytes of each status byte whose messages the fast path may
    // copy as they stand (notavo::movedcount for the notes the offset
    // moves), 0 for every other byte; then the offset's places.
    uint8_t copycounts_[256] = {};
};
// The state is made in its room when the reader is constructed and ended
// when it is destroyed, never replaced. The room's bytes are not the state
// object, so the pointer to it goes through std::launder. That hides from
// the optimiser that the state lies in this object: the functions of the
// merge take the state once, at their top, rather than at each use.
inline MergingReader::State &MergingReader::state()
{
    static_assert(sizeof(State) <= stateroom, "the merge's state fits its room");
    static_assert(alignof(State) <= statealign, "the merge's state is aligned in its room");
    return *std::launder(reinterpret_cast<State *>(state_));
}

#endif
