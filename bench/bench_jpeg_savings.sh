#!/bin/sh
# What bxpack --add saves on JPEGs (method 96 where it pays, else Deflate or stored), beside
# zip -9 on the same files; then the cost of one 12-megapixel photo: compress time, peak
# memory, and extraction speed through the engine (release build, no sanitizers).
# Usage: bench/bench_jpeg_savings.sh [stub.exe]   (build: see lib.sh)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
stub=${1:-$root/build/win32/bin/unzipstub-jpeg-de.exe}
[ -f "$stub" ] || { echo "no stub at $stub (build the Win32 tree first)" >&2; exit 1; }
. "$root/bench/lib.sh"
bench_build bxpack bxunzip
bin=$BX_BIN
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"

# Synthetic photographs: fractal plasma (smooth), the same with sensor-like noise, and
# gradients, at several sizes; each through cjpeg at several settings.
n=0
for size in 640x480 1600x1200 3000x2000; do
    for kind in plasma noisy gradient; do
        n=$((n + 1))
        case $kind in
            plasma) convert -seed $n -size $size plasma:fractal -blur 0x1 "$work/src.ppm" ;;
            noisy) convert -seed $n -size $size plasma:fractal -blur 0x2 -attenuate 0.4 +noise Gaussian "$work/src.ppm" ;;
            gradient) convert -size $size gradient:navy-orange -swirl 120 "$work/src.ppm" ;;
        esac
        for opts in "-quality 50" "-quality 75" "-quality 90" "-quality 95 -sample 1x1" "-quality 85 -optimize" \
                    "-quality 80 -restart 8"; do
            tag=$(echo "$opts" | tr -d ' -')
            cjpeg $opts "$work/src.ppm" > "$work/corpus/$kind-$size-$tag.jpg"
        done
    done
done

jpeg_bytes=$(cat "$work"/corpus/*.jpg | wc -c)
count=$(ls "$work"/corpus/*.jpg | wc -l)
t0=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/mem" "$bin/bxpack" --stub "$stub" --add "$work/corpus" -o "$work/c.exe" -v > "$work/list"
t1=$(date +%s.%N)
(cd "$work/corpus" && zip -q -9 "$work/z.zip" ./*.jpg)
after=$(awk '{s += $3} END {print s}' "$work/list")
m96=$(awk '$1 == 96 {c++} END {print c + 0}' "$work/list")
zip9=$(unzip -v "$work/z.zip" | awk 'END {print $2}')
echo "corpus: $count cjpeg files, $m96 of them method 96"
printf '%-16s %12s %12s %8s %9s %10s\n' tool "JPEG bytes" "after" "saved %" "time s" "peak MiB"
echo "$jpeg_bytes $after $t0 $t1 $(cat "$work/mem")" |
    awk '{printf "%-16s %12d %12d %8.2f %9.2f %10.1f\n", "bxpack --add", $1, $2, 100 * (1 - $2 / $1), $4 - $3, $5 / 1024}'
echo "$jpeg_bytes $zip9" | awk '{printf "%-16s %12d %12d %8.2f\n", "zip -9", $1, $2, 100 * (1 - $2 / $1)}'

# One 12-megapixel photo (4000x3000, 4:2:0, quality 90).
mkdir "$work/big" "$work/out"
convert -seed 99 -size 4000x3000 plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian "$work/src.ppm"
cjpeg -quality 90 "$work/src.ppm" > "$work/big/photo12mp.jpg"
j=$(stat -c %s "$work/big/photo12mp.jpg")
t0=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/mem" "$bin/bxpack" --stub "$stub" --add "$work/big/photo12mp.jpg" -o "$work/b.exe" -v > "$work/list"
t1=$(date +%s.%N)
"$bin/bxunzip" -d "$work/out" "$work/b.exe" > /dev/null 2>&1
t2=$(date +%s.%N)
/usr/bin/time -f %M -o "$work/umem" "$bin/bxunzip" -o -d "$work/out" "$work/b.exe" > /dev/null 2>&1 || true
cmp "$work/big/photo12mp.jpg" "$work/out/photo12mp.jpg"
t3=$(date +%s.%N)
for i in 1 2 3; do djpeg "$work/big/photo12mp.jpg" > /dev/null; done
t4=$(date +%s.%N)
echo
printf '%-16s %12s %12s %8s %9s %10s %12s %12s %12s\n' "12 MP photo" "JPEG bytes" "after" "saved %" "pack s" \
    "peak MiB" "unpack MB/s" "unpack MiB" "djpeg MB/s"
echo "$j $(awk '{print $1, $3}' "$work/list") $t0 $t1 $t2 $(cat "$work/mem") $(cat "$work/umem") $t3 $t4" |
    awk '{printf "%-16s %12d %12d %8.2f %9.2f %10.1f %12.1f %12.1f %12.1f\n", "method " $2, $1, $3,
          100 * (1 - $3 / $1), $5 - $4, $7 / 1024, $1 / 1e6 / ($6 - $5), $8 / 1024, 3 * $1 / 1e6 / ($10 - $9)}'
