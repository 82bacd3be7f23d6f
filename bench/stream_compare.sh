#!/usr/bin/env bash
# Byte-for-byte comparison of ravkor's output between a baseline commit and the current tree
# (Release builds): the binary stream of every shared tune for 60 s, a few variants (late start,
# NTSC, other songs, 8580, text form), every --info record and --stat's count of writes.
# Usage: bench/stream_compare.sh BASELINE_COMMIT
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 BASELINE_COMMIT" >&2; exit 1; }
testdata=../shared/testdata
[ -d "$testdata" ] || { echo "test data missing: $testdata" >&2; exit 1; }
source bench/baseline.sh

bash scripts/setup.sh release >/dev/null
build_baseline "$1"
new=build/release/runner/ravkor
base=$baseline_ravkor
out=$(mktemp -d /tmp/ravkor-streams.XXXXXX)
trap 'rm -rf "$out"; git worktree remove --force "$baseline_dir" >/dev/null 2>&1 || true; rm -rf "$baseline_dir"' EXIT

variants=("-t 60" "--ab 45 -t 60" "--ntsc -t 30" "--pal -t 30" "-s 2 -t 30" "-s 3 --ab 5 -t 20"
          "--model 8580 -t 30" "--text -t 10" "--info")
# The statistics line differs in its timings only; the counts must agree.
counts() { "$1" "$2" -t 60 --stat -o /dev/null 2>&1 >/dev/null | sed -E 's/, [0-9.]+ s Rechenzeit \([0-9]+x Echtzeit\)//'; }
same=0 differ=0
for f in "$testdata"/tunes/*.sid; do
  for v in "${variants[@]}"; do
    # shellcheck disable=SC2086
    "$base" "$f" $v >"$out/base" 2>"$out/base.err" && rb=0 || rb=$?
    # shellcheck disable=SC2086
    "$new" "$f" $v >"$out/new" 2>"$out/new.err" && rn=0 || rn=$?
    if [ "$rb" = "$rn" ] && cmp -s "$out/base" "$out/new" && cmp -s "$out/base.err" "$out/new.err"; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      echo "DIFFERS: $(basename "$f") $v (status $rb / $rn)"
    fi
  done
  if [ "$(counts "$base" "$f")" = "$(counts "$new" "$f")" ]; then same=$((same + 1)); else
    differ=$((differ + 1)); echo "DIFFERS: $(basename "$f") --stat counts"; fi
done
echo "streams compared: $same identical, $differ different"
[ "$differ" -eq 0 ]
