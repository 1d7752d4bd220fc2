#include "midifile.h"
#include "filewindows.h"
#include "readbuffers.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <sys/types.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
const int32_t bigbuffer = 8192;
const int32_t wholelimit = 32767;
// The pending block of an output opened here as a regular file: a few
// large writes cost the system far less than many of one window each.
const int32_t fileblock = 32768;
// The pages of a file that its writes start and end on where they can.
const int32_t pagesize = 4096;

// The named file opened for writing from its start, emptied as "wb" would
// (regular: whether it is a regular file, not a device or a pipe). An
// empty file is not truncated: a file system may write out at its close a
// file truncated to nothing (ext4 does), which costs a new output, made
// empty, a write to the disk inside the run.
FILE *openwrite(const char *name, bool &regular)
{
#ifdef _WIN32
    FILE *fp = fopen(name, "wb");
    struct _stat64 st;
    regular = fp && _fstat64(_fileno(fp), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
    return fp;
#else
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    FILE *fp = nullptr;
    if ((!regular || st.st_size == 0 || ftruncate(fd, 0) == 0) && (fp = fdopen(fd, "wb")) != nullptr)
        return fp;
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
#endif
}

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

void (*MidiFile::basereport)(bool, const char *) = nullptr;

void MidiFile::error(const char *msg)
{
    if (basereport)
        basereport(true, msg);
    else
        fprintf(stderr, "error: %s\n", msg);
}

void MidiFile::warning(const char *msg)
{
    if (basereport)
        basereport(false, msg);
    else
        fprintf(stderr, "warning: %s\n", msg);
}

int MidiFile::open(const char *name, FILE *fp, int mode)
{
    openreset(name);
    openstream(name, fp, mode);
    openlength();
    return openbuffers(mode);
}

int MidiFile::adoptoutput(const char *name, FILE *fp)
{
    openreset(name);
    fp_ = fp;
    ownsfp_ = 1;
    writing_ = 1;
    regular_ = true;
    filepos_ = 0;
    if (fp_)
        setvbuf(fp_, nullptr, _IONBF, 0);
    openlength();
    return openbuffers(writemode);
}

// Forgets the file before: no buffer, no stream, no error.
void MidiFile::openreset(const char *name)
{
    streamfilled(-1);
    ownsbuf_ = 1;
    name_ = name;
    buf_ = nullptr;
    bufsize_ = blocksize_ = 0;
    count_ = 0;
    bufpos_ = 0;
    writing_ = 0;
    openerrno_ = 0;
    writefailed_ = false;
    toolarge_ = false;
    writelimit_ = INT32_MAX;
    bytesread_ = 0;
    streams_.reset();
    stream_ = 0;
    views_ = nullptr;
    nviews_ = 0;
    knownlength_ = -1;
    filepos_ = -1;
    regular_ = false;
}

// The stream: the caller's, or the named file opened here.
void MidiFile::openstream(const char *name, FILE *fp, int mode)
{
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
                fp_ = openwrite(name, regular_);
                filepos_ = 0;
                writing_ = 1;
                // Every write-back is one block of our own buffer; stdio
                // buffering would only hide a failed write until close.
                if (fp_)
                    setvbuf(fp_, nullptr, _IONBF, 0);
            } else {
                fp_ = fopen(name, "rb");
#ifndef _WIN32
                // A directory opens for reading here but holds no bytes. A
                // regular file's status gives its length: no seek measures it.
                struct stat st;
                if (fp_ && fstat(fileno(fp_), &st) == 0) {
                    if (S_ISDIR(st.st_mode)) {
                        fclose(fp_);
                        fp_ = nullptr;
                        errno = EISDIR;
                    } else if (S_ISREG(st.st_mode)) {
                        knownlength_ = int64_t(st.st_size);
                    }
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
}

// The length of an input, which must fit in a 32-bit signed position.
void MidiFile::openlength()
{
    length_ = 0;
    if (fp_ && !writing_) {
        int64_t end = knownlength_;
        if (end < 0 && seekto(fp_, 0, SEEK_END) == 0)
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
            if (knownlength_ < 0)
                seekto(fp_, 0, SEEK_SET);
        }
    }
}

// The buffers: the whole file, the stream buffers of an input opened here,
// one block, or the small buffer when no memory is left. 1 when a stream is open.
int MidiFile::openbuffers(int mode)
{
    starved_ = false;
    if (fp_ && mode == wholemode && length_ > 0 && length_ <= wholelimit) {
        buf_ = new (std::nothrow) uint8_t[length_];
        bufsize_ = blocksize_ = uint16_t(length_);
        if (buf_)
            Windows::windowat(*this, 0, uint16_t(length_));
    }
    if (fp_ && !buf_ && ownsfp_ && !writing_) {
        // Windows come from the stream buffers; buf_ shows the one in use
        // and is empty until the first refill.
        streams_.reset(new (std::nothrow) ReadBuffers(fp_, length_, bigbuffer));
        if (streams_ && streams_->ok()) {
            bufsize_ = blocksize_ = bigbuffer;
            ownsbuf_ = 0;
            views_ = streams_->views();
            nviews_ = streams_->streams();
            return 1;
        }
        streams_.reset();
    }
    if (fp_ && !buf_) {
        // Windows are never larger than bufsize_; only an output opened
        // here as a regular file has a pending block larger than that.
        bufsize_ = bigbuffer;
        blocksize_ = writing_ && ownsfp_ && regular_ ? fileblock : bigbuffer;
        buf_ = new (std::nothrow) uint8_t[blocksize_];
    }
    if (!buf_) {
        buf_ = small_;
        bufsize_ = blocksize_ = sizeof small_;
        ownsbuf_ = 0;
        starved_ = fp_ != nullptr;
    }
    return fp_ ? 1 : 0;
}

bool MidiFile::starved() const
{
    return starved_ || (streams_ && streams_->starved());
}

void MidiFile::close()
{
    streamfilled(-1);
    flush();
    if (fp_ && ownsfp_) {
        if (fclose(fp_) != 0 && writing_ && !writefailed_) {
            writefailed_ = true;
            error("write error (maybe disk full)");
        }
        fp_ = nullptr;
    }
    if (buf_ && ownsbuf_)
        delete[] buf_;
    buf_ = nullptr;
    if (streams_) {
        bytesread_ = streams_->bytesread();
        streams_.reset();
        views_ = nullptr;
        nviews_ = 0;
    }
    count_ = 0;
}

uint64_t MidiFile::bytesread() const
{
    return streams_ ? streams_->bytesread() : bytesread_;
}

void MidiFile::Streams::readstreams(MidiFile &f, int tracks)
{
    if (!f.streams_)
        return;
    f.streamfilled(-1);
    f.streams_->plan(tracks);
    f.views_ = f.streams_->views();
    f.nviews_ = f.streams_->streams();
    usestream(f, 0, INT32_MAX);
}

bool MidiFile::peekbyte(int32_t pos, uint8_t &byte)
{
    if (!streams_ || pos < 0 || pos >= length_)
        return false;
    if (const uint8_t *p = Windows::inwindow(*this, pos, 1)) {
        byte = *p;
        return true;
    }
    if (!streams_->peek(pos, byte))
        return false;
    return true;
}

std::string MidiFile::bytesat(int32_t pos, int32_t len)
{
    std::string bytes;
    eachwindow(pos, len, [&bytes](const uint8_t *p, uint16_t n) {
        bytes.append(reinterpret_cast<const char *>(p), n);
        return true;
    });
    return bytes;
}

uint8_t *MidiFile::windowat(int32_t pos, uint16_t n)
{
    return Windows::windowat(*this, pos, n);
}

// A window outside the stream's buffer: the buffer slides on or is filled
// afresh at pos. The same null results as for a single buffer.
uint8_t *MidiFile::refillstream(int32_t pos, uint16_t n)
{
    if (pos < 0 || n > bufsize_ || int64_t(pos) + n > length_ || (n == 0 && pos >= length_))
        return nullptr;
    const bool ok = streams_->fill(stream_, pos, n);
    streamfilled(stream_);
    View &v = views_[stream_];
    buf_ = v.buf;
    bufpos_ = v.pos;
    count_ = uint16_t(v.count);
    return ok ? buf_ + (pos - bufpos_) : nullptr;
}

// The window of the output at pos for n bytes: within the block, or
// the block moved on (whole pages written back) or flushed and begun
// anew at pos.
uint8_t *MidiFile::refillwrite(int32_t pos, uint16_t n)
{
    const int64_t end = int64_t(pos) + n;
    const int64_t bufend = int64_t(bufpos_) + count_;
    if (pos > length_)
        return nullptr;
    if (end > writelimit_) {
        refuse();
        return nullptr;
    }
    const int64_t cut = bufend & ~int64_t(pagesize - 1);
    if (bufpos_ <= pos && pos <= bufend && end <= int64_t(bufpos_) + blocksize_) {
        if (end > bufend)
            count_ = uint16_t(end - bufpos_);
    } else if (blocksize_ == fileblock && pos == bufend && cut > bufpos_) {
        // The output goes on: the whole pages of the file that the block
        // holds are written back, the rest begins the next block, so
        // that the writes start and end on pages of the file.
        const uint16_t keep = uint16_t(bufend - cut);
        if (writeback(uint16_t(cut - bufpos_))) {
            memmove(buf_, buf_ + (cut - bufpos_), keep);
            bufpos_ = int32_t(cut);
            count_ = uint16_t(keep + n);
        } else {
            // Lost, as a failed write-back always is.
            bufpos_ = pos;
            count_ = n;
        }
    } else {
        flush();
        bufpos_ = pos;
        count_ = n;
    }
    if (end > length_)
        length_ = int32_t(end);
    return buf_ + (pos - bufpos_);
}

uint8_t *MidiFile::refill(int32_t pos, uint16_t n)
{
    if (streams_)
        return refillstream(pos, n);
    streamfilled(-1);
    if (pos < 0 || !buf_ || n > bufsize_)
        return nullptr;
    if (writing_)
        return refillwrite(pos, n);
    const int64_t end = int64_t(pos) + n;
    const int64_t bufend = int64_t(bufpos_) + count_;
    if (end > length_)
        return nullptr;
    if (fp_ && (bufpos_ > pos || bufend < end)) {
        bufpos_ = pos;
        count_ = maxwindow(pos);
        const bool ok = seekto(fp_, pos, SEEK_SET) == 0 && count_ != 0 && fread(buf_, count_, 1, fp_) == 1;
        if (!ok)
            count_ = 0;
        if (ok)
            bytesread_ += count_;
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
    writeback(count_);
    // Written or lost: either way these bytes are not written back again,
    // so each failed write-back is reported once.
    count_ = 0;
}

void MidiFile::refuse()
{
    writelimit_ = 0;
    if (toolarge_)
        return;
    toolarge_ = true;
    writefailed_ = true;
    error("output too large");
}

bool MidiFile::writeback(uint16_t n)
{
    if (!fp_)
        return true;
    // The position of a file opened here is known after each write-back:
    // a block that follows the last one needs no seek.
    const bool placed = (ownsfp_ && filepos_ == bufpos_) || seekto(fp_, bufpos_, SEEK_SET) == 0;
    if (!placed || fwrite(buf_, n, 1, fp_) != 1) {
        filepos_ = -1;
        // One message for the output, however many of its blocks are lost.
        if (!writefailed_)
            error("write error (maybe disk full)");
        writefailed_ = true;
        return false;
    }
    filepos_ = int64_t(bufpos_) + n;
    return true;
}
