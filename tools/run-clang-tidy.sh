#!/usr/bin/env bash
# clang-tidy over the program, the tools and the benchmarks, with the
# checked-in .clang-tidy; any finding fails. Usage: tools/run-clang-tidy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json" >&2; exit 2; }
# The Windows host is not in a Linux build's compile commands.
files=$(git ls-files 'app/*.cpp' 'door/*.cpp' 'platform/*.cpp' 'tools/*.cpp' 'bench/*.cpp' ':!platform/win32/*')
out=$(mktemp)
status=0
printf '%s\n' $files | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet >"$out" 2>&1 || status=$?
if grep -E 'warning:|error:' "$out"; then status=1; fi
rm -f "$out"
[ "$status" -eq 0 ] && echo "clang-tidy: $(printf '%s\n' $files | wc -l) files clean"
exit "$status"
