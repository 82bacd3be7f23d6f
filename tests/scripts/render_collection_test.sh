#!/usr/bin/env bash
# The collection command on the shared tunes: one FLAC per song with the right length and channel
# count, BASIC tunes skipped, a broken tune listed with a non-zero status, nothing new on a second
# run, interrupted files redone, song lengths and parallel's logins passed through.
# Usage: render_collection_test.sh SCRIPT PROGRAM_DIR... (the tunes come from TESTDATA_DIR)
set -uo pipefail
script=$1
shift
for dir in "$@"; do PATH=$dir:$PATH; done
export PATH
tunes=${TESTDATA_DIR:?}/tunes
[ -d "$tunes" ] || { echo "test tunes missing: $tunes"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then
    echo "FAILED: $1"
    failures=$((failures + 1))
  fi
}

# The collection: the shared tunes, some in a subfolder, and a broken one.
mkdir -p "$work/src/Hubbard" "$work/src/broken"
for f in "$tunes"/*.sid; do
  case $(basename "$f") in
    Commando.sid | Monty_on_the_Run.sid | Lightforce.sid) cp "$f" "$work/src/Hubbard/" ;;
    *) cp "$f" "$work/src/" ;;
  esac
done
head -c 200 /dev/urandom >"$work/src/broken/noise.sid"

seconds=0.1
bash "$script" "$work/src" "$work/out" -t "$seconds" 2>"$work/err"
check "first run reports the failure with status 1" test $? -eq 1
check "broken tune listed" grep -qx "  $work/src/broken/noise.sid" "$work/err"
check "BASIC tunes skipped" test "$(grep -c 'BASIC-Tune, uebersprungen' "$work/err")" -eq 2

# Every song of every tune that is not BASIC, at 44100 Hz: the run plus the half-second tail.
frames=$(awk -v s="$seconds" 'BEGIN { printf "%d", (s + 0.5) * 44100 }')
: >"$work/expected"
while IFS= read -r -d '' tune; do
  info=$(ravkor "$tune" --info) || continue
  songs=$(jq .songs <<<"$info")
  channels=$(jq '.sids | length | if . > 1 then 2 else 1 end' <<<"$info")
  relative=${tune#"$work/src/"}
  for ((song = 1; song <= songs; song++)); do
    printf '%s/out/%s-%02d.flac %s\n' "$work" "${relative%.sid}" "$song" "$channels" >>"$work/expected"
  done
done < <(find "$work/src" -name '*.sid' -print0)
expected_files=$(wc -l <"$work/expected")
missing=$(cut -d ' ' -f 1 "$work/expected" | while read -r f; do [ -f "$f" ] || echo "$f"; done)
check "every song written; missing: $missing" test -z "$missing"
if [ -z "$missing" ]; then
  # One soxi call for all files: their channel counts and lengths in the order of the list.
  cut -d ' ' -f 1 "$work/expected" | xargs soxi -c >"$work/soxi-channels"
  cut -d ' ' -f 1 "$work/expected" | xargs soxi -s >"$work/soxi-lengths"
  check "channel counts" diff <(cut -d ' ' -f 2 "$work/expected") "$work/soxi-channels"
  wrong=$(awk -v n="$frames" '$1 < n - 2 || $1 > n + 2' "$work/soxi-lengths")
  check "every length is $frames frames; wrong: $wrong" test -z "$wrong"
fi
check "one file per song ($expected_files)" test "$(find "$work/out" -type f | wc -l)" -eq "$expected_files"
check "folders mirrored" test -f "$work/out/Hubbard/Commando-11.flac"
check "songs sort" test "$(ls "$work/out/Zak_McKracken-"*.flac | head -1)" = "$work/out/Zak_McKracken-01.flac"

# A second run writes nothing new; an interrupted file is redone.
touch "$work/stamp"
sleep 1
rm "$work/out/Commando.sid" 2>/dev/null
rm "$work/out/Hubbard/Commando-03.flac"
echo truncated >"$work/out/Hubbard/Commando-03.flac.part"
bash "$script" "$work/src" "$work/out" -t "$seconds" 2>/dev/null
check "second run status 1 (the broken tune again)" test $? -eq 1
check "second run redid only the interrupted song" \
  test "$(find "$work/out" -type f -newer "$work/stamp")" = "$work/out/Hubbard/Commando-03.flac"
check "no temporary files left" test -z "$(find "$work/out" -name '*.part')"

# Song lengths from the database passed through to ravkor, and a login passed to parallel.
mkdir -p "$work/one"
cp "$tunes/Impossible_Mission.sid" "$work/one/"
bash "$script" "$work/one" "$work/lengths" --sshlogin : --laengen "$tunes/Songlengths_subset.md5" 2>"$work/err"
check "database run succeeds" test $? -eq 0
for song_length in 1:3 4:5 9:7; do
  song=${song_length%:*}
  length=$(soxi -s "$work/lengths/Impossible_Mission-0$song.flac")
  want=$(((${song_length#*:} * 2 + 1) * 22050))
  check "song $song lasts its database length ($length)" test $((length - want)) -ge -2 -a $((length - want)) -le 2
done

# A song that fails while rendering is listed by song; no file is left behind.
bash "$script" "$work/one" "$work/fails" --laengen "$work/missing.md5" 2>"$work/err"
check "render failures give status 1" test $? -eq 1
check "failed songs listed" grep -qx "  $work/one/Impossible_Mission.sid, Lied 9" "$work/err"
check "no file of a failed song" test -z "$(find "$work/fails" -type f)"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
