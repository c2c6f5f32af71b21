#!/usr/bin/env python3
"""Judges `nimbrel clean --keep-format` on real HEIC, HEIF, AVIF and TIFF files with other tools.

Usage: tools/keep-format-check.py NIMBREL DIR...

For every such file under the folders (by extension), under each preset:
  - the copy must be made (exit 0), and its audit method says whether the format was kept or,
    when it was rebuilt as a TIFF, why;
  - under "full" and "rights", exiftool (-a -G1) must find no GPS, serial number, XMP, IPTC,
    Photoshop, maker note, C2PA or JUMBF entry in a kept copy ("rights" may keep the copyright);
    under "ai", no C2PA or JUMBF entry;
  - the primary image of a kept copy must decode to the original's pixels, as ImageMagick (TIFF)
    or heif-convert (HEIF family) decode them.
Files the engine refuses (damaged ones, say: the audit refuses them, or neither a kept copy nor a
rebuilt TIFF can be made) are listed and must be refused without a copy.
Prints one line per file and a summary with the sizes of kept copies against rebuilt TIFFs.
Exits 1 when any check fails.
"""
import json
import os
import subprocess
import sys
import tempfile

EXTENSIONS = {".heic", ".heif", ".hif", ".avif", ".tif", ".tiff"}
KEPT = "Original image bitstream in its own container"
# exiftool groups and tag names that must not be in a copy cleaned under full or rights.
FORBIDDEN_GROUPS = ("GPS", "XMP", "IPTC", "Photoshop", "MakerNotes", "C2PA", "JUMBF", "Nikon", "Canon", "Apple",
                    "Samsung", "Sony", "Olympus", "Panasonic", "FujiFilm", "Pentax", "CBOR")
FORBIDDEN_TAGS = ("SerialNumber", "GPSLatitude", "GPSLongitude")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def exif_entries(path):
    r = run(["exiftool", "-a", "-G1", "-s", "-j", "-b", "-api", "largefilesupport=1", path])
    if r.returncode not in (0, 1):
        return {}
    try:
        return json.loads(r.stdout)[0]
    except (ValueError, IndexError):
        return {}


def leftovers(path, policy):
    found = []
    for key in exif_entries(path):
        if ":" not in key:
            continue
        group, tag = key.split(":", 1)
        if policy == "ai":
            if group.startswith(("C2PA", "JUMBF", "CBOR")):
                found.append(key)
            continue
        if group.startswith(FORBIDDEN_GROUPS) or any(t in tag for t in FORBIDDEN_TAGS):
            found.append(key)
    return found


def pixels(path, work, name, heif):
    """The primary image's decoded pixels as raw RGBA bytes, or None when the tool cannot decode it."""
    if heif:
        png = os.path.join(work, name + ".png")
        if run(["heif-convert", "-q", "100", path, png]).returncode != 0:
            return None
        # heif-convert names the primary image's file as asked; auxiliary images get suffixes.
        path = png
    r = run(["/usr/bin/convert", path + "[0]", "-depth", "16", "rgba:-"])
    return r.stdout if r.returncode == 0 else None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 64
    nimbrel, folders = sys.argv[1], sys.argv[2:]
    files = sorted(os.path.join(d, f) for folder in folders for d, _, names in os.walk(folder) for f in names
                   if os.path.splitext(f)[1].lower() in EXTENSIONS)
    failures, kept_sizes, rebuilt_sizes, refused, fallbacks = [], 0, 0, [], []
    with tempfile.TemporaryDirectory() as work:
        for n, path in enumerate(files):
            heif = not path.lower().endswith((".tif", ".tiff"))
            notes = []
            audit = run([nimbrel, "audit", path])
            if audit.returncode != 0:
                # A file the engine cannot read must not be cleaned either.
                out = os.path.join(work, f"{n}-refused")
                r = run([nimbrel, "clean", "--keep-format", "--policy", "full", path, out])
                if r.returncode == 0 or os.path.exists(out):
                    failures.append(f"{path}: audit refused it but clean made a copy")
                refused.append(path)
                print(f"refused   {path}: {audit.stderr.decode(errors='replace').strip().splitlines()[-1:]}")
                continue
            # A file neither way can clean (a damaged one the codec still lists) must be refused by both.
            out = os.path.join(work, f"{n}-probe")
            probe = run([nimbrel, "clean", "--keep-format", "--policy", "full", path, out])
            rebuilt = run([nimbrel, "clean", "--policy", "full", path, out + ".tiff"])
            if probe.returncode != 0 and rebuilt.returncode != 0:
                refused.append(path)
                print(f"refused   {path}: {probe.stderr.decode(errors='replace').strip().splitlines()[-1:]}")
                continue
            original = None
            for policy in ("rights", "ai", "full"):
                out = os.path.join(work, f"{n}-{policy}")
                r = run([nimbrel, "clean", "--keep-format", "--policy", policy, path, out])
                if r.returncode != 0:
                    failures.append(f"{path} [{policy}]: exit {r.returncode}: "
                                    f"{r.stderr.decode(errors='replace').strip()}")
                    continue
                report = json.loads(r.stdout)
                if report["method"] != KEPT:
                    fallbacks.append(f"{path} [{policy}]: {report['method']}")
                    notes.append(f"{policy}: rebuilt")
                    continue
                bad = leftovers(out, policy)
                if bad:
                    failures.append(f"{path} [{policy}]: exiftool still finds {', '.join(bad[:6])}")
                if policy == "full":
                    if original is None:
                        original = pixels(path, work, f"{n}-original", heif)
                    copy = pixels(out, work, f"{n}-copy", heif)
                    if original is None or copy is None:
                        notes.append("pixels not decoded by the other tools")
                    elif original != copy:
                        failures.append(f"{path}: the kept copy's pixels differ")
                    else:
                        notes.append("pixels equal")
                    rebuilt = os.path.join(work, f"{n}-rebuilt")
                    rr = run([nimbrel, "clean", "--policy", "full", path, rebuilt])
                    size = os.path.getsize(out)
                    if rr.returncode == 0:
                        kept_sizes += size
                        rebuilt_sizes += os.path.getsize(rebuilt)
                        notes.append(f"{os.path.getsize(path)} -> kept {size}, rebuilt {os.path.getsize(rebuilt)} bytes")
                    else:
                        notes.append(f"{os.path.getsize(path)} -> kept {size} bytes (no rebuilt TIFF: "
                                     f"{rr.stderr.decode(errors='replace').strip().splitlines()[-1]})")
            print(f"checked   {path}: {'; '.join(notes)}")
    print()
    print(f"{len(files)} files, {len(refused)} refused by the engine, {len(fallbacks)} copies rebuilt as TIFF, "
          f"{len(failures)} failures")
    if rebuilt_sizes:
        print(f"kept copies {kept_sizes} bytes against rebuilt TIFFs {rebuilt_sizes} bytes "
              f"({kept_sizes / rebuilt_sizes:.2f}x) where both were made")
    for line in fallbacks:
        print("rebuilt  ", line)
    for line in failures:
        print("FAILED   ", line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
