#include "melody.h"

#include "karaoke.h"
#include "mergingreader.h"
#include "wordscensus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The channel named by the XF guide-track flag: the sequencer-specific
// meta event 43 7B 0C rr ll (XF format document, the XF meta events:
// Guide Track Flag), rr the right-hand (melody) channel 1-16 and ll the
// left-hand one, 0 for none.
int16_t guideflag(int16_t type, int16_t len, const uint8_t *data)
{
    if (type != 0x7F || len < 4 || data[0] != 0x43 || data[1] != 0x7B || data[2] != 0x0C)
        return -1;
    const int16_t right = data[3];
    return right >= 1 && right <= 16 ? int16_t(right - 1) : -1;
}

// In one read of the file: the note starts of every channel, the guide
// flag, and the times of the events of the words (the kind and track the
// census chose; not the header lines), each a syllable, all following the
// tempo map of all tracks in merged order.
class NoteReader : public MergingReader {
public:
    NoteReader(const char *name, const WordsSource &words, const SongReport &report)
        : MergingReader(name, nullptr, readmode), words_(words), report_(report)
    {
    }

    std::vector<uint32_t> notes[16];
    std::vector<uint32_t> syllables;
    int16_t flagged = -1;

    void error(const char *msg) override
    {
        if (report_)
            report_(true, msg);
        fail();
    }
    void warning(const char *msg) override
    {
        if (report_)
            report_(false, msg);
    }
    void noteon(int16_t channel, int16_t /*note*/, int16_t velocity) override
    {
        if (velocity > 0 && channel >= 0 && channel < 16)
            notes[channel].push_back(elapsedms());
    }
    void meta(int16_t type, int16_t len, const uint8_t *data) override
    {
        const int16_t channel = guideflag(type, len, data);
        if (channel >= 0 && flagged < 0)
            flagged = channel;
    }
    void text(int16_t type, int16_t len, const char * /*name*/, const uint8_t *data) override
    {
        TextSource source;
        if (textsource(type, source) && words(source) && !karaoke::isheaderline(type, data, size_t(len)))
            syllables.push_back(elapsedms());
    }
    void metafile(int16_t type, FILE * /*file*/, int32_t /*pos*/, int32_t /*len*/) override
    {
        TextSource source;
        if (textsource(type, source) && words(source))
            syllables.push_back(elapsedms());
    }
    void sysex(int16_t len, const uint8_t *data) override
    {
        if (words(TextSource::sysexlyric) && karaoke::issysexlyric(data, size_t(len)))
            syllables.push_back(elapsedms());
    }

private:
    bool words(TextSource source) const { return source == words_.source && track() == words_.track; }

    WordsSource words_;
    const SongReport &report_;
};

// The evidence of a well-formed file, from its bytes in one tight pass
// with no reader: the note starts and syllables by tick, then their times
// from the tempo map, as the merge computes them (ms = the sum of tempo x
// ticks over the division, the remainder carried). Anything the reader
// would treat specially (format 2, SMPTE time, a warning, a damaged or
// unusual event, long texts, system-exclusive words) makes it give up:
// false, and the reader takes the file.
class QuickScan {
public:
    QuickScan(const std::vector<uint8_t> &bytes, const WordsSource &words) : b_(bytes), words_(words) {}

    std::vector<uint32_t> notes[16];
    std::vector<uint32_t> syllables;
    int16_t flagged = -1;

    bool run()
    {
        if (words_.source == TextSource::sysexlyric || !header())
            return false;
        size_t at = 14;
        for (uint16_t track = 1; track <= ntracks_; ++track) {
            if (at + 8 > b_.size() || memcmp(&b_[at], "MTrk", 4) != 0)
                return false;
            const size_t length = size_t(b_[at + 4]) << 24 | size_t(b_[at + 5]) << 16 | size_t(b_[at + 6]) << 8 | b_[at + 7];
            if (length > b_.size() - at - 8 || !chunk(track, at + 8, at + 8 + length))
                return false;
            at += 8 + length;
        }
        return at == b_.size() && times();
    }

private:
    struct Tempo {
        uint64_t tick;
        uint32_t tempo;
        uint16_t track;
    };

