#!/bin/sh
# Archive size, time and peak memory of bxpack --add with its methods (default level and -12)
# beside 7-Zip's Deflate, LZMA and PPMd Zip at -mx=9 with as many threads, and zip -9, on a mix
# of real files from /usr; then every bxpack archive is checked with bxunzip (byte for byte) and
# 7z t (names Windows cannot hold are renamed, so those files differ by name). Not a test.
# Usage: bench/bench_methods.sh [MiB of mix, default 272] [threads, default all cores] [stub.exe]
# BX_BENCH_BUILD names the release build (see lib.sh); BX_BENCH_DIR the scratch folder (kept).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MIB=${1:-272}
N=${2:-$(nproc)}
STUB=${3:-$ROOT/build/win32/bin/unzipstub-full-de.exe}
[ -f "$STUB" ] || { echo "no stub at $STUB (build the Win32 tree first)" >&2; exit 1; }
. "$ROOT/bench/lib.sh"
bench_build bxpack bxunzip
WORK=${BX_BENCH_DIR:-}
if [ -z "$WORK" ]; then
    WORK=$(mktemp -d /tmp/bxbench.XXXXXX)
    trap 'rm -rf "$WORK"' EXIT
fi
[ -d "$WORK/mix" ] || python3 "$ROOT/bench/mix.py" "$WORK/mix" "$MIB"

echo "machine: $(nproc) cores, $N threads, load $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "mix: $(find "$WORK/mix" -type f | wc -l) files, $(du -sb "$WORK/mix" | cut -f1) bytes"
printf '%-34s %9s %14s %9s\n' tool seconds "data bytes" "peak MiB"
stub_size=$(stat -c %s "$STUB")
# row LABEL OUTPUT HEAD_BYTES COMMAND...: one run; the output's size less HEAD_BYTES.
row() {
    label=$1 out=$2 head=$3
    shift 3
    rm -f "$out"
    s=$(/usr/bin/time -f '%e %M' -o "$WORK/tm" sh -c 'cd "$1" && shift && exec "$@" >/dev/null 2>&1' sh "$WORK" "$@" && cat "$WORK/tm")
    printf '%-34s %9s %14d %9.1f\n' "$label" "${s% *}" $(($(stat -c %s "$out") - head)) "$(echo "${s#* }" | awk '{print $1 / 1024}')"
}
row "zip -9" "$WORK/z9.zip" 0 zip -q -r -9 z9.zip mix
for m in Deflate LZMA PPMd; do
    row "7z a -tzip -mx=9 -mm=$m -mmt=$N" "$WORK/7z-$m.zip" 0 7z a -tzip -mx=9 -mm=$m -mmt="$N" "7z-$m.zip" mix
done
B=$BX_BIN/bxpack
row "bxpack --add (-6) -j $N" "$WORK/b6.exe" "$stub_size" "$B" --stub "$STUB" --add mix -o b6.exe -q -j "$N" --rename-names
row "bxpack --add -12 -j $N" "$WORK/b12.exe" "$stub_size" "$B" --stub "$STUB" --add mix -o b12.exe -q -j "$N" --rename-names
python3 - "$WORK" <<'PY'
import sys, zipfile
work = sys.argv[1]
best = {}
for m in ("Deflate", "LZMA", "PPMd"):
    with zipfile.ZipFile(f"{work}/7z-{m}.zip") as z:
        for i in z.infolist():
            best[i.filename] = min(best.get(i.filename, i.compress_size), i.compress_size)
print("%-34s %9s %14d" % ("smallest 7-Zip entry per file", "", sum(best.values())))
for exe in ("b6", "b12"):
    counts = {}
    with zipfile.ZipFile(f"{work}/{exe}.exe") as z:
        for i in z.infolist():
            counts[i.compress_type] = counts.get(i.compress_type, 0) + i.compress_size
    print(f"{exe}: data bytes by method", dict(sorted(counts.items())))
PY
for exe in b6 b12; do
    rm -rf "$WORK/out"
    "$BX_BIN/bxunzip" -d "$WORK/out" "$WORK/$exe.exe" >/dev/null 2>&1 && diff -r "$WORK/mix" "$WORK/out/mix" >/dev/null &&
        echo "$exe: bxunzip gives back every file" || echo "$exe: bxunzip FAILED"
    7z t "$WORK/$exe.exe" >/dev/null 2>&1 && echo "$exe: 7z t passes" ||
        echo "$exe: 7z t fails (7-Zip does not know method 96 or 97, where the archive has them)"
done
rm -rf "$WORK/out" "$WORK"/*.exe "$WORK"/*.zip
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
