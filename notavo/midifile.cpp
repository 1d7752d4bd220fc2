#include "midifile.h"

#include <cerrno>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {
const int32_t bigbuffer = 8192;
const int32_t wholelimit = 32767;

// 64-bit seek and tell, so that an input of 2 GiB or more is measured
// rather than wrapped.
int seekto(FILE *fp, int64_t pos, int whence)
{
#ifdef _WIN32
    return _fseeki64(fp, pos, whence);
#else
    return fseeko(fp, off_t(pos), whence);
#endif
}

int64_t tell(FILE *fp)
{
#ifdef _WIN32
    return _ftelli64(fp);
#else
    return int64_t(ftello(fp));
#endif
}
} // namespace

MidiFile::MidiFile(const char *name, FILE *fp, int mode)
{
    open(name, fp, mode);
}

MidiFile::~MidiFile()
{
    close();
}

void MidiFile::error(const char *msg)
{
    fprintf(stderr, "error: %s\n", msg);
}

void MidiFile::warning(const char *msg)
{
    fprintf(stderr, "warning: %s\n", msg);
}

int MidiFile::open(const char *name, FILE *fp, int mode)
{
    ownsbuf_ = 1;
    name_ = name;
    buf_ = nullptr;
    bufsize_ = 0;
    count_ = 0;
    bufpos_ = 0;
    writing_ = 0;
    openerrno_ = 0;
    writefailed_ = false;
    nregions_ = 0;
    region_ = 0;
    allowed_ = 1;
    clock_ = 0;

    fp_ = nullptr;
    if (fp) {
        fp_ = fp;
        ownsfp_ = 0;
        if (mode == writemode)
            writing_ = 1;
    } else {
        ownsfp_ = 1;
        if (name) {
            if (mode == writemode) {
                fp_ = fopen(name, "wb");
                writing_ = 1;
                // Every write-back is one block of our own buffer; stdio
                // buffering would only hide a failed write until close.
                if (fp_)
                    setvbuf(fp_, nullptr, _IONBF, 0);
            } else {
                fp_ = fopen(name, "rb");
#ifndef _WIN32
                // A directory opens for reading here but holds no bytes.
                struct stat st;
                if (fp_ && fstat(fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) {
                    fclose(fp_);
                    fp_ = nullptr;
                    errno = EISDIR;
                }
#endif
                // Every refill is one block read into our own buffer; a
                // stdio buffer would only read around it again.
                if (fp_)
                    setvbuf(fp_, nullptr, _IONBF, 0);
            }
            if (!fp_)
                openerrno_ = errno;
        }
    }

    length_ = 0;
    if (fp_ && !writing_) {
        int64_t end = -1;
        if (seekto(fp_, 0, SEEK_END) == 0)
            end = tell(fp_);
        if (end > INT32_MAX) {
            // Positions are 32-bit signed: a larger input cannot be read.
            if (ownsfp_)
                fclose(fp_);
            fp_ = nullptr;
            openerrno_ = EFBIG;
            errno = EFBIG;
        } else {
            length_ = end < 0 ? 0 : int32_t(end);
            seekto(fp_, 0, SEEK_SET);
        }
    }

    if (fp_ && mode == wholemode && length_ > 0 && length_ <= wholelimit) {
        buf_ = new (std::nothrow) uint8_t[length_];
        bufsize_ = uint16_t(length_);
        if (buf_)
            windowat(0, uint16_t(length_));
    }
    if (fp_ && !buf_) {
        bufsize_ = bigbuffer;
        buf_ = new (std::nothrow) uint8_t[bigbuffer];
    }
    if (!buf_) {
        buf_ = small_;
        bufsize_ = sizeof small_;
        ownsbuf_ = 0;
    }
    if (fp_ && ownsfp_ && !writing_ && ownsbuf_ && bufsize_ == bigbuffer) {
        allowed_ = maxregions;
        regions_[0] = Region{buf_, bufpos_, count_, 0};
        memset(regionat_, 0, sizeof regionat_);
        nregions_ = 1;
    }
    return fp_ ? 1 : 0;
}

void MidiFile::close()
{
    flush();
    if (fp_ && ownsfp_) {
        if (fclose(fp_) != 0 && writing_ && !writefailed_) {
            writefailed_ = true;
            error("write error (maybe disk full)");
        }
        fp_ = nullptr;
    }
    if (buf_) {
        if (allowed_ > 1)
            freeregions();
        else if (ownsbuf_)
            delete[] buf_;
        buf_ = nullptr;
    }
}

void MidiFile::freeregions()
{
    for (int i = 0; i < nregions_; ++i)
        delete[] regions_[i].buf;
    nregions_ = 0;
    region_ = 0;
}

namespace {
// Hashed rather than folded: tracks of equal length that advance in step
// lie a power of two apart and would share folded entries.
unsigned hintof(uint32_t block)
{
    return (block * 2654435761u) >> 19;
}

unsigned blockof(int32_t pos)
{
    return hintof(uint32_t(pos) >> 10);
}

template <class R> bool covers(const R &r, int32_t pos, uint16_t n)
{
    const uint32_t offset = uint32_t(pos - r.pos);
    return offset <= r.count && n <= r.count - offset;
}
} // namespace

uint8_t *MidiFile::refill(int32_t pos, uint16_t n)
{
    // A reader switching to another region, mostly its hinted one: no
    // other check is needed for a span that a region holds.
    if (allowed_ > 1 && !writing_) {
        const uint8_t hint = regionat_[blockof(pos)];
        if (hint < nregions_ && covers(regions_[hint], pos, n)) {
            regions_[region_].used = ++clock_;
            region_ = hint;
            buf_ = regions_[hint].buf;
            bufpos_ = regions_[hint].pos;
            count_ = regions_[hint].count;
            return buf_ + (pos - bufpos_);
        }
    }
    if (pos < 0 || !buf_ || n > bufsize_)
        return nullptr;
    int64_t end = int64_t(pos) + n;
    int64_t bufend = int64_t(bufpos_) + count_;

    if (writing_) {
        if (pos > length_)
            return nullptr;
        if (bufpos_ <= pos && pos <= bufend && end <= int64_t(bufpos_) + bufsize_) {
            if (end > bufend)
                count_ = uint16_t(end - bufpos_);
        } else {
            flush();
            bufpos_ = pos;
            count_ = n;
        }
        if (end > length_)
            length_ = int32_t(end);
        return buf_ + (pos - bufpos_);
    }

    if (end > length_)
        return nullptr;
    if (fp_ && (bufpos_ > pos || bufend < end)) {
        if (allowed_ > 1) {
            // Another region may hold the span; else the least recently
            // used one (or a new one, while there are fewer than allowed)
            // is filled from pos.
            // (The hint for pos was tried on entry.)
            regions_[region_].used = ++clock_;
            int slot = -1;
            for (int i = 0; i < nregions_; ++i) {
                if (covers(regions_[i], pos, n)) {
                    slot = i;
                    break;
                }
            }
            if (slot >= 0) {
                regionat_[blockof(pos)] = uint8_t(slot);
                region_ = int16_t(slot);
                buf_ = regions_[slot].buf;
                bufpos_ = regions_[slot].pos;
                count_ = regions_[slot].count;
                return buf_ + (pos - bufpos_);
            }
            uint8_t *fresh = nullptr;
            if (nregions_ < allowed_)
                fresh = new (std::nothrow) uint8_t[bufsize_];
            if (fresh) {
                slot = nregions_++;
                regions_[slot].buf = fresh;
            } else {
                slot = region_;
                for (int i = 0; i < nregions_; ++i)
                    if (regions_[i].used < regions_[slot].used)
                        slot = i;
            }
            regions_[slot].used = clock_;
            region_ = int16_t(slot);
            buf_ = regions_[slot].buf;
        }
        bufpos_ = pos;
        count_ = maxwindow(pos);
        const bool ok = seekto(fp_, pos, SEEK_SET) == 0 && count_ != 0 && fread(buf_, count_, 1, fp_) == 1;
        if (!ok)
            count_ = 0;
        if (allowed_ > 1) {
            regions_[region_].pos = bufpos_;
            regions_[region_].count = count_;
            regionat_[blockof(pos)] = uint8_t(region_);
            if (count_ > 0) {
                const uint32_t last = uint32_t(pos + count_ - 1) >> 10;
                for (uint32_t b = uint32_t(pos) >> 10; b <= last; ++b)
                    regionat_[hintof(b)] = uint8_t(region_);
            }
        }
        return ok ? buf_ : nullptr;
    }
    if (bufpos_ <= pos && end <= int64_t(bufpos_) + count_)
        return buf_ + (pos - bufpos_);
    return nullptr;
}

void MidiFile::flush()
{
    if (!writing_ || count_ == 0)
        return;
    if (fp_) {
        if (seekto(fp_, bufpos_, SEEK_SET) != 0 || fwrite(buf_, count_, 1, fp_) != 1) {
            writefailed_ = true;
            error("write error (maybe disk full)");
        }
    }
    // Written or lost: either way these bytes are not written back again,
    // so each failed write-back is reported once.
    count_ = 0;
}
