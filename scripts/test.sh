#!/usr/bin/env bash
# Builds the sanitizer configuration, runs the whole test suite, then a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh asan
cd build/asan
ctest --output-on-failure -j "$(nproc)"
# A short fuzzing run of every fuzz target.
cd ../..
bash scripts/fuzz.sh 10
