#!/usr/bin/env python3
"""Writes small crafted files whose metadata structures make a reader do far more work than
their size suggests: values and items shared by many tags, pages and images. They are the
fuzzers' seeds for the codec paths and the inputs of bench/hostile-wall.sh.

    tools/make-hostile-files.py DIR [--full]

--full also writes the largest forms (10,000 pages, 10,000 images of 4 MB Exif each)."""
import struct
import sys
from pathlib import Path

ASCII, SHORT, LONG, RATIONAL = 2, 3, 4, 5


def tiff_page(entries, next_offset, at):
    """One classic little-endian IFD at offset `at`; entries are (tag, type, count, value32)."""
    out = struct.pack("<H", len(entries))
    for tag, typ, count, value in sorted(entries):
        out += struct.pack("<HHII", tag, typ, count, value)
    return out + struct.pack("<I", next_offset)


def shared_text(size, word):
    """`size` bytes of printable text with `word` at its start, NUL-terminated."""
    body = (word + " ").encode()
    body += b"x" * (size - len(body) - 1)
    return body + b"\0"


def tiff_file(pages, shared_size, shared_tags, with_gps, description=True):
    """`pages` one-pixel pages; every page's description and its `shared_tags` private ASCII
    tags all point at one shared text of `shared_size` bytes; the first page may carry GPS."""
    out = bytearray(b"II*\0" + struct.pack("<I", 0))
    pixel_at = len(out)
    out += b"\x80\0"
    shared_at = len(out)
    out += shared_text(shared_size, "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1, Model: sd")
    if len(out) % 2:
        out += b"\0"
    gps_at = 0
    if with_gps:
        gps_at = len(out)
        lat_at = gps_at + 2 + 2 * 12 + 4
        out += tiff_page([(1, ASCII, 2, ord("N")), (2, RATIONAL, 3, lat_at)], 0, gps_at)
        out += struct.pack("<6I", 48, 1, 51, 1, 0, 1)
    first = len(out)
    out[4:8] = struct.pack("<I", first)
    per_page = 10 + (1 if description else 0) + shared_tags + (1 if with_gps else 0)
    ifd_bytes = 2 + 12 * per_page + 4
    for p in range(pages):
        at = len(out)
        entries = [
            (256, SHORT, 1, 1), (257, SHORT, 1, 1), (258, SHORT, 1, 8), (259, SHORT, 1, 1),
            (262, SHORT, 1, 1), (273, LONG, 1, pixel_at), (277, SHORT, 1, 1), (278, SHORT, 1, 1),
            (279, LONG, 1, 1), (284, SHORT, 1, 1),
        ]
        if description:
            entries.append((270, ASCII, shared_size, shared_at))
        entries += [(60000 + i, ASCII, shared_size, shared_at) for i in range(shared_tags)]
        if with_gps and p == 0:
            entries.append((34853, LONG, 1, gps_at))
        elif with_gps:
            entries.append((65535, SHORT, 1, 0))
        nxt = at + ifd_bytes if p + 1 < pages else 0
        out += tiff_page(entries, nxt, at)
    return bytes(out)


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, payload, flags=0):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def exif_item(size):
    """A HEIF Exif item: a 4-byte offset, then a TIFF structure with a GPS directory, padded."""
    tiff = bytearray(b"II*\0" + struct.pack("<I", 8))
    tiff += tiff_page([(34853, LONG, 1, 26)], 0, 8)
    tiff += tiff_page([(1, ASCII, 2, ord("N"))], 0, 26)
    tiff += b"\0" * max(0, size - 4 - len(tiff))
    return struct.pack(">I", 0) + bytes(tiff)


def heic_file(images, exif_size, shared=True):
    """`images` HEVC image items (never decoded), each described by an Exif item; the Exif
    items all share one extent when `shared`."""
    hvcc = bytes([1, 1, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5A, 0xF0, 0, 0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 0])
    ipco = box(b"ipco", box(b"hvcC", hvcc) + full_box(b"ispe", 0, struct.pack(">II", 64, 64)))
    ids = [(i + 1, b"hvc1") for i in range(images)] + [(images + i + 1, b"Exif") for i in range(images)]
    iinf = full_box(b"iinf", 1, struct.pack(">I", len(ids)) +
                    b"".join(full_box(b"infe", 2, struct.pack(">HH", i, 0) + t + b"\0") for i, t in ids))
    cdsc = b"".join(box(b"cdsc", struct.pack(">HHH", images + i + 1, 1, i + 1)) for i in range(images))
    iref = full_box(b"iref", 0, cdsc)
    ipma = full_box(b"ipma", 0, struct.pack(">I", images) +
                    b"".join(struct.pack(">HBBB", i + 1, 2, 0x81, 0x02) for i in range(images)))
    hdlr = full_box(b"hdlr", 0, struct.pack(">I", 0) + b"pict" + b"\0" * 12 + b"\0")
    pitm = full_box(b"pitm", 0, struct.pack(">H", 1))
    exif = exif_item(exif_size)
    coded = b"\0\0\0\x01\x26\x01"

    def iloc(mdat_data):
        entries = b""
        for i in range(images):
            entries += struct.pack(">HHHHII", i + 1, 0, 0, 1, mdat_data, len(coded))
        for i in range(images):
            at = mdat_data + len(coded) + (0 if shared else i * len(exif))
            entries += struct.pack(">HHHHII", images + i + 1, 0, 0, 1, at, len(exif))
        return full_box(b"iloc", 1, struct.pack(">BBH", 0x44, 0x00, len(ids)) + entries)

    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    rest = hdlr + pitm + iinf + iref + box(b"iprp", ipco + ipma)
    probe = ftyp + full_box(b"meta", 0, rest + iloc(0))
    mdat_data = len(probe) + 8
    meta = full_box(b"meta", 0, rest + iloc(mdat_data))
    payload = coded + (exif if shared else exif * images)
    return ftyp + meta + box(b"mdat", payload)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    full = "--full" in sys.argv[2:]
    files = {
        "tiff-shared-tags.tif": tiff_file(1, 4 * 1024 * 1024, 200, True),
        "tiff-gps-shared-values.tif": tiff_file(1, 1024 * 1024, 20, True),
        "tiff-pages-shared-description.tif": tiff_file(1000, 1024 * 1024, 0, False),
        "heic-images-shared-exif.heic": heic_file(1000, 4 * 1024 * 1024),
    }
    if full:
        files["tiff-10000-pages.tif"] = tiff_file(10000, 1024 * 1024, 0, False)
        files["heic-10000-images-shared-exif.heic"] = heic_file(10000, 4 * 1024 * 1024)
    for name, data in files.items():
        (out / name).write_bytes(data)
        print(f"{out / name}  {len(data):,} bytes")


if __name__ == "__main__":
    main()
