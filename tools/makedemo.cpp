// Writes the bundled example examples/demo.kar: "Twinkle, Twinkle, Little
// Star" (traditional melody, words by Jane Taylor, 1806) as a three-track
// karaoke file: a tempo track with the karaoke tag, a melody track whose
// syllables are text events with "@" header lines and "/" (new line) and
// "\" (new paragraph) marks, and an accompaniment of chords and bass.
//
// usage: makedemo [output]   (default: demo.kar)
#include "midiwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int16_t division = 96; // ticks per quarter note
const uint32_t quarter = division;
const uint32_t half = 2 * division;

// One event of a track at its absolute tick; status FF marks a meta event
// whose type is the first data byte.
struct Event {
    uint32_t tick;
    uint8_t status;
    std::vector<uint8_t> data;
};

class Track {
public:
    void text(uint32_t tick, uint8_t type, const std::string &text)
    {
        std::vector<uint8_t> d{type};
        d.insert(d.end(), text.begin(), text.end());
        events_.push_back({tick, 0xFF, d});
    }
    void meta(uint32_t tick, uint8_t type, std::vector<uint8_t> bytes)
    {
        bytes.insert(bytes.begin(), type);
        events_.push_back({tick, 0xFF, bytes});
    }
    void channel(uint32_t tick, uint8_t status, std::vector<uint8_t> bytes)
    {
        events_.push_back({tick, status, bytes});
    }
    // A note sounding for most of its length, so repeated notes are heard.
    void note(uint32_t tick, uint32_t length, uint8_t ch, uint8_t key, uint8_t velocity)
    {
        channel(tick, uint8_t(0x90 | ch), {key, velocity});
        channel(tick + length - length / 8, uint8_t(0x80 | ch), {key, 0});
    }

    // Hands the track to the writer in time order; events on one tick keep
    // the order in which they were added.
    void write(MidiWriter &w, uint32_t end)
    {
        std::stable_sort(events_.begin(), events_.end(),
                         [](const Event &a, const Event &b) { return a.tick < b.tick; });
        w.starttrack();
        uint32_t now = 0;
        for (const Event &e : events_) {
            w.deltatime(e.tick - now);
            now = e.tick;
            if (e.status == 0xFF)
                w.meta(e.data[0], uint16_t(e.data.size() - 1), e.data.data() + 1);
            else
                w.event(e.status, uint16_t(e.data.size()), e.data.data());
        }
        w.deltatime(end - now);
        w.endtrack();
    }

private:
    std::vector<Event> events_;
};

// One sung note: its syllable (with its marks) and its pitch and length.
struct Sung {
    const char *syllable;
    uint8_t key;
    uint32_t length;
};

const uint8_t C4 = 60, D4 = 62, E4 = 64, F4 = 65, G4 = 67, A4 = 69;

const std::vector<std::vector<Sung>> lines = {
    {{"\\Twin", C4, quarter}, {"kle, ", C4, quarter}, {"twin", G4, quarter}, {"kle, ", G4, quarter},
     {"lit", A4, quarter}, {"tle ", A4, quarter}, {"star,", G4, half}},
    {{"/How ", F4, quarter}, {"I ", F4, quarter}, {"won", E4, quarter}, {"der ", E4, quarter},
     {"what ", D4, quarter}, {"you ", D4, quarter}, {"are!", C4, half}},
    {{"\\Up ", G4, quarter}, {"a", G4, quarter}, {"bove ", F4, quarter}, {"the ", F4, quarter},
     {"world ", E4, quarter}, {"so ", E4, quarter}, {"high,", D4, half}},
    {{"/Like ", G4, quarter}, {"a ", G4, quarter}, {"dia", F4, quarter}, {"mond ", F4, quarter},
     {"in ", E4, quarter}, {"the ", E4, quarter}, {"sky.", D4, half}},
    {{"\\Twin", C4, quarter}, {"kle, ", C4, quarter}, {"twin", G4, quarter}, {"kle, ", G4, quarter},
     {"lit", A4, quarter}, {"tle ", A4, quarter}, {"star,", G4, half}},
    {{"/How ", F4, quarter}, {"I ", F4, quarter}, {"won", E4, quarter}, {"der ", E4, quarter},
     {"what ", D4, quarter}, {"you ", D4, quarter}, {"are!", C4, half}},
};

// The chords, one per half bar, for each line of two bars.
enum Chord { C, F, G };
const std::vector<std::vector<Chord>> harmony = {
    {C, C, F, C}, {F, C, G, C}, {C, F, C, G}, {C, F, C, G}, {C, C, F, C}, {F, C, G, C},
};

} // namespace

int main(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : "demo.kar";
    const uint8_t melody = 0, chords = 1, bass = 2; // channels
    const uint32_t intro = 4 * quarter;             // one bar before the singing

    Track tempo, words, accompaniment;

    // Track 1: title, tempo and meter, and the karaoke tag.
    tempo.text(0, 0x03, "Twinkle, Twinkle, Little Star");
    tempo.text(0, 0x01, "@KMIDI KARAOKE FILE");
    tempo.meta(0, 0x51, {0x09, 0x27, 0xC0}); // 600000 us per quarter: 100 bpm
    tempo.meta(0, 0x58, {4, 2, 24, 8});      // 4/4
    tempo.meta(0, 0x59, {0, 0});             // C major

    // Track 2: the karaoke header lines, then melody and syllables together.
    words.text(0, 0x03, "Words");
    words.text(0, 0x01, "@V0100");
    words.text(0, 0x01, "@LENGL");
    words.text(0, 0x01, "@TTwinkle, Twinkle, Little Star");
    words.text(0, 0x01, "@TTraditional, words by Jane Taylor");
    words.text(0, 0x01, "@IWritten by makedemo for lirotex");
    words.channel(0, uint8_t(0xC0 | melody), {73}); // flute
    words.channel(0, uint8_t(0xB0 | melody), {7, 110});
    uint32_t tick = intro;
    for (const std::vector<Sung> &line : lines) {
        for (const Sung &s : line) {
            words.text(tick, 0x01, s.syllable);
            words.note(tick, s.length, melody, s.key, 96);
            tick += s.length;
        }
    }
    const uint32_t end = tick;

    // Track 3: a chord and a bass note on every half bar, after a count-in.
    accompaniment.text(0, 0x03, "Accompaniment");
    accompaniment.channel(0, uint8_t(0xC0 | chords), {0});  // piano
    accompaniment.channel(0, uint8_t(0xC0 | bass), {32});   // acoustic bass
    accompaniment.channel(0, uint8_t(0xB0 | chords), {7, 80});
    for (uint32_t beat = 0; beat < 4; ++beat)
        accompaniment.note(beat * quarter, quarter / 2, 9, 37, 60); // side stick
    static const uint8_t notes[3][4] = {{48, 52, 55, 36}, {53, 57, 60, 41}, {55, 59, 62, 43}};
    tick = intro;
    for (const std::vector<Chord> &line : harmony) {
        for (Chord c : line) {
            for (int i = 0; i < 3; ++i)
                accompaniment.note(tick, half, chords, notes[c][i], 64);
            accompaniment.note(tick, half, bass, notes[c][3], 80);
            tick += half;
        }
    }

    MidiWriter w(name);
    if (!w.stream()) {
        perror(name);
        return 1;
    }
    w.header(1, 0, division);
    tempo.write(w, end);
    words.write(w, end);
    accompaniment.write(w, end);
    if (!w.finish()) {
        fprintf(stderr, "%s: not completely written\n", name);
        return 1;
    }
    printf("wrote %s\n", name);
    return 0;
}
