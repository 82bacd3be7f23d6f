#!/usr/bin/env bash
# kolekto end to end on generated tunes: one file per song of the exact length, a broken file
# and a BASIC tune reported, a silent song counted, a rerun that renders nothing, a changed
# option that renders again, wrong options refused before any work, Ctrl-C that leaves no
# temporary file and a rerun that completes, a remote login whose shell starts elsewhere, and an
# unreachable login.
# Usage: kolekto_test.sh KOLEKTO MAKE_COLLECTION
set -uo pipefail
kolekto=$1
make_collection=$2
work=$(mktemp -d)
# The ssh stand-ins are programs: they live in the test's working folder, since a temporary
# folder may forbid running programs.
stand_ins=$(mktemp -d "$PWD/ssh-stand-ins-XXXXXX")
trap 'rm -rf "$work" "$stand_ins"' EXIT
source "$(dirname "$0")/../support/checks.sh"
frames() { soxi -s "$1" 2>/dev/null; }
count_files() { find "$1" -type f -name "*.$2" | wc -l; }
leftovers() { find "$1" -name '.kolekto-[0-9]*'; }
record=.kolekto-optionen

# Nine generated tunes (1 + 22 + 1 + ... songs), one of them under an awkward name, one with a
# file name that just fits, a tune that plays nothing, a BASIC tune and a broken file.
"$make_collection" "$work/gen" 9 >/dev/null || exit 1
src=$work/src
mkdir -p "$src"
cp -r "$work/gen/tunes/." "$src/"
one=$(find "$src" -name Tune_1.sid)
mv "$one" "$src/A/Composer_0/It's \"1\" \$HOME & more.sid"
long_name=$(printf 'L%.0s' $(seq 1 243))
cp "$(find "$src" -name Tune_2.sid)" "$src/$long_name.sid"  # $long_name-01.flac: 251 bytes
basic=$src/Basic.sid
cp "$(find "$src" -name Tune_3.sid)" "$basic"
printf 'RSID' | dd of="$basic" conv=notrunc status=none
printf '\026' | dd of="$basic" bs=1 seek=119 conv=notrunc status=none  # flags: BASIC, PAL, 6581
silent=$src/Silent.sid
cp "$(find "$src" -name Tune_4.sid)" "$silent"
printf '\x60' | dd of="$silent" bs=1 seek=$((0x7c + 6)) conv=notrunc status=none  # init returns at once
head -c 60 /dev/urandom >"$src/broken.sid"
songs=$((22 + 6 + 5 + 1 + 1 + 1))  # tunes 0-8 (22 songs, six of one, five, one), long name, silent

# The first run: every song at exactly one second, the broken file fails the run.
"$kolekto" "$src" "$work/out" -t 1 -j 2 --log "$work/log" 2>"$work/err"
check "broken file gives status 1" test $? -eq 1
check "one file per song" test "$(count_files "$work/out" flac)" -eq "$songs"
check "summary" grep -q "kolekto: $songs gerendert, 0 schon da, 1 BASIC uebersprungen, 1 fehlgeschlagen, 1 still" "$work/err"
check "broken file named" grep -q "broken.sid: " "$work/err"
check "BASIC tune noted" grep -q "Basic.sid: BASIC-Tune, uebersprungen" "$work/err"
check "silent song listed" grep -qx "  $work/out/Silent-01.flac" "$work/err"
check "awkward name rendered" test -f "$work/out/A/Composer_0/It's \"1\" \$HOME & more-01.flac"
check "long name rendered" test -f "$work/out/$long_name-01.flac"
check "songs sort" test -f "$work/out/A/Composer_0/Tune_0-22.flac"
check "exact length: 44100 frames" test "$(frames "$work/out/A/Composer_0/Tune_0-07.flac")" = 44100
check "mono" test "$(soxi -c "$work/out/A/Composer_0/Tune_0-07.flac")" = 1
check "no work folder left" test -z "$(leftovers "$work/out")"
check "log has every song and the summary" \
  test "$(grep -c '^fertig\|^still' "$work/log")" -eq "$songs" -a "$(grep -c '^summe' "$work/log")" -eq 1

# Nothing new on a rerun; a changed option renders every song again.
rm "$src/broken.sid"
touch "$work/stamp"
sleep 1
"$kolekto" "$src" "$work/out" -t 1 2>"$work/err"
check "rerun status 0" test $? -eq 0
check "rerun renders nothing" grep -q "kolekto: 0 gerendert, $songs schon da" "$work/err"
check "rerun writes no file" test -z "$(find "$work/out" -name '*.flac' -newer "$work/stamp")"
"$kolekto" "$src" "$work/out" -t 1 --verstaerkung 0.5 2>"$work/err"
check "changed option renders again" grep -q "kolekto: $songs gerendert, 0 schon da" "$work/err"

