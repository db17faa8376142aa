#!/usr/bin/env bash
# Writes cmake/function-order.txt: the functions a run of the program
# executes, the most used first, which the static Linux release build hands
# to lld (--symbol-ordering-file) so that they lie side by side. Every page
# of the program a run touches costs it a page fault at every start; run
# together, the code of a run fills 8 of the program's 64 KiB stretches
# (the kernel maps that much at a fault) where it was spread over 19.
#
#   tools/order-functions.sh [BUILD_DIR]
#
# BUILD_DIR is build/release unless told: a release build, whose kestravo
# and tools/make_sample_bbs are run. Needs valgrind (callgrind).
#
# The runs: a sysop's local run (-L) and a door run of a local logon, on a
# sample BBS, under callgrind. valgrind's processor is not the machine's, so
# each string function run is listed with all its variants for other
# processors (the C library picks one at start-up), and so are the start-up
# functions of each processor maker. A name the program no longer has is
# passed over by the linker; a function not listed still links, only
# further away: run this again when the code a run takes has changed much.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build/release}" && pwd)
program=$build/kestravo
out=$source_dir/cmake/function-order.txt
command -v valgrind >/dev/null || { echo "order-functions.sh: valgrind is needed" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestravo-order.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bbs" "$scratch/bulletins"
"$build/tools/make_sample_bbs" "$scratch/bbs" >/dev/null

profile() {
  local name=$1
  shift
  (cd "$scratch/bulletins" && env -i PCEXPRESS="$scratch/bbs" \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$scratch/$name.out" \
    "$program" "$@" </dev/null >/dev/null 2>"$scratch/$name.log") ||
    { echo "order-functions.sh: the $name run failed:" >&2; cat "$scratch/$name.log" >&2; exit 1; }
  # "Ir  ???:name [object]", the most instructions first.
  callgrind_annotate --threshold=100 --inclusive=no "$scratch/$name.out" |
    sed -n 's/^ *[0-9,]* ([ 0-9.]*%)  [^:]*:\([^ ]*\) .*/\1/p'
}

{
  profile local -L
  profile door
} | awk '!seen[$0]++' >"$scratch/run.txt"

# The program's own function names, for the variants of those run.
nm --defined-only "$program" | awk '$2 ~ /^[tTwW]$/ {print $3}' | sort -u >"$scratch/defined.txt"

# The family of a string function variant: __memset_avx2_unaligned_erms is
# of __memset. Every variant of a family run is listed after the run ones.
sed -n 's/^\(__[a-z0-9]*\)_\(sse2\|sse4\|ssse3\|avx\|avx2\|evex\|avx512\)\(_.*\)\{0,1\}$/\1/p' \
  "$scratch/run.txt" | sort -u >"$scratch/families.txt"
awk 'NR == FNR {family[$0]; next}
     {
       if (match($0, /^__[a-z0-9]*_(sse2|sse4|ssse3|avx|avx2|evex|avx512)/)) {
         f = substr($0, 1, RSTART + RLENGTH - 1)
         sub(/_(sse2|sse4|ssse3|avx|avx2|evex|avx512)$/, "", f)
         if (f in family) print
       }
     }' "$scratch/families.txt" "$scratch/defined.txt" >"$scratch/variants.txt"
grep -xE 'handle_(amd|intel|zhaoxin)|intel_check_word(\.constprop\.[0-9]+)?|(init_cpu_features|update_active|get_common_indices|get_extended_indices)(\.constprop\.[0-9]+)?|__libc_start_main_impl|init_cacheinfo' \
  "$scratch/defined.txt" >"$scratch/startup.txt" || true

cat "$scratch/run.txt" "$scratch/variants.txt" "$scratch/startup.txt" | awk '!seen[$0]++' >"$out"
echo "$(wc -l <"$out") functions in ${out#"$source_dir"/}"
