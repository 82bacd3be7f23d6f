#!/usr/bin/env bash
# Side by side on the collection's slowest tunes: each tune of bench/slow_tunes.txt runs for SECONDS
# with the baseline and the current build alternately, RUNS times each; prints the medians of the
# --stat Echtzeit factors, their ratio (new / baseline) and whether the two streams are byte-identical.
# With SAMPLE=N set, also compares the streams and --info records of every Nth tune of the collection.
# Usage: bench/slow_tunes.sh COLLECTION_ROOT [BASELINE_COMMIT] [SECONDS] [RUNS]
#   BASELINE_RAVKOR=path uses a baseline program already built instead of building BASELINE_COMMIT.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 COLLECTION_ROOT [BASELINE_COMMIT] [SECONDS] [RUNS]" >&2; exit 1; }
root=$1 commit=${2:-40e4367} seconds=${3:-60} runs=${4:-5}
[ -d "$root" ] || { echo "no collection at $root" >&2; exit 1; }
source bench/baseline.sh

[ -x build/release/runner/ravkor ] || bash scripts/setup.sh release >/dev/null
build_baseline "$commit"
new=build/release/runner/ravkor
base=$baseline_ravkor
out=$(mktemp -d /tmp/ravkor-slow.XXXXXX)
trap 'rm -rf "$out"; [ -z "$baseline_dir" ] || { git worktree remove --force "$baseline_dir" >/dev/null 2>&1; rm -rf "$baseline_dir"; }' EXIT

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
factor() { "$1" "$2" -t "$seconds" --stat -o /dev/null 2>&1 >/dev/null | sed -nE 's/.*\(([0-9]+)x Echtzeit\).*/\1/p'; }
# A path missing below the root, or a file name alone, is looked up by its file name (the first
# match), so that a flat folder of tunes serves as well.
resolve() {
  if [ -f "$root/$1" ]; then echo "$root/$1"; else find "$root" -name "$(basename "$1")" -print -quit; fi
}
# Streams, text and records agree byte for byte, with the same exit status.
same_output() {
  local f=$1; shift
  "$base" "$f" "$@" >"$out/base" 2>"$out/base.err" && rb=0 || rb=$?
  "$new" "$f" "$@" >"$out/new" 2>"$out/new.err" && rn=0 || rn=$?
  [ "$rb" = "$rn" ] && cmp -s "$out/base" "$out/new" && cmp -s "$out/base.err" "$out/new.err"
}

printf '%-60s %9s %9s %6s %s\n' tune baseline new ratio stream
ratios=() missing=0 differ=0
while read -r entry; do
  case $entry in '' | '#'*) continue ;; esac
  f=$(resolve "$entry")
  if [ -z "$f" ]; then printf '%-60s not found\n' "$entry"; missing=$((missing + 1)); continue; fi
  b=() n=()
  for _ in $(seq "$runs"); do
    b+=("$(factor "$base" "$f")")
    n+=("$(factor "$new" "$f")")
  done
  bm=$(printf '%s\n' "${b[@]}" | median)
  nm=$(printf '%s\n' "${n[@]}" | median)
  ratio=$(awk -v a="$bm" -v b="$nm" 'BEGIN {printf "%.2f", (a > 0) ? b / a : 0}')
  ratios+=("$ratio")
  if same_output "$f" -t "$seconds"; then same=identical; else same=DIFFERS; differ=$((differ + 1)); fi
  printf '%-60s %8sx %8sx %6s %s\n' "${f#"$root"/}" "$bm" "$nm" "$ratio" "$same"
done <bench/slow_tunes.txt
echo "lowest ratio: $(printf '%s\n' "${ratios[@]}" | sort -n | head -1), $missing not found, $differ streams differ"

if [ -n "${SAMPLE:-}" ]; then
  compared=0 sample_differ=0
  while read -r f; do
    for v in "-t 10" "--info"; do
      # shellcheck disable=SC2086
      if same_output "$f" $v; then :; else sample_differ=$((sample_differ + 1)); echo "DIFFERS: ${f#"$root"/} $v"; fi
      compared=$((compared + 1))
    done
  done < <(find "$root" -name '*.sid' | sort | awk -v n="$SAMPLE" 'NR % n == 1')
  echo "sample: $compared outputs compared, $sample_differ differ"
  [ "$sample_differ" -eq 0 ] || exit 1
fi
[ "$differ" -eq 0 ]
