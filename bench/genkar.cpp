// Writes a synthetic karaoke file for the benchmark:
//   genkar OUT BYTES [TRACKS] [SEED] [SHAPE]
// Format 1, division 480. Track 1 is the conductor (name, tempo, time
// signature), track 2 holds the words (the "@" header lines, then one text
// event per syllable with "/" and "\" marks at line and paragraph starts),
// the other tracks play notes, controllers and pitch bends on their own
// channels (channel 10 drums on the last one). All tracks advance together
// in steps of an eighth note, so their events interleave in time and the
// merge switches between tracks at almost every event. Note events rely on
// running status (note-on with velocity 0 ends a note); a controller or a
// pitch bend in between forces the next status byte out again. Generation
// stops once the file has about BYTES bytes. SHAPE changes that song:
//   kar      as above (the default)
//   sysex    track 3 also sends part and effect changes as GS and XG
//            system-exclusive messages, one every step
//   density  the drum track plays ten times as many events as a pad track,
//            which holds long notes; a quarter of the tracks start a third
//            of the way in, another quarter two thirds of the way in
//   spans    every 128 steps the conductor carries a text event or a
//            system-exclusive message of 8 to 64 KB
//   busy     every note track plays at every step, with a controller, a
//            pitch bend and a channel pressure between its notes, and the
//            words track carries a syllable at every step
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

void putvarlen(Bytes &out, uint32_t value)
{
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    while (n > 0) {
        --n;
        out.push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
    }
}

struct Track {
    Bytes data;
    uint32_t last = 0;   // tick of the last event written
    int status = -1;     // running status in force
    int channel = 0;
    int note = -1;       // sounding note, -1 for none
    bool drums = false;

    void delta(uint32_t now)
    {
        putvarlen(data, now - last);
        last = now;
    }
    void channelevent(uint32_t now, int code, int d1, int d2 = -1)
    {
        delta(now);
        const int s = code | channel;
        if (s != status)
            data.push_back(uint8_t(s));
        status = s;
        data.push_back(uint8_t(d1));
        if (d2 >= 0)
            data.push_back(uint8_t(d2));
    }
    void metaevent(uint32_t now, int type, const std::string &text)
    {
        delta(now);
        data.push_back(0xFF);
        data.push_back(uint8_t(type));
        putvarlen(data, uint32_t(text.size()));
        data.insert(data.end(), text.begin(), text.end());
        status = -1; // written by the generator as an SMF writer would: meta cancels it
    }
    void rawmeta(uint32_t now, int type, const Bytes &body)
    {
        delta(now);
        data.push_back(0xFF);
        data.push_back(uint8_t(type));
        putvarlen(data, uint32_t(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        status = -1;
    }
};

const char *const syllables[] = {"love", "you", "night", "in", "the", "dark", "sha", "la", "la", "my",
                                 "heart", "goes", "on", "and", "ba", "by", "don't", "stop", "be", "lie",
                                 "ving", "sing", "a", "long", "to", "geth", "er", "for", "e", "ver"};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: genkar OUT BYTES [TRACKS] [SEED]\n");
        return 2;
    }
    const char *outname = argv[1];
    const long target = atol(argv[2]);
    const int ntracks = argc > 3 ? atoi(argv[3]) : 16;
    Random rnd{argc > 4 ? uint64_t(atoll(argv[4])) : 1};
    const std::string shape = argc > 5 ? argv[5] : "kar";
    if (target <= 0 || ntracks < 3 || ntracks > 4000) {
        fprintf(stderr, "genkar: BYTES must be positive and TRACKS 3 to 4000\n");
        return 2;
    }
    if (shape != "kar" && shape != "sysex" && shape != "density" && shape != "spans" && shape != "busy") {
        fprintf(stderr, "genkar: SHAPE is kar, sysex, density, spans or busy\n");
        return 2;
    }
    const bool sysex = shape == "sysex", density = shape == "density", spans = shape == "spans";
    const bool busy = shape == "busy";

    std::vector<Track> tracks(static_cast<size_t>(ntracks));
    Track &conductor = tracks[0];
    Track &words = tracks[1];
    conductor.metaevent(0, 0x03, "Benchmark Song");
    conductor.rawmeta(0, 0x58, Bytes{0x04, 0x02, 0x18, 0x08});
    conductor.rawmeta(0, 0x51, Bytes{0x07, 0xA1, 0x20}); // 500000 us per beat
    words.metaevent(0, 0x03, "Words");
    for (const char *line : {"@KMIDI KARAOKE FILE", "@V0100", "@IBenchmark input", "@LENG",
                             "@TBenchmark Song", "@TThe Generator"})
        words.metaevent(0, 0x01, line);
    for (int i = 2; i < ntracks; ++i) {
        Track &t = tracks[size_t(i)];
        t.channel = (i - 2) % 16;
        if (t.channel == 9)
            t.channel = 10;
        t.drums = i == ntracks - 1;
        if (t.drums)
            t.channel = 9;
        t.metaevent(0, 0x03, t.drums ? "Drums" : "Part " + std::to_string(i - 1));
        t.channelevent(0, 0xC0, t.drums ? 0 : int(rnd.below(96)));
        t.channelevent(0, 0xB0, 7, 100);
        t.channelevent(0, 0xB0, 10, int(rnd.below(128)));
    }

    const long headerbytes = 14 + 8L * ntracks;
    auto total = [&]() {
        long n = headerbytes;
        for (const Track &t : tracks)
            n += long(t.data.size()) + 4; // and the end-of-track event
        return n;
    };

