#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ (AddressSanitizer and
# UBSan on) in build-fuzz and runs each, bounded in time. Fails when a target
# finds a crash or a broken property; the input that did it is kept in
# build-fuzz/artifacts/.
#
#   scripts/fuzz.sh --brief          each target for a few seconds (scripts/test.sh)
#   scripts/fuzz.sh                  each target for 5 minutes
#   scripts/fuzz.sh --time 3600 records listings
#                                    the named targets, an hour each
# The corpus each target grows is kept in build-fuzz/corpus/<target> and
# picked up by the next run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=300
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --brief) seconds=8 ;;
    --time) shift; seconds=$1 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ ${#targets[@]} -eq 0 ] && targets=(ftn_address node_list listings records number_text)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (Debian: apt-get install clang libclang-rt-dev)" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
echo "== build build-fuzz"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_WERROR=ON >/dev/null
targetNames=()
for t in "${targets[@]}"; do targetNames+=("fuzz_$t"); done
cmake --build build-fuzz -j "$jobs" --target "${targetNames[@]}" >/dev/null

status=0
mkdir -p build-fuzz/artifacts
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  log=build-fuzz/fuzz_$t.log
  if build-fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build-fuzz/artifacts/$t-" -print_final_stats=1 \
       "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $t: ${runs:-?} inputs in ${seconds}s, no failure"
  else
    echo "fuzz $t: FAILED (see $log; input kept in build-fuzz/artifacts/)" >&2
    grep -E 'property failed|ERROR: |SUMMARY' "$log" | head -5 >&2 || true
    status=1
  fi
done
exit $status
