#!/usr/bin/python3
"""Runs clean_bucket.py on a LocalCluster of 2 workers over 500 made files and judges the result.

    check_clean_bucket.py NIMBREL [COUNT]

The files are PNG, JPEG and WebP images with metadata (made with ImageMagick and exiftool, each
with a text of its own), and a few damaged ones. Every row of the results must agree with
`nimbrel audit` of its copy (size, SHA-256, risks); a damaged file must be a row with its error
and no copy; and the destination must hold exactly the copies of the rows without an error.
Exit status 0 when all holds."""
import csv
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def make_seeds(folder):
    """Three small images with GPS, serial, XMP and (PNG) a generator prompt."""
    png, jpg, webp = (os.path.join(folder, 'seed.' + e) for e in ('png', 'jpg', 'webp'))
    run(['convert', '-size', '64x48', 'plasma:fractal', '-seed', '7', png])
    run(['convert', png, '-quality', '85', jpg])
    run(['convert', png, '-define', 'webp:lossless=true', webp])
    for f in (png, jpg, webp):
        run(['exiftool', '-q', '-overwrite_original', '-GPSLatitude=48.85', '-GPSLatitudeRef=N',
             '-GPSLongitude=2.35', '-GPSLongitudeRef=E', '-SerialNumber=CX20871', '-XMP-dc:Rights=(c) Someone', f])
    return [open(f, 'rb').read() for f in (png, jpg, webp)]


def vary(seed, kind, k):
    """The seed with a text of file k's own: a PNG prompt chunk, a JPEG comment segment."""
    if kind == 'png':
        text = png_chunk(b'tEXt', b'parameters\0a lighthouse, file %d, Steps: 20, Sampler: Euler' % k)
        return seed[:33] + text + seed[33:]  # after the signature and IHDR
    if kind == 'jpg':
        comment = b'file %d' % k
        return seed[:2] + b'\xff\xfe' + struct.pack('>H', len(comment) + 2) + comment + seed[2:]
    return seed


def make_files(folder, count):
    seeds = dict(zip(('png', 'jpg', 'webp'), make_seeds(folder)))
    source = os.path.join(folder, 'source')
    damaged = {
        'sub/truncated.jpg': seeds['jpg'][:200],
        'noise.png': os.urandom(700),
        'bad-crc.png': seeds['png'][:29] + b'\0\0\0\0' + seeds['png'][33:],
        'not-an-image.webp': b'RIFF\x10\0\0\0WEBPnothing here',
        'text.jpg': b'just some words\n',
    }
    made = []
    for k in range(count - len(damaged)):
        kind = ('png', 'jpg', 'webp')[k % 3]
        name = os.path.join('sub' if k % 5 == 0 else '', f'image-{k:04d}.{kind}')
        made.append((name, vary(seeds[kind], kind, k)))
    made += damaged.items()
    for name, data in made:
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
    return source, {os.path.join(source, n) for n in damaged}


def main(nimbrel, count):
    problems = []
    with tempfile.TemporaryDirectory(prefix='nimbrel-dask-') as work:
        source, damaged = make_files(work, count)
        dest, results = os.path.join(work, 'dest'), os.path.join(work, 'results.csv')
        done = subprocess.run([sys.executable, os.path.join(HERE, 'clean_bucket.py'), source, dest,
                               '--workers', '2', '--nimbrel', nimbrel, '--results', results],
                              capture_output=True, text=True)
        print(done.stdout.strip())
        if done.returncode != 1:  # the damaged files are failures
            problems.append(f'clean_bucket.py exit status {done.returncode}: {done.stderr[-2000:]}')
        with open(results, newline='', encoding='utf-8') as f:
            rows = list(csv.DictReader(f))
        paths = sorted(r['path'] for r in rows)
        expected = sorted(os.path.join(d, f) for d, _, fs in os.walk(source) for f in fs)
        if paths != expected:
            problems.append(f'{len(paths)} rows for {len(expected)} files')
        copies = []
        for r in rows:
            if r['path'] in damaged:
                if not r['error'] or r['status'] not in ('65', '74') or r['out']:
                    problems.append(f'damaged {r["path"]}: row {r}')
                continue
            if r['error']:
                problems.append(f'{r["path"]}: {r["error"]}')
                continue
            copies.append(r['out'])
            audit = json.loads(run([nimbrel, 'audit', r['out']]).stdout)
            found = {risk for b in audit['blocks'] for risk in b['risks']}
            if (int(r['bytes_after']), r['sha256_after']) != (audit['bytes'], audit['sha256']):
                problems.append(f'{r["out"]}: the row says {r["bytes_after"]} bytes {r["sha256_after"]}, '
                                f'audit {audit["bytes"]} {audit["sha256"]}')
            if set(filter(None, r['risks_after'].split(';'))) != found or found:
                problems.append(f'{r["out"]}: risks after {r["risks_after"]!r}, audit finds {sorted(found)}')
            if not r['risks_before']:
                problems.append(f'{r["path"]}: no risk before cleaning')
        left = sorted(os.path.join(d, f) for d, _, fs in os.walk(dest) for f in fs)
        if left != sorted(copies):
            problems.append(f'the destination holds {len(left)} files for {len(copies)} copies: '
                            f'{sorted(set(left) ^ set(copies))[:5]}')
    for p in problems[:20]:
        print('problem:', p)
    print(f'{len(problems)} problems')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 500))
