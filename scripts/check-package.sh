#!/usr/bin/env bash
# Builds the Debian package of each architecture named (default: the machine's own; arm64 and
# armhf are cross-built) and checks it the way a user gets it: its architecture, its files, its
# dependencies computed for that architecture, and, unpacked into a fresh root, the demo chain
# ravkor | sonaro and pavimo on a small picture, which must give the same bytes as the programs
# of the build tree (a foreign architecture's programs run under qemu). lintian must report no
# error and no hardening tag; its other tags are shown.
# Usage: scripts/check-package.sh [ARCH...]
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
[ $# -gt 0 ] || set -- "$(dpkg --print-architecture)"
declare -A triplet_of=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)

passed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "package check failed: $name" >&2
    echo "package: $passed passed, 1 failed"
    exit 1
  fi
}

# The settings of the architecture being checked: deb, build, launcher, triplet, root, work.
package_files() {
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort
}
expected_files() {
  printf '%s\n' usr/bin/kolekto usr/bin/pavimo usr/bin/ravkor usr/bin/sonaro \
    usr/share/doc/c64werkzeug/README.md usr/share/doc/c64werkzeug/changelog.gz \
    usr/share/doc/c64werkzeug/copyright usr/share/man/man1/kolekto.1.gz \
    usr/share/man/man1/pavimo.1.gz usr/share/man/man1/ravkor.1.gz usr/share/man/man1/sonaro.1.gz
}
files_as_expected() { diff <(expected_files) <(package_files); }

# Every library the programs need, found in the architecture's own library directory, comes from a
# package that Depends names.
dependencies_computed() {
  local depends library path owner
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in $(for program in ravkor sonaro pavimo kolekto; do readelf -d "$root/usr/bin/$program"; done |
                   sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u); do
    path=$(dpkg -S "*/$triplet/$library" 2>/dev/null | head -n 1) || true
    owner=${path%%:*}
    if [ -z "$owner" ] || [[ $path != "$owner:$arch: "* ]]; then
      echo "no package of $arch holds $library" >&2
      return 1
    fi
    grep -q "\(^\|, \)$owner\( \|,\|$\)" <<<"$depends" || { echo "$owner ($library) not in: $depends" >&2; return 1; }
  done
  grep -q "\(^\|, \)libc6 " <<<"$depends" || { echo "no libc6 in: $depends" >&2; return 1; }
  # kolekto runs its jobs through GNU parallel.
  grep -q "\(^\|, \)parallel\( \|,\|$\)" <<<"$depends" || { echo "no parallel in: $depends" >&2; return 1; }
}
architecture_as_named() { [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ]; }
# The changelog's latest entry is the package's version.
changelog_names_version() {
  local latest
  latest=$(gzip -dc "$root/usr/share/doc/c64werkzeug/changelog.gz" | head -n 1)
  [ "$latest" = "c64werkzeug ($(dpkg-deb -f "$deb" Version)) unstable; urgency=medium" ] ||
    { echo "changelog starts with: $latest" >&2; return 1; }
}

# The unpacked programs against the build tree's; on the machine's own architecture they must
# also be the ones found on PATH alone.
on_path() {
  [ -z "${launcher[*]}" ] || return 0
  local program
  for program in "$@"; do
    [ "$(PATH="$root/usr/bin" "$BASH" -c "command -v $program")" = "$root/usr/bin/$program" ] || return 1
  done
}
demo_chain_runs() {
  "${launcher[@]}" "$build/examples/make_demo_tune" "$work/demo.sid" || return 1
  on_path ravkor sonaro || return 1
  "${launcher[@]}" "$root/usr/bin/ravkor" "$work/demo.sid" -t 3 |
    "${launcher[@]}" "$root/usr/bin/sonaro" --s16 -r 44100 >"$work/installed.raw"
  "${launcher[@]}" "$build/runner/ravkor" "$work/demo.sid" -t 3 |
    "${launcher[@]}" "$build/renderer/sonaro" --s16 -r 44100 >"$work/built.raw"
  [ -s "$work/installed.raw" ] && cmp "$work/installed.raw" "$work/built.raw"
}
picture_converts() {
  # A 4 x 3 picture of coloured stripes, as binary PPM.
  { printf 'P6\n4 3\n255\n'; for row in 1 2 3; do printf '\377\0\0\0\377\0\0\0\377\377\377\377'; done; } >"$work/in.ppm"
  on_path pavimo || return 1
  local size
  size=$("${launcher[@]}" "$root/usr/bin/pavimo" png "$work/in.ppm" "$work/installed.png")
  "${launcher[@]}" "$build/imageconv/pavimo" png "$work/in.ppm" "$work/built.png" >/dev/null
  [ "$size" = "4 3" ] && cmp "$work/installed.png" "$work/built.png"
}
manual_pages_found() {
  for program in ravkor sonaro pavimo kolekto; do
    [ "$(MANPATH="$root/usr/share/man" man -w "$program")" = "$root/usr/share/man/man1/$program.1.gz" ] || return 1
  done
}
lintian_finds_no_error_nor_hardening_tag() {
  lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] && ! grep -q ' hardening-' "$work/lintian.txt"
}

for arch in "$@"; do
  triplet=${triplet_of[$arch]:-}
  [ -n "$triplet" ] || { echo "no package for architecture $arch" >&2; exit 1; }
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    bash scripts/setup.sh package >/dev/null
    build=build/release
    launcher=()
  else
    bash scripts/setup.sh "package-$arch" >/dev/null
    build=build/$arch
    launcher=("$build/run-program")
  fi
  deb=$(ls build/c64werkzeug_*_"$arch".deb)
  # Under build/, not the temporary folder: the unpacked programs run there, and a temporary
  # folder may forbid running programs.
  work=$(mktemp -d "$PWD/build/package-check-XXXXXX")
  root=$work/root
  mkdir "$root"
  echo "== dpkg-deb --info $deb"
  dpkg-deb --info "$deb"
  check "$arch: architecture" architecture_as_named
  check "$arch: files" files_as_expected
  dpkg -x "$deb" "$root"
  check "$arch: dependencies" dependencies_computed
  check "$arch: changelog" changelog_names_version
  check "$arch: ravkor | sonaro from the package" demo_chain_runs
  check "$arch: pavimo from the package" picture_converts
  check "$arch: manual pages" manual_pages_found
  echo "== lintian $deb"
  check "$arch: lintian" lintian_finds_no_error_nor_hardening_tag
  rm -rf "$work"
done
echo "package check: $((SECONDS - started)) s"
echo "package: $passed passed, 0 failed"
