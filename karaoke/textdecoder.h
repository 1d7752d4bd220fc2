// Decoding of the text bytes of a MIDI file to UTF-8: one decoder per
// encoding behind one interface. Windows-1252, Latin-1 and UTF-8 are built
// in; any other encoding goes through the system's converter (iconv, or the
// code-page conversion on Windows).
#ifndef LIROTEX_TEXTDECODER_H
#define LIROTEX_TEXTDECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TextDecoder {
public:
    virtual ~TextDecoder() = default;
    // Appends the UTF-8 form of the bytes to out. A byte or sequence that is
    // invalid in the encoding becomes U+FFFD and decoding goes on behind it.
    virtual void decode(const uint8_t *data, size_t len, std::string &out) = 0;
};

// The decoder for an encoding name (case, '-', '_' and blanks do not
// matter: "Shift_JIS" = "shiftjis"), or null when this build cannot decode
// it. Built in: windows-1252 (cp1252), latin1 (iso-8859-1), utf-8.
std::unique_ptr<TextDecoder> makedecoder(const char *name);

// Scans bytes as UTF-8: true when they are valid UTF-8 (no overlong form,
// no surrogate, nothing above U+10FFFF); multibyte is set when they hold a
// character of two or more bytes, and left alone otherwise.
bool isutf8(const uint8_t *data, size_t len, bool &multibyte);

// True when every byte is below 0x80 (eight at a time).
bool asciionly(const uint8_t *data, size_t len);

// The code point of the UTF-8 sequence at text[i] (as a decoder writes
// it), i moved past it; U+FFFD for a broken one.
uint32_t nextcodepoint(const std::string &text, size_t &i);

// UTF-8 in Windows-1252: false, with out unchanged, when a character has
// no byte there.
bool encodewindows1252(const std::string &utf8, std::string &out);

// Appends one code point in UTF-8 (a surrogate or a value above U+10FFFF
// appends U+FFFD).
void appendutf8(uint32_t codepoint, std::string &out);

#endif
