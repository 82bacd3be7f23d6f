#!/usr/bin/env bash
# Everything CI checks, in stages. On x86-64: the sanitizer build and the whole test suite; the
# ARM64 and armhf cross builds with their suites under qemu; the big-endian s390x programs; a
# byte-for-byte comparison of the x86-64 release programs with all three; the Debian packages of
# x86-64, ARM64 and armhf; a short fuzzing run of every fuzz target. Elsewhere the native stages
# alone. Two lanes run side by side, the native one and the cross one, so that one lane's
# single-threaded parts (qemu's tests at their end, fuzzing, lintian, downloads) leave the
# processors to the other's builds. Each stage prints its time; its output goes to
# build/ci-logs/STAGE.log and is shown when it fails.
# Tests labelled `long` run natively only: they take minutes under emulation, and the comparison
# covers what they would show there.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build/ci-logs
mkdir -p "$logs"
rm -f "$logs/failed"
started=$SECONDS

# stage NAME COMMAND...: runs the command with its output in NAME.log; prints the wall-clock and
# processor time it took and, on failure, the end of its log.
stage() {
  local name=$1 log=$logs/$1.log begin=$SECONDS status=0 cpu
  shift
  local TIMEFORMAT='%U %S'
  { time "$@" >"$log" 2>&1; } 2>"$log.time" || status=$?
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$log.time" 2>/dev/null || echo '?')
  if [ "$status" -eq 0 ]; then
    echo "stage $name: $((SECONDS - begin)) s (processor $cpu s)$(summary "$log")"
  else
    echo "stage $name FAILED after $((SECONDS - begin)) s; end of $log:"
    tail -n 40 "$log"
    echo "$name" >>"$logs/failed"
  fi
  return "$status"
}
# At the very end of a failed run: the failed checks of every failed stage, each with the lines
# that follow it, so that the last lines of the output say what failed even when the other lane
# printed on after it.
failures() {
  local name found
  echo "failed:"
  while read -r name; do
    echo "== $name"
    found=$(grep -E -A3 '^FAILED: |\[  FAILED  \]|package check failed|^DIFFERENT|^NOT RUN|^[[:space:]]+[0-9]+ - .*\(' \
      "$logs/$name.log" | grep -v -E '^kolekto: [0-9]+/[0-9]+ Lieder' | head -n 30) || true
    if [ -n "$found" ]; then echo "$found"; else tail -n 15 "$logs/$name.log"; fi
  done <"$logs/failed"
  exit 1
}
# The result line of a suite, comparison or package check, when the log has one.
summary() {
  local line
  line=$(grep -E '^(100% tests passed|[0-9]+% tests passed|comparisons:|package:)' "$1" | tail -n 1) || true
  [ -z "$line" ] || echo ": $line"
}

# The configurations of the native lane; the packages of these and of the cross lane's come first.
native_configs=(asan release package fuzz)
suite() { (cd "build/$1" && shift && ctest --output-on-failure -j "$(nproc)" "$@"); }
native_lane() {
  stage asan-build bash scripts/setup.sh asan &&
    stage asan-suite suite asan &&
    stage release-build bash scripts/setup.sh release &&
    stage package-native bash scripts/check-package.sh &&
    stage fuzz bash scripts/fuzz.sh 10
}
cross_lane() {
  stage arm64-build bash scripts/setup.sh arm64 &&
    stage arm64-suite suite arm64 --label-exclude long &&
    stage armhf-build bash scripts/setup.sh armhf &&
    stage armhf-suite suite armhf --label-exclude long &&
    stage package-arm bash scripts/check-package.sh arm64 armhf &&
    stage s390x-build bash scripts/setup.sh s390x ravkor sonaro pavimo
}

if [ "$(uname -m)" = x86_64 ]; then
  # Every package first: an install in one lane must not swap files under the other's tests.
  stage packages bash scripts/setup.sh packages "${native_configs[@]}" arm64 armhf s390x package-arm64 package-armhf ||
    failures
  native_lane &
  native=$!
  cross_lane &
  cross=$!
  status=0
  wait "$native" || status=1
  wait "$cross" || status=1
  [ "$status" -eq 0 ] || failures
  stage compare-arch bash scripts/compare_arch.sh build/release build/arm64 build/armhf build/s390x || failures
else
  # On ARM64 or another processor the suite above is native; no cross builds.
  stage packages bash scripts/setup.sh packages "${native_configs[@]}" || failures
  native_lane || failures
fi
echo "all stages: $((SECONDS - started)) s"
