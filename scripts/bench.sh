#!/usr/bin/env bash
# Runs the benchmarks of bench/ a number of times each, a fresh process every
# time, and prints every run's ratio to its durable floor and, for each
# scenario, the median with the lowest and highest beside it. The figures are
# for reading, not a test: nothing here fails on a slow run.
#
#   scripts/bench.sh              7 runs of each scenario
#   scripts/bench.sh --runs 15    15 runs of each
#   scripts/bench.sh --dir DIR    the scratch directory (at most 40 bytes; on
#                                 the disk to be measured, not a tmpfs)
#   scripts/bench.sh --pause S    seconds before each outbound run (30): ext4
#                                 creates files slowly for a while in a
#                                 directory group where many were just deleted,
#                                 and the run's flush waits for every dirty page
#                                 of the file system, the merges' too
#
# Scenarios: the member's inbound run at 200,000 list entries and a packet of
# 20,000, and at 20,000 and 5,000 (target: at most 2 times the floor); the
# co-ordinator's outbound run to 500 nodes of 2,000 queued entries (target: at
# most 1.5 times cp and fsync of the same bytes); then tarnwickctl show on a
# sparse 5 GB netmail and status beside 500 MB files, once each (target: a peak
# resident memory under 32 MiB). The optimized build goes to build-bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

runs=7
dir=/var/tmp/tarnwick-bench
pause=30
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) shift; runs=$1 ;;
    --dir) shift; dir=$1 ;;
    --pause) shift; pause=$1 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target merge_bench outbound_bench ctl_memory_bench tarnwickctl >/dev/null
mkdir -p "$dir"

# Prints "median (lowest-highest)" of the numbers on standard input.
summary() {
  sort -n | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f), %d runs\n", m, v[1], v[NR], NR }'
}

# One scenario: its name, the start of the line that holds the ratio, the
# field of it, the pause before each run, and the benchmark's
# command line. Each run's figures go to standard error, the summary line to
# standard output.
scenario() {
  local name=$1 pattern=$2 field=$3 wait=$4
  shift 4
  local ratios=()
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  for run in $(seq "$runs"); do
    sleep "$wait"
    local out ratio
    out=$("$@")
    ratio=$(awk -v p="$pattern" -v f="$field" 'index($0, p) == 1 { print $f }' <<<"$out")
    echo "$out" | grep -E '^(merge|outbound run|durable floor|peak)' | sed 's/^/   /' >&2
    echo "   -> $ratio" >&2
    ratios+=("$ratio")
  done
  echo "$name: x floor $(printf '%s\n' "${ratios[@]}" | summary)"
}

results=()
results+=("$(scenario "member inbound, 200,000 / 20,000" "merge " 8 0 build-bench/bench/merge_bench "$dir" 200000 20000)")
results+=("$(scenario "member inbound, 20,000 / 5,000" "merge " 8 0 build-bench/bench/merge_bench "$dir" 20000 5000)")
results+=("$(scenario "co-ordinator outbound, 500 x 2,000" "durable floor" 15 "$pause" build-bench/bench/outbound_bench "$dir" 500 2000)")
rm -f "$dir"/veldris.dat "$dir"/vro00007.001 "$dir"/dir-inb.dat "$dir"/TARNWICK.LOG
echo
printf '%s\n' "${results[@]}"
echo
echo "== tarnwickctl in bounded memory"
build-bench/bench/ctl_memory_bench build-bench/tarnwickctl "$dir/ctl"
