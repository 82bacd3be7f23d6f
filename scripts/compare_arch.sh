#!/usr/bin/env bash
# Runs the programs of the x86-64 release build and of one or more cross builds (ARM64, armhf,
# s390x, ...) on the same inputs and fails unless every result is byte-identical to the x86-64
# one: standard output, standard error, exit status and the written file. A cross build's
# programs run through its run-program launcher (the qemu its toolchain names). The x86-64
# programs run twice: as they are, and with the C library's math functions in the variants for
# processors without fused multiply-add (glibc picks FMA variants of sin, cos, tan, expm1, ... at
# run time where the processor has it; for some arguments their results differ in the last bit).
#   ravkor: every shared tune, 10 s, binary and text stream;
#   sonaro: the first 3 s of the x86-64 binary stream of every tune that plays, in several
#     settings (under emulation sonaro is the costly part; s390x's resampling only on four tunes,
#     see below);
#   sonaro -o: WAV and FLAC files (mono and stereo) of five of those streams; the bytes of the lossy
#     formats follow the codec libraries' own floating point on each processor, so they are not
#     compared;
#   pavimo: the pictures of examples/make_pictures in all four modes.
# Usage: scripts/compare_arch.sh [X86_64_BUILD [CROSS_BUILD...]]   (default: build/release build/arm64)
# Each cross build is named in the report by its directory's name.
set -euo pipefail
cd "$(dirname "$0")/.."

x86_64=$(realpath "${1:-build/release}")
shift || true
[ $# -gt 0 ] || set -- build/arm64
declare -A build_of=([x86_64]=$x86_64 [x86_64-nofma]=$x86_64)
runs=(x86_64 x86_64-nofma)
for cross in "$@"; do
  cross=$(realpath "$cross")
  name=$(basename "$cross")
  [ -z "${build_of[$name]:-}" ] || { echo "two builds named $name" >&2; exit 1; }
  [ -x "$cross/run-program" ] || { echo "no run-program in $cross (configure it again)" >&2; exit 1; }
  build_of[$name]=$cross
  runs+=("$name")
done
tunes=$(realpath -m ../shared/testdata/tunes)
if [ ! -d "$tunes" ]; then
  echo "test tunes missing: $tunes" >&2
  exit 1
fi
for build in "${build_of[@]}"; do
  for program in runner/ravkor renderer/sonaro imageconv/pavimo; do
    [ -x "$build/$program" ] || { echo "missing: $build/$program" >&2; exit 1; }
  done
done
[ -x "$x86_64/examples/make_pictures" ] || { echo "missing: $x86_64/examples/make_pictures" >&2; exit 1; }

# The sonaro settings for every tune: each sampling method (the defaults' one among them), each
# sample encoding, the other chip model and a voice mask; the costly ones first, so that all
# slots stay busy to the end.
sonaro_settings=("--resample" "--interp" "--s16 -r 44100" "" "--fein" "--modell 8580" "--stumm 5")
# Where fused multiply-adds showed first: 16-bit output of the resampling method, on the four
# tunes where it was seen, 10 s as then.
resample_s16=("--resample --s16 -r 44100" Commando.sid Phonky_2SID.sid Stereophonik_6581_2SID.sid visy.sid)
# Audio files of sonaro -o from these streams: one, two and three chips.
file_streams=(Commando.sid Phonky_2SID.sid Stereophonik_6581_2SID.sid A_Walk_in_the_Countryside_3SID.sid visy.sid)
# Under qemu-s390x the resampling filter runs five times slower than under the ARM emulators
# (4.2 s against 0.8 s for 3 s of a tune, 34 s for one of the 10 s runs), so s390x takes the
# resampling method on the 3 s streams of these four tunes only, and not the 10 s runs; its other
# settings run on every tune.
resample_skips=(s390x)

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-arch-XXXXXX")
trap 'rm -rf "$work"' EXIT

# run_on RUN JOB INPUT PROGRAM ARGS...: runs one program in one of the `runs` with INPUT on
# standard input; an argument @FILE@ stands for the file it writes. The results go to
# $work/JOB.RUN.*.
run_on() {
  local run=$1 job=$2 input=$3 program=$4
  shift 4
  local results=$work/$job.$run
  local launcher=() build=${build_of[$run]}
  case "$run" in
    x86_64) ;;
    x86_64-nofma) launcher=(env GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-FMA4) ;;
    *) launcher=("$build/run-program") ;;
  esac
  local status=0
  "${launcher[@]}" "$build/$program" "${@//@FILE@/$results.file}" <"$input" >"$results.out" 2>"$results.err" ||
    status=$?
  echo "$status" >"$results.status"
  # A file named with an extension (sonaro's format follows it) is compared as the file.
  local named
  for named in "$results".file.*; do [ ! -e "$named" ] || mv "$named" "$results.file"; done
}

