#!/usr/bin/env bash
# Records what a nimbrel binary prints and writes for every file under a folder, so that two
# builds can be compared with `diff -r`: audit, parts and clean (three policies) per file.
# usage: tools/corpus-outputs.sh NIMBREL INPUT-DIR OUTPUT-DIR
set -uo pipefail
bin=$1 in=$2 out=$3
mkdir -p "$out"
find "$in" -type f | LC_ALL=C sort | while IFS= read -r f; do
    key=$(printf '%s' "${f#"$in"/}" | tr '/' '_')
    d="$out/$key"
    mkdir -p "$d"
    for cmd in audit parts; do
        "$bin" "$cmd" "$f" >"$d/$cmd.out" 2>"$d/$cmd.err"
        echo $? >"$d/$cmd.rc"
    done
    for p in rights ai full; do
        "$bin" clean --policy "$p" "$f" "$d/clean-$p.bin" >"$d/clean-$p.out" 2>"$d/clean-$p.err"
        echo $? >"$d/clean-$p.rc"
    done
done
