#!/usr/bin/env bash
# Builds the release programs and runs the main job on the demo tune.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh release
bin=build/release
"$bin/examples/make_demo_tune" build/demo.sid
"$bin/runner/ravkor" --info build/demo.sid
