#!/usr/bin/env bash
# Renders the pictures the README shows, from the sample BBS, with ansilove:
#
#   kestravo-asc.png   the plain bulletin, KESTRAVO.ASC
#   kestravo-ans.png   the ANSI bulletin, KESTRAVO.ANS
#   error-report.png   what a caller is sent when the run fails: the bytes
#                      the door writes to a FOSSIL caller's socket when
#                      USERS.DAT is missing, from the program where the
#                      Debian package puts it, /usr/bin/kestravo
#
# Usage: tools/render-pictures.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR holds kestravo and tools/make_sample_bbs (build/default unless
# told); OUT_DIR is docs/ of the source tree unless told. Needs ansilove and
# socat (Debian packages of those names).
set -euo pipefail

# The door as a FOSSIL caller's BBS starts it: socat hands it one end of a
# socket pair as its standard input (its console output goes to standard
# error), and what comes out of the other end is the caller's screen.
# The door's exit code goes to $scratch/door-status.
call() {
  local program=$1 scratch=$2
  cd "$scratch/remote-bulletins"
  PCEXPRESS="$scratch/remote" socat SYSTEM:"$program 1>&2; echo \$? >$scratch/door-status" \
    SYSTEM:"exec cat >$scratch/caller.ans" 2>"$scratch/console.txt"
}

# The error report names the program's own path. In a private mount
# namespace (tools/render-pictures.sh --namespace BUILD_DIR SCRATCH) an
# overlay lays the built program over /usr/bin for this run alone, so the
# picture shows the program where the Debian package puts it.
if [ "${1:-}" = --namespace ]; then
  mkdir "$3/usr-bin"
  cp "$2/kestravo" "$3/usr-bin/kestravo"
  mount -t overlay kestravo-pictures -o "lowerdir=$3/usr-bin:/usr/bin" /usr/bin
  call /usr/bin/kestravo "$3"
  exit 0
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build/default}" && pwd)
out=${2:-$source_dir/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in ansilove socat; do
  command -v "$tool" >/dev/null || { echo "render-pictures: $tool is not installed" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestravo-pictures.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The bulletins of the sample BBS.
mkdir -p "$scratch/bbs" "$scratch/bulletins"
"$build/tools/make_sample_bbs" "$scratch/bbs" >/dev/null
(cd "$scratch/bulletins" && PCEXPRESS="$scratch/bbs" "$build/kestravo" </dev/null >/dev/null)
# ansilove is not quite a caller's terminal, so it gets copies with the
# differences taken out: the plain bulletin's opening form feed (a terminal
# clears the screen on it; ansilove shows its glyph), and the ANSI
# bulletin's "ESC[80C" (a terminal stops the cursor
# at the last column, as "ESC[79C" does; ansilove moves it past the edge
# and wraps, which adds a line).
LC_ALL=C sed '1s/^\f//' "$scratch/bulletins/KESTRAVO.ASC" >"$scratch/plain.asc"
LC_ALL=C sed 's/\x1b\[80C/\x1b[79C/g' "$scratch/bulletins/KESTRAVO.ANS" >"$scratch/colour.ans"
ansilove -q -o "$out/kestravo-asc.png" "$scratch/plain.asc"
ansilove -q -o "$out/kestravo-ans.png" "$scratch/colour.ans"

# The error report: the sample's drop file made remote over the FOSSIL
# driver (its fields LocalLogon at offset 1383 := 0 and PortDriverType at
# offset 1384 := 3), USERS.DAT taken away.
mkdir -p "$scratch/remote" "$scratch/remote-bulletins"
"$build/tools/make_sample_bbs" "$scratch/remote" >/dev/null
rm "$scratch/remote/USERS.DAT"
printf '\000\003' | dd of="$scratch/remote/PCEDOOR.DA0" bs=1 seek=1383 conv=notrunc status=none
if unshare -rm true 2>/dev/null; then
  unshare -rm "$0" --namespace "$build" "$scratch"
else
  echo "render-pictures: no private mount namespace here (unshare -rm): the error" \
    "report names $build/kestravo, not /usr/bin/kestravo" >&2
  (call "$build/kestravo" "$scratch")
fi
door_status=$(cat "$scratch/door-status" 2>/dev/null || echo none)
if [ "$door_status" != 2 ] || ! grep -q '^Runtime error 2 at ' "$scratch/console.txt" ||
    [ ! -s "$scratch/caller.ans" ]; then
  echo "render-pictures: the door did not end with error 2 for the missing USERS.DAT" \
    "(exit code $door_status); its console said:" >&2
  cat "$scratch/console.txt" >&2
  exit 1
fi
# ansilove leaves out the last line of text unless something follows on the
# row below it: a blank where the caller's cursor rests.
printf ' ' >>"$scratch/caller.ans"
ansilove -q -o "$out/error-report.png" "$scratch/caller.ans"

echo "render-pictures: $out/kestravo-asc.png $out/kestravo-ans.png $out/error-report.png"
