#!/bin/bash
# Benchmark of lirotex on synthetic karaoke files against the floor
# "cat in > out". Run through "make bench"; by hand:
#   bench/bench.sh LIROTEX TOOLDIR WORKDIR
# LIROTEX is the program to measure, TOOLDIR holds genkar and benchtime,
# WORKDIR receives the generated inputs and the outputs.
# Environment: BENCH_RUNS (timed runs per command, default 7),
# BENCH_CASES (names of the cases to run, default all),
# BENCH_CALLGRIND=0 skips the instruction counts.
set -euo pipefail

lirotex=$(realpath "$1")
tools=$(realpath "$2")
work=$3
runs=${BENCH_RUNS:-7}
callgrind=${BENCH_CALLGRIND:-1}
mkdir -p "$work"
work=$(realpath "$work")

mib=1048576
# name bytes tracks
allcases="song 51200 10
kar-0.05 52429 16
kar-1 $((1 * mib)) 16
kar-8 $((8 * mib)) 16
kar-32 $((32 * mib)) 16"
cases=${BENCH_CASES:-song kar-0.05 kar-1 kar-8 kar-32}

for tool in strace valgrind /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing (apt-get install strace valgrind time)" >&2
        exit 1
    fi
done

# Bytes read from the file named $2 in the strace log $1: follow the
# descriptor from its openat to its close.
readbytes() {
    awk -v name="\"$2\"" '
        { sub(/^[0-9]+ +/, "") }
        /^openat\(/ && index($0, name) { if ($NF ~ /^[0-9]+$/) open[$NF] = 1; next }
        /^(read|pread64)\(/ {
            fd = substr($0, index($0, "(") + 1); sub(/,.*/, "", fd)
            if ((fd in open) && $NF ~ /^[0-9]+$/) total += $NF
            next
        }
        /^close\(/ {
            fd = substr($0, index($0, "(") + 1); sub(/\).*/, "", fd)
            delete open[fd]
        }
        END { print total + 0 }' "$1"
}

printf '%-9s %6s %9s %8s %10s %8s %7s %8s %8s %9s %10s\n' \
    input tracks bytes "cat ms" "lirotex ms" "MB/s" "x cat" "s/MB" "RSS MiB" "read/size" "instr/byte"
results=()
while read -r name bytes tracks; do
    case " $cases " in *" $name "*) ;; *) continue ;; esac
    in=$work/$name.kar
    out=$work/$name.mid
    "$tools/genkar" "$in" "$bytes" "$tracks"
    size=$(stat -c %s "$in")

    timing=$("$tools/benchtime" "$runs" "$work/$name.cat" cat "$in" -- - "$lirotex" "$in" "$out")
    catsec=$(sed -n 1p <<<"$timing" | cut -d' ' -f1)
    lirosec=$(sed -n 2p <<<"$timing" | cut -d' ' -f1)
    code=$(sed -n 2p <<<"$timing" | cut -d' ' -f3)
    if [ "$code" != 0 ]; then
        echo "bench: lirotex failed on $in (exit code $code)" >&2
        exit 1
    fi

    /usr/bin/time -v -o "$work/$name.time" "$lirotex" "$in" "$out" >/dev/null 2>&1
    rsskib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/$name.time")

    strace -f -qq -e trace=openat,read,pread64,close -o "$work/$name.strace" \
        "$lirotex" "$in" "$out" >/dev/null 2>&1
    got=$(readbytes "$work/$name.strace" "$in")
    rm -f "$work/$name.strace"

    instr=0
    if [ "$callgrind" != 0 ]; then
        valgrind --tool=callgrind --callgrind-out-file="$work/$name.callgrind" \
            "$lirotex" "$in" "$out" >/dev/null 2>&1
        instr=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/$name.callgrind")
    fi

    line=$(awk -v n="$name" -v t="$tracks" -v s="$size" -v c="$catsec" -v l="$lirosec" \
        -v r="$rsskib" -v g="$got" -v i="$instr" 'BEGIN {
            mb = s / 1048576
            printf "%-9s %6d %9d %8.2f %10.2f %8.1f %7.2f %8.4f %8.2f %9.3f %10.1f\n",
                n, t, s, c * 1000, l * 1000, mb / l, l / c, l / mb, r / 1024, g / s, i / s }')
    echo "$line"
    results+=("$line")
done <<<"$allcases"

# The targets, from the figures above.
printf '%s\n' "${results[@]}" | awk '
    { ratio[$1] = $7; spmb[$1] = $8; rss[$1] = $9; rd[$1] = $10; if ($9 > maxrss) maxrss = $9 }
    function check(ok, text) { printf "%s  %s\n", ok ? "ok  " : "FAIL", text }
    END {
        print ""
        if ("kar-32" in rd) {
            check(rd["kar-32"] <= 1.25, sprintf("32 MB: bytes read %.3f x input (at most 1.25)", rd["kar-32"]))
            check(ratio["kar-32"] <= 15, sprintf("32 MB: %.2f x cat (at most 15)", ratio["kar-32"]))
        }
        if (("kar-32" in spmb) && ("kar-1" in spmb))
            check(spmb["kar-32"] <= 1.3 * spmb["kar-1"],
                  sprintf("s/MB at 32 MB is %.2f x that at 1 MB (at most 1.3)", spmb["kar-32"] / spmb["kar-1"]))
        check(maxrss < 16, sprintf("peak RSS at most %.2f MiB (under 16)", maxrss))
        if ("song" in ratio)
            check(ratio["song"] <= 2, sprintf("50 KB song: %.2f x cat (at most 2)", ratio["song"]))
    }'
echo
echo "$(nproc) cores, $(date -u +%Y-%m-%d), $runs timed runs per command (median), MB = 2^20 bytes"
