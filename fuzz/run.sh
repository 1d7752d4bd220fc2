#!/bin/bash
# Builds the fuzz targets and runs each of them in turn.
#   fuzz/run.sh BUILDDIR SECONDS [libFuzzer options...]
# SECONDS is per target; FUZZ_TARGETS chooses targets (default: all).
# Seeds are made at run time in BUILDDIR/seeds-TARGET: the files of the
# corpus ($LIROTEX_CORPUS, else ../shared/corpus beside the checkout) and
# fuzz/seeds.hex, or for the lyrics target fuzz/lyrics-seeds.hex. New inputs go to BUILDDIR/corpus-TARGET, findings to
# BUILDDIR/findings. Exits non-zero when libFuzzer reports a finding.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
seconds=${2:-60}
shift 2 || true
corpus_src="${LIROTEX_CORPUS:-$here/../../shared/corpus}"
targets=${FUZZ_TARGETS:-"fuzz_convert fuzz_readpath fuzz_lyrics"}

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
    echo "fuzz: $target for $seconds s"
    "$build/$target" "$build/corpus-$target" "$seeds" \
        -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -max_len=20000 \
        -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$@"
    echo "fuzz: $target done in $(($(date +%s) - start)) s"
done
