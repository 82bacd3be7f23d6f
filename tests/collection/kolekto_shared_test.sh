#!/usr/bin/env bash
# kolekto on real tunes with their song-length database: every song as long as the database
# says to the sample, stereo for two and three chips, the tags of the tune's header, the BASIC
# tunes skipped and the tune missing from the database run for the default.
# Usage: kolekto_shared_test.sh KOLEKTO   (the tunes come from TESTDATA_DIR)
set -uo pipefail
kolekto=$1
tunes=${TESTDATA_DIR:?}/tunes
[ -d "$tunes" ] || { echo "test tunes missing: $tunes"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/checks.sh"

mkdir -p "$work/src/Hubbard"
cp "$tunes/Commando.sid" "$work/src/Hubbard/"
cp "$tunes/Phonky_2SID.sid" "$tunes/3SID_Tracker_Demo_1_3SID.sid" "$tunes/Supremacy.sid" \
   "$tunes/Music_Box_Dancer_BASIC.sid" "$work/src/"
"$kolekto" "$work/src" "$work/out" --laengen "$tunes/Songlengths_subset.md5" --ausblenden 1 2>"$work/err"
check "status 0" test $? -eq 0
check "summary" grep -q "kolekto: 16 gerendert, 0 schon da, 1 BASIC uebersprungen, 0 fehlgeschlagen, 0 still" "$work/err"

# Each file's frames against its database length (m:ss) at 44100 Hz.
while read -r file length channels; do
  seconds=$((10#${length%%:*} * 60 + 10#${length##*:}))
  check "$file: $length" test "$(soxi -s "$work/out/$file")" -eq $((seconds * 44100))
  check "$file: $channels channels" test "$(soxi -c "$work/out/$file")" -eq "$channels"
done <<'LIST'
Hubbard/Commando-01.flac 3:56 1
Hubbard/Commando-11.flac 0:03 1
Phonky_2SID-01.flac 1:52 2
3SID_Tracker_Demo_1_3SID-01.flac 0:18 2
Supremacy-03.flac 2:31 1
LIST
metaflac --export-tags-to="$work/tags" "$work/out/Hubbard/Commando-02.flac"
for tag in TITLE=Commando "ARTIST=Rob Hubbard" DATE=1985 ALBUM=Commando TRACKNUMBER=2; do
  check "tag $tag" grep -qix "$tag" "$work/tags"
done
# The fade: the last tenth of a second is far quieter than the song.
level() { sox "$1" -n trim "$2" "$3" stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
check "fades out" awk -v end="$(level "$work/out/Supremacy-03.flac" 150.9 0.1)" \
  -v body="$(level "$work/out/Supremacy-03.flac" 100 1)" 'BEGIN { exit !(end < body / 10) }'

checks_done "kolekto shared tunes"
