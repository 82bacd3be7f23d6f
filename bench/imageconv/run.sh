#!/usr/bin/env bash
# Times pavimo against ImageMagick on a 4000 x 3000 photo-like JPEG, side by
# side in one run: to a 320 x 240 BMP with 256 colours, and to a PPM.
# Usage: bench/imageconv/run.sh [BUILD_DIR]   (default build/bench, a Release
# build made by scripts/setup.sh bench). Reports the median wall-clock and CPU
# time of 5 runs of each command and its peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/bench}
runs=5
pavimo=$build/imageconv/pavimo
make_photo=$build/bench/imageconv/make_photo
if [ ! -x "$pavimo" ] || [ ! -x "$make_photo" ]; then
  echo "build first: bash scripts/setup.sh bench" >&2
  exit 1
fi

# ImageMagick for the comparison; installed here when missing and allowed.
im=/usr/bin/convert
if ! "$im" -version 2>/dev/null | grep -q ImageMagick; then
  im=$(command -v convert || true)
fi
if [ -z "$im" ] || ! "$im" -version 2>/dev/null | grep -q ImageMagick; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick >/dev/null
    im=/usr/bin/convert
  else
    echo "ImageMagick's convert is missing (run as root to install it)" >&2
    exit 1
  fi
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed for the memory figures" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo=$work/photo.jpg
"$make_photo" "$photo"
echo "picture: 4000 x 3000 JPEG, $(stat -c %s "$photo") bytes; $runs runs each"

# Runs a command $runs times; prints "median_wall_ms median_cpu_ms max_rss_kib".
# CPU time (user + system) is shown too: on a shared machine the wall clock
# also counts the time spent waiting for a core.
measure() {
  local walls=() cpus=() rss=0 start end kib user sys
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f '%M %U %S' -o "$work/usage" "$@" >/dev/null
    end=$(date +%s%N)
    walls+=($(((end - start) / 1000000)))
    read -r kib user sys <"$work/usage"
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')")
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  echo "$(median "${walls[@]}") $(median "${cpus[@]}") $rss"
}

median() {
  printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

report() {
  local label=$1 ours=$2 theirs=$3
  read -r our_ms our_cpu our_kib <<<"$ours"
  read -r their_ms their_cpu their_kib <<<"$theirs"
  local ratio
  ratio=$(awk -v a="$their_ms" -v b="$our_ms" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
  printf '%-4s pavimo %5d ms (cpu %5d ms, %6d KiB)   ImageMagick %5d ms (cpu %5d ms, %6d KiB)   pavimo %sx faster\n' \
    "$label" "$our_ms" "$our_cpu" "$our_kib" "$their_ms" "$their_cpu" "$their_kib" "$ratio"
  [ "$our_ms" -lt "$their_ms" ]
}

status=0
bmp_ours=$(measure "$pavimo" bmp "$photo" "$work/out.bmp" --farben 256 --breite 320 --hoehe 240)
bmp_theirs=$(measure "$im" "$photo" -resize 320x240 -colors 256 "BMP3:$work/im.bmp")
ppm_ours=$(measure "$pavimo" ppm "$photo" "$work/out.ppm" --breite 320 --hoehe 240)
ppm_theirs=$(measure "$im" "$photo" -resize 320x240 "$work/im.ppm")
report bmp "$bmp_ours" "$bmp_theirs" || status=1
report ppm "$ppm_ours" "$ppm_theirs" || status=1
[ "$status" -eq 0 ] || echo "pavimo was not faster" >&2
exit "$status"
