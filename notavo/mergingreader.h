// A reader that delivers the events of all track chunks as one stream in
// time order, decoding each event in place at its own track's position.
#ifndef NOTAVO_MERGINGREADER_H
#define NOTAVO_MERGINGREADER_H

#include "midireader.h"
#include "rawsink.h"

#include <memory>
#include <vector>

class TrackOrder;

class MergingReader : public MidiReader {
public:
    MergingReader(const char *name = nullptr, FILE *fp = nullptr, int mode = readmode);
    ~MergingReader() override;

    int open(const char *name, FILE *fp, int mode);
    int run() override;

    // Track headers are read silently while preparing the merge.
    void starttrack(uint16_t /*track*/, int32_t /*length*/, int16_t /*channel*/) override {}
    void endtrack(uint16_t /*track*/) override {}

    // The three phases of run(). A step delivers the events of the next
    // tick, and of the ticks after it while they all come from one track
    // (each as if it were a step of its own); with a pass-through writer,
    // of as many ticks as the pass covers. 0 when nothing is left or an
    // event could not be read.
    virtual int prepare();
    virtual int mergestep();
    virtual int finish();

protected:
    // Raw channel messages and delta times go straight to w instead of
    // through event() and deltatime(): for a subclass whose overrides of
    // those two only hand them on to w unchanged. With sysex, so do the
    // system-exclusive messages sysex() would get: for an override of
    // sysex() that only hands them on to w's. The callbacks of w must
    // leave this reader alone. Null (the default) turns it off, and so does
    // a library built without the pass-through.
    void passthrough(RawSink *w, bool sysex = false);

    // Set when construction opened the input and read its header.
    bool headerread() const { return headerread_; }

public:
    // What the merge keeps of each track: defined in notavo/mergecursor.h,
    // which is not installed.
    struct Lane;
    struct Cursor;

private:
    std::vector<Cursor> cursors_; // one per track
    // Progress is the consumed share of the longest track (the first of equal ones).
    uint16_t bigtrack_ = 0; // its index
    uint32_t biglength_ = 0;

    // The merge's internals, defined in notavo/mergepass.h (not installed).
    struct Pass;
    void streamfilled(int k) override;

    bool headerread_ = false;
    RawSink *sink_ = nullptr;
    bool sinksysex_ = false;
    // Set by a pass unless it stopped at an event where a pass tried again
    // once the step has begun would stop as well.
    bool retry_ = true;
    // The order of the tracks' next events.
    std::unique_ptr<TrackOrder> order_;
    uint64_t laneprogress_ = 0; // nextprogress_ for the longest track's lane
    // Passes over all tracks (sweepvisits) while sweep_, and how many
    // tracks they looked at and runs they took since the last check.
    bool sweep_ = false;
    uint64_t swept_ = 0, sweepruns_ = 0;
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
};

#endif
