#include "textdecoder.h"

#include <cstring>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

const uint32_t replacement = 0xFFFD;

// Windows-1252 bytes 80 to 9F; 0 for the five bytes it leaves undefined.
// The rest of the code page is Latin-1.
const uint16_t cp1252high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

class Windows1252Decoder : public TextDecoder {
public:
    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        for (size_t i = 0; i < len; ++i) {
            const uint8_t b = data[i];
            if (b < 0x80)
                out += char(b);
            else if (b < 0xA0)
                appendutf8(cp1252high[b - 0x80] ? cp1252high[b - 0x80] : replacement, out);
            else
                appendutf8(b, out);
        }
    }
};

class Latin1Decoder : public TextDecoder {
public:
    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        for (size_t i = 0; i < len; ++i)
            appendutf8(data[i], out);
    }
};

// Length of the UTF-8 sequence at data[i] when it is complete and valid,
// else 0 and *bad set to the number of bytes that form one invalid unit
// (the lead byte and the continuation bytes that fitted it).
size_t utf8sequence(const uint8_t *data, size_t len, size_t i, size_t *bad)
{
    const uint8_t b = data[i];
    if (b < 0x80)
        return 1;
    size_t follow;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        follow = 2;
        if (b == 0xE0)
            lo = 0xA0; // overlong
        else if (b == 0xED)
            hi = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        follow = 3;
        if (b == 0xF0)
            lo = 0x90; // overlong
        else if (b == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < follow; ++k, ++j) {
        if (j >= len || data[j] < lo || data[j] > hi) {
            *bad = j - i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return follow + 1;
}

class Utf8Decoder : public TextDecoder {
public:
    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        size_t i = 0;
        // A byte-order mark at the start is no text.
        if (len >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
            i = 3;
        while (i < len) {
            size_t bad = 0;
            const size_t n = utf8sequence(data, len, i, &bad);
            if (n) {
                out.append(reinterpret_cast<const char *>(data) + i, n);
                i += n;
            } else {
                appendutf8(replacement, out);
                i += bad;
            }
        }
    }
};

// Lower case without '-', '_', '.' and blanks, so "Shift_JIS", "shift-jis"
// and "SHIFTJIS" are one name.
std::string normalized(const char *name)
{
    std::string s;
    for (const char *p = name; *p; ++p) {
        const char c = *p;
        if (c == '-' || c == '_' || c == '.' || c == ' ')
            continue;
        s += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return s;
}

// The byte structure of a double-byte encoding, and the cells where the
// system converters' tables part. They differ on bytes outside the
// structure (one decodes a bad second byte into some other character, one
// maps user-defined areas to private-use characters, one rejects them), so
// it is checked here first and every system gives the same text.
struct DoubleByte {
    bool (*single)(uint8_t);             // a byte of 80 to FF that is a character alone
    bool (*lead)(uint8_t);               // a first byte of two
    bool (*trail)(uint8_t);              // a second byte
    bool (*userdefined)(uint8_t, uint8_t); // a pair with no agreed character
    uint32_t (*fixed)(uint8_t, uint8_t);   // a pair decoded here, else 0
    void (*alias)(uint8_t &, uint8_t &);   // a pair another pair's character has
    bool euro80;                          // byte 80 alone is the euro sign
};

uint32_t nonefixed(uint8_t, uint8_t) { return 0; }
void noalias(uint8_t &, uint8_t &) {}

// The Shift-JIS cell n places behind the one at lead byte l, trail 40.
void sjiscell(unsigned l, unsigned n, uint8_t &lead, uint8_t &trail)
{
    lead = uint8_t(l + n / 188);
    trail = uint8_t(0x40 + n % 188 + (n % 188 >= 0x3F ? 1 : 0));
}

// Code page 932 holds the IBM extensions twice: at FA40-FC4B, and at
// ED40-EEFC in NEC's selection (its 360 kanji in the same order from FA5C,
// then ten roman numerals and four signs). The second is decoded as the
// first, which converters that do not know it at all then agree on.
void necselected(uint8_t &l, uint8_t &t)
{
    if (l != 0xED && l != 0xEE)
        return;
    const unsigned n = (l - 0xED) * 188u + t - 0x40 - (t > 0x7F ? 1 : 0);
    if (n < 360)
        sjiscell(0xFA, n + 0x1C, l, t);
    else if (n >= 362 && n < 372)
        sjiscell(0xFA, n - 362, l, t); // small roman numerals
    else if (n == 372)
        l = 0x81, t = 0xCA; // not sign
    else if (n >= 373)
        sjiscell(0xFA, n - 373 + 0x15, l, t);
}

bool inrange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Shift-JIS as code page 932: half-width katakana A1-DF alone; user area
// F040-F9FC; nothing behind EB, EC and EF, nor at EEED-EEEE; the seven cells
// where converters that follow JIS X 0208 differ from code page 932 (wave
// dash 8160 among them) decoded here as code page 932 does; ED and EE read
// as the IBM extensions.
const DoubleByte shiftjis = {
    [](uint8_t b) { return inrange(b, 0xA1, 0xDF); },
    [](uint8_t b) { return inrange(b, 0x81, 0x9F) || inrange(b, 0xE0, 0xFC); },
    [](uint8_t b) { return inrange(b, 0x40, 0xFC) && b != 0x7F; },
    [](uint8_t l, uint8_t t) {
        return inrange(l, 0xF0, 0xF9) || inrange(l, 0xEB, 0xEC) || l == 0xEF || (l == 0xEE && inrange(t, 0xED, 0xEE));
    },
    [](uint8_t l, uint8_t t) -> uint32_t {
        if (l != 0x81)
            return 0;
        switch (t) {
        case 0x5F: return 0xFF3C;
        case 0x60: return 0xFF5E;
        case 0x61: return 0x2225;
        case 0x7C: return 0xFF0D;
        case 0x91: return 0xFFE0;
        case 0x92: return 0xFFE1;
        case 0xCA: return 0xFFE2;
        default: return 0;
        }
    },
    necselected,
    false,
};
// GBK as code page 936: user areas AAA1-AFFE, F8A1-FEFE and A140-A7A0;
// no character in the cells only GB18030 fills (A2E3, A8BF, A989-A995,
// FE50-FEA0).
const DoubleByte gbk = {
    [](uint8_t) { return false; },
    [](uint8_t b) { return inrange(b, 0x81, 0xFE); },
    [](uint8_t b) { return inrange(b, 0x40, 0xFE) && b != 0x7F; },
    [](uint8_t l, uint8_t t) {
        return (inrange(l, 0xAA, 0xAF) && t >= 0xA1) || (inrange(l, 0xF8, 0xFE) && t >= 0xA1) ||
               (inrange(l, 0xA1, 0xA7) && t <= 0xA0) || (l == 0xA2 && t == 0xE3) || (l == 0xA8 && t == 0xBF) ||
               (l == 0xA9 && inrange(t, 0x89, 0x95)) || (l == 0xFE && t >= 0x50);
    },
    nonefixed,
    noalias,
    true,
};
// Big5: first bytes A1-F9 (81-A0 and FA-FE are user areas); user area
// C6A1-C8FE; no character in A3C0-A3E0 (control pictures in Hong Kong's
// extension only).
const DoubleByte big5 = {
    [](uint8_t) { return false; },
    [](uint8_t b) { return inrange(b, 0x81, 0xFE); },
    [](uint8_t b) { return inrange(b, 0x40, 0x7E) || inrange(b, 0xA1, 0xFE); },
    [](uint8_t l, uint8_t t) {
        return l < 0xA1 || l > 0xF9 || (l == 0xC6 && t >= 0xA1) || l == 0xC7 || l == 0xC8 ||
               (l == 0xA3 && inrange(t, 0xC0, 0xE0));
    },
    nonefixed,
    noalias,
    false,
};

// Names users give, with what each system calls them: the iconv names to
// try in order and the Windows code page.
struct Alias {
    const char *names; // normalized, separated by '|'
    const char *iconvnames;
    unsigned codepage;
    const DoubleByte *structure;
};
const Alias aliases[] = {
    // Japanese files come from Windows: its code page 932 is a superset of
    // Shift-JIS, and the name iconv and Windows agree on best.
    {"shiftjis|sjis|cp932|windows31j|mskanji|windows932", "CP932|SHIFT_JIS|SJIS", 932, &shiftjis},
    {"gbk|cp936|windows936|gb2312", "GBK|CP936", 936, &gbk},
    {"gb18030", "GB18030", 54936, nullptr},
    {"big5|cp950|windows950", "BIG5|CP950", 950, &big5},
    {"eucjp", "EUC-JP", 20932, nullptr},
    {"euckr|cp949|windows949|uhc", "CP949|EUC-KR", 949, nullptr},
    {"koi8r", "KOI8-R", 20866, nullptr},
    {"koi8u", "KOI8-U", 21866, nullptr},
};

bool inlist(const std::string &name, const char *list)
{
    const size_t n = name.size();
    for (const char *p = list; *p;) {
        const char *end = strchr(p, '|');
        const size_t len = end ? size_t(end - p) : strlen(p);
        if (len == n && name.compare(0, n, p, len) == 0)
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

// Digits behind a prefix ("cp1251", "windows1251", "iso88595"), else 0.
unsigned numberafter(const std::string &name, const char *prefix)
{
    const size_t n = strlen(prefix);
    if (name.size() <= n || name.size() > n + 5 || name.compare(0, n, prefix) != 0)
        return 0;
    unsigned v = 0;
    for (size_t i = n; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        v = v * 10 + unsigned(name[i] - '0');
    }
    return v;
}

#ifdef _WIN32

// The code page for a name: the alias table, cpNNN, windowsNNN,
// iso8859N (code pages 28591 to 28605), else 0.
unsigned codepagefor(const std::string &name)
{
    for (const Alias &a : aliases)
        if (inlist(name, a.names))
            return a.codepage;
    if (unsigned n = numberafter(name, "cp"))
        return n;
    if (unsigned n = numberafter(name, "windows"))
        return n;
    if (unsigned n = numberafter(name, "iso8859"))
        return n <= 16 ? 28590 + n : 0;
    return 0;
}

class CodePageDecoder : public TextDecoder {
public:
    explicit CodePageDecoder(unsigned codepage) : codepage_(codepage)
    {
        CPINFO info;
        doublebyte_ = GetCPInfo(codepage, &info) && info.MaxCharSize > 1;
    }

    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        // Converted piece by piece: with MB_ERR_INVALID_CHARS the whole call
        // fails on one bad byte, and without it Windows puts in a default
        // character of its own.
        size_t i = 0;
        while (i < len) {
            size_t n = 1;
            if (doublebyte_ && data[i] >= 0x80 && IsDBCSLeadByteEx(codepage_, data[i]))
                n = i + 1 < len ? 2 : 1;
            if (!convert(data + i, n, out)) {
                appendutf8(replacement, out);
                n = 1; // the byte behind a bad lead byte is tried on its own
            }
            i += n;
        }
    }

private:
    bool convert(const uint8_t *p, size_t n, std::string &out) const
    {
        wchar_t w[4];
        const int got = MultiByteToWideChar(codepage_, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(p),
                                            int(n), w, 4);
        if (got <= 0)
            return false;
        for (int k = 0; k < got; ++k) {
            uint32_t c = uint16_t(w[k]);
            if (c >= 0xD800 && c <= 0xDBFF && k + 1 < got && uint16_t(w[k + 1]) >= 0xDC00 &&
                uint16_t(w[k + 1]) <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(w[k + 1]) - 0xDC00);
                ++k;
            }
            // Windows maps the bytes a single-byte code page leaves
            // undefined (98 in 1251) to control characters 80 to 9F; iconv
            // calls them invalid, and so do we.
            if (n == 1 && p[0] >= 0x80 && c >= 0x80 && c <= 0x9F)
                return false;
            appendutf8(c, out);
        }
        return true;
    }

    unsigned codepage_;
    bool doublebyte_ = false;
};

std::unique_ptr<TextDecoder> systemdecoder(const char *, const std::string &name)
{
    const unsigned cp = codepagefor(name);
    // UTF-16 and UTF-32 (both byte orders) are no encodings of bytes.
    if (cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001)
        return nullptr;
    if (cp == 0 || !IsValidCodePage(cp))
        return nullptr;
    return std::unique_ptr<TextDecoder>(new CodePageDecoder(cp));
}

#else

class IconvDecoder : public TextDecoder {
public:
    explicit IconvDecoder(iconv_t cd) : cd_(cd) {}
    ~IconvDecoder() override { iconv_close(cd_); }
    IconvDecoder(const IconvDecoder &) = delete;
    IconvDecoder &operator=(const IconvDecoder &) = delete;

    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(reinterpret_cast<const char *>(data));
        size_t inleft = len;
        char buf[256];
        while (inleft > 0) {
            char *o = buf;
            size_t oleft = sizeof buf;
            const size_t r = iconv(cd_, &in, &inleft, &o, &oleft);
            const int err = errno;
            out.append(buf, size_t(o - buf));
            if (r != size_t(-1))
                continue;
            if (err == E2BIG)
                continue;
            // EILSEQ: an invalid sequence; EINVAL: an incomplete one at the
            // end. Either way one byte is replaced and the rest tried again.
            // Some converters (glibc's CP949) report the sequence after
            // taking it: then nothing more is skipped, and at the end of
            // the text nothing is left.
            appendutf8(replacement, out);
            if (inleft == 0)
                break;
            if (takesbytes(in, inleft))
                continue;
            ++in;
            --inleft;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char *o = buf;
        size_t oleft = sizeof buf;
        iconv(cd_, nullptr, nullptr, &o, &oleft); // the end of a stateful encoding
        out.append(buf, size_t(o - buf));
    }

private:
    // Whether the converter, from its initial state, takes any of the n
    // bytes at p: false where they begin an invalid or incomplete sequence.
    // It is left in its initial state.
    bool takesbytes(char *p, size_t n)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buf[16];
        char *o = buf;
        size_t oleft = sizeof buf;
        char *q = p;
        size_t left = n;
        iconv(cd_, &q, &left, &o, &oleft);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return q != p;
    }

    iconv_t cd_;
};

// Whether the converter takes a single byte ("A", or the space of ASCII
// or EBCDIC) as a whole character: false for encodings of units wider than
// a byte (UCS-2, UTF-16, UTF-32, WCHAR_T and their aliases), which leave
// each of them incomplete.
bool byteoriented(iconv_t cd)
{
    for (char c : {'A', ' ', '@'}) {
        char in[1] = {c};
        char buf[16];
        char *p = in, *o = buf;
        size_t inleft = 1, oleft = sizeof buf;
        const size_t r = iconv(cd, &p, &inleft, &o, &oleft);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (r != size_t(-1) && inleft == 0 && o != buf)
            return true;
    }
    return false;
}

std::unique_ptr<TextDecoder> tryiconv(const char *name)
{
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == iconv_t(-1))
        return nullptr;
    if (!byteoriented(cd)) {
        iconv_close(cd);
        return nullptr;
    }
    return std::unique_ptr<TextDecoder>(new IconvDecoder(cd));
}

// The alias table's names for iconv first, then "CPnnnn" for cpNNNN and
// windowsNNNN, then the name as the user gave it.
std::unique_ptr<TextDecoder> systemdecoder(const char *given, const std::string &name)
{
    for (const Alias &a : aliases) {
        if (!inlist(name, a.names))
            continue;
        std::string list = a.iconvnames;
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find('|', start);
            if (end == std::string::npos)
                end = list.size();
            if (auto d = tryiconv(list.substr(start, end - start).c_str()))
                return d;
            start = end + 1;
        }
        return nullptr;
    }
    unsigned n = numberafter(name, "cp");
    if (!n)
        n = numberafter(name, "windows");
    if (n) {
        if (auto d = tryiconv(("CP" + std::to_string(n)).c_str()))
            return d;
    }
    return tryiconv(given);
}

