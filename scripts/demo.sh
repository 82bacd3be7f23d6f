#!/usr/bin/env bash
# Builds the release programs and renders the demo tune to build/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh release
bin=build/release
"$bin/examples/make_demo_tune" build/demo.sid
"$bin/runner/ravkor" --info build/demo.sid
"$bin/runner/ravkor" build/demo.sid -t 10 | "$bin/renderer/sonaro" --s16 -r 44100 |
  sox -t raw -r 44100 -e signed-integer -b 16 -c 1 - build/demo.wav
echo "written: $(pwd)/build/demo.wav"
