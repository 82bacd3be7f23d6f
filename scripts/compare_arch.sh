#!/usr/bin/env bash
# Runs the programs of the x86-64 and the ARM64 release builds on the same inputs and fails unless
# every pair of results is byte-identical: standard output, standard error, exit status and the
# written file. The ARM64 programs run under qemu-aarch64.
#   ravkor: every shared tune, 10 s, binary and text stream;
#   sonaro: the x86-64 binary stream of every tune that plays, in several settings;
#   pavimo: the pictures of examples/make_pictures in all four modes.
# Usage: scripts/compare_arch.sh [X86_64_BUILD [ARM64_BUILD]]   (default: build/release build/arm64)
set -euo pipefail
cd "$(dirname "$0")/.."

x86_64=$(realpath "${1:-build/release}")
arm64=$(realpath "${2:-build/arm64}")
tunes=$(realpath -m ../shared/testdata/tunes)
if [ ! -d "$tunes" ]; then
  echo "test tunes missing: $tunes" >&2
  exit 1
fi
for build in "$x86_64" "$arm64"; do
  for program in runner/ravkor renderer/sonaro imageconv/pavimo examples/make_pictures; do
    [ -x "$build/$program" ] || { echo "missing: $build/$program" >&2; exit 1; }
  done
done

# The sonaro settings: the defaults, each sampling method, each sample encoding, the other chip
# model and a voice mask; the last is the one where fused multiply-adds showed.
sonaro_settings=("" "--interp" "--resample" "--fein" "--s16 -r 44100" "--modell 8580" "--stumm 5"
                 "--resample --s16 -r 44100")

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-arch-XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_on ARCH JOB INPUT PROGRAM ARGS...: runs one program of one build with INPUT on standard
# input; an argument @FILE@ stands for the file it writes. The results go to $work/JOB.ARCH.*.
run_on() {
  local arch=$1 job=$2 input=$3 program=$4
  shift 4
  local results=$work/$job.$arch
  local launcher=() build=$x86_64
  if [ "$arch" = arm64 ]; then
    launcher=(qemu-aarch64)
    build=$arm64
  fi
  local status=0
  "${launcher[@]}" "$build/$program" "${@//@FILE@/$results.file}" <"$input" >"$results.out" 2>"$results.err" ||
    status=$?
  echo "$status" >"$results.status"
}

# compare JOB INPUT PROGRAM ARGS...: runs the program of both builds and records in JOB.result
# whether every result is the same.
compare() {
  local job=$1
  run_on x86_64 "$@"
  run_on arm64 "$@"
  local part differs=""
  for part in out err status file; do
    local a=$work/$job.x86_64.$part b=$work/$job.arm64.$part
    if [ -e "$a" ] || [ -e "$b" ]; then
      cmp -s "$a" "$b" || differs+=" $part"
    fi
  done
  if [ -n "$differs" ]; then
    echo "DIFFERENT:$differs: $(cat "$work/$job.what")" >"$work/$job.result"
  else
    echo same >"$work/$job.result"
    rm -f "$work/$job".x86_64.* "$work/$job".arm64.*
  fi
}

# Jobs run two (or as many as there are processors) at a time; `jobs_done` waits for all.
slots=$(nproc)
job_count=0
start() {  # start WHAT INPUT PROGRAM ARGS...
  local what=$1
  shift
  job_count=$((job_count + 1))
  local job=job$job_count
  echo "$what" >"$work/$job.what"
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  compare "$job" "$@" &
}
jobs_done() { wait; }

for tune in "$tunes"/*.sid; do
  name=$(basename "$tune")
  start "ravkor $name -t 10" /dev/null runner/ravkor "$tune" -t 10
  start "ravkor $name --text -t 10" /dev/null runner/ravkor "$tune" --text -t 10
done
# sonaro's input: the x86-64 stream of each tune that plays (not the BASIC ones); the jobs above
# check that the ARM64 stream is the same.
streams=()
for tune in "$tunes"/*.sid; do
  name=$(basename "$tune")
  if "$x86_64/runner/ravkor" "$tune" -t 10 >"$work/$name.sje" 2>/dev/null; then streams+=("$name"); fi
done

# The most expensive settings first, so that both slots stay busy to the end.
for ((s = ${#sonaro_settings[@]} - 1; s >= 0; s--)); do
  for name in "${streams[@]}"; do
    read -ra args <<<"${sonaro_settings[$s]}"
    start "sonaro ${sonaro_settings[$s]} < $name" "$work/$name.sje" renderer/sonaro "${args[@]}"
  done
done

mkdir "$work/pictures"
"$x86_64/examples/make_pictures" "$work/pictures"
for picture in photo.jpg alpha.png palette.gif; do
  source=$work/pictures/$picture
  start "pavimo bmp $picture (median cut)" /dev/null imageconv/pavimo bmp "$source" @FILE@ \
    --erste 16 --farben 64 --breite 160 --hoehe 100
  start "pavimo bmp $picture (fixed palette)" /dev/null imageconv/pavimo bmp "$source" @FILE@ \
    --erste 0 --fest 1 --breite 160 --hoehe 100
  start "pavimo png $picture" /dev/null imageconv/pavimo png "$source" @FILE@
  start "pavimo jpg $picture" /dev/null imageconv/pavimo jpg "$source" @FILE@ --qualitaet 75
  start "pavimo ppm $picture" /dev/null imageconv/pavimo ppm "$source" @FILE@ --breite 64 --hoehe 48
done
jobs_done

different=0
for ((j = 1; j <= job_count; j++)); do
  result=$(cat "$work/job$j.result" 2>/dev/null || echo "NOT RUN: $(cat "$work/job$j.what")")
  if [ "$result" != same ]; then
    echo "$result"
    different=$((different + 1))
  fi
done
echo "x86-64 and ARM64 programs on the same inputs, each pair byte for byte:"
echo "comparisons: $((job_count - different)) passed, $different failed"
[ "$different" -eq 0 ]
