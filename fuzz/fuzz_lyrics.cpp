// libFuzzer target for the lyrics component: the input's bytes become the
// text events of a generated file, which is read with automatic detection
// or with one of the encodings the component names, as the input chooses.
//
// Input: a byte of choices (encoding, encoding tags, form of the events), a
// byte for the tempo (and whether the file ends early), then events, each a
// byte of delta time and choices (form, track), a length byte and that many
// text bytes (255: repeated past the reader's buffer).
//
// Invariants:
// - every text handed out (syllables, song information, the three
//   formatted forms) is valid UTF-8;
// - there are no more lines than line marks ('/', '\', CR, LF) in the
//   events of any one source and track, plus one;
// - tick and time of the syllables never decrease, but where 32 bits wrap;
// - the LRC and enhanced LRC forms parse back to the song information, the
//   line texts and the time of each line and syllable.

#include "fuzzenv.h"
#include "lyrics.h"
#include "midiwriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string dir, path;
std::vector<std::string> encodings;
unsigned long executions = 0, reads = 0, lines = 0, syllables = 0;

[[noreturn]] void fail(const char *what, const std::string &detail = std::string())
{
    dprintf(2, "\nINVARIANT FAILED: %s\n%s\n", what, detail.c_str());
    abort();
}

void put32(std::string &s, uint32_t v)
{
    s += char(v >> 24), s += char(v >> 16), s += char(v >> 8), s += char(v);
}

void putvar(std::string &s, uint32_t v)
{
    uint8_t bytes[4];
    s.append(reinterpret_cast<const char *>(bytes), size_t(MidiWriter::encodevarlen(v, bytes)));
}

std::string chunk(const std::string &body)
{
    std::string s = "MTrk";
    put32(s, uint32_t(body.size()));
    return s + body;
}

