#!/usr/bin/env bash
# Installs what the build needs (when run as root) and builds one configuration.
# Usage: scripts/setup.sh release|asan|bench|package|fuzz|arm64|armhf|s390x|package-arm64|package-armhf [TARGET...]
#   TARGET...: build only these targets (e.g. ravkor sonaro pavimo) instead of all
#   package: the release build and its Debian package, build/c64werkzeug_VERSION_ARCH.deb
#   fuzz: the fuzz targets (clang, libFuzzer, the sanitizers), build/fuzz
#   arm64, armhf, s390x: the release programs and the tests cross-built for ARM64, 32-bit ARM
#     (hard float) or big-endian s390x Linux, build/ARCH; CTest runs the tests under qemu
#   package-arm64, package-armhf: the cross-built release programs and their Debian package for
#     that architecture, build/c64werkzeug_VERSION_ARCH.deb
#   packages CONFIG...: only the packages those configurations need, nothing built
set -euo pipefail
cd "$(dirname "$0")/.."

config=${1:-release}
shift || true
targets=("$@")
# `packages CONFIG...` installs what each named configuration needs and builds nothing: CI
# installs everything before its stages start, so that no upgrade (a foreign architecture's
# libraries can bring a newer C library) swaps files under a running test.
configs=("$config")
if [ "$config" = packages ]; then
  configs=("$@")
  targets=()
fi

declare -A triplet_of=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
# arch_of CONFIG: the architecture of a cross configuration, empty for a native one.
arch_of() {
  case "$1" in
    arm64 | package-arm64) echo arm64 ;;
    armhf | package-armhf) echo armhf ;;
    s390x) echo s390x ;;
  esac
}
arch=$(arch_of "$config")

# dpkg-dev: dpkg-buildflags gives the hardening flags; flac: metaflac reads the tags in the tests.
packages=(g++ cmake make libgtest-dev libbenchmark-dev nlohmann-json3-dev libstb-dev sox parallel jq groff-base dpkg-dev libsndfile1-dev libflac-dev libogg-dev flac)
# Where Debian has them as multiarch packages (arm64, armhf), the target's libraries are installed
# beside the host's. Every package is installed without its recommended ones: the build needs
# none of them (they would add hundreds of packages, e.g. for clang and lintian), and
# qemu-user's would bring binfmt handlers that change how the machine starts programs.
foreign_packages=()
foreign_archs=()
for each in "${configs[@]}"; do
  # The package's dependencies are computed by dpkg-shlibdeps (which needs file); lintian checks it.
  case "$each" in package | package-*) packages+=(file lintian) ;; esac
  # The fuzz targets need clang with its libFuzzer runtime.
  if [ "$each" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
  # A cross build: Debian's cross compiler, user-mode qemu to run the programs and tests, and the
  # target's libraries. Header-only ones (stb, nlohmann-json) come from the host.
  each_arch=$(arch_of "$each")
  case "$each_arch" in
    arm64 | armhf)
      foreign_archs+=("$each_arch")
      foreign_packages+=("g++-${triplet_of[$each_arch]}" qemu-user "libgtest-dev:$each_arch" "libstdc++6:$each_arch"
                         "libsndfile1-dev:$each_arch" "libflac-dev:$each_arch" "libogg-dev:$each_arch") ;;
    # s390x libraries are not installed: see s390x_sysroot below.
    s390x) packages+=(g++-s390x-linux-gnu qemu-user googletest) ;;
  esac
