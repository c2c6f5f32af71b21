#!/usr/bin/python3
"""Clean every image of a folder (or of a list of paths) with Nimbrel as the map step of Dask.

    python3 clean_bucket.py SOURCE DEST [--scheduler ADDRESS] [--workers N] [--partitions N]
                            [--policy rights|ai|full] [--keep-format] [--jobs N]
                            [--nimbrel PATH] [--results FILE.csv | --results 'DIR/*.jsonl']

SOURCE is a folder, walked for PNG, JPEG, WebP, TIFF, HEIC, HEIF and AVIF files, or a text file
with one path a line. Each file's clean copy goes to DEST under its path relative to SOURCE (for
a list: relative to the paths' common folder); a TIFF, HEIC, HEIF or AVIF copy that had to be
rebuilt as a TIFF gets ".tiff" added to its name. Nothing is ever replaced: an existing copy is
that file's error.

The paths become a dask.bag; each partition starts one `nimbrel batch` process and streams its
paths through it, one JSON request a line, reading one answer a line. The answers come back as a
Dask dataframe, one row per file (path, out, format, bytes and SHA-256 before and after, the
risks before and after, method, error, status), written to --results: one CSV file, or JSON-lines
files, one per partition, when the name holds a '*'.

Without --scheduler it runs on a LocalCluster of --workers processes on this machine. With
--scheduler tcp://HOST:8786 it runs unchanged on a real cluster: every worker needs `nimbrel`
(--nimbrel names it) and must see SOURCE and DEST at the same paths (a shared or mounted file
system). Start one thread per worker: each partition's `nimbrel batch` uses --jobs threads of its
own (default: the processors of the worker's machine divided among the workers on it).

Exit status: 0 when every file was cleaned, 1 when some were not (their rows say why), 2 for a
usage error.
"""
import argparse
import json
import os
import subprocess
import sys
import threading

EXTENSIONS = {'.png', '.jpg', '.jpeg', '.webp', '.tif', '.tiff', '.heic', '.heif', '.hif', '.avif'}
COLUMNS = ['path', 'out', 'format', 'bytes_before', 'bytes_after', 'sha256_before', 'sha256_after',
           'risks_before', 'risks_after', 'method', 'error', 'status']


def list_sources(source):
    """The input files and the folder their copies' names are taken relative to."""
    if os.path.isdir(source):
        paths = []
        for folder, dirs, files in os.walk(source):
            dirs[:] = sorted(d for d in dirs if not d.startswith('.'))
            paths += [os.path.join(folder, f) for f in sorted(files)
                      if not f.startswith('.') and os.path.splitext(f)[1].lower() in EXTENSIONS]
        return [os.path.abspath(p) for p in paths], os.path.abspath(source)
    with open(source, encoding='utf-8') as listing:
        paths = [os.path.abspath(line.rstrip('\n')) for line in listing if line.strip()]
    root = os.path.commonpath([os.path.dirname(p) for p in paths]) if paths else os.getcwd()
    return paths, root


# The risks as audit records name them, in their canonical order.
RISKS = ['AI Provenance', 'Prompt Leak', 'GPS Location', 'Device Serial']


def risks(snapshot):
    """The risks any block of a snapshot carries, in canonical order, joined by ';'."""
    found = {risk for block in snapshot['blocks'] for risk in block['risks']}
    return ';'.join(r for r in RISKS if r in found)


def row(path, answer, out):
    """One result row from a request's path and its answer."""
    r = dict.fromkeys(COLUMNS, '')
    r.update(path=path, bytes_before=-1, bytes_after=-1, status=0)
    if 'error' in answer:
        r.update(error=answer['error'], status=answer['status'])
        return r
    before, after = answer['before'], answer['after']
    r.update(out=out, format=answer['format'], method=answer['method'],
             bytes_before=before['bytes'], bytes_after=after['bytes'],
             sha256_before=before['sha256'], sha256_after=after['sha256'],
             risks_before=risks(before), risks_after=risks(after))
    return r


def named_for_its_format(out, answer):
    """Where a copy rebuilt as a TIFF belongs: its name with ".tiff" added, never replacing a file."""
    if 'error' in answer or not answer['method'].startswith('ImageIO rebuilt TIFF'):
        return out
    if os.path.splitext(out)[1].lower() in ('.tif', '.tiff'):
        return out
    target = out + '.tiff'
    os.link(out, target)  # fails if the name is taken
    os.unlink(out)
    return target


