#!/usr/bin/env bash
# Installs what the build needs (when run as root) and builds one configuration.
# Usage: scripts/setup.sh release|asan|bench|package|fuzz
#   package: the release build and its Debian package, build/c64werkzeug_VERSION_ARCH.deb
#   fuzz: the fuzz targets (clang, libFuzzer, the sanitizers), build/fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libgtest-dev libbenchmark-dev nlohmann-json3-dev libstb-dev sox parallel jq groff-base)
# The package's dependencies are computed by dpkg-shlibdeps (which needs file); lintian checks it.
if [ "${1:-}" = package ]; then packages+=(dpkg-dev file lintian); fi
# The fuzz targets need clang with its libFuzzer runtime.
if [ "${1:-}" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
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
  release | package)
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF >/dev/null
    cmake --build build/release -j "$jobs"
    if [ "$config" = package ]; then
      rm -rf build/package build/c64werkzeug_*.deb
      if ! cpack -G DEB --config build/release/CPackConfig.cmake -B "$PWD/build/package" >build/cpack.log 2>&1; then
        cat build/cpack.log >&2
        exit 1
      fi
      mv build/package/c64werkzeug_*.deb build/
      echo "written: $(ls "$PWD"/build/c64werkzeug_*.deb)"
    fi ;;
  asan)
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
          -DSANITIZE=ON -DWERROR=ON -DBUILD_TESTS=ON >/dev/null
    cmake --build build/asan -j "$jobs" ;;
  bench)
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF \
          -DBUILD_BENCHMARKS=ON >/dev/null
    cmake --build build/bench -j "$jobs" ;;
  fuzz)
    cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DFUZZ=ON -DWERROR=ON \
          -DBUILD_TESTS=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs" ;;
  *) echo "unknown configuration: $config" >&2; exit 1 ;;
esac
