#!/usr/bin/env python3
"""Writes small images with text hidden in the low bits of their pixels, in every layout the
engine reads (PNG RGBA/RGB/grey+alpha, 8 and 16 bits, interlaced; lossless WebP; lossy WebP with a
lossless alpha plane), as seeds for fuzz/corpus/hidden-text-fuzz.

Usage: make-hidden-text-seeds.py OUTPUT_FOLDER   (needs ImageMagick's convert and cwebp)
       make-hidden-text-seeds.py --bench OUTPUT_FOLDER: plain-2048.png and payload-2048.png, two
       2048x2048 RGBA pictures of fine noise, the second with a stealth_pngcomp payload"""
import gzip, os, struct, subprocess, sys, tempfile, zlib

TEXT = b'a lighthouse at dusk\nNegative prompt: blurry\nSteps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1'


def bits(signature, payload):
    out = []
    for byte in signature.encode() + len(payload * 8).to_bytes(4, 'big') + payload:
        out += [(byte >> (7 - i)) & 1 for i in range(8)]
    return out


def raster(width, height, signature):
    """RGBA samples, row by row, with the text written column by column."""
    px = bytearray()
    for y in range(height):
        for x in range(width):
            px += bytes([(x * 7 + y) & 255, (x * 3 + y * 5) & 255, (x + y * 11) & 255, 255])
    payload = gzip.compress(TEXT) if signature.endswith('comp') else TEXT
    stream = bits(signature, payload)
    channels = [3] if signature.startswith('stealth_png') else [0, 1, 2]
    i = 0
    for x in range(width):
        for y in range(height):
            for c in channels:
                if i < len(stream):
                    at = (y * width + x) * 4 + c
                    px[at] = (px[at] & 0xFE) | stream[i]
                    i += 1
    return bytes(px)


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def write_png(path, width, height, rgba, colour_type, depth):
    """A non-interlaced PNG of the RGBA samples as grey+alpha (4), RGB (2) or RGBA (6), 8 or 16 bits."""
    pick = {2: (0, 1, 2), 4: (0, 3), 6: (0, 1, 2, 3)}[colour_type]
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            for c in pick:
                v = rgba[(y * width + x) * 4 + c]
                rows += bytes([v, 0x5A]) if depth == 16 else bytes([v])  # 16 bits: the text in the high byte
    ihdr = struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) +
                chunk(b'IEND', b''))


def main(out):
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp()
    for name, w, h, sig, colour_type, depth in [
            ('png-rgba-alpha.png', 24, 160, 'stealth_pnginfo', 6, 8),
            ('png-rgba16.png', 24, 160, 'stealth_pngcomp', 6, 16),
            ('png-rgb.png', 24, 60, 'stealth_rgbinfo', 2, 8),
            ('png-grey-alpha.png', 40, 160, 'stealth_pnginfo', 4, 8),
            ('png-short.png', 60, 20, 'stealth_rgbcomp', 6, 8)]:
        write_png(os.path.join(out, name), w, h, raster(w, h, sig), colour_type, depth)
    raw = os.path.join(tmp, 'interlaced.rgba')
    with open(raw, 'wb') as f:
        f.write(raster(24, 160, 'stealth_pngcomp'))
    subprocess.run(['/usr/bin/convert', '-size', '24x160', '-depth', '8', f'rgba:{raw}', '-interlace', 'PNG',
                    'PNG32:' + os.path.join(out, 'png-rgba-interlaced.png')], check=True)
    for name, sig, options in [('webp-lossless-alpha.webp', 'stealth_pngcomp', ['-lossless', '-exact']),
                               ('webp-lossless-rgb.webp', 'stealth_rgbinfo', ['-lossless', '-exact']),
                               ('webp-lossy-alpha.webp', 'stealth_pnginfo', ['-q', '80', '-alpha_q', '100'])]:
        png = os.path.join(tmp, name + '.png')
        raw = os.path.join(tmp, name + '.rgba')
        with open(raw, 'wb') as f:
            f.write(raster(24, 160, sig))
        subprocess.run(['/usr/bin/convert', '-size', '24x160', '-depth', '8', f'rgba:{raw}', png], check=True)
        subprocess.run(['cwebp', '-quiet', *options, png, '-o', os.path.join(out, name)], check=True)


def bench(out):
    os.makedirs(out, exist_ok=True)
    size = 2048
    rng = __import__('random').Random(1)
    px = bytearray(size * size * 4)
    for i in range(0, len(px), 4):
        px[i], px[i + 1], px[i + 2], px[i + 3] = rng.randrange(256), rng.randrange(256), rng.randrange(256), 255
    write_png(os.path.join(out, 'plain-2048.png'), size, size, bytes(px), 6, 8)
    stream = bits('stealth_pngcomp', gzip.compress(TEXT * 40))
    for i, bit in enumerate(stream):
        x, y = divmod(i, size)
        px[(y * size + x) * 4 + 3] = 254 | bit
    write_png(os.path.join(out, 'payload-2048.png'), size, size, bytes(px), 6, 8)


if __name__ == '__main__':
    if sys.argv[1] == '--bench':
        bench(sys.argv[2])
    else:
        main(sys.argv[1])
