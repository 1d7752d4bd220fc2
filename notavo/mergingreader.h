// A reader that delivers the events of all track chunks as one stream in
// time order, decoding each event in place at its own track's position.
#ifndef NOTAVO_MERGINGREADER_H
#define NOTAVO_MERGINGREADER_H

#include "midireader.h"

#include <memory>
#include <vector>

class MergingReader : public MidiReader {
public:
    MergingReader(const char *name = nullptr, FILE *fp = nullptr, int mode = readmode);
    ~MergingReader() override;

    int open(const char *name, FILE *fp, int mode);
    int run() override;

    // Track headers are read silently while preparing the merge.
    void starttrack(int16_t /*track*/, int32_t /*length*/, int16_t /*channel*/) override {}
    void endtrack(int16_t /*track*/) override {}

    // The three phases of run()
    virtual int prepare();
    virtual int mergestep();
    virtual int finish();

protected:
    // Set when construction opened the input and read its header.
    bool headerread() const { return headerread_; }

    std::unique_ptr<int32_t[]> trackpos_;
    std::unique_ptr<int32_t[]> trackend_;
    std::unique_ptr<uint32_t[]> tracktime_;
    std::unique_ptr<uint8_t[]> trackdone_;
    std::unique_ptr<int16_t[]> trackstatus_;
    // Progress is the consumed share of the longest track (the first of equal ones).
    int16_t bigtrack_ = 0;
    uint32_t biglength_ = 0;

private:
    void freetables();
    bool headerread_ = false;
    // Indices of the tracks not yet done, in index order: the merge passes
    // over these only, so finished tracks cost nothing per step.
    std::vector<int16_t> live_;
};

#endif
