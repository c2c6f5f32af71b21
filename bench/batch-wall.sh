#!/usr/bin/env bash
# One batch of small JPEGs cleaned every way, in one hyperfine run so that the ratios compare:
# `nimbrel clean` one process per file, `nimbrel batch` (one process, every core; with one thread;
# with its flushes batched), `nimbrel export` of the folder, exiftool -stay_open fed the same files,
# and jpegtran -copy none one process per file. Then the peak memory of `nimbrel batch`.
#
# Usage: bench/batch-wall.sh [BUILD_DIR] [CORPUS]
#   BUILD_DIR  default build/release
#   CORPUS     a folder of images (default: the 1,000 JPEGs of ../shared/bench/make-corpus.sh,
#              made in /tmp/nimbrel-bench when missing)
# Environment: RUNS=5 WARMUP=1
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/release}")
nimbrel="$build/bin/nimbrel"
corpus=${2:-}
if [[ -z "$corpus" ]]; then
  "$here/../../shared/bench/make-corpus.sh" /tmp/nimbrel-bench >/dev/null
  corpus=/tmp/nimbrel-bench/batch-jpeg
fi
corpus=$(realpath "$corpus")
work=$(mktemp -d /tmp/nimbrel-batch-wall-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
count=$(find "$corpus" -maxdepth 1 -type f | wc -l)
echo "$count files in $corpus, $(du -sh "$corpus" | cut -f1); $(nproc) processors"

# The requests and exiftool's commands, made once, outside the timing.
find "$corpus" -maxdepth 1 -type f | sort | while IFS= read -r f; do
  printf '{"in": "%s", "out": "%s/out/%s"}\n' "$f" "$work" "${f##*/}"
done > requests.jsonl
find "$corpus" -maxdepth 1 -type f | sort | while IFS= read -r f; do
  printf -- '-q\n-q\n-all=\n-o\n%s/out/%s\n%s\n-execute\n' "$work" "${f##*/}" "$f"
done > exiftool.args
printf -- '-stay_open\nFalse\n' >> exiftool.args
# jpegtran and nimbrel clean, one process per file, as a script would run them: the same loop,
# each program started straight from it.
cat > nimbrel-per-file.sh <<EOF
#!/bin/sh
for f in "$corpus"/*; do "$nimbrel" clean --policy full "\$f" "$work/out/\${f##*/}" >/dev/null || exit 1; done
EOF
cat > jpegtran-per-file.sh <<EOF
#!/bin/sh
for f in "$corpus"/*; do jpegtran -copy none -outfile "$work/out/\${f##*/}" "\$f" || exit 1; done
EOF
chmod +x nimbrel-per-file.sh jpegtran-per-file.sh

fresh="rm -rf $work/out $work/dest && mkdir $work/out $work/dest && sync"
hyperfine -w "${WARMUP:-1}" -r "${RUNS:-5}" --export-markdown result.md --export-json result.json -p "$fresh" \
  -n "nimbrel clean, one process a file" ./nimbrel-per-file.sh \
  -n "jpegtran -copy none, one process a file" ./jpegtran-per-file.sh \
  -n "nimbrel batch" "$nimbrel batch --policy full < requests.jsonl > answers.jsonl" \
  -n "nimbrel batch --flush batch" "$nimbrel batch --policy full --flush batch < requests.jsonl > answers.jsonl" \
  -n "nimbrel batch --jobs 1" "$nimbrel batch --policy full --jobs 1 < requests.jsonl > answers.jsonl" \
  -n "nimbrel export" "$nimbrel export --policy full --no-audit --to $work/dest $corpus > /dev/null" \
  -n "exiftool -stay_open" "exiftool -stay_open True -@ exiftool.args > /dev/null 2>&1" >/dev/null
cat result.md
python3 - "$count" <<'PY'
import json, sys
n = int(sys.argv[1])
r = {x['command']: x['median'] for x in json.load(open('result.json'))['results']}
base = r['nimbrel batch']
print()
print('| command | files/s (median) | time / nimbrel batch |')
print('|---|---|---|')
for k, v in r.items():
    print(f'| {k} | {n / v:,.0f} | {v / base:.2f}x |')
print()
print(f"nimbrel batch against nimbrel clean per process: {r['nimbrel clean, one process a file'] / base:.1f}x the rate")
print(f"nimbrel batch against exiftool -stay_open: {r['exiftool -stay_open'] / base:.2f}x the rate")
print(f"nimbrel clean per process against jpegtran per process: {r['nimbrel clean, one process a file'] / r['jpegtran -copy none, one process a file']:.2f}x the time")
PY
rm -rf out && mkdir out
for jobs in 1 "$(nproc)"; do
  /usr/bin/time -f "peak memory of nimbrel batch --jobs $jobs: %M KiB (largest file $(find "$corpus" -maxdepth 1 -type f -printf '%s\n' | sort -n | tail -1) bytes)" \
    "$nimbrel" batch --policy full --jobs "$jobs" < requests.jsonl > /dev/null
  rm -rf out && mkdir out
done
