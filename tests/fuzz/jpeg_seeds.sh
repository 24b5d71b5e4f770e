#!/bin/sh
# Makes a small seed corpus for fuzz_jpeg: method-96 streams of cjpeg outputs.
# usage: jpeg_seeds.sh OUT_DIR [BIN_DIR holding bxjpeg96]
set -eu
out=${1:?usage: jpeg_seeds.sh OUT_DIR [BIN_DIR]}
bin=${2:-$(dirname "$0")/../../build/native/bin}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Small pictures keep each run short; the options cover the scan layouts the coder models.
convert -size 48x32 gradient:red-blue "$tmp/colour.ppm"
convert -size 40x24 plasma:fractal -seed 7 "$tmp/plasma.ppm" 2>/dev/null || convert -size 40x24 xc:gray "$tmp/plasma.ppm"
convert -size 33x17 gradient: -colorspace Gray "$tmp/grey.pgm"
n=0
for src in colour plasma grey; do
  for opts in "-quality 75" "-quality 95 -sample 1x1" "-quality 50 -restart 1" "-optimize -quality 30"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    cjpeg $opts -outfile "$tmp/$n.jpg" "$tmp/$src".p?m
    for band in 0 3; do
      "$bin/bxjpeg96" enc "$tmp/$n.jpg" "$out/seed-$n-$band.j96" "$band" >/dev/null
    done
  done
done
ls "$out" | wc -l
