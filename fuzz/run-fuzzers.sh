#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in BUILD_DIR, writes their seed
# corpora, and runs each target for SECONDS (8 by default; about a minute
# for all six). Prints the executions of each target; exits non-zero when a
# target finds anything (a crash, a sanitizer report, a failed check, a hang
# or runaway memory), with the input that did it kept in BUILD_DIR/fuzz/findings.
#
#   fuzz/run-fuzzers.sh BUILD_DIR [SECONDS]
#
# The corpus each run grows is kept in BUILD_DIR/fuzz/corpus/<target>, so
# later runs start from what earlier ones found. Extra libFuzzer flags can
# be given in KESTRAVO_FUZZ_FLAGS, for example "-fork=8" to fuzz each target
# in eight processes at once.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
seconds=${2:-8}
targets=(tally session_files switches ansi_screen text_codes format_real)

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVO_FUZZ=ON -DKESTRAVO_TESTS=OFF \
  -DKESTRAVO_WERROR=ON >/dev/null
cmake --build "$build_dir" --target kestravo_fuzzers -j"$(nproc)"

fuzz_dir=$build_dir/fuzz
rm -rf "$fuzz_dir/seeds"
"$fuzz_dir/make_fuzz_seeds" "$fuzz_dir/seeds"
mkdir -p "$fuzz_dir/findings"

failed=()
for target in "${targets[@]}"; do
  corpus=$fuzz_dir/corpus/$target
  log=$fuzz_dir/fuzz_$target.log
  mkdir -p "$corpus"
  status=0
  # shellcheck disable=SC2086  # the extra flags are meant to split
  "$fuzz_dir/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$fuzz_dir/findings/$target-" \
    ${KESTRAVO_FUZZ_FLAGS:-} "$corpus" "$fuzz_dir/seeds/$target" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  # With -fork there is no final statistic; the last progress line counts.
  [ -n "$executions" ] || executions=$(sed -n 's/^#\([0-9]*\): .*/\1/p' "$log" | tail -n 1)
  echo "fuzz_$target: ${executions:-?} executions in ${seconds}s"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "fuzz_$target FOUND A FAULT (exit $status); its log, $log, ends:" >&2
    tail -n 40 "$log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $fuzz_dir/findings)" >&2
  exit 1
fi
echo "fuzzing: no findings"
