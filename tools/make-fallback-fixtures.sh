#!/usr/bin/env bash
# Rebuilds tests/data/fallback/ with the make-fallback-fixtures tool of the release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target make-fallback-fixtures
mkdir -p tests/data/fallback
build/release/tools/make-fallback-fixtures tests/data/fallback 2>/dev/null
ls -l tests/data/fallback
