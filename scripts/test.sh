#!/usr/bin/env bash
# Builds the sanitizer configuration and runs the whole test suite; on x86-64 then the same on
# ARM64 and a byte-for-byte comparison of the x86-64 and ARM64 release programs; then builds the
# Debian package and checks it, and ends with a short fuzzing run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh asan
(cd build/asan && ctest --output-on-failure -j "$(nproc)")

# ARM64, cross-built and run under qemu-aarch64 (on an ARM64 machine the suite above is native).
# Tests labelled `long` run on x86-64 only: they take minutes under emulation, and the comparison
# covers what they would show there.
if [ "$(uname -m)" = x86_64 ]; then
  bash scripts/setup.sh arm64
  (cd build/arm64 && ctest --output-on-failure -j "$(nproc)" --label-exclude long)
  bash scripts/setup.sh release
  bash scripts/compare_arch.sh build/release build/arm64
fi
bash scripts/check-package.sh
bash scripts/fuzz.sh 10
