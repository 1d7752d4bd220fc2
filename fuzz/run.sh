#!/bin/bash
# Builds the fuzz targets and runs each of them in turn.
#   fuzz/run.sh BUILDDIR SECONDS [libFuzzer options...]
# SECONDS is per target; FUZZ_TARGETS chooses targets (default: all).
# Seeds are made at run time in BUILDDIR/seeds-TARGET: the files of the
# corpus ($LIROTEX_CORPUS, else ../shared/corpus beside the checkout) and
# fuzz/seeds.hex, or for the lyrics target fuzz/lyrics-seeds.hex. New inputs go to BUILDDIR/corpus-TARGET, findings to
# BUILDDIR/findings. Exits non-zero when libFuzzer reports a finding.
# FUZZ_JOBS=N runs N processes of each target at once (libFuzzer's -jobs and
# -workers, sharing the target's corpus), all targets at the same time, and
# prints the executions of each target and of all: for long runs on many
# cores (FUZZ_JOBS_TARGET=N sets one target's count, 0 leaves it out).
# Their logs are in BUILDDIR/logs-TARGET.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
# Absolute: the parallel runs start from their log directories.
mkdir -p "$build"
build=$(cd "$build" && pwd)
seconds=${2:-60}
shift 2 || true
corpus_src="${LIROTEX_CORPUS:-$here/../../shared/corpus}"
targets=${FUZZ_TARGETS:-"fuzz_convert fuzz_readpath fuzz_lyrics"}
jobs=${FUZZ_JOBS:-1}

CXX=${FUZZ_CXX:-clang++} cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-4}" >/dev/null
mkdir -p "$build/findings"

# seed DIR PREFIX FILE: FILE's bytes with PREFIX (hex) in front.
seed() {
    { printf '%s' "$2" | perl -ne 'print pack("H*", $_)'; cat "$3"; } >"$1/$(md5sum <"$3" | cut -c1-16)"
}

# The read-path target's inputs start with the length of a call sequence
# and the sequence: 64 calls of every kind in front of each file.
calls="0040$(printf '%02x' $(seq 0 63))"

for target in $targets; do
    [ -x "$build/$target" ] || { echo "fuzz: $target was not built" >&2; exit 1; }
    seeds="$build/seeds-$target"
    rm -rf "$seeds"
    mkdir -p "$seeds" "$build/corpus-$target"
    prefix=""
    [ "$target" = fuzz_readpath ] && prefix=$calls
    hex="$here/seeds.hex"
    [ "$target" = fuzz_lyrics ] && hex="$here/lyrics-seeds.hex"
    if [ -d "$corpus_src" ] && [ "$target" != fuzz_lyrics ]; then
        find "$corpus_src" -type f \( -iname '*.mid' -o -iname '*.kar' \) -size -64k -print0 |
            while IFS= read -r -d '' f; do seed "$seeds" "$prefix" "$f"; done
    fi
    tmp=$(mktemp)
    grep -v '^[[:space:]]*#' "$hex" | while read -r line; do
        [ -n "$line" ] || continue
        echo "$line" | tr -d ' ' | perl -ne 'chomp; print pack("H*", $_)' >"$tmp"
        seed "$seeds" "$prefix" "$tmp"
    done
    rm -f "$tmp"
    start=$(date +%s)
    args=("$build/corpus-$target" "$seeds" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048
          -max_len=20000 -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$@")
    if [ "$jobs" -le 1 ]; then
        echo "fuzz: $target for $seconds s"
        "$build/$target" "${args[@]}"
        echo "fuzz: $target done in $(($(date +%s) - start)) s"
    else
        n=FUZZ_JOBS_$target
        n=${!n:-$jobs}
        logs="$build/logs-$target"
        rm -rf "$logs"
        [ "$n" -gt 0 ] || continue
        echo "fuzz: $target for $seconds s, $n processes"
        mkdir -p "$logs"
        (cd "$logs" && LIROTEX_FUZZ_STATS=1 "$build/$target" "${args[@]}" -jobs="$n" -workers="$n" \
             >parent.log 2>&1) &
    fi
done
[ "$jobs" -le 1 ] && exit 0

# The parallel runs: wait for them, then add up what each process ran.
wait
total=0 failed=0
for target in $targets; do
    logs="$build/logs-$target"
    [ -d "$logs" ] || continue
    n=$(grep -h '^stat::number_of_executed_units:' "$logs"/fuzz-*.log | awk '{s += $2} END {print s + 0}')
    total=$((total + n))
    echo "fuzz: $target: $n executions in $(ls "$logs"/fuzz-*.log | wc -l) processes"
    grep -h -e '^compared ' -e '^executions ' "$logs"/fuzz-*.log |
        awk '/^compared/ {c += $2; n += $4} END {if (n) printf "fuzz: %s: compared %d of %d conversions event by event (%.1f%%)\n", t, c, n, 100 * c / n}' t="$target"
    if grep -l -e '==[0-9]*== *ERROR' -e 'deadly signal' -e 'INVARIANT FAILED' -e 'runtime error:' -e '^SUMMARY:' "$logs"/fuzz-*.log; then
        failed=1
    fi
done
echo "fuzz: $total executions in all"
if [ -n "$(ls -A "$build/findings")" ] || [ "$failed" = 1 ]; then
    echo "fuzz: findings in $build/findings and the logs above" >&2
    exit 1
fi
