#!/usr/bin/env bash
# `cmake --install` of a build tree into a temporary prefix installs exactly the four programs,
# their manual pages (compressed, the same text as the sources) and the README, with the usual
# modes, and nothing else.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -uo pipefail
cmake=$1
build=$2
source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
source "$(dirname "$0")/../support/checks.sh"

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
cat "$prefix.log" && rm -f "$prefix.log"

expected='bin/kolekto
bin/pavimo
bin/ravkor
bin/sonaro
share/doc/c64werkzeug/README.md
share/man/man1/kolekto.1.gz
share/man/man1/pavimo.1.gz
share/man/man1/ravkor.1.gz
share/man/man1/sonaro.1.gz'
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
check "exactly the expected files" diff <(echo "$expected") <(echo "$installed")
check "no empty folder" test -z "$(find "$prefix" -type d -empty)"

mode() { stat -c %a "$prefix/$1"; }
for program in kolekto pavimo ravkor sonaro; do
  check "$program executable" test "$(mode "bin/$program")" = 755
  check "$program.1.gz is its page" cmp <(gzip -dc "$prefix/share/man/man1/$program.1.gz") "$source/man/$program.1"
  # gzip -n: no file name (flag byte 0) and no time stamp (bytes 4-7), so the bytes never vary.
  check "$program.1.gz without name and time" \
    test "$(od -An -tx1 -j3 -N5 "$prefix/share/man/man1/$program.1.gz" | tr -d ' ')" = 0000000000
  check "$program.1.gz mode" test "$(mode "share/man/man1/$program.1.gz")" = 644
done
check "README as in the source" cmp "$prefix/share/doc/c64werkzeug/README.md" "$source/README.md"
check "folder modes" test -z "$(find "$prefix" -mindepth 1 -type d ! -perm 755)"

checks_done install