def clean_partition(paths, dest, root, options):
    """The map step: one `nimbrel batch` for this partition's paths, one row a path."""
    paths = list(paths)
    if not paths:
        return []
    outs = [os.path.join(dest, os.path.relpath(p, root)) for p in paths]
    for out in outs:
        os.makedirs(os.path.dirname(out), exist_ok=True)
    args = [options['nimbrel'], 'batch', '--policy', options['policy'], '--jobs', str(options['jobs'] or jobs_here())]
    if options['keep_format']:
        args.append('--keep-format')
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding='utf-8')

    def send():
        try:
            for path, out in zip(paths, outs):
                process.stdin.write(json.dumps({'in': path, 'out': out}) + '\n')
            process.stdin.close()
        except BrokenPipeError:
            pass  # the process ended; the rows of what it never answered say so

    writer = threading.Thread(target=send)
    writer.start()
    rows = []
    for path, out, line in zip(paths, outs, process.stdout):
        answer = json.loads(line)
        try:
            final = named_for_its_format(out, answer)
        except OSError as e:
            answer, final = {'error': f'{out}.tiff: {e.strerror}', 'status': 74}, ''
        rows.append(row(path, answer, final))
    writer.join()
    status = process.wait()
    for path in paths[len(rows):]:
        rows.append(row(path, {'error': f'nimbrel batch ended without answering (exit status {status})',
                               'status': 70}, ''))
    return rows


def jobs_here():
    """Threads for one `nimbrel batch`: this machine's processors shared by the worker threads on it."""
    try:
        from distributed import get_client, get_worker
        worker = get_worker()
        peers = get_client().scheduler_info()['workers'].values()
        threads = sum(w['nthreads'] for w in peers if w['host'] == worker.ip) or 1
    except (ImportError, ValueError, KeyError):
        threads = 1
    return max(1, (os.cpu_count() or 1) // threads)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('source')
    parser.add_argument('dest')
    parser.add_argument('--scheduler', help='address of a running Dask scheduler (default: a LocalCluster)')
    parser.add_argument('--workers', type=int, default=2, help='LocalCluster worker processes (default 2)')
    parser.add_argument('--partitions', type=int, help='partitions of the bag (default: 4 per worker)')
    parser.add_argument('--policy', default='full', choices=['rights', 'ai', 'full'])
    parser.add_argument('--keep-format', action='store_true')
    parser.add_argument('--jobs', type=int, help='threads of each nimbrel batch')
    parser.add_argument('--nimbrel', default='nimbrel', help='the nimbrel program on the workers')
    parser.add_argument('--results', default='results.csv')
    a = parser.parse_args(argv)

    import dask
    import dask.bag as db
    import pandas as pd
    from distributed import Client, LocalCluster

    paths, root = list_sources(a.source)
    os.makedirs(a.dest, exist_ok=True)
    dest = os.path.abspath(a.dest)
    if a.scheduler:
        client = Client(a.scheduler)
        workers = len(client.scheduler_info()['workers']) or 1
    else:
        client = Client(LocalCluster(n_workers=a.workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
        workers = a.workers
    options = {'nimbrel': a.nimbrel, 'policy': a.policy, 'keep_format': a.keep_format, 'jobs': a.jobs}
    partitions = max(1, min(len(paths), a.partitions or 4 * workers))
    meta = pd.DataFrame({c: pd.Series(dtype='int64' if c in ('bytes_before', 'bytes_after', 'status') else 'object')
                         for c in COLUMNS})
    rows = db.from_sequence(paths or [None], npartitions=partitions).map_partitions(
        lambda part: clean_partition([p for p in part if p is not None], dest, root, options))
    frame = rows.to_dataframe(meta=meta)
    # The results are written and the failures counted in one pass: the map step runs once.
    if '*' in a.results:
        os.makedirs(os.path.dirname(os.path.abspath(a.results)), exist_ok=True)
        write = frame.to_json(a.results, orient='records', lines=True, compute=False)
    else:
        write = frame.to_csv(a.results, single_file=True, index=False, compute=False)
    _, failed = dask.compute(write, (frame['error'] != '').sum())
    client.close()
    print(f'{len(paths)} files, {len(paths) - failed} cleaned, {failed} not; results in {a.results}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