// Valid UTF-8 by a check of its own: shortest forms, no surrogates,
// nothing above U+10FFFF.
bool validutf8(const std::string &s)
{
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = uint8_t(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (len == 0 || b > 0xF4 || n - i < len)
            return false;
        uint32_t c = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const uint8_t t = uint8_t(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            c = c << 6 | (t & 0x3F);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void utf8(const std::string &s, const char *what)
{
    if (!validutf8(s))
        fail("not UTF-8", std::string(what) + ": " + s);
}

// "mm:ss.xx" (the minutes two digits or more) as centiseconds, -1 if not.
long lrcstamp(const std::string &s, size_t &i)
{
    long minutes = 0;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        minutes = minutes * 10 + (s[i++] - '0'), ++digits;
    if (digits < 2 || i + 6 > s.size() || s[i] != ':' || s[i + 3] != '.')
        return -1;
    for (size_t k : {1, 2, 4, 5})
        if (s[i + k] < '0' || s[i + k] > '9')
            return -1;
    const long seconds = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    const long cs = (s[i + 4] - '0') * 10 + (s[i + 5] - '0');
    i += 6;
    if (seconds > 59)
        return -1;
    return minutes * 6000 + seconds * 100 + cs;
}

long centiseconds(uint32_t ms)
{
    return long((uint64_t(ms) + 5) / 10);
}

std::vector<std::string> splitlines(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        const size_t end = s.find('\n', start);
        if (end == std::string::npos)
            fail("formatted form does not end with a line feed", s);
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The LRC form back to tags and lines, compared with the song.
void checklrc(const Song &song, const std::string &form, bool enhanced)
{
    const std::vector<std::string> got = splitlines(form);
    size_t i = 0;
    const std::pair<const char *, const std::string *> tags[] = {
        {"[ti:", &song.info.title}, {"[ar:", &song.info.artist}, {"[la:", &song.info.language}};
    for (const auto &t : tags) {
        if (t.second->empty())
            continue;
        if (i >= got.size() || got[i] != t.first + *t.second + "]")
            fail("LRC tag", form);
        ++i;
    }
    for (const LyricLine &line : song.lines) {
        if (line.syllables.empty())
            continue;
        if (i >= got.size())
            fail("LRC lines missing", form);
        const std::string &s = got[i++];
        size_t p = 1;
        if (s.empty() || s[0] != '[' || lrcstamp(s, p) != centiseconds(line.syllables[0].ms) || p >= s.size() ||
            s[p] != ']')
            fail("LRC line time", s);
        ++p;
        std::string text;
        for (const Syllable &syl : line.syllables) {
            if (enhanced) {
                if (p >= s.size() || s[p] != '<')
                    fail("enhanced LRC syllable stamp", s);
                ++p;
                if (lrcstamp(s, p) != centiseconds(syl.ms) || p >= s.size() || s[p] != '>')
                    fail("enhanced LRC syllable time", s);
                ++p;
                if (s.compare(p, syl.text.size(), syl.text) != 0)
                    fail("enhanced LRC syllable text", s);
                p += syl.text.size();
            }
            text += syl.text;
        }
        if (!enhanced && s.substr(p) != text)
            fail("LRC line text", s);
        if (enhanced && p != s.size())
            fail("enhanced LRC line has more", s);
    }
    if (i != got.size())
        fail("LRC has more lines than the song", form);
}

void check(const Song &song, size_t marks)
{
    const SongInfo &info = song.info;
    utf8(info.title, "title");
    utf8(info.artist, "artist");
    utf8(info.language, "language");
    utf8(info.type, "type");
    utf8(info.version, "version");
    for (const std::string &s : info.titles)
        utf8(s, "titles");
    for (const std::string &s : info.info)
        utf8(s, "info");
    if (song.lines.size() > marks + 1)
        fail("more lines than line marks plus one",
             std::to_string(song.lines.size()) + " lines, " + std::to_string(marks) + " marks");
    uint32_t tick = 0, ms = 0;
    bool wrapped = false;
    for (const LyricLine &line : song.lines) {
        ++lines;
        for (const Syllable &syl : line.syllables) {
            ++syllables;
            utf8(syl.text, "syllable");
            // Ticks and milliseconds are 32 bits wide and wrap: after pauses
            // kept (garbage read as delta times), the order is checked only
            // until a time reaches 2^31 or a step between syllables could
            // carry the milliseconds that far (under 175 ms a tick: tempo
            // 0xFFFFFF, division 96).
            wrapped = wrapped || tick >= 0x80000000u || ms >= 0x80000000u ||
                      (syl.tick >= tick && syl.tick - tick >= 0x80000000u / 175);
            if (!wrapped && (syl.tick < tick || syl.ms < ms))
                fail("time goes back", std::to_string(syl.tick) + " " + std::to_string(syl.ms));
            tick = syl.tick;
            ms = syl.ms;
        }
    }
    const std::string plain = formatlyrics(song), lrc = formatlrc(song), elrc = formatelrc(song);
    utf8(plain, "plain lines");
    utf8(lrc, "LRC");
    utf8(elrc, "enhanced LRC");
    checklrc(song, lrc, false);
    checklrc(song, elrc, true);
}

// The counts so far when LIROTEX_FUZZ_STATS is set: at exit and every
// 65536 executions, so that a run that stops at a finding still shows them.
void printstats()
{
    if (getenv("LIROTEX_FUZZ_STATS"))
        dprintf(2, "executions %lu: %lu reads, %lu lines, %lu syllables, %zu encodings\n", executions, reads,
                lines, syllables, encodings.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzenv::quiet(false);
    // The encodings the component names, as far as this system has them.
    static const char *const names[] = {"windows-1252", "latin1", "utf-8", "shift_jis", "cp932", "gbk",
                                        "gb18030", "big5", "euc-jp", "euc-kr", "koi8-r", "koi8-u",
                                        "cp1251", "windows-1250", "iso-8859-5", "cp437"};
    for (const char *n : names)
        if (knownencoding(n))
            encodings.push_back(n);
    dir = fuzzenv::scratchdir("lyrics");
    path = dir + "/in.kar";
    atexit([] {
        printstats();
        unlink(path.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t choices = data[0], tempo = data[1];
    // Encoding tags: none, {@LATIN} or {@JP} on the first event, or on
    // every event whose choice byte asks for one.
    const int tags = (choices >> 4) & 3;
    // 0 text, 1 lyric, 2 system-exclusive lyric, 3 chosen per event: those
    // three, markers or other text types.
    const int form = choices >> 6;

    std::string conductor;
    conductor += '\0';
    conductor += "\xFF\x51\x03";
    const uint32_t us = 200000 + uint32_t(tempo) * 4000;
    conductor += char(us >> 16), conductor += char(us >> 8), conductor += char(us);
    conductor += std::string("\0\xFF\x2F\x00", 4);

    std::string track[2];
    uint32_t last[2] = {0, 0}, tick = 0;
    // Line marks per source and track.
    std::map<std::pair<int, int>, size_t> marks;
    bool first = true;
    for (size_t i = 2; i + 2 <= size;) {
        const uint8_t d = data[i];
        size_t len = data[i + 1];
        i += 2;
        if (len > size - i)
            len = size - i;
        std::string text(reinterpret_cast<const char *>(data + i), len);
        i += len;
        if ((tags == 1 || tags == 2) && first)
            text.insert(0, tags == 1 ? "{@LATIN}" : "{@JP}");
        else if (tags == 3 && (d & 0x10))
            text.insert(0, d & 0x20 ? "{@jp}" : "{@LATIN}");
        first = false;
        // A length byte of 255: the text repeated past the reader's buffer,
        // so that it is handed over as a span of the file.
        if (len == 255 && !text.empty())
            while (text.size() < 8300)
                text += text;
        const int t = (d & 0x40) ? 1 : 0;
        const int f = form == 3 ? (d & 3) : form;
        static const char othertypes[4] = {2, 3, 4, 7};
        const char type = f == 0 ? 1 : f == 1 ? 5 : f == 3 && (d & 0x20) ? 6 : othertypes[d >> 3 & 3];
        tick += (d >> 2 & 3) * 60u + (d & 0x80 ? 1000u : 0u);
        size_t &m = marks[{f == 3 ? 10 + type : f, t}];
        for (char c : text)
            m += c == '/' || c == '\\' || c == '\r' || c == '\n';
        std::string &body = track[t];
        putvar(body, tick - last[t]);
        last[t] = tick;
        if (f == 2) {
            const std::string msg = std::string("\x00\x20\x0B\x10\x7D", 5) + text + '\xF7';
            body += '\xF0';
            putvar(body, uint32_t(msg.size()));
            body += msg;
        } else {
            body += '\xFF';
            body += type;
            putvar(body, uint32_t(text.size()));
            body += text;
        }
    }
    std::string file = "MThd";
    put32(file, 6);
    file += std::string("\x00\x01\x00\x03\x00\x60", 6);
    file += chunk(conductor);
    for (std::string &body : track)
        file += chunk(body + std::string("\0\xFF\x2F\x00", 4));

    // Now and then the file ends early: the song holds what came before.
    if (tempo & 0x80)
        file.resize(file.size() - std::min<size_t>(file.size() - 14, tempo & 0x3F));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(file.data(), file.size(), 1, f) != 1 || fclose(f) != 0)
        abort();
    ++executions;
    size_t most = 0;
    for (const auto &m : marks)
        most = std::max(most, m.second);

    // Automatic detection for five of the sixteen values of the choice's
    // low bits, else a named encoding (the tempo byte picks between two
    // halves of the list).
    const unsigned pick = choices & 15;
    const char *encoding =
        pick < 5 ? "" : encodings[(pick - 5 + 11 * (tempo & 1u)) % encodings.size()].c_str();
    Song song;
    const SongReport quiet = [](bool, const char *) {};
    if (readsong(path.c_str(), encoding, song, quiet) < 0)
        fail("input not opened");
    ++reads;
    check(song, most);
    if (executions % 65536 == 0)
        printstats();
    return 0;
}
