#!/usr/bin/env bash
# Runs kestravo on a freshly generated sample BBS home in a scratch directory
# and shows the plain bulletin it wrote. Usage: tools/run-sample.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestravo-sample.XXXXXX")
mkdir -p "$scratch/bbs" "$scratch/bulletins"
"$build/tools/make_sample_bbs" "$scratch/bbs"
echo "== kestravo, BBS home $scratch/bbs, bulletins in $scratch/bulletins"
(cd "$scratch/bulletins" && PCEXPRESS="$scratch/bbs" "$build/kestravo" </dev/null)
echo "== exit code $?; KESTRAVO.ASC (code page 437 shown as UTF-8):"
iconv -f CP437 -t UTF-8 "$scratch/bulletins/KESTRAVO.ASC" | tr -d '\r\f'
echo "== files: $(cd "$scratch/bulletins" && ls)"
