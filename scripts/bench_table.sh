#!/usr/bin/env bash
# Prints the rows the benchmarks added to the file $1 as one table, and how many targets missed.
set -eu
rows=${1:?usage: bench_table.sh ROWS_FILE}
[ -s "$rows" ] || { echo "no benchmark rows"; exit 0; }
echo
echo "== every row: work | reference | ratio | target | result"
awk -F'\t' '{ printf "%-60s | %-40s | %8s | %-9s | %s\n", $1, $2, $3, $4, $5 }' "$rows"
missed=$(awk -F'\t' '$5 == "MISSED"' "$rows" | wc -l)
echo "$(wc -l <"$rows") rows, $missed targets missed"