    bool header()
    {
        if (b_.size() < 14 || memcmp(b_.data(), "MThd\0\0\0\6", 8) != 0)
            return false;
        const uint16_t format = uint16_t(b_[8] << 8 | b_[9]);
        ntracks_ = uint16_t(b_[10] << 8 | b_[11]);
        division_ = uint16_t(b_[12] << 8 | b_[13]);
        return (format == 1 || (format == 0 && ntracks_ == 1)) && division_ > 0 && division_ < 0x8000;
    }

    bool varlen(size_t &at, size_t end, uint32_t &value) const
    {
        value = 0;
        for (int i = 0; i < 4 && at < end; ++i) {
            const uint8_t c = b_[at++];
            value = value << 7 | (c & 0x7F);
            if (!(c & 0x80))
                return true;
        }
        return false;
    }

    // One track chunk's events, which must end with its end of track.
    bool chunk(uint16_t track, size_t at, size_t end)
    {
        uint64_t tick = 0;
        int status = -1;
        while (at < end) {
            uint32_t delta = 0;
            if (!varlen(at, end, delta) || delta >= 0x1000000u || at >= end)
                return false;
            tick += delta;
            int code = b_[at];
            if (code < 0x80) {
                if (status < 0)
                    return false;
                code = status;
            } else {
                ++at;
            }
            if (code < 0xF0)
                status = code;
            const int read = event(track, code, tick, at, end);
            if (read != 0)
                return read > 0;
        }
        return false; // no end of track
    }

    // One event from at (its status byte read): 0 to go on, 1 after the
    // end of track that ends the chunk, -1 for anything else.
    int event(uint16_t track, int code, uint64_t tick, size_t &at, size_t end)
    {
        if (code < 0xF0)
            return channelmessage(track, code, tick, at, end);
        if (code != 0xFF && code != 0xF0 && code != 0xF7)
            return -1; // other messages: the reader's
        if (code == 0xFF && at >= end)
            return -1;
        const uint8_t type = code == 0xFF ? b_[at++] : 0;
        uint32_t len = 0;
        if (!varlen(at, end, len) || len > end - at)
            return -1;
        if (code != 0xFF) {
            at += len; // system-exclusive: not the words (those go to the reader)
            return 0;
        }
        if (type == 0x2F)
            return len == 0 && at == end ? 1 : -1;
        if (!metaevent(track, tick, type, &b_[at], len))
            return -1;
        at += len;
        return 0;
    }

    int channelmessage(uint16_t track, int code, uint64_t tick, size_t &at, size_t end)
    {
        const size_t n = (code & 0xE0) == 0xC0 ? 1 : 2;
        if (at + n > end || b_[at] >= 0x80 || (n == 2 && b_[at + 1] >= 0x80))
            return -1;
        if ((code & 0xF0) == 0x90 && b_[at + 1] > 0)
            notestart(track, code & 0x0F, tick);
        at += n;
        return 0;
    }

    // Each track's starts on a channel are in order: a run, merged with
    // the runs before it when the times are taken.
    void notestart(uint16_t track, int channel, uint64_t tick)
    {
        if (lasttrack_[channel] != track) {
            lasttrack_[channel] = track;
            runs_[channel].push_back(ticks_[channel].size());
        }
        ticks_[channel].push_back(tick);
    }

    void mergeruns(int channel)
    {
        std::vector<uint64_t> &t = ticks_[channel];
        std::vector<size_t> &runs = runs_[channel];
        while (runs.size() > 1) {
            std::vector<size_t> next;
            for (size_t i = 0; i < runs.size(); i += 2) {
                next.push_back(runs[i]);
                if (i + 1 < runs.size()) {
                    const size_t end = i + 2 < runs.size() ? runs[i + 2] : t.size();
                    std::inplace_merge(t.begin() + long(runs[i]), t.begin() + long(runs[i + 1]), t.begin() + long(end));
                }
            }
            runs.swap(next);
        }
    }

