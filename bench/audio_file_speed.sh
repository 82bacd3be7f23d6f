#!/usr/bin/env bash
# The cost of an audio file from `sonaro -o` beside the raw samples piped through `sox`, on the
# stream of `ravkor TUNE -t 60` for each shared tune (stereo for multi-chip tunes), 16-bit at
# 44100 Hz: processor time (user + system of every process of the command), the two ways
# alternating, median of RUNS runs (default 5), per format in FORMATS (default "flac wav").
# Also checks that the file from `sonaro -o` decodes to exactly the raw bytes.
# Usage: bash bench/audio_file_speed.sh   (RUNS, FORMATS, TUNES in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
formats=${FORMATS:-flac wav}
tunes=${TUNES:-../shared/testdata/tunes}
if [ ! -d "$tunes" ]; then
  echo "test material missing: $tunes" >&2
  exit 1
fi
bash scripts/setup.sh release >/dev/null
sonaro=build/release/renderer/sonaro
ravkor=build/release/runner/ravkor
work=$(mktemp -d "${TMPDIR:-/tmp}/audio-file-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Processor seconds (user + system) of one shell command line, its children included.
cpu_of() {
  local TIMEFORMAT='%U %S' times
  times=$({ time bash -c "$1"; } 2>&1 >/dev/null)
  awk '{printf "%.3f\n", $1 + $2}' <<<"$times"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-34s %-5s %10s %10s %6s %s\n' tune format "sox cpu s" "-o cpu s" ratio "decoded = raw"
declare -A total_sox total_own
for format in $formats; do total_sox[$format]=0 total_own[$format]=0; done
for tune in "$tunes"/*.sid; do
  name=$(basename "$tune" .sid)
  info=$("$ravkor" "$tune" --info 2>/dev/null) || continue  # BASIC tunes are not run
  stream=$work/$name.sje
  "$ravkor" "$tune" -t 60 >"$stream"
  chips=$(sed -E 's/.*"sids":\[([^]]*)\].*/\1/' <<<"$info" | tr ',' '\n' | wc -l)
  stereo=() channels=1
  if [ "$chips" -gt 1 ]; then stereo=(--stereo) channels=2; fi
  "$sonaro" -r 44100 --s16 "${stereo[@]}" <"$stream" >"$work/raw"
  for format in $formats; do
    piped="$sonaro -r 44100 --s16 ${stereo[*]} <'$stream' | sox -t raw -r 44100 -e signed-integer -b 16 -c $channels - '$work/piped.$format'"
    own="$sonaro -r 44100 ${stereo[*]} -o '$work/own.$format' <'$stream'"
    sox_times=() own_times=()
    for _ in $(seq "$runs"); do
      sox_times+=("$(cpu_of "$piped")")
      own_times+=("$(cpu_of "$own")")
    done
    sox_median=$(printf '%s\n' "${sox_times[@]}" | median)
    own_median=$(printf '%s\n' "${own_times[@]}" | median)
    same=no
    sox "$work/own.$format" -t raw - | cmp -s - "$work/raw" && same=yes
    printf '%-34s %-5s %10.3f %10.3f %6.2f %s\n' "$name" "$format" "$sox_median" "$own_median" \
      "$(awk -v a="$own_median" -v b="$sox_median" 'BEGIN {print a / b}')" "$same"
    total_sox[$format]=$(awk -v a="${total_sox[$format]}" -v b="$sox_median" 'BEGIN {print a + b}')
    total_own[$format]=$(awk -v a="${total_own[$format]}" -v b="$own_median" 'BEGIN {print a + b}')
  done
done
for format in $formats; do
  printf '%-34s %-5s %10.3f %10.3f %6.2f\n' "all tunes" "$format" "${total_sox[$format]}" "${total_own[$format]}" \
    "$(awk -v a="${total_own[$format]}" -v b="${total_sox[$format]}" 'BEGIN {print a / b}')"
done
