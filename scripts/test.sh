#!/usr/bin/env bash
# Builds the sanitizer configuration and runs the whole test suite; then builds the Debian
# package and checks it, and ends with a short fuzzing run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh asan
(cd build/asan && ctest --output-on-failure -j "$(nproc)")
bash scripts/check-package.sh
bash scripts/fuzz.sh 10
