#!/usr/bin/env bash
# Time and peak memory of `nimbrel audit` and `nimbrel clean` on the crafted files of
# tools/make-hostile-files.py (--full: the 10,000-page and 10,000-image forms too), for several
# nimbrel binaries in one run (for example the build before a change and the build after it).
# Each run is cut off after LIMIT seconds (default 60) and at MEMORY MiB of address space
# (default 20480), so that an unbounded build cannot take the machine down.
# Usage: bench/hostile-wall.sh NIMBREL...   (needs GNU time; LIMIT=, MEMORY= and FULL=1 optional)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 NIMBREL..." >&2; exit 64; }
here=$(cd "$(dirname "$0")/.." && pwd)
bins=()
for b in "$@"; do bins+=("$(realpath "$b")"); done
limit=${LIMIT:-60}
memory=${MEMORY:-20480}
work=$(mktemp -d /tmp/nimbrel-hostile-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$here/tools/make-hostile-files.py" "$work/files" ${FULL:+--full} >/dev/null

printf '| file | size | binary | command | exit | seconds | peak MiB |\n|---|---|---|---|---|---|---|\n'
for f in "$work"/files/*; do
  size=$(stat -c %s "$f")
  for b in "${bins[@]}"; do
    for command in audit clean; do
      out=()
      [ "$command" = clean ] && out=("$work/copy-$$.tiff")
      rm -f "$work/copy-$$.tiff"
      set +e
      /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" \
        prlimit --as=$((memory * 1024 * 1024)) "$b" "$command" "$f" "${out[@]}" >/dev/null 2>&1
      status=$?
      set -e
      read -r seconds kib < <(tail -n 1 "$work/time")
      [ "$status" = 124 ] && seconds=">$limit"
      printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$(basename "$f")" "$size" "$b" "$command" "$status" \
        "$seconds" "$((kib / 1024))"
    done
  done
done