    bool metaevent(uint16_t track, uint64_t tick, uint8_t type, const uint8_t *data, uint32_t len)
    {
        TextSource source;
        if (type == 0x51) {
            if (len != 3)
                return false;
            tempos_.push_back({tick, uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2], track});
        } else if (type == 0x7F) {
            if (len >= 0x8000)
                return false; // left in the file by the reader
            const int16_t channel = guideflag(type, int16_t(len), data);
            if (channel >= 0 && (flagtrack_ == 0 || tick < flagtick_)) {
                flagged = channel;
                flagtick_ = tick;
                flagtrack_ = track;
            }
        } else if (textsource(type, source) && source == words_.source && track == words_.track) {
            if (len > 200)
                return false;
            if (!karaoke::isheaderline(type, data, len))
                syllableticks_.push_back(tick);
        }
        return true;
    }

    // The ticks turned into times through the tempo map of all tracks.
    bool times()
    {
        std::stable_sort(tempos_.begin(), tempos_.end(), [](const Tempo &a, const Tempo &b) { return a.tick < b.tick; });
        for (size_t i = 1; i < tempos_.size(); ++i)
            if (tempos_[i].tick == tempos_[i - 1].tick && tempos_[i].track != tempos_[i - 1].track &&
                tempos_[i].tempo != tempos_[i - 1].tempo)
                return false; // the merge's order would decide
        // The sum of tempo x ticks at each change.
        std::vector<uint64_t> sums(tempos_.size() + 1, 0);
        uint64_t at = 0, sum = 0;
        uint32_t tempo = 500000;
        for (size_t i = 0; i < tempos_.size(); ++i) {
            if (tempos_[i].tick >= (uint64_t(1) << 32))
                return false;
            sum += uint64_t(tempo) * (tempos_[i].tick - at);
            at = tempos_[i].tick;
            tempo = tempos_[i].tempo;
            sums[i] = sum;
        }
        for (int channel = 0; channel < 16; ++channel) {
            mergeruns(channel);
            if (!convert(ticks_[channel], notes[channel], sums))
                return false;
        }
        std::sort(syllableticks_.begin(), syllableticks_.end());
        return convert(syllableticks_, syllables, sums);
    }

    // ticks ascending: the tempo change in force is followed forward.
    bool convert(const std::vector<uint64_t> &ticks, std::vector<uint32_t> &ms, const std::vector<uint64_t> &sums) const
    {
        const uint64_t divisor = uint64_t(division_) * 1000;
        ms.reserve(ticks.size());
        size_t k = 0; // changes at or before the tick
        for (const uint64_t tick : ticks) {
            if (tick >= (uint64_t(1) << 32))
                return false;
            while (k < tempos_.size() && tempos_[k].tick <= tick)
                ++k;
            const uint64_t sum = k == 0 ? uint64_t(500000) * tick
                                        : sums[k - 1] + uint64_t(tempos_[k - 1].tempo) * (tick - tempos_[k - 1].tick);
            ms.push_back(uint32_t(sum / divisor));
        }
        return true;
    }

    const std::vector<uint8_t> &b_;
    const WordsSource words_;
    uint16_t ntracks_ = 0, division_ = 0;
    std::vector<uint64_t> ticks_[16];
    std::vector<size_t> runs_[16];
    uint16_t lasttrack_[16] = {};
    std::vector<uint64_t> syllableticks_;
    std::vector<Tempo> tempos_;
    uint64_t flagtick_ = 0;
    uint16_t flagtrack_ = 0;
};

// The whole file in memory, for the quick scan; false when it is not a
// regular file of a size worth holding.
bool readall(const char *name, std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? ftell(f) : -1;
    ok = ok && size > 0 && size <= (64L << 20) && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(size));
        ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    fclose(f);
    return ok;
}

