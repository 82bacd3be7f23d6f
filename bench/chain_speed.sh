#!/usr/bin/env bash
# Wall-clock speed of the whole chain `ravkor TUNE -t 60 | sonaro` with default settings,
# median of 3 runs per tune, as a multiple of real time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh release >/dev/null
bin=build/release
tunes=../shared/testdata/tunes
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
printf '%-40s %5s %10s %10s\n' tune chips seconds factor
for f in "$tunes"/*.sid; do
  info=$("$bin/runner/ravkor" "$f" --info) || continue  # BASIC tunes are not run
  chips=$(sed -E 's/.*"sids":\[([^]]*)\].*/\1/' <<<"$info" | tr ',' '\n' | wc -l)
  times=()
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$bin/runner/ravkor" "$f" -t 60 | "$bin/renderer/sonaro" >/dev/null || true
    end=$(date +%s%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f", (e - s) / 1e9}')")
  done
  t=$(printf '%s\n' "${times[@]}" | median)
  printf '%-40s %5s %10s %9.0fx\n' "$(basename "$f")" "$chips" "$t" "$(awk -v t="$t" 'BEGIN {print 60.5 / t}')"
done
