#!/usr/bin/env bash
# Rebuilds tests/data/fallback/ from tools/make-fallback-fixtures.cpp (libtiff, libheif, exiv2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O1 -o "$work/make-fallback-fixtures" "$root/tools/make-fallback-fixtures.cpp" \
  $(pkg-config --cflags --libs libheif libtiff-4 exiv2)
mkdir -p "$root/tests/data/fallback"
"$work/make-fallback-fixtures" "$root/tests/data/fallback" 2>/dev/null
ls -l "$root/tests/data/fallback"
