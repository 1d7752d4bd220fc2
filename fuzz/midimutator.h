// Structure-aware mutation of Standard MIDI Files for the libFuzzer targets.
// An input is read tolerantly as bytes before the header, the header chunk,
// chunks of events and bytes after the last chunk; it is changed at that
// level (events inserted, deleted, duplicated and moved, delta times,
// statuses, meta and system-exclusive bodies, chunk lengths, track count)
// and written back, with consistent chunk lengths most of the time.
#ifndef LIROTEX_FUZZ_MIDIMUTATOR_H
#define LIROTEX_FUZZ_MIDIMUTATOR_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// libFuzzer's own byte-level mutation.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxsize);

namespace midimutator {

struct Event {
    uint32_t delta = 0;
    uint8_t status = 0x90;  // the status in force, written or not
    bool running = false;   // the status byte is left out (running status)
    uint8_t type = 0;       // meta type
    bool nolength = false;  // system exclusive without a length field
    int64_t lenfield = -1;  // meta or sysex length as written; -1: the data's size
    std::string data;       // bytes after status, type and length
};

struct Chunk {
    std::string tag = "MTrk";
    std::vector<Event> events;
    std::string tail;       // bytes after the last complete event
};

struct Song {
    std::string prefix;     // bytes before "MThd"
    uint16_t format = 1;
    int32_t ntracks = -1;   // as written; -1: the number of chunks
    uint16_t division = 96;
    std::string headerextra; // header bytes after the six standard ones
    std::vector<Chunk> chunks;
    std::string trailer;    // bytes after the last chunk
};

// Reads what it can; an input without "MThd" gives an empty song and false.
bool parse(const uint8_t *data, size_t size, Song &song);

// The file's bytes, with the real chunk lengths. With statusfix a running
// status is written out where the previous channel status of its chunk
// differs (or is missing).
std::string write(const Song &song, bool statusfix = true);

// The bytes of one event after its delta time.
std::string eventbytes(const Event &e, bool withstatus);

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    // A random song of a few tracks, in the shape of a karaoke file.
    Song randomsong();
    // One to a few structural changes.
    void mutate(Song &song);
    // Tracks or event runs of b spliced into a.
    void crossover(Song &a, const Song &b);
    // A random event; kind chooses a family (-1: any).
    Event randomevent(int kind = -1);
    std::string randomtext();
    uint32_t randomdelta();

    uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
    std::mt19937 &rng() { return rng_; }

private:
    void mutateevent(Event &e);
    Chunk &somechunk(Song &song);
    std::mt19937 rng_;
};

// The libFuzzer entry points' work: mutate data (size bytes, room for
// maxsize) in place and return the new size; cross two inputs into out.
size_t mutate(uint8_t *data, size_t size, size_t maxsize, unsigned int seed);
size_t crossover(const uint8_t *data1, size_t size1, const uint8_t *data2, size_t size2, uint8_t *out,
                 size_t maxout, unsigned int seed);

} // namespace midimutator

#endif
