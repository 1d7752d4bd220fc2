#!/bin/bash
# Builds the fuzz targets and runs them, all at the same time.
#   fuzz/run.sh BUILDDIR SECONDS [libFuzzer options...]
# SECONDS is the run's length at most. Environment:
#   FUZZ_TARGETS       the targets (default: all three)
#   FUZZ_JOBS=N        processes per target (default 1); FUZZ_JOBS_TARGET=N
#                      sets one target's count, 0 leaves it out
#   FUZZ_EXECS=N       the run stops once the targets' executions add up to N
#                      (default: no goal, SECONDS only)
#   FUZZ_CORPUS=DIR    the corpora, DIR/TARGET (default BUILDDIR/corpus-TARGET,
#                      kept from run to run)
#   LIROTEX_CORPUS     the real files whose small ones (under 64 KB) are seeds
#                      (default ../shared/corpus beside the checkout)
# Seeds are made at run time in BUILDDIR/seeds-TARGET: the corpus's small
# files, tests/lyrics/*.hex and fuzz/seeds.hex; for the lyrics target the
# text events of those files (fuzz/lyricseed.py) and fuzz/lyrics-seeds.hex.
#
# Each run has its folder, BUILDDIR/runs/UTC-TIME (BUILDDIR/last-run points
# to it): logs/ holds one log per libFuzzer session, findings/ the inputs
# that failed with the log of their session, summary.txt what is printed
# at the end. A process that stops at a finding is replaced by a new
# session on the shared corpus, so the run goes on to its goal. The summary
# gives per target the executions, the coverage of its corpus and seeds
# (cov and ft, one pass over them at the end), the corpus's size and, for
# the conversion target, the share of conversions compared event by event.
# Exits 1 when anything was found.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
mkdir -p "$build"
build=$(cd "$build" && pwd)
seconds=${2:-60}
shift 2 || true
extra=("$@")
corpus_src="${LIROTEX_CORPUS:-$here/../../shared/corpus}"
targets=${FUZZ_TARGETS:-"fuzz_convert fuzz_readpath fuzz_lyrics"}
jobs=${FUZZ_JOBS:-1}
goal=${FUZZ_EXECS:-0}

CXX=${FUZZ_CXX:-clang++} cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"${JOBS:-4}" >/dev/null || exit 1

run="$build/runs/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$run/logs" "$run/findings" "$run/pids"
ln -sfn "$run" "$build/last-run"
echo "fuzz: run folder $run"

# ---- seeds ----

# seed DIR PREFIX FILE: FILE's bytes with PREFIX (hex) in front.
seed() {
    [ -s "$3" ] || return 0
    { printf '%s' "$2" | perl -ne 'print pack("H*", $_)'; cat "$3"; } >"$1/$(md5sum <"$3" | cut -c1-16)"
}

# hexlines FILE DIR: one file in DIR per input line of FILE (hex; lines
# starting with '#' are comments).
hexlines() {
    grep -v '^[[:space:]]*#' "$1" | while read -r line; do
        [ -n "$line" ] || continue
        echo "$line" | tr -d ' ' | perl -ne 'chomp; print pack("H*", $_)' >"$2/$(echo "$line" | md5sum | cut -c1-16)"
    done
}

# hexfile FILE OUT: FILE is one input written as hex over many lines, '#'
# starting a comment anywhere.
hexfile() {
    sed 's/#.*//' "$1" | tr -d ' \t\n\r' | perl -ne 'print pack("H*", $_)' >"$2"
}

# The MIDI inputs: the corpus's small files, the test fixtures, seeds.hex.
midi="$build/seeds-midi"
rm -rf "$midi"
mkdir -p "$midi"
if [ -d "$corpus_src" ]; then
    find "$corpus_src" -type f \( -iname '*.mid' -o -iname '*.kar' \) -size -64k -print0 |
        while IFS= read -r -d '' f; do cp "$f" "$midi/$(md5sum <"$f" | cut -c1-16)"; done
