#!/usr/bin/env bash
# Runs kestravo on a freshly generated sample BBS home in a scratch directory,
# shows its exit code, what it wrote and the plain bulletin, and exits with
# kestravo's own exit code.
#
#   tools/run-sample.sh [--keep] [BUILD_DIR]
#
# BUILD_DIR is build/default unless told. The scratch directory is removed at
# the end unless --keep is given (or KESTRAVO_KEEP_SAMPLE=1 is set); then its
# name is shown.
set -euo pipefail
keep=${KESTRAVO_KEEP_SAMPLE:-0}
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build/default}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestravo-sample.XXXXXX")
if [ "$keep" = 1 ]; then
  trap 'echo "== kept $scratch"' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/bbs" "$scratch/bulletins"
"$build/tools/make_sample_bbs" "$scratch/bbs"
echo "== kestravo, BBS home $scratch/bbs, bulletins in $scratch/bulletins"
status=0
(cd "$scratch/bulletins" && PCEXPRESS="$scratch/bbs" "$build/kestravo" </dev/null) || status=$?
wrote=$(cd "$scratch/bulletins" && ls -m)
echo "== exit code $status; wrote: ${wrote:-nothing}"
if [ -f "$scratch/bulletins/KESTRAVO.ASC" ]; then
  echo "== KESTRAVO.ASC (code page 437 shown as UTF-8):"
  iconv -f CP437 -t UTF-8 "$scratch/bulletins/KESTRAVO.ASC" | tr -d '\r\f'
fi
exit "$status"