# compare JOB INPUT PROGRAM ARGS...: runs the program in each of the `runs` but those named in
# `skip_runs` and records in JOB.result whether every result equals that of the first.
skip_runs=()
compare() {
  local job=$1 run part differs=""
  local runs_here=()
  for run in "${runs[@]}"; do
    [[ " ${skip_runs[*]} " == *" $run "* ]] || runs_here+=("$run")
  done
  for run in "${runs_here[@]}"; do run_on "$run" "$@"; done
  for run in "${runs_here[@]:1}"; do
    for part in out err status file; do
      local a=$work/$job.${runs[0]}.$part b=$work/$job.$run.$part
      if [ -e "$a" ] || [ -e "$b" ]; then
        cmp -s "$a" "$b" || differs+=" $run:$part"
      fi
    done
  done
  if [ -n "$differs" ]; then
    echo "DIFFERENT:$differs: $(cat "$work/$job.what")" >"$work/$job.result"
  else
    echo same >"$work/$job.result"
    rm -f "$work/$job".*.out "$work/$job".*.err "$work/$job".*.status "$work/$job".*.file
  fi
}

# As many jobs at a time as there are processors.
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

for tune in "$tunes"/*.sid; do
  name=$(basename "$tune")
  start "ravkor $name -t 10" /dev/null runner/ravkor "$tune" -t 10
  start "ravkor $name --text -t 10" /dev/null runner/ravkor "$tune" --text -t 10
done
# sonaro's input: the x86-64 stream of each tune that plays (not the BASIC ones); the jobs above
# check that the cross builds' streams are the same.
streams=()
for tune in "$tunes"/*.sid; do
  name=$(basename "$tune")
  if "$x86_64/runner/ravkor" "$tune" -t 3 >"$work/$name.sje" 2>/dev/null; then streams+=("$name"); fi
done

read -ra args <<<"${resample_s16[0]}"
skip_runs=("${resample_skips[@]}")
for name in "${resample_s16[@]:1}"; do
  "$x86_64/runner/ravkor" "$tunes/$name" -t 10 >"$work/$name.10s.sje"
  start "sonaro ${resample_s16[0]} < $name (10 s)" "$work/$name.10s.sje" renderer/sonaro "${args[@]}"
done
for setting in "${sonaro_settings[@]}"; do
  read -ra args <<<"$setting"
  for name in "${streams[@]}"; do
    skip_runs=()
    if [ "$setting" = --resample ] && [[ " ${resample_s16[*]:1} " != *" $name "* ]]; then
      skip_runs=("${resample_skips[@]}")
    fi
    start "sonaro $setting < $name" "$work/$name.sje" renderer/sonaro "${args[@]}"
  done
done
skip_runs=()
for name in "${file_streams[@]}"; do
  start "sonaro -o x.wav < $name" "$work/$name.sje" renderer/sonaro -o @FILE@.wav
  start "sonaro --stereo -o x.flac < $name" "$work/$name.sje" renderer/sonaro --stereo -o @FILE@.flac
done

mkdir "$work/pictures"
"$x86_64/examples/make_pictures" "$work/pictures"
for picture in photo.jpg alpha.png palette.gif scene.png scene.jpg; do
  source=$work/pictures/$picture
  start "pavimo bmp $picture (median cut)" /dev/null imageconv/pavimo bmp "$source" @FILE@ \
    --erste 16 --farben 64 --breite 160 --hoehe 100
  start "pavimo bmp $picture (fixed palette)" /dev/null imageconv/pavimo bmp "$source" @FILE@ \
    --erste 0 --fest 1 --breite 160 --hoehe 100
  start "pavimo png $picture" /dev/null imageconv/pavimo png "$source" @FILE@
  start "pavimo jpg $picture" /dev/null imageconv/pavimo jpg "$source" @FILE@ --qualitaet 75
  start "pavimo ppm $picture" /dev/null imageconv/pavimo ppm "$source" @FILE@ --breite 64 --hoehe 48
done
wait

different=0
for ((j = 1; j <= job_count; j++)); do
  result=$(cat "$work/job$j.result" 2>/dev/null || echo "NOT RUN: $(cat "$work/job$j.what")")
  if [ "$result" != same ]; then
    echo "$result"
    different=$((different + 1))
  fi
done
echo "x86-64 against x86-64 with baseline math functions and against ${runs[*]:2}, byte for byte:"
echo "comparisons: $((job_count - different)) passed, $different failed"
[ "$different" -eq 0 ]
