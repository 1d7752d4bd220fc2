#!/usr/bin/python3
"""Checks that each conversion of a karaoke song writes its words once, in
the form asked for, as read by mido, an independent reader.

usage: words.py LIROTEX FILE... [-v]

For every FILE with words and each of the four forms, the output must be
read by mido's strict reader, and the events of the form's kind (lyric for
-cakewalk and -tune1000, marker for -cakewalk3, the system-exclusive lyric
block for -farfisa) must be exactly the syllables of the input's words
source at their ticks: the kind and track with the most syllables (ties:
lyric, block, text, marker, then the lower track), header lines dropped, a
leading "/" and "\\" written as a carriage return and a line feed before
the syllable (dropped in -farfisa, whose blocks hold 7-bit text only).
Empty events are left out on both sides.

Prints one line per conversion that fails (every one with -v) and the
number of songs whose words come out once, per form. Exit code 0 when every
conversion passed, 1 otherwise, 77 (a skip for CTest) without mido.
"""

import os
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    print("SKIP: python3-mido is not installed")
    sys.exit(77)

PREFIX = bytes([0x00, 0x20, 0x0B, 0x10, 0x7D])
FORMS = ("-cakewalk", "-tune1000", "-cakewalk3", "-farfisa")
SOURCES = ("lyrics", "block", "text", "marker")  # the order of preference on a tie
TAGS = (b"{@LATIN}", b"{@JP}")


def textevents(midifile):
    """(tick, track from 1, order, kind, bytes) of every text-like event, merged by tick then track."""
    events = []
    for index, track in enumerate(midifile.tracks):
        tick = 0
        for seq, msg in enumerate(track):
            tick += msg.time
            if msg.type in ("text", "lyrics", "marker"):
                events.append((tick, index + 1, seq, msg.type, msg.text.encode("latin1")))
            elif msg.type == "sysex" and bytes(msg.data[:5]) == PREFIX:
                events.append((tick, index + 1, seq, "block", bytes(msg.data[5:])))
    events.sort(key=lambda e: (e[0], e[1], e[2]))
    return events


def isheader(kind, data):
    return kind == "text" and data[:1] == b"@"


def syllable(data):
    """True when the text shows a character behind an encoding tag and its marks."""
    for tag in TAGS:
        if data[:len(tag)].upper() == tag:
            data = data[len(tag):]
            break
    data = data.lstrip(b"/\\")
    return any(c > 0x20 and c != 0x7F for c in data)


def wordssource(events):
    counts = {}
    for _, track, _, kind, data in events:
        if not isheader(kind, data) and syllable(data):
            key = (SOURCES.index(kind), track)
            counts[key] = counts.get(key, 0) + 1
    if not counts:
        return None
    best = max(counts.values())
    return min(key for key, n in counts.items() if n == best)


def expected(events, source, form):
    """The events of the form's kind the conversion should write: (tick, bytes)."""
    out = []
    for tick, track, _, kind, data in events:
        if (SOURCES.index(kind), track) != source or isheader(kind, data) or not data:
            continue
        for mark, end in ((b"/", b"\r"), (b"\\", b"\n")):
            if data[:1] == mark:
                data = data[1:]
                if form != "-farfisa":
                    out.append((tick, end))
        if data:
            out.append((tick, data))
    return out


def written(midifile, form):
    """(tick, bytes) of the output's events of the form's kind, empty ones left out."""
    kind = {"-cakewalk3": "marker", "-farfisa": "block"}.get(form, "lyrics")
    return [(tick, data) for tick, _, _, k, data in textevents(midifile) if k == kind and data]


def same(got, want, form):
    if form != "-farfisa":
        return got == want
    # The blocks are 7-bit: a syllable beyond ASCII is compared by its ticks
    # and its ASCII characters only.
    if len(got) != len(want):
        return False
    for (gt, gd), (wt, wd) in zip(got, want):
        if gt != wt or any(c >= 0x80 for c in gd):
            return False
        if all(c < 0x80 for c in wd) and gd != wd:
            return False
    return True


def firstdiff(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "event %d: %r != %r" % (i, x, y)
    return "%d events != %d" % (len(a), len(b))


def check(lirotex, path, form, source, events, outpath):
    if os.path.exists(outpath):
        os.remove(outpath)
    proc = subprocess.run([lirotex, form, path, outpath], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)
    if proc.returncode != 0:
        return "exit code %d" % proc.returncode
    try:
        outmid = mido.MidiFile(outpath)  # strict: data bytes above 127 are an error
    except Exception as e:
        return "mido cannot read the output: %s" % e
    got, want = written(outmid, form), expected(events, source, form)
    if not same(got, want, form):
        return "%d of %d events, %s" % (len(got), len(want), firstdiff(got, want))
    return None


def main(argv):
    verbose = "-v" in argv[1:]
    args = [a for a in argv[1:] if a != "-v"]
    if len(args) < 2:
        print(__doc__)
        return 2
    lirotex, files = args[0], args[1:]
    once = {form: 0 for form in FORMS}
    songs = 0
    failed = False
    with tempfile.TemporaryDirectory(prefix="lirotex-words-") as workdir:
        outpath = os.path.join(workdir, "out.mid")
        for path in files:
            events = textevents(mido.MidiFile(path, clip=True))
            source = wordssource(events)
            if source is None:
                continue
            songs += 1
            for form in FORMS:
                problem = check(lirotex, path, form, source, events, outpath)
                if problem is None:
                    once[form] += 1
                else:
                    failed = True
                if problem or verbose:
                    print("%-5s %-10s %s: %s" % ("FAIL" if problem else "ok", form, os.path.basename(path),
                                                 problem or "%s in track %d" % (SOURCES[source[0]], source[1])))
    print("words: %d songs; words once: %s" % (songs, ", ".join("%s %d" % (f, once[f]) for f in FORMS)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
