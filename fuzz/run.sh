#!/bin/bash
# Builds the fuzz target and runs it.
#   fuzz/run.sh BUILDDIR SECONDS [libFuzzer options...]
# Seeds (the corpus in $LIROTEX_CORPUS, else ../shared/corpus, and fuzz/seeds.hex) are copied into
# BUILDDIR/seeds; new inputs go to BUILDDIR/corpus, findings to
# BUILDDIR/findings. Exits non-zero when libFuzzer reports a finding.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
seconds=${2:-60}
shift 2 || true
corpus_src="${LIROTEX_CORPUS:-$here/../../shared/corpus}"

CXX=${FUZZ_CXX:-clang++} cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-4}" >/dev/null

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus" "$build/findings"
if [ -d "$corpus_src" ]; then
    find "$corpus_src" -type f \( -name '*.mid' -o -name '*.kar' -o -name '*.MID' -o -name '*.KAR' \) \
        -size -64k -print0 | while IFS= read -r -d '' f; do
        cp "$f" "$seeds/$(echo "$f" | md5sum | cut -c1-16)"
    done
fi
n=0
grep -v '^[[:space:]]*#' "$here/seeds.hex" | while read -r line; do
    [ -n "$line" ] || continue
    n=$((n + 1))
    echo "$line" | tr -d ' ' | perl -ne 'chomp; print pack("H*", $_)' >"$seeds/hex$n"
done

exec "$build/fuzz_convert" "$build/corpus" "$seeds" \
    -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -max_len=20000 \
    -artifact_prefix="$build/findings/" -print_final_stats=1 "$@"
