#!/usr/bin/env bash
# AES extraction speed: bxunzip (release build, no sanitizers) against 7z x on the same
# 7-Zip-made archive, AES-256 over Deflate. Prints the median of several runs for each,
# side by side.
#   usage: bench/bench_aes.sh [RUNS] [SIZE_MB]
set -euo pipefail
RUNS=${1:-5}
SIZE_MB=${2:-16}
PASSWORD=bench-secret
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
BUILD=$BX_BENCH_BUILD
WORK=$(mktemp -d /tmp/bxbench-aes.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

bench_build bxunzip

# Text that Deflate halves or so, and a random quarter it must store: the cipher sees both.
python3 - "$WORK/src" "$SIZE_MB" <<'PY'
import os, random, sys
out, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
rnd = random.Random(11)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 12))) for _ in range(20000)]
with open(os.path.join(out, "text.txt"), "wb") as f:
    for _ in range(mb * 3 // 4):
        f.write(b" ".join(rnd.choice(words) for _ in range(150000))[:1 << 20])
with open(os.path.join(out, "random.bin"), "wb") as f:
    f.write(os.urandom((mb - mb * 3 // 4) << 20))
PY
(cd "$WORK/src" && 7z a -tzip -mm=Deflate -mem=AES256 -p"$PASSWORD" -mx=5 "$WORK/a.zip" . >/dev/null)

bx=() sz=()
for ((i = 0; i < RUNS; i++)); do
    rm -rf "$WORK/o1" "$WORK/o2"; mkdir "$WORK/o1" "$WORK/o2"
    bx+=("$(time_one "$BUILD/bin/bxunzip" -o -P "$PASSWORD" -d "$WORK/o1" "$WORK/a.zip")")
    sz+=("$(time_one 7z x -y -p"$PASSWORD" -o"$WORK/o2" "$WORK/a.zip")")
done
cmp "$WORK/o1/text.txt" "$WORK/src/text.txt" && cmp "$WORK/o1/random.bin" "$WORK/src/random.bin"
cmp "$WORK/o2/text.txt" "$WORK/src/text.txt"
size=$(du -m "$WORK/a.zip" | cut -f1)
printf 'AES-256 over Deflate: %s MB of data, %s MB in the archive, %s runs (median seconds)\n' "$SIZE_MB" "$size" "$RUNS"
printf '%-10s %8s\n' bxunzip "$(printf '%s\n' "${bx[@]}" | median)" "7z x" "$(printf '%s\n' "${sz[@]}" | median)"
