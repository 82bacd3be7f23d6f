#!/usr/bin/env bash
# Side-by-side speed of ravkor: a baseline commit against the current tree, both Release builds,
# runs alternating between the two so that the machine's load falls on both alike.
#   - the CPU test report's MHz figure on the 6502 functional test (median of 7 runs);
#   - the "Echtzeit" factor of `ravkor --stat` for 60 s of every shared tune (median of 5 runs).
# Prints the medians with min and max, and the ratio new / baseline of the medians.
# Usage: bench/cpu_compare.sh BASELINE_COMMIT [CPU_RUNS] [TUNE_RUNS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 BASELINE_COMMIT [CPU_RUNS] [TUNE_RUNS] [SECONDS]" >&2; exit 1; }
commit=$1 cpu_runs=${2:-7} tune_runs=${3:-5} seconds=${4:-60}
testdata=../shared/testdata
[ -d "$testdata" ] || { echo "test data missing: $testdata" >&2; exit 1; }
source bench/baseline.sh

bash scripts/setup.sh release >/dev/null
build_baseline "$commit"
new=build/release/runner/ravkor
base=$baseline_ravkor

# "median min max" of the numbers on standard input.
stats() { sort -n | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; print m, v[1], v[NR]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (a > 0) ? b / a : 0}'; }
row() {  # name, baseline values, new values
  read -r bm bl bh <<<"$(tr ' ' '\n' <<<"$2" | stats)"
  read -r nm nl nh <<<"$(tr ' ' '\n' <<<"$3" | stats)"
  printf '%-38s %7s (%5s-%5s) %7s (%5s-%5s) %6s\n' "$1" "$bm" "$bl" "$bh" "$nm" "$nl" "$nh" "$(ratio "$bm" "$nm")"
}
header() { printf '%-38s %21s %21s %6s\n' "$1" "baseline (min-max)" "new (min-max)" ratio; }

cpu_mhz() {
  "$1" --cputest "$testdata/cpu/6502_functional_test.bin" --erfolg '$3469' |
    sed -nE 's/.*Befehlen und 96241367 Zyklen \(.* s, ([0-9]+) MHz\)$/\1/p'
}
stat_factor() {
  "$1" "$2" -t "$seconds" --stat -o /dev/null 2>&1 >/dev/null | sed -nE 's/.*\(([0-9]+)x Echtzeit\).*/\1/p'
}

echo "baseline $commit ($(git rev-parse --short "$commit")) against the current tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ', with changes'))"
header "functional test, MHz (median of $cpu_runs)"
b=() n=()
for _ in $(seq "$cpu_runs"); do
  b+=("$(cpu_mhz "$base")")
  n+=("$(cpu_mhz "$new")")
done
for v in "${b[@]}" "${n[@]}"; do [ -n "$v" ] || { echo "functional test did not end as expected" >&2; exit 1; }; done
row "6502_functional_test.bin" "${b[*]}" "${n[*]}"

echo
header "--stat factor, ${seconds} s (median of $tune_runs)"
psid_base=() psid_new=() slow=()
for f in "$testdata"/tunes/*.sid; do
  name=$(basename "$f")
  "$new" "$f" --info >/dev/null 2>&1 || { printf '%-38s not run (BASIC tune)\n' "$name"; continue; }
  b=() n=()
  for _ in $(seq "$tune_runs"); do
    b+=("$(stat_factor "$base" "$f")")
    n+=("$(stat_factor "$new" "$f")")
  done
  row "$name" "${b[*]}" "${n[*]}"
  bm=$(printf '%s\n' "${b[@]}" | stats | cut -d' ' -f1)
  nm=$(printf '%s\n' "${n[@]}" | stats | cut -d' ' -f1)
  if head -c 4 "$f" | grep -q PSID; then psid_base+=("$bm"); psid_new+=("$nm"); fi
  awk -v m="$nm" 'BEGIN {exit !(m < 500)}' && slow+=("$name")
done
echo
pb=$(printf '%s\n' "${psid_base[@]}" | stats | cut -d' ' -f1)
pn=$(printf '%s\n' "${psid_new[@]}" | stats | cut -d' ' -f1)
echo "median over the ${#psid_new[@]} PSID tunes: baseline ${pb}x, new ${pn}x (ratio $(ratio "$pb" "$pn"))"
echo "below 500x (new): ${slow[*]:-none}"
