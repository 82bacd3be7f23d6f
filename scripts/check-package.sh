#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user gets it: its files, its computed
# dependencies, and, unpacked into a fresh root with only that root's bin on PATH, the demo
# chain ravkor | sonaro and pavimo on a small picture, which must give the same bytes as the
# programs of the build tree. lintian must report no error; its other tags are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash scripts/setup.sh package >/dev/null
debs=(build/c64werkzeug_*.deb)
deb=${debs[0]}
build=build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"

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

dependencies_computed() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libsndfile1 'libstdc++6' parallel; do
    grep -q "\(^\|, \)$library\( \|,\|$\)" <<<"$depends" || { echo "no $library in: $depends" >&2; return 1; }
  done
}
architecture_of_build() { [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ]; }
# The changelog's latest entry is the package's version.
changelog_names_version() {
  local latest
  latest=$(gzip -dc "$root/usr/share/doc/c64werkzeug/changelog.gz" | head -n 1)
  [ "$latest" = "c64werkzeug ($(dpkg-deb -f "$deb" Version)) unstable; urgency=medium" ] ||
    { echo "changelog starts with: $latest" >&2; return 1; }
}

# The installed programs, found on PATH alone, against the build tree's.
demo_chain_runs() {
  "$build/examples/make_demo_tune" "$work/demo.sid"
  (cd "$work" && PATH="$root/usr/bin" "$BASH" -c 'set -o pipefail
    [ "$(command -v ravkor)" = "$0/ravkor" ] && [ "$(command -v sonaro)" = "$0/sonaro" ] &&
    ravkor demo.sid -t 3 | sonaro --s16 -r 44100 > installed.raw' "$root/usr/bin")
  "$build/runner/ravkor" "$work/demo.sid" -t 3 | "$build/renderer/sonaro" --s16 -r 44100 >"$work/built.raw"
  [ -s "$work/installed.raw" ] && cmp "$work/installed.raw" "$work/built.raw"
}
picture_converts() {
  # A 4 x 3 picture of coloured stripes, as binary PPM.
  { printf 'P6\n4 3\n255\n'; for row in 1 2 3; do printf '\377\0\0\0\377\0\0\0\377\377\377\377'; done; } >"$work/in.ppm"
  local size
  size=$(cd "$work" && PATH="$root/usr/bin" "$BASH" -c \
    '[ "$(command -v pavimo)" = "$0/pavimo" ] && pavimo png in.ppm installed.png' "$root/usr/bin")
  "$build/imageconv/pavimo" png "$work/in.ppm" "$work/built.png" >/dev/null
  [ "$size" = "4 3" ] && cmp "$work/installed.png" "$work/built.png"
}
manual_pages_found() {
  for program in ravkor sonaro pavimo kolekto; do
    [ "$(MANPATH="$root/usr/share/man" man -w "$program")" = "$root/usr/share/man/man1/$program.1.gz" ] || return 1
  done
}
lintian_finds_no_error() {
  lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

echo "== dpkg-deb --info $deb"
dpkg-deb --info "$deb"
check "files" files_as_expected
check "dependencies" dependencies_computed
check "architecture" architecture_of_build
dpkg -x "$deb" "$root"
check "changelog" changelog_names_version
check "ravkor | sonaro from the package" demo_chain_runs
check "pavimo from the package" picture_converts
check "manual pages" manual_pages_found
echo "== lintian $deb"
check "lintian" lintian_finds_no_error
echo "package check: $((SECONDS - started)) s"
echo "package: $passed passed, 0 failed"
