#!/usr/bin/env bash
# What cleaning HEIC and TIFF files in their own format costs, against the peers, in one run:
#   - a 12-megapixel phone HEIC: `nimbrel clean --keep-format --policy full`, today's rebuilt TIFF,
#     and `exiftool -all= -o OUT IN`;
#   - a ~50 MB TIFF with EXIF, GPS and XMP: the same two nimbrel commands, and `cp` + `exiv2 -d a`.
# Sizes of the copies are printed after the timings.
# Usage: bench/keep-format-wall.sh NIMBREL [HEIC]   (needs hyperfine, exiftool, exiv2 and ImageMagick;
#        RUNS= optional, default 10; HEIC defaults to the corpus's iPhone 13 Pro Max photo)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 NIMBREL [HEIC]" >&2; exit 64; }
here=$(cd "$(dirname "$0")/.." && pwd)
nimbrel=$(realpath "$1")
heic=$(realpath "${2:-$here/../shared/corpus/public/exif-samples/heic/mobile/iphone_13_pro_max.HEIC}")
runs=${RUNS:-10}
work=$(mktemp -d /tmp/nimbrel-keep-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# 4200 x 4000 RGB, 8 bits, uncompressed: 50.4 MB of pixels, with the metadata a camera writes.
/usr/bin/convert -size 4200x4000 plasma:fractal -depth 8 -compress none "$work/big.tif"
exiftool -q -overwrite_original -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 \
  -GPSLongitudeRef=E -SerialNumber=SN123456 -XMP-dc:Creator=Someone -Make=Camera -Model=Model "$work/big.tif"

hyperfine -N -w 2 -r "$runs" --prepare "rm -f $work/keep.heic $work/rebuilt.tiff $work/exiftool.heic" \
  -n "nimbrel keep-format" "$nimbrel clean --keep-format --policy full $heic $work/keep.heic" \
  -n "nimbrel rebuilt TIFF" "$nimbrel clean --policy full $heic $work/rebuilt.tiff" \
  -n "exiftool -all=" "exiftool -q -all= -o $work/exiftool.heic $heic"

hyperfine -w 2 -r "$runs" --prepare "rm -f $work/keep.tif $work/rebuilt.tiff $work/exiv2.tif" \
  -n "nimbrel keep-format" "$nimbrel clean --keep-format --policy full $work/big.tif $work/keep.tif" \
  -n "nimbrel rebuilt TIFF" "$nimbrel clean --policy full $work/big.tif $work/rebuilt.tiff" \
  -n "cp + exiv2 -d a" "cp $work/big.tif $work/exiv2.tif && exiv2 -d a $work/exiv2.tif"

"$nimbrel" clean --keep-format --policy full "$heic" "$work/keep.heic" >/dev/null
"$nimbrel" clean --policy full "$heic" "$work/rebuilt.tiff" >/dev/null
"$nimbrel" clean --keep-format --policy full "$work/big.tif" "$work/keep.tif" >/dev/null
echo "sizes (bytes): HEIC $(stat -c %s "$heic"), kept $(stat -c %s "$work/keep.heic"), rebuilt $(stat -c %s "$work/rebuilt.tiff");" \
     "TIFF $(stat -c %s "$work/big.tif"), kept $(stat -c %s "$work/keep.tif")"
