#!/usr/bin/env bash
# What looking for text hidden in the pixels costs: `nimbrel audit` and `nimbrel clean` of a
# 2048x2048 RGBA PNG without a payload and with one (tools/make-hidden-text-seeds.py --bench),
# for several nimbrel binaries in one run (for example the build before a change and after it).
# Usage: bench/hidden-text-wall.sh NIMBREL...   (needs hyperfine; RUNS= optional, default 30)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 NIMBREL..." >&2; exit 64; }
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-30}
work=$(mktemp -d /tmp/nimbrel-hidden-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$here/tools/make-hidden-text-seeds.py" --bench "$work"
commands=()
for b in "$@"; do
  b=$(realpath "$b")
  for f in plain-2048 payload-2048; do
    commands+=("$b audit $work/$f.png")
    commands+=("$b clean --policy full $work/$f.png $work/copy.png")
  done
done
hyperfine -N -w 3 -r "$runs" --prepare "rm -f $work/copy.png" "${commands[@]}"
