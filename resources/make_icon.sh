#!/bin/sh
# Draws app.ico (32x32 and 16x16, 32-bit with alpha): a blue archive box with an orange
# arrow pointing into it. Needs ImageMagick. Run from anywhere; writes next to this script.
set -e
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

blue='#1f5fa8'
dark='#123c6e'
lid='#3c7fd0'
orange='#f28c28'
edge='#a8520c'

convert -size 32x32 xc:none \
  -fill "$blue" -stroke "$dark" -strokewidth 1 -draw 'rectangle 4,14 27,30' \
  -fill "$lid" -draw 'rectangle 2,10 29,15' \
  -fill "$dark" -stroke none -draw 'rectangle 12,19 19,21' \
  -fill "$orange" -stroke "$edge" -draw 'polygon 13,1 18,1 18,7 23,7 15.5,15 8,7 13,7' \
  "PNG32:$tmp/32.png"

convert -size 16x16 xc:none \
  -fill "$blue" -stroke "$dark" -strokewidth 1 -draw 'rectangle 2,7 13,15' \
  -fill "$lid" -draw 'rectangle 1,5 14,8' \
  -fill "$orange" -stroke "$edge" -draw 'polygon 6,0 9,0 9,3 12,3 7.5,7.5 3,3 6,3' \
  "PNG32:$tmp/16.png"

convert "$tmp/32.png" "$tmp/16.png" -define icon:format=bmp "$here/app.ico"
