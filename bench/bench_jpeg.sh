#!/bin/sh
# Method-96 decode speed and size beside the JPEG itself, with djpeg's decode speed for
# scale (best of three runs each). Usage: bench/bench_jpeg.sh   (build: see lib.sh)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
bench_build bxjpeg96
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
best() {  # seconds of the fastest of three runs of "$@"
    python3 -c 'import subprocess,sys,time
b = 1e9
for _ in range(3):
    t = time.perf_counter(); subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True); b = min(b, time.perf_counter() - t)
print("%.4f" % b)' "$@"
}
convert -seed 11 -size 2400x1600 plasma:fractal -blur 0x1 "$work/smooth.ppm"
# Photograph-like: 12 megapixels with sensor noise.
convert -seed 99 -size 4000x3000 plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian "$work/photo.ppm"
printf '%-32s %10s %10s %7s %12s %12s\n' case jpeg method96 ratio "decode MB/s" "djpeg MB/s"
for case in "smooth -quality 75" "smooth -quality 95 -sample 1x1" "smooth -quality 90 -restart 4" \
            "photo -quality 90" "photo -quality 95 -sample 2x1"; do
    set -- $case
    src=$1; shift
    cjpeg "$@" "$work/$src.ppm" > "$work/a.jpg"
    "$BX_BIN/bxjpeg96" enc "$work/a.jpg" "$work/a.b96" 4
    "$BX_BIN/bxjpeg96" dec "$work/a.b96" "$work/o.jpg"
    cmp "$work/a.jpg" "$work/o.jpg"
    j=$(stat -c %s "$work/a.jpg"); b=$(stat -c %s "$work/a.b96")
    td=$(best "$BX_BIN/bxjpeg96" dec "$work/a.b96" "$work/o.jpg")
    tj=$(best djpeg -outfile /dev/null "$work/a.jpg")
    echo "$case|$j|$b|$td|$tj" | awk -F'|' '{printf "%-32s %10d %10d %7.3f %12.1f %12.1f\n", $1, $2, $3, $3/$2, $2/1e6/$4, $2/1e6/$5}'
done
