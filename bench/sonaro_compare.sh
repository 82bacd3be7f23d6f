#!/usr/bin/env bash
# `sonaro` side by side with a baseline commit, on the stream of `ravkor TUNE -t 60` for each
# shared tune (made once, by the baseline's ravkor, and fed to both builds):
# - speed with default settings and with --resample as a multiple of real time, by wall-clock
#   and by processor time (user + system), the two builds alternating, median of RUNS runs
#   (default 5), with the lowest and highest times of each;
# - how far the samples differ, with default settings, --s16 -r 44100, --interp, --resample
#   and --stereo: samples that differ, the largest difference and the RMS of the difference
#   relative to full scale in dB (-inf: the same bytes). --stereo is compared with a build of
#   STEREO_BASELINE (default main), as the baseline may not have it.
# The baselines are built in temporary worktrees beside the tree, which go again at the end.
# Usage: bash bench/sonaro_compare.sh [BASELINE_COMMIT]   (default 4d84873)
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=${1:-4d84873}
stereo_baseline=${STEREO_BASELINE:-main}
runs=${RUNS:-5}
tunes=${TUNES:-../shared/testdata/tunes}
if [ ! -d "$tunes" ]; then
  echo "test material missing: $tunes" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonaro-compare.XXXXXX")
cleanup() {
  git worktree remove --force "$work/baseline" >/dev/null 2>&1 || true
  git worktree remove --force "$work/stereo" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building this tree, $baseline and $stereo_baseline ..." >&2
bash scripts/setup.sh release >/dev/null
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j "$(nproc)" --target sound_diff >/dev/null
git worktree add --detach "$work/baseline" "$baseline" >/dev/null 2>&1
bash "$work/baseline/scripts/setup.sh" release >/dev/null
git worktree add --detach "$work/stereo" "$stereo_baseline" >/dev/null 2>&1
bash "$work/stereo/scripts/setup.sh" release >/dev/null

old=$work/baseline/build/release/renderer/sonaro
old_stereo=$work/stereo/build/release/renderer/sonaro
new=build/release/renderer/sonaro
ravkor=$work/baseline/build/release/runner/ravkor
sound_diff=build/bench/bench/renderer/sound_diff
music_seconds=60.5  # the stream's minute and the half-second tail sonaro adds

# Wall-clock and processor (user + system) seconds of one run: sonaro ARGS < STREAM > /dev/null.
seconds_of() {
  local program=$1 stream=$2
  shift 2
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$program" "$@" <"$stream" >/dev/null; } 2>&1)
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' <<<"$times"
}
# Median, lowest and highest of the numbers on standard input.
spread() { sort -n | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'; }
speed() { awk -v s="$music_seconds" -v t="$1" 'BEGIN {printf "%.0f", s / t}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "making the streams ..." >&2
mkdir -p "$work/streams"
names=()
for tune in "$tunes"/*.sid; do
  name=$(basename "$tune" .sid)
  info=$("$ravkor" "$tune" --info 2>/dev/null) || continue  # BASIC tunes are not run
  "$ravkor" "$tune" -t 60 >"$work/streams/$name.sje"
  sed -E 's/.*"sids":\[([^]]*)\].*/\1/' <<<"$info" | tr ',' '\n' | wc -l >"$work/streams/$name.chips"
  names+=("$name")
done

echo
echo "Speed as a multiple of real time, median of $runs runs, the two builds alternating;"
echo "wall: wall-clock time; cpu: user + system time (lowest-highest seconds in brackets)."
printf '%-34s %5s %-10s %22s %22s %7s %7s %6s %22s %22s %7s %7s %6s\n' tune chips settings "baseline wall s" \
  "this tree wall s" "base x" "this x" ratio "baseline cpu s" "this tree cpu s" "cpu bx" "cpu tx" ratio
for name in "${names[@]}"; do
  stream=$work/streams/$name.sje
  for settings in default --resample; do
    args=()
    [ "$settings" = default ] || args=("$settings")
    old_wall=() new_wall=() old_cpu=() new_cpu=()
    for _ in $(seq "$runs"); do
      read -r wall cpu < <(seconds_of "$old" "$stream" "${args[@]}")
      old_wall+=("$wall") old_cpu+=("$cpu")
      read -r wall cpu < <(seconds_of "$new" "$stream" "${args[@]}")
      new_wall+=("$wall") new_cpu+=("$cpu")
    done
    read -r old_median old_low old_high < <(printf '%s\n' "${old_wall[@]}" | spread)
    read -r new_median new_low new_high < <(printf '%s\n' "${new_wall[@]}" | spread)
    read -r old_cpu_median old_cpu_low old_cpu_high < <(printf '%s\n' "${old_cpu[@]}" | spread)
    read -r new_cpu_median new_cpu_low new_cpu_high < <(printf '%s\n' "${new_cpu[@]}" | spread)
    printf '%-34s %5s %-10s %6.3f (%5.3f-%6.3f) %6.3f (%5.3f-%6.3f) %7s %7s %6s %6.3f (%5.3f-%6.3f) %6.3f (%5.3f-%6.3f) %7s %7s %6s\n' \
      "$name" "$(cat "$work/streams/$name.chips")" "$settings" "$old_median" "$old_low" "$old_high" \
      "$new_median" "$new_low" "$new_high" "$(speed "$old_median")" "$(speed "$new_median")" \
      "$(ratio "$old_median" "$new_median")" "$old_cpu_median" "$old_cpu_low" "$old_cpu_high" \
      "$new_cpu_median" "$new_cpu_low" "$new_cpu_high" "$(speed "$old_cpu_median")" "$(speed "$new_cpu_median")" \
      "$(ratio "$old_cpu_median" "$new_cpu_median")"
  done
done

echo
echo "Samples (this tree against the baseline)"
printf '%-34s %-16s %10s %10s %8s %10s\n' tune settings samples differing "max diff" "RMS dBFS"
worst=-inf
for name in "${names[@]}"; do
  stream=$work/streams/$name.sje
  for settings in default "--s16 -r 44100" --interp --resample --stereo; do
    read -ra args <<<"${settings/default/}"
    format=s8
    [ "$settings" = "--s16 -r 44100" ] && format=s16
    reference=$old
    [ "$settings" = --stereo ] && reference=$old_stereo
    "$reference" "${args[@]}" <"$stream" >"$work/old.raw"
    "$new" "${args[@]}" <"$stream" >"$work/new.raw"
    read -r samples differing largest db < <("$sound_diff" "$format" "$work/old.raw" "$work/new.raw")
    printf '%-34s %-16s %10s %10s %8s %10s\n' "$name" "$settings" "$samples" "$differing" "$largest" "$db"
    worst=$(awk -v w="$worst" -v d="$db" 'BEGIN {if (d != "-inf" && (w == "-inf" || d + 0 > w + 0)) print d; else print w}')
  done
done
echo
echo "largest RMS difference over all renders: $worst dBFS"