#endif

// Hands the system's converter only what fits the structure, one
// character at a time. What it gives back is kept when it is one character
// that is neither U+FFFD nor private-use (which means nothing off the
// author's system). A pair without a character becomes one U+FFFD, and its
// second byte is read again when it is ASCII, as a bad second byte is.
class DoubleByteDecoder : public TextDecoder {
public:
    DoubleByteDecoder(const DoubleByte &structure, std::unique_ptr<TextDecoder> system)
        : structure_(structure), system_(std::move(system))
    {
    }

    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        for (size_t i = 0; i < len;) {
            const uint8_t b = data[i];
            if (b < 0x80) {
                out += char(b);
                ++i;
            } else if (b == 0x80 && structure_.euro80) {
                appendutf8(0x20AC, out);
                ++i;
            } else if (structure_.single(b)) {
                character(data + i, 1, out);
                ++i;
            } else if (structure_.lead(b) && i + 1 < len && structure_.trail(data[i + 1])) {
                uint8_t pair[2] = {b, data[i + 1]};
                const bool usable = !structure_.userdefined(pair[0], pair[1]);
                structure_.alias(pair[0], pair[1]);
                const uint32_t fixed = usable ? structure_.fixed(pair[0], pair[1]) : 0;
                if (fixed)
                    appendutf8(fixed, out);
                const bool ok = fixed || (usable && character(pair, 2, out));
                if (!ok)
                    appendutf8(replacement, out);
                i += ok || data[i + 1] >= 0x80 ? 2 : 1;
            } else {
                appendutf8(replacement, out);
                ++i;
            }
        }
    }

