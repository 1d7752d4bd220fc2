#!/bin/bash
# Two builds of lirotex side by side: bench/compare.sh NEW OLD FILE...
# runs both on every FILE with no option and with each of the four
# options, and counts the runs whose standard output, standard error, exit
# code or output bytes differ (each such run is named). With
# COMPARE_MUTANTS=N it also runs them on N damaged copies of the files
# (bytes changed, cut or inserted; the same copies every time). With
# COMPARE_FORMS="-xf -standard" the runs are those options instead ("none"
# for the run with no option), for forms an older build does not have.
set -uo pipefail
if [ $# -lt 3 ]; then
    echo "usage: bench/compare.sh NEW OLD FILE..." >&2
    exit 2
fi
new=$(realpath "$1") old=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$@")
if [ "${COMPARE_MUTANTS:-0}" -gt 0 ]; then
    mkdir "$work/mutants"
    /usr/bin/python3 - "$work/mutants" "$COMPARE_MUTANTS" "$@" <<'PY'
import os, random, sys
out, count, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rnd = random.Random(13)
for k in range(count):
    data = bytearray(open(files[k % len(files)], 'rb').read())
    for _ in range(rnd.randint(1, 6)):
        if not data:
            break
        p = rnd.randrange(len(data))
        op = rnd.randint(0, 4)
        if op == 0: data[p] = rnd.randrange(256)
        elif op == 1: data[p] = rnd.choice([0x00, 0x7F, 0x80, 0xF0, 0xF7, 0xFF, 0x2F, 0x90])
        elif op == 2: del data[p:p + rnd.randint(1, 8)]
        elif op == 3: data[p:p] = bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 8)))
        else: del data[p:]
    open(os.path.join(out, 'm%04d.kar' % k), 'wb').write(bytes(data))
PY
    files+=("$work"/mutants/*.kar)
fi
# A build that shows the progress on a terminal only is asked for it, as
# earlier builds always printed it; each side is asked on its own.
newopts=() oldopts=()
"$new" --help 2>/dev/null | grep -q -- --progress && newopts=(--progress)
"$old" --help 2>/dev/null | grep -q -- --progress && oldopts=(--progress)
read -r -a forms <<<"${COMPARE_FORMS:-none -cakewalk -tune1000 -farfisa -cakewalk3}"
runs=0 differ=0
for f in "${files[@]}"; do
    for form in "${forms[@]}"; do
        opt=$form
        [ "$opt" = none ] && opt=""
        runs=$((runs + 1))
        for side in new old; do
            rm -f "$work/$side.mid"
            if [ $side = new ]; then extra=("${newopts[@]}"); else extra=("${oldopts[@]}"); fi
            (cd "$work" && "${!side}" "${extra[@]}" $opt "$f" "$side.mid" >"$side.out" 2>"$side.err"; echo $? >"$side.rc")
        done
        same=1
        for k in out err rc; do
            cmp -s "$work/new.$k" "$work/old.$k" || same=0
        done
        if [ -e "$work/new.mid" ] || [ -e "$work/old.mid" ]; then
            cmp -s "$work/new.mid" "$work/old.mid" || same=0
        fi
        if [ $same = 0 ]; then
            differ=$((differ + 1))
            echo "differs: ${opt:-(no option)} $f"
        fi
    done
done
echo "compared $runs runs, $differ differ"
[ $differ = 0 ]
