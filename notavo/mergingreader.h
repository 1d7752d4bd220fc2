// A reader that delivers the events of all track chunks as one stream in
// time order, decoding each event in place at its own track's position.
#ifndef NOTAVO_MERGINGREADER_H
#define NOTAVO_MERGINGREADER_H

#include "midireader.h"
#include "rawsink.h"

#include <cstddef>
#include <memory>
#include <vector>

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
    // The merge's internals and its state, defined in notavo/mergepass.h
    // (not installed). The state is kept in this object, in stateroom
    // bytes (mergepass.h checks that it fits): no pointer to follow.
    struct Pass;
    struct State;
    static constexpr size_t stateroom = 416, statealign = 8;
    alignas(statealign) unsigned char state_[stateroom];
    State &state();
    void streamfilled(int k) override;

    bool headerread_ = false;
};

#endif
