#!/usr/bin/env bash
# Echtzeit factor of ravkor (from its --stat line) for 60 seconds of each shared PSID tune,
# median of 5 runs per tune, then the median over the tunes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh release >/dev/null
ravkor=build/release/runner/ravkor
tunes=../shared/testdata/tunes
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
factors=()
printf '%-40s %10s  %s\n' tune factor "stat line (last run)"
for f in "$tunes"/*.sid; do
  head -c 4 "$f" | grep -q PSID || continue
  runs=()
  for _ in 1 2 3 4 5; do
    line=$("$ravkor" "$f" -t 60 --stat -o /dev/null 2>&1 >/dev/null)
    runs+=("$(sed -E 's/.*\(([0-9]+)x Echtzeit\).*/\1/' <<<"$line")")
  done
  m=$(printf '%s\n' "${runs[@]}" | median)
  factors+=("$m")
  printf '%-40s %10s  %s\n' "$(basename "$f")" "${m}x" "$line"
done
echo "median over ${#factors[@]} tunes: $(printf '%s\n' "${factors[@]}" | median)x"
echo "lowest: $(printf '%s\n' "${factors[@]}" | sort -n | head -1)x"
