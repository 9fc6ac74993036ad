#!/usr/bin/env bash
# Compares the symbols the shared library exports with the checked-in list, so that an
# accidental export or a lost one shows up in review. With --update, rewrites the list.
set -euo pipefail
library=${1:?usage: exported_symbols.sh LIBRARY LIST [--update]}
list=${2:?usage: exported_symbols.sh LIBRARY LIST [--update]}
current=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^_init$\|^_fini$' | LC_ALL=C sort -u)
if [ "${3:-}" = "--update" ]; then
  printf '%s\n' "$current" > "$list"
  echo "wrote $(wc -l < "$list") symbols to $list"
  exit 0
fi
if ! diff -u "$list" <(printf '%s\n' "$current"); then
  echo "The exported symbols changed (+ new, - gone). If that is intended, run:"
  echo "  tests/packaging/exported_symbols.sh $library $list --update"
  exit 1
fi
echo "$(wc -l < "$list") exported symbols as listed"
