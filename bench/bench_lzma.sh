#!/usr/bin/env bash
# LZMA extraction speed: bxunzip (release build, no sanitizers) against 7z x on the
# same 7-Zip-made archive. Prints the median of several runs for each, side by side.
#   usage: bench/bench_lzma.sh [RUNS] [SIZE_MB]
set -euo pipefail
RUNS=${1:-5}
SIZE_MB=${2:-24}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
BUILD=$BX_BENCH_BUILD
WORK=$(mktemp -d /tmp/bxbench-lzma.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

bench_build bxunzip

# Compressible but not trivial: words from a small vocabulary, plus some random blocks.
python3 - "$WORK/src" "$SIZE_MB" <<'PY'
import os, random, sys
out, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnop") for _ in range(rnd.randint(2, 10))) for _ in range(4000)]
with open(os.path.join(out, "text.txt"), "wb") as f:
    for _ in range(mb * 3 // 4):
        f.write(b" ".join(rnd.choice(words) for _ in range(190000))[:1 << 20])
with open(os.path.join(out, "mixed.bin"), "wb") as f:
    for i in range(mb - mb * 3 // 4):
        f.write(os.urandom(1 << 18) + bytes(rnd.randrange(16) for _ in range(3 << 18)))
PY
(cd "$WORK/src" && 7z a -tzip -mm=LZMA -mx=5 "$WORK/a.zip" . >/dev/null)

bx=() sz=()
for ((i = 0; i < RUNS; i++)); do
    rm -rf "$WORK/o1" "$WORK/o2"; mkdir "$WORK/o1" "$WORK/o2"
    bx+=("$(time_one "$BUILD/bin/bxunzip" -o -d "$WORK/o1" "$WORK/a.zip")")
    sz+=("$(time_one 7z x -y -o"$WORK/o2" "$WORK/a.zip")")
done
cmp "$WORK/o1/text.txt" "$WORK/src/text.txt" && cmp "$WORK/o1/mixed.bin" "$WORK/src/mixed.bin"
size=$(du -m "$WORK/a.zip" | cut -f1)
printf 'LZMA archive: %s MB of data, %s MB compressed, %s runs (median seconds)\n' "$SIZE_MB" "$size" "$RUNS"
printf '%-10s %8s\n' bxunzip "$(printf '%s\n' "${bx[@]}" | median)" "7z x" "$(printf '%s\n' "${sz[@]}" | median)"