# Wrong options end the run before anything is planned or written.
for wrong in "--modell 8581" "-r 48k" "-s 2" "--nope" "--format aiff" "-j"; do
  # shellcheck disable=SC2086
  "$kolekto" "$src" "$work/none" $wrong >"$work/out.txt" 2>"$work/err"
  status=$?
  check "$wrong: status 2" test "$status" -eq 2
  check "$wrong: usage shown" grep -q "^Aufruf: kolekto" "$work/err"
  check "$wrong: no planning" test -z "$(grep 'Tunes' "$work/err")"
done
check "no target made by wrong options" test ! -e "$work/none"

# The job list goes to TMPDIR: one that is missing ends the run before any job starts.
TMPDIR=$work/no-tmp "$kolekto" "$src" "$work/no-list" -t 1 2>"$work/err"
check "missing TMPDIR: status 2" test $? -eq 2
check "missing TMPDIR named" grep -q "^kolekto: $work/no-tmp: " "$work/err"
check "missing TMPDIR: nothing rendered" test "$(count_files "$work/no-list" flac)" -eq 0

# --dry-run lists the songs and writes nothing.
"$kolekto" "$src" "$work/dry" --dry-run -t 1 >"$work/dry.txt" 2>/dev/null
check "dry run lists every song" test "$(wc -l <"$work/dry.txt")" -eq "$songs"
check "dry run writes nothing" test ! -e "$work/dry"

# Ctrl-C: a non-zero status, no temporary file; the next run renders only what is missing.
"$kolekto" "$src" "$work/stopped" -t 10 -j 2 2>"$work/err" &
pid=$!
for _ in $(seq 1 100); do
  [ "$(count_files "$work/stopped" flac 2>/dev/null)" -ge 1 ] && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
check "interrupted run status 130" test $? -eq 130
check "interrupted run says so" grep -q "abgebrochen" "$work/err"
# A job killed after its rename but before its report is rendered again: the record counts.
done_before=$(wc -l <"$work/stopped/$record")
check "interrupted before the end" test "$done_before" -lt "$songs"
check "every recorded file is there" test "$(count_files "$work/stopped" flac)" -ge "$done_before"
check "no work folder after the interrupt" test -z "$(leftovers "$work/stopped")"
sleep 0.5
running=$(pgrep -af -- "--lied .*$work/stopped")
check "no job runs on: $running" test -z "$running"
"$kolekto" "$src" "$work/stopped" -t 10 2>"$work/err"
check "second run completes" test "$(count_files "$work/stopped" flac)" -eq "$songs"
check "second run renders only what was missing" \
  grep -q "kolekto: $((songs - done_before)) gerendert, $done_before schon da" "$work/err"

# A login through an ssh stand-in whose shell starts in another folder; relative paths. The
# caller's environment may lack SHELL, as CI's does.
cat >"$stand_ins/fakessh" <<'SSH'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case "$1" in
    -l | -p | -o | -S | -F) shift 2 ;;
    -*) shift ;;
    *) shift; break ;;
  esac
done
[ "${1:-}" = -- ] && shift
# As sshd does: the login shell in SHELL (parallel's remote side runs its jobs with it).
SHELL=$(getent passwd "$(id -un)" | cut -d: -f7)
export SHELL=${SHELL:-/bin/sh}
cd / && exec bash -c "$*"
SSH
printf '#!/bin/sh\necho "ssh: connect to host: Connection refused" >&2\nexit 255\n' >"$stand_ins/deadssh"
chmod +x "$stand_ins/fakessh" "$stand_ins/deadssh"
(cd "$work" && "$kolekto" src remote -t 1 -S "$stand_ins/fakessh elsewhere" 2>"$work/err")
status=$?
check "remote login status 0" test "$status" -eq 0
[ "$status" -eq 0 ] || grep -v '^kolekto: [0-9]*/' "$work/err"
check "remote login renders every song" test "$(count_files "$work/remote" flac)" -eq "$songs"
(cd "$work" && "$kolekto" src unreachable -t 1 -S "$stand_ins/deadssh nowhere" 2>"$work/err")
check "unreachable login status 1" test $? -eq 1
check "unreachable login named" grep -q "nicht erreichbar" "$work/err"
check "unreachable login renders nothing" test "$(count_files "$work/unreachable" flac)" -eq 0

checks_done kolekto
