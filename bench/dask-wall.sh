#!/usr/bin/env bash
# The Dask example against `nimbrel batch` alone, on the same files, in one hyperfine run: what
# the engine of many machines costs on one. The files are COPIES folders of the 1,000 JPEGs of
# ../shared/bench/make-corpus.sh (made in /tmp/nimbrel-bench when missing).
#
# Usage: bench/dask-wall.sh [BUILD_DIR] [COPIES]     (default build/release, 10: 10,000 files)
# Environment: RUNS=3 WORKERS=2
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/release}")
copies=${2:-10}
workers=${WORKERS:-2}
nimbrel="$build/bin/nimbrel"
"$here/../../shared/bench/make-corpus.sh" /tmp/nimbrel-bench >/dev/null
work=$(mktemp -d /tmp/nimbrel-dask-wall-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir source
for k in $(seq 1 "$copies"); do cp -r /tmp/nimbrel-bench/batch-jpeg "source/$k"; done
count=$(find source -type f | wc -l)
find "$work/source" -type f | sort | while IFS= read -r f; do
  rel=${f#"$work/source/"}
  printf '{"in": "%s", "out": "%s/dest/%s"}\n' "$f" "$work" "$rel"
done > requests.jsonl
echo "$count files, $workers Dask workers, $(nproc) processors"
fresh="rm -rf $work/dest results.csv && mkdir -p $work/dest && (cd $work/source && find . -mindepth 1 -type d -printf '%P\0' | (cd $work/dest && xargs -0 -r mkdir -p)) && sync"
hyperfine -w 1 -r "${RUNS:-3}" --export-json result.json -p "$fresh" \
  -n "nimbrel batch" "$nimbrel batch --policy full < requests.jsonl > answers.jsonl" \
  -n "clean_bucket.py, $workers workers" \
  "/usr/bin/python3 $here/../examples/dask/clean_bucket.py source dest --workers $workers --nimbrel $nimbrel --results results.csv" \
  >/dev/null
python3 - "$count" <<'PY'
import json, sys
n = int(sys.argv[1])
r = json.load(open('result.json'))['results']
base = r[0]['median']
for x in r:
    print(f"{x['command']}: {x['median']:.2f} s median, {n / x['median']:,.0f} files/s, {x['median'] / base:.2f}x the time of nimbrel batch")
PY
