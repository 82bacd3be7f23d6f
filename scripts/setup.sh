#!/usr/bin/env bash
# Installs what the build needs (when run as root) and builds one configuration.
# Usage: scripts/setup.sh release|asan|bench|package|fuzz|arm64
#   package: the release build and its Debian package, build/c64werkzeug_VERSION_ARCH.deb
#   fuzz: the fuzz targets (clang, libFuzzer, the sanitizers), build/fuzz
#   arm64: the release programs and the tests cross-built for ARM64 Linux, build/arm64
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-release}

packages=(g++ cmake make libgtest-dev libbenchmark-dev nlohmann-json3-dev libstb-dev libsndfile1-dev sox parallel jq groff-base)
# The package's dependencies are computed by dpkg-shlibdeps (which needs file); lintian checks it.
if [ "$config" = package ]; then packages+=(dpkg-dev file lintian); fi
# The fuzz targets need clang with its libFuzzer runtime.
if [ "$config" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
# The ARM64 cross build: Debian's cross compiler, user-mode qemu to run the programs and tests,
# and the arm64 libraries of the multiarch packages (header-only ones come from the host).
# Every package is installed without its recommended ones: the build needs none of them (they
# would add hundreds of packages, e.g. for clang and lintian), and qemu-user's would bring binfmt
# handlers that change how the machine starts programs.
arm64_packages=(g++-aarch64-linux-gnu qemu-user libstb-dev:arm64 libsndfile1-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64)

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
arm64_missing=()
if [ "$config" = arm64 ]; then
  mapfile -t arm64_missing < <(missing_of "${arm64_packages[@]}")
fi
if [ $((${#missing[@]} + ${#arm64_missing[@]})) -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]} ${arm64_missing[*]}" >&2
    if [ ${#arm64_missing[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
      dpkg --add-architecture arm64
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" "${arm64_missing[@]}" >/dev/null
  else
    echo "missing packages (run as root to install them): ${missing[*]} ${arm64_missing[*]}" >&2
    exit 1
  fi
fi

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
    # -g1: line tables for the sanitizers' stack traces, without the full debug information that
    # would cost a third of the build's time.
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
          -DSANITIZE=ON -DWERROR=ON -DBUILD_TESTS=ON >/dev/null
    cmake --build build/asan -j "$jobs" ;;
  bench)
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF \
          -DBUILD_BENCHMARKS=ON >/dev/null
    cmake --build build/bench -j "$jobs" ;;
  fuzz)
    cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DFUZZ=ON -DWERROR=ON \
          -DBUILD_TESTS=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs" ;;
  arm64)
    # CTest runs the tests under qemu-aarch64.
    cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
          -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=ON >/dev/null
    cmake --build build/arm64 -j "$jobs" ;;
  *) echo "unknown configuration: $config" >&2; exit 1 ;;
esac
