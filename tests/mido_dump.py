"""Prints a Standard MIDI File as an independent reader (mido) decodes it.

Usage: python3 mido_dump.py file.mid

Output, one line each:
  file type=<format> ticks_per_beat=<division> tracks=<number of tracks>
  <track index> <delta ticks> <message type> <field>=<value> ...
Fields are sorted by name, without "type" and "time" (mido's own field
order differs between parsed and constructed messages). Numbers are decimal, strings are printed as they are, byte lists
(sysex data, unknown meta data) as upper-case hex without blanks.
Exit code 2 when the file cannot be parsed (mido's error on stderr).
"""
import sys

import mido


def value(v):
    if isinstance(v, (list, tuple, bytes, bytearray)):
        return "".join("%02X" % b for b in v)
    return str(v)


def main():
    try:
        midi = mido.MidiFile(sys.argv[1])
    except Exception as exc:  # any parse failure is a finding, not a crash
        print("parse error: %s" % exc, file=sys.stderr)
        return 2
    print("file type=%d ticks_per_beat=%d tracks=%d" % (midi.type, midi.ticks_per_beat, len(midi.tracks)))
    for index, track in enumerate(midi.tracks):
        for msg in track:
            fields = msg.dict()
            words = [str(index), str(fields.pop("time")), fields.pop("type")]
            words += ["%s=%s" % (k, value(v)) for k, v in sorted(fields.items())]
            print(" ".join(words))
    return 0


if __name__ == "__main__":
    sys.exit(main())
