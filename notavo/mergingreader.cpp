#include "mergingreader.h"

#include <algorithm>
#include <new>

namespace {
const uint32_t hugedelta = 0x1000000;
}

MergingReader::MergingReader(const char *name, FILE *fp, int mode) : MidiReader(nullptr, nullptr, readmode)
{
    open(name, fp, mode);
}

MergingReader::~MergingReader()
{
    freetables();
    ntracks_ = 0;
}

void MergingReader::freetables()
{
    trackpos_.reset();
    trackend_.reset();
    tracktime_.reset();
    trackdone_.reset();
    trackstatus_.reset();
}

int MergingReader::open(const char *name, FILE *fp, int mode)
{
    headerread_ = false;
    const int opened = MidiReader::open(name, fp, mode);
    freetables();
    // Called from the constructor: messages take the base form here.
    if (!readheader())
        return 0;
    headerread_ = true;
    if (ntracks_ <= 0) {
        ntracks_ = 0;
        return opened;
    }
    const size_t n = size_t(ntracks_);
    trackpos_.reset(new (std::nothrow) int32_t[n]);
    trackend_.reset(new (std::nothrow) int32_t[n]);
    tracktime_.reset(new (std::nothrow) uint32_t[n]);
    trackdone_.reset(new (std::nothrow) uint8_t[n]);
    trackstatus_.reset(new (std::nothrow) int16_t[n]);
    if (!trackpos_ || !trackend_ || !tracktime_ || !trackdone_ || !trackstatus_) {
        freetables();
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

int MergingReader::prepare()
{
    const uint16_t options = options_;
    bigtrack_ = 0;
    if (!trackpos_)
        return 0;
    stoptrack_ = 0;
    pos_ = 0;
    eventpos_ = 0;
    if (!readheader())
        return 0;
    for (int i = 0; i < ntracks_; ++i) {
        trackpos_[i] = 0;
        trackend_[i] = 0;
        tracktime_[i] = 0;
        trackdone_[i] = 0;
        trackstatus_[i] = -1;
    }

    options_ = headersonly;
    biglength_ = 0;
    for (int i = 0; i < ntracks_; ++i) {
        trackpos_[i] = int32_t(uint32_t(pos_) + 8u); // wraps like every 32-bit position
        track_ = int16_t(i + 1);
        if (!readtrack(int16_t(i + 1))) {
            options_ = options;
            return 0;
        }
        trackend_[i] = int32_t(uint32_t(trackpos_[i]) + uint32_t(chunklength_));
        if (uint32_t(chunklength_) > biglength_) {
            bigtrack_ = int16_t(i);
            biglength_ = uint32_t(chunklength_);
        }
        if (chunklength_ == 0) {
            trackdone_[i] = 1;
            continue;
        }
        seek(trackpos_[i]);
        tracktime_[i] = uint32_t(readvarlen());
        if (pos_ >= trackend_[i]) {
            // The delta time reaches the chunk's end: no event starts in it.
            trackdone_[i] = 1;
        } else if (tracktime_[i] >= hugedelta) {
            largepause(int32_t(tracktime_[i]));
            stoptrack_ = 1;
        }
        trackpos_[i] = pos_;
        seek(trackend_[i]);
    }
    options_ = options;
    live_.clear();
    for (int i = 0; i < ntracks_; ++i)
        if (!trackdone_[i])
            live_.push_back(int16_t(i));
    percent_ = 0;
    ticks_ = 0;
    return 1;
}

int MergingReader::mergestep()
{
    uint32_t best = 0;
    track_ = 0;
    for (const int16_t i : live_) {
        if (trackdone_[i])
            continue;
        if (track_ != 0 && tracktime_[i] >= best)
            continue;
        track_ = int16_t(i + 1);
        best = tracktime_[i];
        if (best == uint32_t(ticks_))
            break; // nothing can lie before the current time
    }
    if (track_ == 0)
        return 0;

    const uint32_t delta = best - uint32_t(ticks_);
    deltatime(int32_t(delta));
    advancetime(delta, elapsedms_, remainder_);

    for (const int16_t i : live_) {
        while (!trackdone_[i] && tracktime_[i] == best) {
            if (i == bigtrack_ && biglength_ > 0) {
                const uint32_t consumed = biglength_ - uint32_t(trackend_[i] - trackpos_[i]);
                const int16_t percent = int16_t(uint64_t(consumed) * 100 / biglength_);
                if (percent > percent_) {
                    percent_ = percent;
                    progress(percent);
                }
            }
            track_ = int16_t(i + 1);
            runningstatus_ = trackstatus_[i];
            seek(trackpos_[i]);
            ticks_ = int32_t(best);
            if (readevent(trackend_[i]) <= 0) {
                abort_ = 1;
                return 0;
            }
            if (stoptrack_) {
                trackdone_[i] = 1;
            } else if (trackend_[i] > pos_) {
                trackstatus_[i] = runningstatus_;
                const uint32_t d = uint32_t(readvarlen());
                if (pos_ >= trackend_[i]) {
                    // The delta time reaches the chunk's end: no event follows.
                    trackdone_[i] = 1;
                } else {
                    tracktime_[i] += d;
                    if (d >= hugedelta)
                        largepause(int32_t(d));
                    trackpos_[i] = pos_;
                }
            } else {
                trackdone_[i] = 1;
            }
        }
    }
    live_.erase(std::remove_if(live_.begin(), live_.end(), [this](int16_t i) { return trackdone_[i] != 0; }),
                live_.end());
    return 1;
}

int MergingReader::finish()
{
    percent_ = 100;
    progress(100);
    endoffile();
    return 1;
}
