#!/usr/bin/env bash
# `sonaro` of this tree against a baseline build, on the streams `ravkor -t SECONDS` makes of
# every shared tune and of the demo tune (made once, by the baseline's programs):
# - bytes: for each option set (sampling methods, encodings, stereo, model, oversampling, gain,
#   muting) every stream rendered by both builds and compared with cmp;
# - speed: for the option sets in SPEED_SETS, processor time (user + system) of rendering all
#   streams, the two builds alternating, median of RUNS runs, and the ratio baseline/this tree
#   (above 1: this tree is faster).
# Usage: bash bench/sonaro_same_bytes.sh BASELINE_BUILD [THIS_BUILD]
#   BASELINE_BUILD: a Release build folder of the baseline (e.g. a worktree's build/release);
#   THIS_BUILD default build/release; SECONDS_PER_TUNE (default 20), RUNS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 BASELINE_BUILD [THIS_BUILD]" >&2; exit 1; }
base=$1
this=${2:-build/release}
seconds=${SECONDS_PER_TUNE:-20}
runs=${RUNS:-5}
tunes=${TUNES:-../shared/testdata/tunes}
old=$base/renderer/sonaro
new=$this/renderer/sonaro
for program in "$old" "$new" "$base/runner/ravkor" "$base/examples/make_demo_tune"; do
  [ -x "$program" ] || { echo "missing: $program" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sonaro-same.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "making the streams ..." >&2
"$base/examples/make_demo_tune" "$work/demo.sid" >/dev/null
streams=()
for tune in "$tunes"/*.sid "$work/demo.sid"; do
  name=$(basename "$tune" .sid)
  "$base/runner/ravkor" "$tune" --info >/dev/null 2>&1 || continue  # tunes it does not run
  "$base/runner/ravkor" "$tune" -t "$seconds" -o "$work/$name.sje" 2>/dev/null || continue
  streams+=("$work/$name.sje")
done
echo "${#streams[@]} streams of $seconds s" >&2

option_sets=(
  "" "--fast" "--interp" "--resample" "--s16" "--fein" "--stereo" "--stereo --s16"
  "--modell 8580" "--modell 8580 --resample --s16" "--ueber 1 -r 44100 --s16" "--ueber 1 --interp"
  "--ueber 8 -r 8000 --resample" "--fast --fein -r 48000" "--verstaerkung 3 --s16" "--stumm 5 --interp"
  "--sofort" "--stereo --interp --fein"
)

echo
echo "Bytes (cmp of each stream's output, this tree against the baseline)"
total=0
differing=0
for set in "${option_sets[@]}"; do
  read -ra args <<<"$set"
  same=0
  for stream in "${streams[@]}"; do
    "$old" "${args[@]}" <"$stream" >"$work/old.raw"
    "$new" "${args[@]}" <"$stream" >"$work/new.raw"
    if cmp -s "$work/old.raw" "$work/new.raw"; then
      same=$((same + 1))
    else
      echo "  DIFFERENT: ${set:-default} on $(basename "$stream")"
      differing=$((differing + 1))
    fi
    total=$((total + 1))
  done
  printf '  %-34s %3d of %3d streams the same\n' "${set:-default}" "$same" "${#streams[@]}"
done
echo "renders compared: $total, differing: $differing"

# Processor seconds (user + system) of rendering every stream with PROGRAM ARGS.
cpu_seconds() {
  local program=$1
  shift
  local TIMEFORMAT='%U %S' times
  times=$({ time for stream in "${streams[@]}"; do "$program" "$@" <"$stream" >/dev/null; done; } 2>&1)
  awk '{printf "%.3f\n", $1 + $2}' <<<"$times"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

read -ra speed_sets <<<"${SPEED_SETS:-default --fast --interp --resample --stereo}"
echo
echo "Speed: processor seconds for all streams, median of $runs runs, builds alternating"
printf '  %-12s %10s %10s %8s\n' settings baseline "this tree" ratio
for set in "${speed_sets[@]}"; do
  args=()
  [ "$set" = default ] || args=("$set")
  old_times=() new_times=()
  for _ in $(seq "$runs"); do
    old_times+=("$(cpu_seconds "$old" "${args[@]}")")
    new_times+=("$(cpu_seconds "$new" "${args[@]}")")
  done
  old_median=$(printf '%s\n' "${old_times[@]}" | median)
  new_median=$(printf '%s\n' "${new_times[@]}" | median)
  printf '  %-12s %10.3f %10.3f %8.3f\n' "$set" "$old_median" "$new_median" \
    "$(awk -v a="$old_median" -v b="$new_median" 'BEGIN {print a / b}')"
done
[ "$differing" -eq 0 ]
