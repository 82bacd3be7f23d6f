#!/usr/bin/env bash
# Renders every song of every tune below SOURCE_DIR to a FLAC file (16 bit, 44100 Hz) below
# TARGET_DIR, mirroring the folder tree: SOURCE_DIR/a/b/Tune.sid gives TARGET_DIR/a/b/Tune-01.flac,
# Tune-02.flac, ... Multi-chip tunes come out in stereo. Songs run for their length in the
# song-length database (--laengen or RAVKOR_LAENGEN), else for -t, else for ravkor's default.
#
# Usage: scripts/render-collection.sh SOURCE_DIR TARGET_DIR [parallel logins] [ravkor options]
#   parallel logins: --sshlogin LOGIN, -S LOGIN, --sshloginfile FILE, --slf FILE are handed to GNU
#   parallel, which then runs songs on those hosts too. Every host needs ravkor, sonaro, sox and
#   bash, and must see SOURCE_DIR and TARGET_DIR under the same paths (a shared file system).
#   Every other argument goes to ravkor (e.g. -t 120, --laengen Songlengths.md5, --model 8580).
#
# Files are written under a temporary name and renamed when complete, so an interrupted run leaves
# no truncated FLAC file and the next run skips what is done. BASIC tunes are skipped with a note.
# Tunes or songs that fail are listed at the end, and the exit status is then 1.
set -uo pipefail

me=render-collection
usage() {
  echo "Aufruf: $0 QUELLE ZIEL [--sshlogin LOGIN|--sshloginfile DATEI] [ravkor-Optionen]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
source_dir=${1%/}
target_dir=${2%/}
shift 2
[ -d "$source_dir" ] || { echo "$me: $source_dir: kein Verzeichnis" >&2; exit 2; }

parallel_options=()
ravkor_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    -S | --sshlogin | --slf | --sshloginfile)
      [ $# -ge 2 ] || usage
      parallel_options+=("$1" "$2")
      shift 2 ;;
    -s | -o | --text | --info | --stat | --cputest)
      echo "$me: $1 waehlt das Skript selbst" >&2
      exit 2 ;;
    *)
      ravkor_options+=("$1")
      shift ;;
  esac
done
# A progress bar for people watching; none in logs.
[ -t 2 ] && parallel_options+=(--bar)
# Remote hosts see the database named in the environment too.
[ -n "${RAVKOR_LAENGEN:-}" ] && parallel_options+=(--env RAVKOR_LAENGEN)

# The programs on PATH (by name, so that every host uses its own), else this checkout's build.
top=$(cd "$(dirname "$0")/.." && pwd)
find_program() {
  if command -v "$1" >/dev/null; then
    echo "$1"
  elif [ -x "$top/build/release/$2/$1" ]; then
    echo "$top/build/release/$2/$1"
  else
    echo "$me: $1 nicht gefunden (weder auf PATH noch in $top/build/release)" >&2
    return 1
  fi
}
ravkor=$(find_program ravkor runner) || exit 2
sonaro=$(find_program sonaro renderer) || exit 2
for tool in parallel jq sox; do
  command -v "$tool" >/dev/null || { echo "$me: $tool fehlt" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$work/jobs      # one line per tune with songs to render: tune, target prefix, digits, channels, songs
failed=$work/failed  # tunes and songs that failed
: >"$jobs"
: >"$failed"

# Leftovers of an interrupted run.
[ -d "$target_dir" ] && find "$target_dir" -name '*.flac.part' -type f -delete

while IFS= read -r -d '' tune; do
  info=$("$ravkor" "$tune" --info 2>"$work/err")
  status=$?
  if [ $status -eq 3 ]; then
    echo "$me: $tune: BASIC-Tune, uebersprungen" >&2
    continue
  elif [ $status -ne 0 ]; then
    cat "$work/err" >&2
    echo "$tune" >>"$failed"
    continue
  fi
  songs=$(jq -r .songs <<<"$info")
  chips=$(jq -r '.sids | length' <<<"$info")
  channels=$([ "$chips" -gt 1 ] && echo 2 || echo 1)
  relative=${tune#"$source_dir"/}
  folder=$target_dir
  [ "$relative" = "${relative%/*}" ] || folder=$target_dir/${relative%/*}
  name=${relative##*/}
  prefix=$folder/${name%.*}
  # Song numbers with leading zeros so that the files sort: at least two digits.
  digits=${#songs}
  [ "$digits" -lt 2 ] && digits=2
  todo=()
  for ((song = 1; song <= songs; song++)); do
    [ -e "$(printf '%s-%0*d.flac' "$prefix" "$digits" "$song")" ] || todo+=("$song")
  done
  [ ${#todo[@]} -gt 0 ] || continue
  mkdir -p "$folder"
  printf '%s\t%s\t%s\t%s\t%s\n' "$tune" "$prefix" "$digits" "$channels" "${todo[*]}" >>"$jobs"
done < <(find "$source_dir" -type f -iname '*.sid' -print0 | sort -z)

# One job per tune: ravkor | sonaro | sox for each of its songs into a temporary name, renamed when
# complete. Each song that fails is named on standard output.
render_tune='set -o pipefail
tune=$1 prefix=$2 digits=$3 channels=$4 songs=$5 ravkor=$6 sonaro=$7
shift 7
stereo=()
[ "$channels" = 2 ] && stereo=(--stereo)
status=0
for song in $songs; do
  target=$(printf "%s-%0*d.flac" "$prefix" "$digits" "$song")
  if "$ravkor" "$tune" "$@" -s "$song" | "$sonaro" --s16 -r 44100 "${stereo[@]}" |
     sox -q -t raw -r 44100 -e signed-integer -b 16 -c "$channels" - -t flac "$target.part"; then
    mv "$target.part" "$target"
  else
    rm -f "$target.part"
    echo "$tune, Lied $song"
    status=1
  fi
done
exit $status'

if [ -s "$jobs" ]; then
  parallel -q --colsep '\t' "${parallel_options[@]}" \
    bash -c "$render_tune" render-tune {1} {2} {3} {4} {5} "$ravkor" "$sonaro" "${ravkor_options[@]}" \
    :::: "$jobs" >>"$failed"
fi

if [ -s "$failed" ]; then
  echo "$me: fehlgeschlagen:" >&2
  sed 's/^/  /' "$failed" >&2
  exit 1
fi
exit 0
