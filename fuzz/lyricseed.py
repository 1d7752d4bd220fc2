#!/usr/bin/python3
"""The text events of a MIDI file as an input of the lyrics target:
    lyricseed.py FILE > INPUT
Texts, lyrics, markers and system-exclusive lyrics, in the order of their
tracks, each with its kind, its track's parity and a step of time when its
delta time is not zero (see the input's layout in fuzz_lyrics.cpp). Prints
nothing for a file without them; reads as far as the file is sound."""
import struct
import sys

LIMIT = 512  # the first texts: the target stays fast on short inputs
SYSEX_LYRIC = b"\x00\x20\x0B\x10\x7D"


def varlen(data, i):
    value = 0
    for _ in range(4):
        if i >= len(data):
            raise IndexError
        byte = data[i]
        i += 1
        value = value << 7 | byte & 0x7F
        if byte < 0x80:
            return value, i
    raise IndexError


def texts(track):
    """(delta, kind, text) of a track's text events; kind 0 text, 1 lyric,
    2 system-exclusive lyric, 3 marker (the choice bits of the input)."""
    i, status, delta = 0, 0, 0
    while i < len(track):
        d, i = varlen(track, i)
        delta += d
        if track[i] >= 0x80:
            status = track[i]
            i += 1
        if status == 0xFF:
            kind = track[i]
            n, i = varlen(track, i + 1)
            body = track[i:i + n]
            i += n
            if kind in (1, 5, 6):
                yield delta, {1: 0, 5: 1, 6: 3}[kind], body
                delta = 0
            elif kind == 0x2F:
                return
        elif status in (0xF0, 0xF7):
            n, i = varlen(track, i)
            body = track[i:i + n]
            i += n
            if status == 0xF0 and body.startswith(SYSEX_LYRIC):
                yield delta, 2, body[len(SYSEX_LYRIC):].rstrip(b"\xF7")
                delta = 0
        elif 0x80 <= status < 0xF0:
            i += 1 if 0xC0 <= status < 0xE0 else 2
        else:
            return


def main():
    data = open(sys.argv[1], "rb").read()
    # Choices: encoding detected, no tags added, the form chosen per event;
    # a tempo byte that keeps the file whole.
    out = bytearray(b"\xC0\x40")
    pos, number = 14, 0
    try:
        while pos + 8 <= len(data):
            size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
            if data[pos:pos + 4] == b"MTrk":
                for delta, kind, text in texts(data[pos + 8:pos + 8 + size]):
                    text = text[:254]
                    if len(out) + 2 + len(text) > LIMIT:
                        raise IndexError
                    d = kind | (0x20 if kind == 3 else 0) | (number & 1) << 6
                    if delta:
                        d |= 0x04 | (0x80 if delta >= 480 else 0)
                    out += bytes([d, len(text)]) + text
                number += 1
            pos += 8 + size
    except IndexError:
        pass
    if len(out) > 2:
        sys.stdout.buffer.write(out)


main()
