#!/bin/sh
# Packing speed, size and peak memory: bxpack --add beside zip -r and 7-Zip on a mix of
# binaries, text and already-compressed files copied from /usr; bxpack --zip beside cp of the
# same Zip; bxpack --add of one 1 GB file. Not a test: it prints figures.
# Usage: bench/bench_pack.sh [MiB of mix, default 300] [runs, default 3] [stub.exe]
# BX_BENCH_BUILD names the release build (see lib.sh); BX_BENCH_DIR the scratch folder (kept).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MIB=${1:-300}
RUNS=${2:-3}
STUB=${3:-$ROOT/build/win32/bin/unzipstub-full-de.exe}
[ -f "$STUB" ] || { echo "no stub at $STUB (build the Win32 tree first)" >&2; exit 1; }
. "$ROOT/bench/lib.sh"
bench_build bxpack
WORK=${BX_BENCH_DIR:-}
if [ -z "$WORK" ]; then
    WORK=$(mktemp -d /tmp/bxbench.XXXXXX)
    trap 'rm -rf "$WORK"' EXIT
fi

# The mix: about half shared libraries and programs, a third text, the rest compressed already.
if [ ! -d "$WORK/mix" ]; then
    python3 "$ROOT/bench/mix.py" "$WORK/mix" "$MIB"
fi
if [ ! -f "$WORK/big.zip" ]; then
    # About 500 MB: the mix stored, and noise to make up the rest.
    (cd "$WORK/mix" && zip -q -r -0 "$WORK/big.zip" .)
    have=$(stat -c %s "$WORK/big.zip")
    head -c $(( (500 << 20) > have ? (500 << 20) - have : 1 )) /dev/urandom > "$WORK/noise.bin"
    zip -q -0 -j "$WORK/big.zip" "$WORK/noise.bin"
    rm "$WORK/noise.bin"
fi
if [ ! -f "$WORK/one/huge.bin" ]; then
    mkdir -p "$WORK/one"
    # 1 GiB: the mix's files over and over.
    find "$WORK/mix" -type f -print0 | sort -z | xargs -0 cat > "$WORK/one/part"
    while [ "$(stat -c %s "$WORK/one/part")" -lt $((1 << 30)) ]; do cat "$WORK/one/part" "$WORK/one/part" > "$WORK/one/tmp"; mv "$WORK/one/tmp" "$WORK/one/part"; done
    head -c $((1 << 30)) "$WORK/one/part" > "$WORK/one/huge.bin"
    rm "$WORK/one/part"
fi

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "mix: $(find "$WORK/mix" -type f | wc -l) files, $(du -sb "$WORK/mix" | cut -f1) bytes; median of $RUNS runs (the slowest tools: one)"
printf '%-28s %10s %14s %10s\n' tool "seconds" "archive bytes" "peak MiB"
stub_size=$(stat -c %s "$STUB")
# row LABEL OUTPUT HEAD_BYTES COMMAND...: median time ($ROW_RUNS or $RUNS runs), the output's size
# less HEAD_BYTES, peak memory.
row() {
    label=$1 out=$2 head=$3
    shift 3
    : > "$WORK/times"
    for i in $(seq "${ROW_RUNS:-$RUNS}"); do
        rm -f "$out"
        time_one sh -c 'cd "$1" && shift && exec "$@"' sh "$WORK" "$@" >> "$WORK/times"
    done
    rm -f "$out"
    /usr/bin/time -f %M -o "$WORK/mem" sh -c 'cd "$1" && shift && exec "$@" >/dev/null 2>&1' sh "$WORK" "$@"
    printf '%-28s %10s %14d %10.1f\n' "$label" "$(median < "$WORK/times")" $(($(stat -c %s "$out") - head)) \
        "$(awk '{print $1 / 1024}' "$WORK/mem")"
}
B=$BX_BIN/bxpack
row "zip -r (-6)" "$WORK/z6.zip" 0 zip -q -r z6.zip mix
row "bxpack --add (-6)" "$WORK/b6.exe" "$stub_size" "$B" --stub "$STUB" --add mix -o b6.exe
row "bxpack --add -6 -j 1" "$WORK/b6j1.exe" "$stub_size" "$B" --stub "$STUB" --add mix -o b6j1.exe -j 1
# The slow ones once.
ROW_RUNS=1
row "zip -r -9" "$WORK/z9.zip" 0 zip -q -r -9 z9.zip mix
row "7z a -tzip -mx9" "$WORK/7z9.zip" 0 7z a -tzip -mx9 7z9.zip mix
row "bxpack --add -12" "$WORK/b12.exe" "$stub_size" "$B" --stub "$STUB" --add mix -o b12.exe -12
ROW_RUNS=
echo
echo "Zip of $(stat -c %s "$WORK/big.zip") bytes"
row "cp" "$WORK/copy.zip" 0 cp big.zip copy.zip
row "bxpack --zip" "$WORK/bz.exe" "$stub_size" "$B" --stub "$STUB" --zip big.zip -o bz.exe
echo
echo "one file of $(stat -c %s "$WORK/one/huge.bin") bytes"
ROW_RUNS=1
row "zip -r (-6)" "$WORK/h.zip" 0 zip -q -r h.zip one
row "bxpack --add (-6)" "$WORK/h.exe" "$stub_size" "$B" --stub "$STUB" --add one -o h.exe
rm -f "$WORK"/*.exe "$WORK"/*[0-9].zip "$WORK/copy.zip" "$WORK/h.zip"
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
