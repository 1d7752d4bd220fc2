#!/usr/bin/python3
"""The conversion of the default form done the way a user might script it
with mido, for the benchmark's side-by-side timing:

usage: peer.py IN.kar OUT.mid

All tracks are read into memory and merged by tick into one track of a
format 0 file; text lines beginning with "@" are dropped, track names after
the first track's are dropped, and every other text becomes lyric events,
"/" and "\\" at its start as a lyric of CR or LF first.
"""

import sys

import mido


def convert(inpath, outpath):
    song = mido.MidiFile(inpath, clip=True)
    merged = []
    for index, track in enumerate(song.tracks):
        tick = 0
        for seq, msg in enumerate(track):
            tick += msg.time
            if msg.type == "end_of_track":
                continue
            if msg.type == "track_name" and index > 0:
                continue
            merged.append((tick, index, seq, msg))
    merged.sort(key=lambda e: (e[0], e[1], e[2]))

    out = mido.MidiTrack()
    last = 0
    for tick, _, _, msg in merged:
        pieces = [msg]
        if msg.type == "text":
            text = msg.text
            if text.startswith("@"):
                continue
            pieces = []
            if text.startswith("/"):
                pieces.append(mido.MetaMessage("lyrics", text="\r"))
                text = text[1:]
            if text.startswith("\\"):
                pieces.append(mido.MetaMessage("lyrics", text="\n"))
                text = text[1:]
            pieces.append(mido.MetaMessage("lyrics", text=text))
        for piece in pieces:
            out.append(piece.copy(time=tick - last))
            last = tick
    out.append(mido.MetaMessage("end_of_track", time=0))
    result = mido.MidiFile(type=0, ticks_per_beat=song.ticks_per_beat)
    result.tracks.append(out)
    result.save(outpath)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    convert(sys.argv[1], sys.argv[2])
