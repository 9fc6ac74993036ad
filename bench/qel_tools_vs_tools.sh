#!/usr/bin/env bash
# The small tools of qel against the tools they stand beside: qel hexdump against xxd on a
# 64 MiB file of random bytes (each in its own format, output discarded). Prints the median
# times and adds a row qel / xxd (below 1: qel is faster) with its target to the bench table.
# Usage: qel_tools_vs_tools.sh PATH_TO_QEL [RUNS]
set -euo pipefail
qel=${1:?usage: qel_tools_vs_tools.sh PATH_TO_QEL [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench_table.sh
. "$here/bench_table.sh"
command -v xxd >/dev/null || { echo "xxd is missing: run make bench-deps" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One core, so that a tool's own threads do not count for more than ours.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
head -c $((64 << 20)) /dev/urandom >"$work/random.bin"

# median_ms CMD...: the median wall time of RUNS runs, in milliseconds (output discarded).
median_ms() {
  local times=() start end
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s%N)
    "${pin[@]}" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}'
}

ours=$(median_ms "$qel" hexdump "$work/random.bin")
theirs=$(median_ms xxd "$work/random.bin")
ratio=$(awk -v q="$ours" -v r="$theirs" 'BEGIN { printf "%.3f", q / r }')
printf 'qel hexdump 64 MiB %9.1f ms  xxd %9.1f ms  ratio %s\n' "$ours" "$theirs" "$ratio"
bench_row "qel hexdump, 64 MiB" "xxd" "$ratio" 1.0
