#!/usr/bin/env bash
# Whole-process wall time of the codec fallback: `nimbrel clean --policy full` on a 12-megapixel
# HEIC and a 50 MB TIFF beside exiftool and ImageMagick (plain and zip-compressed TIFF), with
# the size of each rebuilt TIFF, and audit against clean of a 40-megapixel HEIC (inspection must
# never decode pixels). A second nimbrel binary, when given, is timed beside the first.
# Usage: bench/fallback-wall.sh [BUILD_DIR] [OTHER_NIMBREL]   (default build/release; needs hyperfine)
set -euo pipefail
build=${1:-build/release}
nimbrel=$(realpath "$build/bin/nimbrel")
other=${2:+$(realpath "$2")}
work=$(mktemp -d /tmp/nimbrel-fallback-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert -size 4000x3000 plasma:fractal -blur 0x1 photo.png
convert photo.png -quality 80 photo12.heic
exiftool -q -overwrite_original -GPSLatitude=38.78 -GPSLatitudeRef=N -GPSLongitude=9.5 -GPSLongitudeRef=W \
  -SerialNumber=RV1234 photo12.heic || true
convert -size 4100x4100 xc: +noise Random -depth 8 -compress none big.tiff
exiftool -q -overwrite_original -GPSLatitude=38.78 -GPSLatitudeRef=N -SerialNumber=RV1234 big.tiff
convert -size 7700x5200 plasma:fractal -quality 80 photo40.heic
ls -l photo12.heic big.tiff photo40.heic

for f in photo12.heic big.tiff; do
  extra=()
  [ -n "$other" ] && extra=(-n "other nimbrel clean --policy full" -p "rm -f other.tiff" \
    "$other clean --policy full $f other.tiff")
  hyperfine -w 1 -r 5 -N \
    -n "nimbrel clean --policy full" -p "rm -f out.tiff" "$nimbrel clean --policy full $f out.tiff" \
    "${extra[@]}" \
    -n "exiftool -all= -o" -p "rm -f ex-out.${f##*.}" "exiftool -q -all= -o ex-out.${f##*.} $f" \
    -n "convert -strip" -p true "convert $f -strip im-out.tiff" \
    -n "convert -strip -compress zip" -p true "convert $f -strip -compress zip im-zip.tiff" \
    --export-markdown "r-$f.md" >/dev/null
  echo "$f"; cat "r-$f.md"
  ls -l "$f" out.tiff ${other:+other.tiff} im-out.tiff im-zip.tiff | awk '{print "  " $5, $9}'
done
hyperfine -w 1 -r 5 -N \
  -n "nimbrel audit (40 MP HEIC)" -p true "$nimbrel audit photo40.heic" \
  -n "nimbrel clean (40 MP HEIC)" -p "rm -f out40.tiff" "$nimbrel clean --policy full photo40.heic out40.tiff" \
  --export-markdown r-40.md >/dev/null
cat r-40.md