    const uint32_t step = 240; // an eighth note at division 480
    uint32_t now = 0;
    int syllable = 0;
    // Late tracks wait until the file has a third or two thirds of its bytes.
    auto waiting = [&](int i) {
        if (!density || i == ntracks - 1 || i < 2)
            return false;
        const int quarter = (i - 2) % 4;
        return (quarter == 1 && total() * 3 < target) || (quarter == 2 && total() * 3 < target * 2);
    };
    for (;;) {
        now += step;
        if (spans && now % (step * 128) == 0) {
            const size_t len = 8192 + rnd.below(57345); // 8 to 64 KB
            Bytes body(len);
            for (size_t k = 0; k < len; ++k)
                body[k] = uint8_t(0x20 + rnd.below(0x5F));
            if (now % (step * 256) == 0) {
                conductor.rawmeta(now, 0x01, body);
            } else {
                // A sample dump: 7-bit data ending on F7.
                conductor.delta(now);
                conductor.data.push_back(0xF0);
                body.back() = 0xF7;
                putvarlen(conductor.data, uint32_t(len));
                conductor.data.insert(conductor.data.end(), body.begin(), body.end());
                conductor.status = -1;
            }
        }
        if (now % (step * 64) == 0)
            conductor.rawmeta(now, 0x51, Bytes{0x07, uint8_t(0x80 + rnd.below(64)), 0x00});
        if (busy || now % (step * 2) == 0) {
            std::string text;
            if (syllable % 32 == 0)
                text = "\\";
            else if (syllable % 8 == 0)
                text = "/";
            else if (rnd.below(3) == 0)
                text = " ";
            text += syllables[rnd.below(sizeof syllables / sizeof *syllables)];
            words.metaevent(now, 0x01, text);
            ++syllable;
        }
        for (int i = 2; i < ntracks; ++i) {
            Track &t = tracks[size_t(i)];
            if (waiting(i))
                continue;
            if (sysex && i == 2) {
                // GS: a part parameter (40 1p xx vv) with its checksum; XG:
                // a part or effect parameter (4C hh mm ll vv).
                t.delta(now);
                Bytes m;
                if (rnd.below(2) == 0) {
                    const uint8_t a1 = uint8_t(0x10 + rnd.below(16)), a2 = uint8_t(0x19 + rnd.below(16)),
                                  v = uint8_t(rnd.below(128));
                    m = {0x41, 0x10, 0x42, 0x12, 0x40, a1, a2, v,
                         uint8_t((128 - (0x40 + a1 + a2 + v) % 128) % 128), 0xF7};
                } else {
                    m = {0x43, 0x10, 0x4C, uint8_t(rnd.below(9)), uint8_t(rnd.below(16)),
                         uint8_t(rnd.below(0x60)), uint8_t(rnd.below(128)), 0xF7};
                }
                t.data.push_back(0xF0);
                putvarlen(t.data, uint32_t(m.size()));
                t.data.insert(t.data.end(), m.begin(), m.end());
                t.status = -1;
            }
            if (density && t.drums) {
                // Twenty hits per step, each ended at once.
                for (int h = 0; h < 10; ++h) {
                    const int key = 35 + int(rnd.below(12));
                    t.channelevent(now + uint32_t(h * 24), 0x90, key, 90 + int(rnd.below(30)));
                    t.channelevent(now + uint32_t(h * 24 + 12), 0x90, key, 0);
                }
                continue;
            }
            if (density && now % (step * 8) != 0)
                continue; // a pad holds its note for eight steps
            if (t.drums) {
                // Two hits per step on the drum channel, ended at once.
                const int key = 35 + int(rnd.below(12));
                t.channelevent(now, 0x90, key, 90 + int(rnd.below(30)));
                t.channelevent(now + 60, 0x90, key, 0);
                const int key2 = 42 + int(rnd.below(5));
                t.channelevent(now + 120, 0x90, key2, 70);
                t.channelevent(now + 180, 0x90, key2, 0);
                continue;
            }
            if (busy) {
                // The note, then a controller, a pitch bend and a channel
                // pressure before the next one.
                if (t.note >= 0)
                    t.channelevent(now, 0x90, t.note, 0);
                t.note = 36 + int(rnd.below(48));
                t.channelevent(now, 0x90, t.note, 40 + int(rnd.below(80)));
                t.channelevent(now + 40, 0xB0, 1 + 10 * int(rnd.below(2)), int(rnd.below(128)));
                t.channelevent(now + 80, 0xE0, int(rnd.below(128)), 64);
                t.channelevent(now + 120, 0xD0, int(rnd.below(128)));
                continue;
            }
            if (!density && rnd.below(4) == 0)
                continue; // a rest
            if (t.note >= 0)
                t.channelevent(now, 0x90, t.note, 0);
            t.note = 36 + int(rnd.below(48));
            t.channelevent(now, 0x90, t.note, 40 + int(rnd.below(80)));
            const uint32_t r = rnd.below(32);
            if (r == 0)
                t.channelevent(now + 10, 0xB0, 1, int(rnd.below(128)));
            else if (r == 1)
                t.channelevent(now + 10, 0xE0, int(rnd.below(128)), 64);
        }
        if (total() >= target)
            break;
    }

    for (Track &t : tracks) {
        if (t.note >= 0)
            t.channelevent(now + step, 0x90, t.note, 0);
        t.metaevent(t.last, 0x2F, "");
    }

    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, uint8_t(ntracks >> 8), uint8_t(ntracks), 0x01, 0xE0};
    for (const Track &t : tracks) {
        const uint32_t n = uint32_t(t.data.size());
        const uint8_t head[8] = {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        file.insert(file.end(), head, head + 8);
        file.insert(file.end(), t.data.begin(), t.data.end());
    }
    FILE *out = fopen(outname, "wb");
    if (!out || fwrite(file.data(), 1, file.size(), out) != file.size() || fclose(out) != 0) {
        perror(outname);
        return 1;
    }
    return 0;
}
