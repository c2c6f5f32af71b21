#!/usr/bin/env bash
# Whole-process figures of `nimbrel export`:
#  1. 1,000 small JPEGs (about 60 KB, EXIF GPS and serial) exported with --no-audit --policy full,
#     beside `cp -r` + `exiv2 -d a` over the same files, one process each, in the same run;
#  2. where that time goes: intake, staging and delivery timed apart (export-phases);
#  3. peak memory of exporting 20 files of 50 MB, beside one such file;
#  4. rapid policy switching on a 100 MB PNG (policy-switch).
# Usage: bench/export-wall.sh [BUILD_DIR]   (default build/release; needs hyperfine, exiftool,
# ImageMagick, exiv2 and /usr/bin/time)
set -euo pipefail
build=$(realpath "${1:-build/release}")
nimbrel=$build/bin/nimbrel
work=$(mktemp -d /tmp/nimbrel-export-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The working folders of these runs stay inside the scratch folder.
export XDG_CACHE_HOME=$work/cache

# A PNG of about $3 bytes: $1 x $2 pixels of stored (incompressible) rows and a prompt.
noise_png() {
  python3 - "$@" <<'PY'
import os, struct, sys, zlib
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
comp, data, row = zlib.compressobj(0), bytearray(), os.urandom(w * 3)
for y in range(h):
    data += comp.compress(b'\x00' + (os.urandom(w * 3) if y % 8 == 0 else row))
data += comp.flush()
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
png += chunk(b'tEXt', b'parameters\x00a lighthouse at dusk, Steps: 30, Sampler: Euler')
for i in range(0, len(data), 1 << 20):
    png += chunk(b'IDAT', bytes(data[i:i + (1 << 20)]))
open(out, 'wb').write(png + chunk(b'IEND', b''))
PY
}

# 1,000 JPEGs from 20 distinct pictures with a GPS position and serial numbers.
mkdir seeds small
for s in $(seq 1 20); do
  convert -size 560x420 -seed "$s" plasma:fractal -attenuate 0.3 +noise Gaussian -quality 88 "seeds/$s.jpg"
done
exiftool -q -overwrite_original -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 \
  -GPSLongitudeRef=E -SerialNumber=CAM-0042 -BodySerialNumber=BODY-98765 seeds/
for i in $(seq 1 1000); do cp "seeds/$(( i % 20 + 1 )).jpg" "small/IMG_$(printf %04d "$i").JPG"; done
echo "1,000 JPEGs, $(du -sb small | cut -f1) bytes"

hyperfine -N -w 2 -r 10 --export-markdown small.md \
  -p "bash -c 'rm -rf out; mkdir out'" -n "nimbrel export --no-audit --policy full" \
  "$nimbrel export --no-audit --policy full --to out small" \
  -p "rm -rf copy" -n "cp -r + exiv2 -d a" "bash -c 'cp -r small copy && exiv2 -d a copy/*'" >/dev/null
cat small.md
python3 - small.md <<'PY'
import re, sys
for line in open(sys.argv[1]):
    m = re.match(r'\|\s*`?([^|`]+?)`?\s*\|\s*([\d.]+)', line)
    if m and not m.group(1).startswith('Command'):
        print(f'{m.group(1)}: {1000 / (float(m.group(2)) / 1000):.0f} files/s')
PY

echo; echo "Phases (three runs):"
for run in 1 2 3; do
  rm -rf out && mkdir out
  "$build/bench/export-phases" --no-audit --policy full small out | tail -1
done

echo; echo "Peak memory, --no-audit --policy full:"
mkdir big
noise_png 4100 4100 big/00.png
for i in $(seq -w 1 19); do cp big/00.png "big/$i.png"; done
echo "files of $(stat -c %s big/00.png) bytes"
rm -rf out && mkdir out
/usr/bin/time -f "  one file:  peak RSS %M KiB, %e s" "$nimbrel" export --no-audit --policy full --to out big/00.png >/dev/null
rm -rf out && mkdir out
/usr/bin/time -f "  20 files:  peak RSS %M KiB, %e s" "$nimbrel" export --no-audit --policy full --to out big >/dev/null
rm -rf out big

echo; echo "Policy switching on a 100 MB PNG:"
noise_png 5800 5800 huge.png
ls -l huge.png | awk '{print "  " $5 " bytes"}'
"$build/bench/policy-switch" huge.png 12 25 | sed 's/^/  /'
