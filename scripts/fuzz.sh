#!/usr/bin/env bash
# Builds the fuzz targets and runs each one for the given seconds (default 60), one after the
# other. New corpus entries stay under build/fuzz-corpus/; a crash, timeout, leak, memory
# blow-up or sanitizer report fails the run and its reproducer is printed.
# Usage: scripts/fuzz.sh [seconds [target...]]   (targets: tune_load tune_run stream_render picture)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tune_load tune_run stream_render picture)
bash scripts/setup.sh fuzz

bin=build/fuzz/fuzz
logs=build/fuzz-logs
mkdir -p "$logs"
export UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz-corpus/$target
  findings=build/fuzz-findings/$target
  mkdir -p "$corpus" "$findings"
  seeds=("$bin/seeds/$target")
  # The public tunes, when present beside the checkout, are extra seeds for the loader.
  if [ "$target" = tune_load ] && [ -d ../shared/testdata/tunes ]; then seeds+=(../shared/testdata/tunes); fi
  log=$logs/$target.log
  result=clean
  if ! "$bin/${target}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    result=FINDING
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  line="$(date -u +%FT%TZ) $target ${seconds}s runs=${runs:-?} ${coverage:-cov: ?} $result"
  echo "$line" | tee -a "$logs/campaign.log"
  if [ "$result" != clean ]; then
    grep -E '^(==[0-9]+== ?ERROR|SUMMARY|.*runtime error|ALARM|.*Test unit written)' "$log" | head -20 || true
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    if [ -n "$artifact" ]; then
      echo "reproduce: $bin/${target}_fuzz $artifact"
      od -A d -t x1 "$artifact" | head -20
    fi
    echo "log: $log"
  fi
done
exit $status
