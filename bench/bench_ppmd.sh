#!/bin/sh
# PPMd extraction speed: bxunzip (release build, no sanitizers) against 7z x on the
# same archives. Prints the median of RUNS runs of each, in seconds.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-5}
. "$ROOT/bench/lib.sh"
BUILD=$BX_BENCH_BUILD
bench_build bxunzip
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/text.bin" <<'PY'
import random, sys
rnd = random.Random(1)
words = [bytes(rnd.choice(b"etaoinshrdlucmfwypvbgkqjxz") for _ in range(rnd.randint(2, 10))) for _ in range(20000)]
out = bytearray()
while len(out) < 12_000_000:
    out += rnd.choice(words) + (b"\n" if rnd.random() < 0.08 else b" ")
open(sys.argv[1], "wb").write(out)
PY
cat "$ROOT"/*/*.cpp "$ROOT"/*/*.h "$ROOT"/docs/* 2>/dev/null | head -c 6000000 > "$WORK/source.bin"


printf '%-28s %10s %10s %10s\n' archive size bxunzip "7z x"
for case in "text.bin -mo=6 -mmem=16m" "text.bin -mx=9 -mo=16 -mmem=4m" "source.bin -mo=8 -mmem=64m" "source.bin -mx=9 -mo=4 -mmem=1m"; do
    set -- $case
    file=$1; shift
    zip="$WORK/a.zip"
    rm -f "$zip"
    (cd "$WORK" && 7z a -tzip -mm=PPMd -mmt=1 "$@" "$zip" "$file" >/dev/null)
    b=$(for i in $(seq "$RUNS"); do rm -rf "$WORK/o1"; time_one "$BUILD/bin/bxunzip" -o -d "$WORK/o1" "$zip"; done | median)
    s=$(for i in $(seq "$RUNS"); do rm -rf "$WORK/o2"; time_one 7z x -y -mmt=1 -o"$WORK/o2" "$zip"; done | median)
    cmp -s "$WORK/o1/$file" "$WORK/$file" || echo "bxunzip output differs for $case" >&2
    printf '%-28s %10s %10s %10s\n' "$file $*" "$(stat -c %s "$zip")" "$b" "$s"
done
