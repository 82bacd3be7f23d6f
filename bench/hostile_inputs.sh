#!/usr/bin/env bash
# Wall time and peak memory (/usr/bin/time -v) of the three programs on inputs made to cost
# without bound: an endless or line-less song-length database, numbers beyond their type,
# a rate or factor beyond the chips' clock, pictures whose header claims gigabytes.
# Each run is cut at LIMIT seconds (default 60) so that a build without the bounds still ends.
# Usage: bench/hostile_inputs.sh [BUILD_DIR [LIMIT]]   (BUILD_DIR default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
limit=${2:-60}
ravkor=$build/runner/ravkor
sonaro=$build/renderer/sonaro
pavimo=$build/imageconv/pavimo
tune=../shared/testdata/tunes/Commando.sid
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 100 MB database without a line end, a 2.5 s stream, and the two pictures that claim
# gigabytes: 14000 x 14000 16-bit RGB and 16000 x 16000 8-bit RGB, their rows all zero.
head -c 100000000 /dev/zero | tr '\0' 'a' >"$work/one_line.md5"
"$ravkor" "$tune" -t 2.5 -o "$work/stream.sje"
python3 - "$work" <<'PY'
import struct, sys, zlib
def png(path, width, height, depth):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = bytes(1 + width * 3 * depth // 8)
    idat = b''.join(z.compress(row) for _ in range(height)) + z.flush()
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', idat) + chunk(b'IEND', b''))
png(sys.argv[1] + '/big16bit.png', 14000, 14000, 16)
png(sys.argv[1] + '/big8bit.png', 16000, 16000, 8)
PY

run() {  # label, command...
  local label=$1
  shift
  local status=0
  /usr/bin/time -v -o "$work/time" timeout "$limit" "$@" >"$work/out" 2>"$work/err" || status=$?
  local seconds kib
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  printf '%-44s %8s s %9s KiB  status %-3s %s\n' "$label" "$seconds" "$kib" "$status" "$(head -c 60 "$work/err" | head -1)"
}

printf '%-44s %10s %13s  %s\n' input "wall" "peak RSS" "status, message"
run "ravkor --laengen /dev/zero" "$ravkor" "$tune" --laengen /dev/zero -o /dev/null
run "ravkor --laengen 100 MB without line end" "$ravkor" "$tune" --laengen "$work/one_line.md5" -o /dev/null
run "ravkor -s 4294967298" "$ravkor" "$tune" -s 4294967298 -o /dev/null
run "ravkor --spur 4294967296" "$ravkor" "$tune" --spur 4294967296 -o /dev/null
run "ravkor --cputest DIRECTORY" "$ravkor" --cputest "$work"
run "sonaro -r 1e308" "$sonaro" -r 1e308 <"$work/stream.sje"
run "sonaro --ueber 65536" "$sonaro" --ueber 65536 <"$work/stream.sje"
run "sonaro --ueber 4294967297" "$sonaro" --ueber 4294967297 <"$work/stream.sje"
run "pavimo bmp 14000x14000 16-bit PNG ($(($(stat -c %s "$work/big16bit.png") / 1024)) KiB)" \
  "$pavimo" bmp "$work/big16bit.png" "$work/out.bmp"
run "pavimo bmp 16000x16000 8-bit PNG ($(($(stat -c %s "$work/big8bit.png") / 1024)) KiB)" \
  "$pavimo" bmp "$work/big8bit.png" "$work/out.bmp"
