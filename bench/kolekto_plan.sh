#!/usr/bin/env bash
# The planning of a large collection: generates COUNT tunes (default 53669, the size of the
# large public collection) with their song-length database, then times `kolekto --dry-run` on
# them, with a cold and a warm file cache, and prints wall-clock and processor seconds.
# Usage: bench/kolekto_plan.sh [COUNT] [BUILD_DIR]   (BUILD_DIR default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-53669}
build=${2:-build/release}
cmake --build "$build" --target kolekto make_collection >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/examples/make_collection" "$work/gen" "$count"
echo "generated $count tunes, $(grep -c '=' "$work/gen/Songlengths.md5") database lines"
run() {  # run LABEL
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$build/collection/kolekto" "$work/gen/tunes" "$work/out" \
    --laengen "$work/gen/Songlengths.md5" --dry-run >"$work/plan.txt" 2>"$work/err"
  read -r wall user system <"$work/time"
  printf '%-11s %6.2f s wall  %6.2f s processor  %s songs planned\n' "$1" "$wall" \
    "$(echo "$user + $system" | bc)" "$(wc -l <"$work/plan.txt")"
}
# Dropping the page cache needs root; without it the first run is warm too.
if sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then run "cold cache"; else echo "(cold cache: needs root)"; fi
run "warm cache"
run "warm cache"