fi
for f in "$here"/../tests/lyrics/*.hex; do
    [ -e "$f" ] && hexfile "$f" "$midi/fixture-$(basename "$f" .hex)"
done
hexlines "$here/seeds.hex" "$midi"

# The read-path target's inputs start with the length of a call sequence
# and the sequence: 64 calls of every kind in front of each file.
calls="0040$(printf '%02x' $(seq 0 63))"

for target in $targets; do
    [ -x "$build/$target" ] || { echo "fuzz: $target was not built" >&2; exit 1; }
    seeds="$build/seeds-$target"
    rm -rf "$seeds"
    mkdir -p "$seeds" "${FUZZ_CORPUS:-$build/corpus-$target}"
    [ -n "${FUZZ_CORPUS:-}" ] && mkdir -p "$FUZZ_CORPUS/$target"
    case $target in
    fuzz_readpath)
        for f in "$midi"/*; do seed "$seeds" "$calls" "$f"; done ;;
    fuzz_lyrics)
        for f in "$midi"/*; do
            python3 "$here/lyricseed.py" "$f" >"$seeds/tmp" && seed "$seeds" "" "$seeds/tmp"
        done
        rm -f "$seeds/tmp"
        hexlines "$here/lyrics-seeds.hex" "$seeds" ;;
    *)
        for f in "$midi"/*; do seed "$seeds" "" "$f"; done ;;
    esac
done

corpusof() { if [ -n "${FUZZ_CORPUS:-}" ]; then echo "$FUZZ_CORPUS/$1"; else echo "$build/corpus-$1"; fi; }

# ---- the sessions ----

start=$(date +%s)
deadline=$((start + seconds))

# The conversion target takes its seeds whole (the corpus's files are under
# 64 KB); the read path's cost grows with the file's length and does not need
# it, and the lyrics target's text grows past the reader's buffer from far
# fewer bytes: longer seeds enter those two cut to 20000 bytes.
maxlen() { if [ "$1" = fuzz_convert ]; then echo 66000; else echo 20000; fi; }

# worker TARGET K: sessions of TARGET one after another until the deadline
# or the goal; a session that ends otherwise stopped at a finding (libFuzzer
# wrote the input under findings/), and its log goes beside it.
worker() {
    local target=$1 k=$2 s=0 left log rc
    while [ ! -e "$run/stop" ]; do
        left=$((deadline - $(date +%s)))
        [ "$left" -gt 0 ] || break
        log="$run/logs/$target-$k-$s.log"
        LIROTEX_FUZZ_STATS=1 "$build/$target" "$(corpusof "$target")" "$build/seeds-$target" \
            -max_total_time="$left" -timeout=2 -rss_limit_mb=2048 -max_len="$(maxlen "$target")" \
            -artifact_prefix="$run/findings/$target-$k-$s-" -print_final_stats=1 "${extra[@]}" \
            >"$log" 2>&1 &
        echo $! >"$run/pids/$target-$k"
        wait $!
        rc=$?
        rm -f "$run/pids/$target-$k"
        [ "$rc" = 0 ] && break
        [ -e "$run/stop" ] && break
        cp "$log" "$run/findings/"
        echo "fuzz: $target process $k stopped at a finding (exit $rc), see $run/findings/$(basename "$log")" >&2
        # A session that failed before its first input was fuzzed would
        # fail again the same way.
        if ! grep -q 'INITED' "$log"; then
            echo "fuzz: $target process $k failed before fuzzing; not replaced" >&2
            break
        fi
        s=$((s + 1))
    done
}

# executions LOG: what a session ran, from libFuzzer's final statistics, else
# from the last status line or the target's own count, whichever is higher.
executions() {
    local n
    n=$(grep -m1 '^stat::number_of_executed_units:' "$1" | awk '{print $2}')
    if [ -z "$n" ]; then
        n=$({ grep -o '^#[0-9]*' "$1" | tr -d '#'; grep -o '^executions [0-9]*' "$1" | awk '{print $2}'; } |
            sort -n | tail -1)
    fi
    echo "${n:-0}"
}

total() {
    local t=0 f
    for f in "$run"/logs/*.log; do
        [ -e "$f" ] && t=$((t + $(executions "$f")))
    done
    echo "$t"
}

started=""
for target in $targets; do
    n=FUZZ_JOBS_$target
    n=${!n:-$jobs}
    [ "$n" -gt 0 ] || continue
    started="$started $target"
    echo "fuzz: $target, $n processes"
    for k in $(seq 1 "$n"); do worker "$target" "$k" & done
done
echo "fuzz: at most $seconds s$([ "$goal" -gt 0 ] && echo ", until $goal executions in all")"

# The goal: the sessions are interrupted once the executions add up to it,
# or at the deadline (a session started late may still be loading its corpus,
# which libFuzzer's time limit does not cut short).
while [ -n "$(jobs -r)" ]; do
    sleep 5
    if { [ "$goal" -gt 0 ] && [ "$(total)" -ge "$goal" ]; } || [ "$(date +%s)" -ge $((deadline + 5)) ]; then
        touch "$run/stop"
        # Again until every worker is gone: one may have been starting a
        # session.
        while [ -n "$(jobs -r)" ]; do
            for p in "$run"/pids/*; do
                [ -e "$p" ] && kill -TERM "$(cat "$p")" 2>/dev/null
            done
            sleep 1
        done
        break
    fi
done
wait
end=$(date +%s)

# ---- the summary ----

# The coverage of each target's corpus and seeds: one pass over them, the
# targets at the same time.
for target in $started; do
    LIROTEX_FUZZ_STATS=1 "$build/$target" "$(corpusof "$target")" "$build/seeds-$target" -runs=0 \
        -timeout=10 -rss_limit_mb=2048 -max_len="$(maxlen "$target")" >"$run/coverage-$target.log" 2>&1 &
done
wait

# lastcov LOG: the cov and ft of a session's last status line.
lastcov() { grep '^#[0-9]' "$1" | tail -1 | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p'; }

summary() {
    local all=0 target n cov sessions best
    for target in $started; do
        n=0
        sessions=0
        for f in "$run/logs/$target"-*.log; do
            [ -e "$f" ] || continue
            n=$((n + $(executions "$f")))
            sessions=$((sessions + 1))
        done
        all=$((all + n))
        cov=$(grep -m1 'INITED' "$run/coverage-$target.log" | sed -n 's/.*\(cov: [0-9]*\) \(ft: [0-9]*\).*/\1 \2/p')
        best=$(for f in "$run/logs/$target"-*.log; do lastcov "$f"; done |
               awk '$1 > c {c = $1} $2 > t {t = $2} END {if (NR) printf "cov: %d ft: %d", c, t}')
        echo "fuzz: $target: $n executions in $sessions sessions; corpus and seeds ${cov:-cov: ? ft: ?}" \
             "(highest of a session ${best:-?}); corpus $(ls "$(corpusof "$target")" | wc -l) inputs," \
             "seeds $(ls "$build/seeds-$target" | wc -l)"
        # The conversion target's counts, from the last that each session printed.
        for f in "$run/logs/$target"-*.log; do
            [ -e "$f" ] && grep '^compared [0-9]* of [0-9]* conversions' "$f" | tail -1
        done | awk '{c += $2; n += $4} END {if (n) printf "fuzz: %s: compared %d of %d conversions event by event (%.1f%%)\n", t, c, n, 100 * c / n}' t="$target"
    done
    echo "fuzz: $all executions in all, $((end - start)) s"
    if [ -n "$(ls -A "$run/findings")" ]; then
        echo "fuzz: findings in $run/findings:"
        ls "$run/findings" | grep -v '\.log$' | sed 's/^/fuzz:   /'
    else
        echo "fuzz: no findings"
    fi
}
summary | tee "$run/summary.txt"
[ -z "$(ls -A "$run/findings")" ]
