#!/bin/sh
# Method-96 decode speed and size beside the JPEG itself (release build, no sanitizers).
# Usage: bench/bench_jpeg.sh [build-dir]   (default build/bench-jpeg)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-jpeg}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBX_SANITIZE=OFF >/dev/null
cmake --build "$build" --target bxjpeg96 -j8 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -seed 11 -size 2400x1600 plasma:fractal -blur 0x1 "$work/img.ppm"
printf '%-22s %10s %10s %8s %12s %12s\n' case jpeg method96 ratio "decode MB/s" "djpeg MB/s"
for opts in "-quality 75" "-quality 95 -sample 1x1" "-quality 90 -restart 4"; do
    cjpeg $opts "$work/img.ppm" > "$work/a.jpg"
    "$build/bin/bxjpeg96" enc "$work/a.jpg" "$work/a.b96" 4
    j=$(stat -c %s "$work/a.jpg"); b=$(stat -c %s "$work/a.b96")
    t0=$(date +%s.%N); for i in 1 2 3; do "$build/bin/bxjpeg96" dec "$work/a.b96" "$work/o.jpg"; done; t1=$(date +%s.%N)
    cmp "$work/a.jpg" "$work/o.jpg"
    for i in 1 2 3; do djpeg "$work/a.jpg" > /dev/null; done; t2=$(date +%s.%N)
    echo "$opts|$j|$b|$t0|$t1|$t2" | awk -F'|' '{printf "%-22s %10d %10d %8.3f %12.1f %12.1f\n", $1, $2, $3, $3/$2, 3*$2/1e6/($5-$4), 3*$2/1e6/($6-$5)}'
done
