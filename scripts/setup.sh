#!/usr/bin/env bash
# Installs what the build needs (when run as root) and builds one configuration.
# Usage: scripts/setup.sh release|asan
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libgtest-dev libbenchmark-dev nlohmann-json3-dev libstb-dev sox parallel jq)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
fi

config=${1:-release}
jobs=$(nproc)
case "$config" in
  release)
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF >/dev/null
    cmake --build build/release -j "$jobs" ;;
  asan)
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
          -DSANITIZE=ON -DWERROR=ON -DBUILD_TESTS=ON >/dev/null
    cmake --build build/asan -j "$jobs" ;;
  bench)
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF \
          -DBUILD_BENCHMARKS=ON >/dev/null
    cmake --build build/bench -j "$jobs" ;;
  *) echo "unknown configuration: $config" >&2; exit 1 ;;
esac
