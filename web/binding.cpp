// The converter as the page's worker calls it: one run of the lirotex
// command line per file, on names in the module's file system, with the
// messages going to the worker through the standard streams; and the
// song's words for the page's preview and LRC download.
#include "commandline.h"
#include "lyrics.h"

#include <cstdio>
#include <string>
#include <vector>

#include <emscripten.h>

namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped, every other byte as it is.
void jsonstring(std::string &out, const std::string &text)
{
    out += '"';
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Runs "lirotex --progress [--salvage] OPTION IN OUT" and returns its exit
// code. Both streams are flushed before returning, so every byte of the
// run's messages has reached the worker when the call ends.
int run(bool salvage, const char *option, const char *inname, const char *outname)
{
    static bool ready = false;
    if (!ready) {
        // A terminal shows each line of standard output when it ends; the
        // worker's stream is no terminal, so ask for line buffering to
        // keep both streams in the order a person would see them.
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        ready = true;
    }
    char program[] = "lirotex";
    // The worker shows the progress it reads on standard error, which is
    // no terminal.
    char progress[] = "--progress";
    char salvageoption[] = "--salvage";
    std::vector<char *> argv = {program, progress};
    if (salvage)
        argv.push_back(salvageoption);
    for (const char *arg : {option, inname, outname})
        argv.push_back(const_cast<char *>(arg));
    argv.push_back(nullptr);
    const int code = lirotexmain(static_cast<int>(argv.size()) - 1, argv.data());
    fflush(stdout);
    fflush(stderr);
    return code;
}

} // namespace

extern "C" {

// Runs "lirotex OPTION IN OUT" (with --progress).
EMSCRIPTEN_KEEPALIVE int lirotex_run(const char *option, const char *inname, const char *outname)
{
    return run(false, option, inname, outname);
}

// The same with --salvage: a damaged input gives what was read before the
// damage.
EMSCRIPTEN_KEEPALIVE int lirotex_salvage(const char *option, const char *inname, const char *outname)
{
    return run(true, option, inname, outname);
}

// The words of the file, decoded with the automatic choice of encoding, as
// JSON: {"read": 1 whole file, 0 up to an error, -1 not opened,
// "title", "artist", "language", "lines": [{"ms", "time", "text",
// "paragraph", "syllables": [{"ms", "text"}]}], "lrc"}. Lines without
// syllables are left out, as the lyrics listing leaves them out. The
// reader's messages are the converter's, already shown, so they are
// dropped here. The text stays
// valid until the next call.
EMSCRIPTEN_KEEPALIVE const char *lirotex_song(const char *name)
{
    static std::string json;
    Song song;
    const int read = readsong(name, "", song, [](bool, const char *) {});
    fflush(stdout);
    fflush(stderr);
    json = "{\"read\":" + std::to_string(read) + ",\"title\":";
    jsonstring(json, song.info.title);
    json += ",\"artist\":";
    jsonstring(json, song.info.artist);
    json += ",\"language\":";
    jsonstring(json, song.info.language);
    json += ",\"lines\":[";
    bool first = true;
    for (const LyricLine &line : song.lines) {
        if (line.syllables.empty())
            continue;
        std::string text;
        for (const Syllable &syllable : line.syllables)
            text += syllable.text;
        json += first ? "{\"ms\":" : ",{\"ms\":";
        first = false;
        json += std::to_string(line.syllables[0].ms) + ",\"time\":";
        jsonstring(json, clocktime(line.syllables[0].ms));
        json += ",\"text\":";
        jsonstring(json, text);
        json += line.paragraph ? ",\"paragraph\":true" : ",\"paragraph\":false";
        json += ",\"syllables\":[";
        for (size_t i = 0; i < line.syllables.size(); ++i) {
            json += i ? ",{\"ms\":" : "{\"ms\":";
            json += std::to_string(line.syllables[i].ms) + ",\"text\":";
            jsonstring(json, line.syllables[i].text);
            json += '}';
        }
        json += "]}";
    }
    json += "],\"lrc\":";
    jsonstring(json, formatlrc(song));
    json += '}';
    return json.c_str();
}

} // extern "C"