private:
    // Appends the character of the bytes when the system gives one good
    // one, and returns whether it did; a single byte without one appends
    // U+FFFD itself.
    bool character(const uint8_t *p, size_t n, std::string &out)
    {
        std::string got;
        system_->decode(p, n, got);
        size_t k = 0;
        const uint32_t c = firstcodepoint(got, k);
        const bool good =
            !got.empty() && k == got.size() && c != replacement && !(c >= 0xE000 && c <= 0xF8FF);
        if (good)
            out += got;
        else if (n == 1)
            appendutf8(replacement, out);
        return good;
    }

    // The code point at the start of UTF-8 text (the converters give valid
    // UTF-8), with k set behind it; 0 for empty text.
    static uint32_t firstcodepoint(const std::string &s, size_t &k)
    {
        if (s.empty())
            return 0;
        const uint8_t c = uint8_t(s[0]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (k = 1; k < n && k < s.size(); ++k)
            cp = cp << 6 | (uint8_t(s[k]) & 0x3F);
        return cp;
    }

    const DoubleByte &structure_;
    std::unique_ptr<TextDecoder> system_;
};

const DoubleByte *structurefor(const std::string &name)
{
    for (const Alias &a : aliases)
        if (inlist(name, a.names))
            return a.structure;
    return nullptr;
}

} // namespace

