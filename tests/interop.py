#!/usr/bin/python3
"""Converts every karaoke and MIDI file of a corpus with lirotex and checks the
results with mido, an independent reader of Standard MIDI Files.

usage: interop.py LIROTEX [CORPUSDIR] [-v]

CORPUSDIR defaults to $LIROTEX_CORPUS, else ../shared/corpus beside the
source directory.

No conversion may crash: the exit code must be 0 or 1. For every conversion
that ends with 0 and no message, the output must be format 0 with one track,
its notes must equal the input's notes merged by absolute tick (ties in track
order), and its lyric and text events must equal the input's karaoke texts
after the rule of --all-text (every text event sung) in the default dialect;
tests/words.py checks the words the default rule writes.

Exit code 0 when every check passed, 1 when one failed, 77 (a skip for
CTest) when mido is not installed.
"""

import os
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    print("SKIP: python3-mido is not installed; no interoperability check")
    sys.exit(77)

EXTENSIONS = (".kar", ".mid", ".midi")
DEFAULT_CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus")
BUFSIZE = 8192  # the reader's buffer: larger texts are copied unchanged


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def metabytes(msg):
    """The data bytes of a text-like meta message."""
    return msg.text.encode("latin1")


def merged(midifile):
    """(abs tick, track index, message) of all tracks, by tick then track."""
    events = []
    for index, track in enumerate(midifile.tracks):
        tick = 0
        for seq, msg in enumerate(track):
            tick += msg.time
            events.append((tick, index, seq, msg))
    events.sort(key=lambda e: (e[0], e[1], e[2]))
    return [(tick, index, msg) for tick, index, _, msg in events]


def notes(events):
    return [(tick, m.type, m.channel, m.note, m.velocity)
            for tick, _, m in events if m.type in ("note_on", "note_off")]


def texts(events):
    return [(tick, m.type, metabytes(m)) for tick, _, m in events if m.type in ("text", "lyrics")]


def expected_texts(events, raw, lasttrack):
    """The lyric and text events the default dialect writes for the input."""
    out = []
    for tick, index, m in events:
        if m.type == "lyrics":
            out.append((tick, "lyrics", metabytes(m)))
            continue
        if m.type != "text":
            continue
        data = metabytes(m)
        encoded = b"\xff\x01" + varlen(len(data)) + data
        # Empty, too large for the buffer, or ending the file (then it does
        # not fit strictly inside the reader's window): copied unchanged.
        if not data or len(data) >= BUFSIZE or (index == lasttrack and raw.endswith(encoded)):
            out.append((tick, "text", data))
            continue
        if data[:1] == b"@":
            continue
        if data[:1] == b"/":
            out.append((tick, "lyrics", b"\r"))
            data = data[1:]
        if data[:1] == b"\\":
            out.append((tick, "lyrics", b"\n"))
            data = data[1:]
        out.append((tick, "lyrics", data))
    return out


def firstdiff(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "item %d: %r != %r" % (i, x, y)
    return "lengths %d != %d" % (len(a), len(b))


def check(lirotex, path, workdir):
    """Returns (kind, detail); kind is clean, warning, error, skipped or FAIL."""
    outpath = os.path.join(workdir, "out.mid")
    if os.path.exists(outpath):
        os.remove(outpath)
    try:
        proc = subprocess.run([lirotex, "--progress", "--all-text", path, outpath], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
    except subprocess.TimeoutExpired:
        return "FAIL", "no end within 120 s"
    out = proc.stdout.decode("latin1")
    err = proc.stderr.decode("latin1")
    if proc.returncode not in (0, 1):
        return "FAIL", "exit code %d" % proc.returncode
    # A sanitizer build reports with exit code 1: that is a crash too.
    if "Sanitizer" in err or "runtime error:" in err or "Assertion failed" in err:
        return "FAIL", "crash report on standard error: %s" % err[-300:]
    messages = [line for line in out.splitlines() if line.startswith(("Warning:", "Error:"))]
    # Standard error holds only progress lines ("%d%%     \r") in a clean run.
    othererr = [line for line in err.replace("\r", "\n").splitlines() if line and not line.endswith("%     ")]
    if proc.returncode != 0:
        return "error", "; ".join(messages + othererr)[:200]
    if messages or othererr:
        return "warning", "; ".join(messages + othererr)[:200]
    if not err.endswith("100%     \r"):
        return "FAIL", "no final progress line"

    try:
        inmid = mido.MidiFile(path, clip=True)
    except Exception as e:  # mido refuses some inputs that lirotex reads
        return "skipped", "mido cannot read the input: %r" % e
    try:
        outmid = mido.MidiFile(outpath, clip=True)
    except Exception as e:
        return "FAIL", "mido cannot read the output: %r" % e
    if outmid.type != 0 or len(outmid.tracks) != 1:
        return "FAIL", "output is format %d with %d tracks" % (outmid.type, len(outmid.tracks))
    if outmid.ticks_per_beat != inmid.ticks_per_beat:
        return "FAIL", "division %d != %d" % (outmid.ticks_per_beat, inmid.ticks_per_beat)
    inevents = merged(inmid)
    outevents = merged(outmid)
    if notes(outevents) != notes(inevents):
        return "FAIL", "notes differ: " + firstdiff(notes(outevents), notes(inevents))
    with open(path, "rb") as f:
        raw = f.read()
    want = expected_texts(inevents, raw, len(inmid.tracks) - 1)
    got = texts(outevents)
    if got != want:
        return "FAIL", "texts differ: " + firstdiff(got, want)
    ends = [m for m in outmid.tracks[0] if m.type == "end_of_track"]
    if len(ends) != 1 or outmid.tracks[0][-1].type != "end_of_track":
        return "FAIL", "output track has %d end-of-track events" % len(ends)
    return "clean", "%d notes, %d texts" % (len(notes(inevents)), len(want))


def main(argv):
    args = [a for a in argv[1:] if a != "-v"]
    if not args:
        print(__doc__)
        return 2
    lirotex = args[0]
    corpus = args[1] if len(args) > 1 else os.environ.get("LIROTEX_CORPUS") or DEFAULT_CORPUS
    verbose = "-v" in argv[1:]
    files = []
    for root, dirs, names in os.walk(corpus):
        dirs.sort()
        for name in sorted(names):
            if name.lower().endswith(EXTENSIONS):
                files.append(os.path.join(root, name))
    if not files:
        print("FAIL: no MIDI files under %s" % corpus)
        return 1

    counts = {}
    failed = False
    with tempfile.TemporaryDirectory(prefix="lirotex-interop-") as workdir:
        for path in files:
            kind, detail = check(lirotex, path, workdir)
            counts[kind] = counts.get(kind, 0) + 1
            if kind == "FAIL":
                failed = True
            if kind != "clean" or verbose:
                print("%-8s %s: %s" % (kind, os.path.relpath(path, corpus), detail))
    print("interop: %d files: %d clean and checked, %d skipped, %d with warnings, %d with errors, %d failed"
          % (len(files), counts.get("clean", 0), counts.get("skipped", 0), counts.get("warning", 0),
             counts.get("error", 0), counts.get("FAIL", 0)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
