#!/bin/sh
# check_clean_tree.sh CLEAN_TREE NIMBREL: runs clean_tree.sh over a made tree of 121 images in two
# folders (one of them damaged) and two hidden ones, and checks that every file has its answer, the damaged one an
# error, and that the destination holds exactly the copies answered without one.
set -eu
clean_tree=$1 nimbrel=$2
work=$(mktemp -d /tmp/nimbrel-parallel-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source/one" "$work/source/two"
"$nimbrel" sample "$work/seed.png"
for i in $(seq 1 60); do
  cp "$work/seed.png" "$work/source/one/$i.png"
  cp "$work/seed.png" "$work/source/two/$i.png"
done
printf 'not an image' > "$work/source/two/damaged.png"
# Hidden names are left out, with all they hold.
mkdir "$work/source/.hidden"
cp "$work/seed.png" "$work/source/.hidden/1.png"
cp "$work/seed.png" "$work/source/one/.2.png"
NIMBREL=$nimbrel "$clean_tree" "$work/source" "$work/dest" > "$work/answers.jsonl"
answers=$(wc -l < "$work/answers.jsonl")
failed=$(grep -c '"error"' "$work/answers.jsonl" || true)
copies=$(find "$work/dest" -type f | wc -l)
echo "$answers answers, $failed errors, $copies copies"
[ "$answers" -eq 121 ] && [ "$failed" -eq 1 ] && [ "$copies" -eq 120 ] &&
  grep -q '"in":"[^"]*damaged.png".*"status":65' "$work/answers.jsonl"