void appendutf8(uint32_t c, std::string &out)
{
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = replacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool asciionly(const uint8_t *data, size_t len)
{
    // Mostly a syllable of a few bytes: under eight, two loads of four that
    // overlap, or the bytes one by one under four.
    uint32_t a = 0, b = 0;
    if (len < 4) {
        for (size_t i = 0; i < len; ++i)
            a |= data[i];
        return !(a & 0x80);
    }
    if (len < 8) {
        memcpy(&a, data, 4);
        memcpy(&b, data + len - 4, 4);
        return !((a | b) & 0x80808080u);
    }
    size_t i = 0;
    for (uint64_t high = 0; i + 8 <= len; i += 8) {
        memcpy(&high, data + i, 8);
        if (high & 0x8080808080808080u)
            return false;
    }
    uint64_t last = 0;
    memcpy(&last, data + len - 8, 8);
    return !(last & 0x8080808080808080u);
}

bool isutf8(const uint8_t *data, size_t len, bool &multibyte)
{
    bool multi = false;
    for (size_t i = 0; i < len;) {
        if (data[i] < 0x80) { // ASCII, mostly: one byte at a time, no call
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t n = utf8sequence(data, len, i, &bad);
        if (!n)
            return false;
        if (n > 1)
            multi = true;
        i += n;
    }
    if (multi)
        multibyte = true;
    return true;
}

// The system's converter behind a check: what it gives is kept where it is
// valid UTF-8, and each invalid unit becomes U+FFFD.
class CheckedDecoder : public TextDecoder {
public:
    explicit CheckedDecoder(std::unique_ptr<TextDecoder> inner) : inner_(std::move(inner)) {}
    void decode(const uint8_t *data, size_t len, std::string &out) override
    {
        const size_t start = out.size();
        inner_->decode(data, len, out);
        bool multibyte = false;
        const uint8_t *got = reinterpret_cast<const uint8_t *>(out.data()) + start;
        if (isutf8(got, out.size() - start, multibyte))
            return;
        const std::string given = out.substr(start);
        out.resize(start);
        Utf8Decoder().decode(reinterpret_cast<const uint8_t *>(given.data()), given.size(), out);
    }

private:
    std::unique_ptr<TextDecoder> inner_;
};

std::unique_ptr<TextDecoder> makedecoder(const char *given)
{
    if (!given)
        return nullptr;
    // Suffixes of the system's converter ("//IGNORE", "//TRANSLIT") and
    // names built with them are no names of encodings.
    if (strchr(given, '/'))
        return nullptr;
    const std::string name = normalized(given);
    if (name.empty())
        return nullptr;
    if (name == "windows1252" || name == "cp1252")
        return std::unique_ptr<TextDecoder>(new Windows1252Decoder);
    if (name == "latin1" || name == "iso88591" || name == "l1" || name == "cp819")
        return std::unique_ptr<TextDecoder>(new Latin1Decoder);
    if (name == "utf8")
        return std::unique_ptr<TextDecoder>(new Utf8Decoder);
    std::unique_ptr<TextDecoder> system = systemdecoder(given, name);
    if (!system)
        return nullptr;
    const DoubleByte *structure = structurefor(name);
    if (structure)
        system.reset(new DoubleByteDecoder(*structure, std::move(system)));
    return std::unique_ptr<TextDecoder>(new CheckedDecoder(std::move(system)));
}

uint32_t nextcodepoint(const std::string &text, size_t &i)
{
    const uint8_t b = uint8_t(text[i]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (b < 0x80) {
        ++i;
        return b;
    }
    uint32_t c = n == 1 ? replacement : uint32_t(b & (0x7F >> n));
    for (size_t k = 1; k < n; ++k)
        c = c << 6 | (i + k < text.size() ? uint8_t(text[i + k]) & 0x3F : 0);
    i += n;
    return c;
}

bool encodewindows1252(const std::string &utf8, std::string &out)
{
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t c = nextcodepoint(utf8, i);
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes += char(c);
            continue;
        }
        size_t k = 0;
        while (k < 32 && cp1252high[k] != c)
            ++k;
        if (k == 32 || c == 0)
            return false;
        bytes += char(0x80 + k);
    }
    out += bytes;
    return true;
}
