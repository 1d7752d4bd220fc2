// The version banner of the programs: "NAME v1.2 (Dec 2 2026)", the build
// date without the blank that pads a one-digit day.
#ifndef LIROTEX_BANNER_H
#define LIROTEX_BANNER_H

#include <cstdio>

inline const char *makebanner(char (&text)[32], const char *program)
{
    if (!text[0]) {
        const char *date = __DATE__; // "Mmm dd yyyy"
        snprintf(text, sizeof text, "%s v1.2 (%.4s%s)", program, date, date + (date[4] == ' ' ? 5 : 4));
    }
    return text;
}

#endif