done

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
# Several set-ups may run at once (scripts/test.sh runs two lanes): one installs at a time.
install_missing() {
  mapfile -t missing < <(missing_of "${packages[@]}" "${foreign_packages[@]}" | sort -u)
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  local foreign
  for foreign in "${foreign_archs[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$foreign" || dpkg --add-architecture "$foreign"
  done
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
mkdir -p build
exec 9>build/.setup.lock
flock 9
install_missing
flock -u 9
[ "$config" != packages ] || exit 0

# s390x: adding it as a foreign architecture would make every later `apt-get update` of the
# machine fetch its package lists (and fail where a configured repository lacks s390x). So the
# few libraries the build links are downloaded with apt's own lists kept under build/, unpacked
# into build/s390x-sysroot, and googletest is built there from Debian's sources with the cross
# compiler. The C and C++ runtime are the cross toolchain's own (/usr/s390x-linux-gnu).
s390x_libraries=(libsndfile1 libsndfile1-dev libflac12 libflac-dev libvorbis0a libvorbisenc2 libogg0 libogg-dev libopus0 libmpg123-0
                 libmp3lame0)
s390x_sysroot() {
  local sysroot=$PWD/build/s390x-sysroot
  local stamp=$sysroot/ready
  [ "$(cat "$stamp" 2>/dev/null)" = "${s390x_libraries[*]}" ] && return 0
  rm -rf "$sysroot"
  local apt=$sysroot/apt
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/debs"
  # Debian's main archive for s390x, whatever else the machine's sources list.
  local uri suite
  uri=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/* *$/\1/p; s/^deb \(http[^ ]*\/debian\)\/* .*/\1/p' \
        /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1) || true  # a missing sources.list is no error
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb [arch=s390x] ${uri:-http://deb.debian.org/debian} $suite main" >"$apt/sources.list"
  local options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                 -o Dir::State::Lists="$apt/lists" -o Dir::Cache::Archives="$apt/archives"
                 -o Dir::State::Status=/dev/null -o APT::Architecture=s390x -o APT::Architectures::=s390x
                 -o Debug::NoLocking=1)
  # As root apt hands the download to its own user, who may not write below build/.
  [ "$(id -u)" -ne 0 ] || options+=(-o APT::Sandbox::User=root)
  apt-get "${options[@]}" -qq update
  (cd "$apt/debs" && apt-get "${options[@]}" -qq download "${s390x_libraries[@]/%/:s390x}")
  local deb
  for deb in "$apt"/debs/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  # The unpacked .so links are absolute (/lib/...); they must point into the sysroot.
  find "$sysroot/usr/lib" -type l -lname '/*' | while read -r link; do
    ln -sfn "$sysroot$(readlink "$link")" "$link"
  done
  cmake -S /usr/src/googletest -B "$sysroot/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/s390x-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot/usr" -DCMAKE_INSTALL_LIBDIR=lib/s390x-linux-gnu \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$sysroot/googletest-build" -j "$(nproc)" >/dev/null
  cmake --install "$sysroot/googletest-build" >/dev/null
  echo "${s390x_libraries[*]}" >"$stamp"
}

jobs=$(nproc)
build() {
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$1" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$1" -j "$jobs"
  fi
}
# package_of BUILD ARCH: the Debian package of a configured and built release build,
# build/c64werkzeug_VERSION_ARCH.deb.
package_of() {
  local build=$1 arch=$2 out=$PWD/build/package-$2
  rm -rf "$out" build/c64werkzeug_*_"$arch".deb
  if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"build/cpack-$arch.log" 2>&1; then
    cat "build/cpack-$arch.log" >&2
    exit 1
  fi
  mv "$out"/c64werkzeug_*_"$arch".deb build/
  rm -rf "$out"
  echo "written: $(ls "$PWD"/build/c64werkzeug_*_"$arch".deb)"
}
# The programs of every build but the sanitizer ones carry Debian's hardening flags, as the
# package's must; they change no output byte.
case "$config" in
  release | package)
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF -DDEBIAN_HARDENING=ON >/dev/null
    build build/release
    if [ "$config" = package ]; then package_of build/release "$(dpkg --print-architecture)"; fi ;;
  asan)
    # -g1: line tables for the sanitizers' stack traces, without the full debug information that
    # would cost a third of the build's time.
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
          -DSANITIZE=ON -DWERROR=ON -DBUILD_TESTS=ON >/dev/null
    build build/asan ;;
  bench)
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=OFF \
          -DBUILD_BENCHMARKS=ON >/dev/null
    build build/bench ;;
  fuzz)
    cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DFUZZ=ON -DWERROR=ON \
          -DBUILD_TESTS=OFF >/dev/null
    build build/fuzz ;;
  arm64 | armhf | s390x | package-arm64 | package-armhf)
    cross_options=()
    if [ "$arch" = s390x ]; then
      s390x_sysroot
      cross_options=(-DCROSS_SYSROOT="$PWD/build/s390x-sysroot")
    fi
    # The tests too (CTest runs them under qemu); the package holds the programs alone.
    cmake -S . -B "build/$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/${triplet_of[$arch]}.cmake" "${cross_options[@]}" \
          -DCMAKE_BUILD_TYPE=Release -DWERROR=ON -DBUILD_TESTS=ON -DDEBIAN_HARDENING=ON >/dev/null
    build "build/$arch"
    if [ "$config" = "package-$arch" ]; then package_of "build/$arch" "$arch"; fi ;;
  *) echo "unknown configuration: $config" >&2; exit 1 ;;
esac