// How many of the syllables have a note start within the tolerance.
uint32_t coinciding(const std::vector<uint32_t> &notes, const std::vector<uint32_t> &syllables)
{
    uint32_t matched = 0;
    size_t n = 0;
    for (const uint32_t ms : syllables) {
        const uint32_t from = ms > melodytolerancems ? ms - melodytolerancems : 0;
        while (n < notes.size() && notes[n] < from)
            ++n;
        if (n < notes.size() && notes[n] <= ms + melodytolerancems)
            ++matched;
    }
    return matched;
}

// Sorts times unless they are in order already.
void ascending(std::vector<uint32_t> &times)
{
    if (!std::is_sorted(times.begin(), times.end()))
        std::sort(times.begin(), times.end());
}

} // namespace

MelodyChoice choosemelody(int16_t flagged, const std::vector<uint32_t> (&notes)[16],
                          const std::vector<uint32_t> &syllables)
{
    MelodyChoice choice;
    choice.syllables = uint32_t(syllables.size());
    if (flagged >= 0 && flagged < 16 && flagged != 9) {
        choice.channel = flagged;
        choice.reason = MelodyReason::guideflag;
        choice.matched = coinciding(notes[flagged], syllables);
        return choice;
    }
    // The score is how well the channel's note starts and the syllables
    // pair up: 2 x matched / (syllables + notes). A channel of chords or
    // a drum-like part starts notes on most syllables too, but many more
    // besides; a second voice in harmony pairs up no better than the
    // melody. Compared as fractions, exactly.
    uint64_t best = 0, bestof = 1;
    for (int16_t channel = 0; channel < 16; ++channel) {
        if (channel == 9)
            continue;
        const uint32_t matched = coinciding(notes[channel], syllables);
        const uint64_t of = uint64_t(syllables.size()) + notes[channel].size();
        if (matched > 0 && uint64_t(matched) * bestof > best * of) {
            best = matched;
            bestof = of;
            choice.channel = channel;
            choice.matched = matched;
            choice.reason = MelodyReason::syllables;
        }
    }
    return choice;
}

int findmelody(const char *name, MelodyChoice &choice, const SongReport &report, const WordsSource *known)
{
    // The census's skim finds the words; one read takes their times and
    // the notes.
    Words words;
    if (known)
        words.source = *known;
    else
        words = choosewords(name, false);
    // Without a report, a well-formed file needs no reader.
    std::vector<uint8_t> bytes;
    if (!report && readall(name, bytes)) {
        QuickScan scan(bytes, words.source);
        if (scan.run()) {
            for (std::vector<uint32_t> &times : scan.notes)
                ascending(times);
            ascending(scan.syllables);
            choice = choosemelody(scan.flagged, scan.notes, scan.syllables);
            return 1;
        }
    }
    NoteReader reader(name, words.source, report);
    if (!reader.stream())
        return -1;
    const bool whole = reader.run() != 0;
    // The merge delivers the events in time order: the times are mostly
    // ascending already, and sorted only where they are not.
    for (std::vector<uint32_t> &times : reader.notes)
        ascending(times);
    ascending(reader.syllables);
    choice = choosemelody(reader.flagged, reader.notes, reader.syllables);
    return whole ? 1 : 0;
}

std::string melodytext(const MelodyChoice &choice)
{
    const std::string channel = "channel " + std::to_string(choice.channel + 1);
    const std::string counts = std::to_string(choice.matched) + " of " + std::to_string(choice.syllables);
    switch (choice.reason) {
    case MelodyReason::guideflag:
        return channel + " (named by the file's guide-track flag; its notes start " + counts + " syllables)";
    case MelodyReason::syllables:
        return channel + " (its notes pair up best with the syllables: " + counts + ")";
    case MelodyReason::none:
        break;
    }
    return choice.syllables ? "none: no channel's notes start with the syllables" : "none: the song has no words";
}
