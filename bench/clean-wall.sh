#!/usr/bin/env bash
# Whole-process wall time of `nimbrel clean --policy full` against the physical floor
# (two SHA-256 passes and one read of the file) and against exiv2 / exiftool, plus a batch of
# small JPEGs against jpegtran, and peak memory of clean.
# Usage: bench/clean-wall.sh [BUILD_DIR]   (default build/release; needs hyperfine, /usr/bin/time)
set -euo pipefail
build=${1:-build/release}
nimbrel=$(realpath "$build/bin/nimbrel")
work=$(mktemp -d /tmp/nimbrel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A ~100 MB PNG of noise (incompressible, so the file really is that large) with metadata.
python3 - <<'PY'
import os, struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
w, h = 5800, 5800
raw = bytearray()
rnd = os.urandom(w * 3)
row = b'\x00' + rnd
data = zlib.compress(row * 1, 1)
# Distinct rows keep the stream large; level 0 stores them as they are.
comp = zlib.compressobj(0)
out = bytearray()
for y in range(h):
    out += comp.compress(b'\x00' + os.urandom(w * 3)) if y % 8 == 0 else comp.compress(b'\x00' + rnd)
out += comp.flush()
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
png += chunk(b'tEXt', b'parameters\x00a lighthouse at dusk, Steps: 30, Sampler: Euler')
for i in range(0, len(out), 1 << 20):
    png += chunk(b'IDAT', bytes(out[i:i + (1 << 20)]))
png += chunk(b'IEND', b'')
open('big.png', 'wb').write(png)
PY
# A ~30 MB JPEG: a large noisy picture at high quality, with EXIF/GPS/XMP added by exiftool.
convert -size 5000x3400 xc: +noise Random -quality 92 big.jpg
exiftool -q -overwrite_original -GPSLatitude=51.5 -GPSLatitudeRef=N -GPSLongitude=0.1 -GPSLongitudeRef=W \
  -SerialNumber=12345 -XMP-dc:Rights="(c) bench" big.jpg
ls -l big.png big.jpg

for f in big.png big.jpg; do
  ext=${f##*.}
  cp "$f" "exiv2-$f"
  hyperfine -w 1 -r 5 -N --export-markdown "result-$f.md" \
    -n "nimbrel clean --policy full" -p "rm -f out.$ext" "$nimbrel clean --policy full $f out.$ext" \
    -n "floor: sha256sum x2 + cat" -p true "bash -c 'sha256sum $f; sha256sum $f; cat $f > /dev/null'" \
    -n "exiv2 -d a" -p "cp $f exiv2-$f" "exiv2 -d a exiv2-$f" \
    -n "exiftool -all=" -p "rm -f exiftool-out.$ext" "exiftool -q -all= -o exiftool-out.$ext $f" >/dev/null
  cat "result-$f.md"
  rm -f "out.$ext"
  /usr/bin/time -f "peak RSS of clean on $f: %M KiB (file $(stat -c %s "$f") bytes)" \
    "$nimbrel" clean --policy full "$f" "out.$ext" >/dev/null
  rm -f "out.$ext"
done

# 1,000 small JPEGs, one process each.
mkdir small out-n out-j
convert -size 320x240 plasma:fractal -quality 85 seed.jpg
exiftool -q -overwrite_original -GPSLatitude=40 -GPSLatitudeRef=N -SerialNumber=42 seed.jpg
for i in $(seq 1 1000); do cp seed.jpg "small/$i.jpg"; done
t0=$(date +%s.%N)
for i in $(seq 1 1000); do "$nimbrel" clean --policy full "small/$i.jpg" "out-n/$i.jpg" >/dev/null; done
t1=$(date +%s.%N)
for i in $(seq 1 1000); do jpegtran -copy none -outfile "out-j/$i.jpg" "small/$i.jpg"; done
t2=$(date +%s.%N)
python3 -c "
n=1000; a=$t1-$t0; b=$t2-$t1
print(f'batch of {n} small JPEGs: nimbrel {n/a:.0f} files/s, jpegtran -copy none {n/b:.0f} files/s')"
