#!/usr/bin/env bash
# Processor time per second of audio of a whole collection run, side by side: the earlier
# collection script with its build's programs against kolekto of this build, on the same
# tunes with the same options (FLAC, 44100 Hz, lengths from the song-length database). Each
# round runs both, one after the other, in alternating order; the figures are the medians.
# Processor time is that of the run and all its descendants (parallel, jobs, encoders).
# Usage: bench/kolekto_throughput.sh OLD_SCRIPT OLD_BUILD_DIR [ROUNDS] [TUNES_DIR] [DATABASE]
#   e.g. bench/kolekto_throughput.sh ../base/scripts/render-collection.sh ../base/build/release
set -euo pipefail
cd "$(dirname "$0")/.."
old_script=$(realpath "$1")
old_build=$(realpath "$2")
rounds=${3:-3}
tunes=$(realpath "${4:-../shared/testdata/tunes}")
database=$(realpath "${5:-$tunes/Songlengths_subset.md5}")
build=build/release
cmake --build "$build" --target kolekto >/dev/null
kolekto=$(realpath "$build/collection/kolekto")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cp "$tunes"/*.sid "$work/src/"

# Seconds of audio in the FLAC files below a folder.
audio_seconds() {
  find "$1" -name '*.flac' -print0 | xargs -0 soxi -D | awk '{ s += $1 } END { printf "%.1f", s }'
}
run_old() {
  rm -rf "$work/old"
  RAVKOR_LAENGEN=$database PATH="$old_build/runner:$old_build/renderer:$PATH" \
    /usr/bin/time -f "%U %S" -o "$work/time" bash "$old_script" "$work/src" "$work/old" >/dev/null 2>&1 || true
  echo "$(awk '{ print $1 + $2 }' "$work/time") $(audio_seconds "$work/old")"
}
run_new() {
  rm -rf "$work/new"
  /usr/bin/time -f "%U %S" -o "$work/time" "$kolekto" "$work/src" "$work/new" --laengen "$database" \
    >/dev/null 2>&1 || true
  echo "$(awk '{ print $1 + $2 }' "$work/time") $(audio_seconds "$work/new")"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/old.txt"
: >"$work/new.txt"
printf '%-6s %-8s %12s %12s %14s\n' round run "CPU s" "audio s" "CPU s/audio s"
for ((round = 1; round <= rounds; round++)); do
  for which in old new; do
    [ $((round % 2)) -eq 0 ] && which=$([ "$which" = old ] && echo new || echo old)
    read -r cpu audio < <("run_$which")
    per=$(awk -v c="$cpu" -v a="$audio" 'BEGIN { printf "%.5f", c / a }')
    echo "$per $cpu $audio" >>"$work/$which.txt"
    printf '%-6s %-8s %12s %12s %14s\n' "$round" "$which" "$cpu" "$audio" "$per"
  done
done
old=$(cut -d ' ' -f 1 "$work/old.txt" | median)
new=$(cut -d ' ' -f 1 "$work/new.txt" | median)
old_audio=$(cut -d ' ' -f 3 "$work/old.txt" | median)
new_audio=$(cut -d ' ' -f 3 "$work/new.txt" | median)
echo "songs: old $(find "$work/old" -name '*.flac' | wc -l), new $(find "$work/new" -name '*.flac' | wc -l);" \
  "audio: old ${old_audio} s (with the half-second ring-out), new ${new_audio} s"
echo "median CPU s per audio s: old $old, new $new, ratio $(awk -v o="$old" -v n="$new" 'BEGIN { printf "%.3f", n / o }')"
