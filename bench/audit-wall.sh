#!/usr/bin/env bash
# Whole-process wall time of `nimbrel audit` on a ~30 MB JPEG that carries a camera's EXIF with its
# maker note, and on a batch of 1,000 small JPEGs with the same EXIF, for several nimbrel binaries
# in one run (for example the build before a change and the build after it).
# Usage: bench/audit-wall.sh CAMERA_JPEG NIMBREL...   (needs hyperfine, ImageMagick, exiftool)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 CAMERA_JPEG NIMBREL..." >&2; exit 64; }
camera=$(realpath "$1")
shift
bins=()
for b in "$@"; do bins+=("$(realpath "$b")"); done
work=$(mktemp -d /tmp/nimbrel-audit-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The camera's EXIF, maker note included, copied onto a large noisy picture and a small one.
convert -size 5000x3400 xc: +noise Random -quality 92 big.jpg
convert -size 320x240 plasma:fractal -quality 85 seed.jpg
exiftool -q -overwrite_original -TagsFromFile "$camera" -all:all big.jpg seed.jpg
ls -l big.jpg seed.jpg
exiftool -a -G1 -s -Make -MakerNotes:all big.jpg | grep -i -E 'Make|Serial' || true

mkdir small
for i in $(seq 1 1000); do cp seed.jpg "small/$i.jpg"; done

args=()
for b in "${bins[@]}"; do args+=(-n "audit 30 MB JPEG: $b" "$b audit big.jpg"); done
hyperfine -N -w 2 -r 20 --export-markdown big.md "${args[@]}" >/dev/null
cat big.md

args=()
for b in "${bins[@]}"; do
  args+=(-n "audit 1,000 small JPEGs: $b" "bash -c 'for f in small/*.jpg; do $b audit \$f >/dev/null; done'")
done
hyperfine -w 1 -r 5 --export-markdown batch.md "${args[@]}" >/dev/null
cat batch.md
