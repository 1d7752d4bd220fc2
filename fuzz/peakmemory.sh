#!/bin/bash
# Converts a generated karaoke file of 32 MB and checks that the program's
# peak resident memory stays below 16 MiB.
#   fuzz/peakmemory.sh path/to/lirotex [limit-kib]
set -euo pipefail
program=${1:?path of lirotex}
limit=${2:-16384}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 16 tracks of 2 MiB: track 1 karaoke text ("@" header lines, "/" and "\"
# syllables), the others notes under running status and controllers.
python3 - "$work/big.kar" <<'PY'
import struct, sys
size = 2 * 1024 * 1024
def chunk(tag, data):
    return tag + struct.pack('>I', len(data)) + data
def text(s):
    b = s.encode()
    return b'\x00\xff\x01' + bytes([len(b)]) + b
tracks = []
body = bytearray(text('@KMIDI KARAOKE FILE') + text('@TSong'))
i = 0
while len(body) < size:
    body += b'\x10' + text(('/' if i % 8 == 0 else '\\' if i % 31 == 0 else '') + 'syl%d ' % i)[1:]
    i += 1
tracks.append(bytes(body) + b'\x00\xff\x2f\x00')
for t in range(1, 16):
    ch = t % 16
    body = bytearray(bytes([0, 0xC0 | ch, t]))
    n = 0
    while len(body) < size:
        body += bytes([0, 0x90 | ch, 60 + n % 12, 100, 8, 60 + n % 12, 0, 0, 0xB0 | ch, 7, n % 128])
        n += 1
    tracks.append(bytes(body) + b'\x00\xff\x2f\x00')
with open(sys.argv[1], 'wb') as f:
    f.write(chunk(b'MThd', struct.pack('>hhh', 1, len(tracks), 480)))
    for tr in tracks:
        f.write(chunk(b'MTrk', tr))
PY

/usr/bin/time -v "$program" "$work/big.kar" "$work/big.mid" >"$work/out" 2>"$work/err"
size=$(stat -c %s "$work/big.kar")
rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/err")
echo "converted $size bytes into $(stat -c %s "$work/big.mid"); peak resident memory $rss KiB (limit $limit KiB)"
if grep -q -v '^$' "$work/out"; then
    echo "unexpected messages:"; cat "$work/out"; exit 1
fi
[ "$rss" -lt "$limit" ]
