#!/bin/sh
# Cleans every image under SOURCE into the same place under DEST on one large machine: GNU
# parallel cuts the stream of requests into blocks of 1,000 lines and feeds each block to a
# `nimbrel batch` process of its own, several at a time. The answers, one JSON line a file, go to
# standard output in the order of the files.
#
#   examples/parallel/clean_tree.sh SOURCE DEST [POLICY]     (POLICY: rights, ai or full; default full)
#
# Names that need escaping in JSON (a double quote, a backslash, a control character) come back
# as answers with an error; NIMBREL names the program (default: nimbrel on the PATH).
set -eu
source=$1 dest=$2 policy=${3:-full}
nimbrel=${NIMBREL:-nimbrel}
mkdir -p "$dest"
# DEST goes into find's format, where % and \ are special.
dest_format=$(printf '%s' "$dest" | sed 's/%/%%/g; s/\\/\\\\/g')
# The folders first, so that every copy has its place.
# Hidden names, and everything inside hidden folders, are left out.
(cd "$source" && find . -mindepth 1 -name '.*' -prune -o -type d -printf '%P\0') | (cd "$dest" && xargs -0 -r mkdir -p)
find "$source" -mindepth 1 -name '.*' -prune -o -type f \
     \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' \) \
     -printf "{\"in\": \"%p\", \"out\": \"$dest_format/%P\"}\n" |
  parallel --pipe -N 1000 --keep-order --jobs 4 "$nimbrel" batch --policy "$policy" --jobs "$(( $(nproc) / 4 + 1 ))"
