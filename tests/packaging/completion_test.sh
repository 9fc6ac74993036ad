#!/usr/bin/env bash
# Usage: completion_test.sh COMPLETION_FILE
# Loads the generated bash completion of qel and checks what it offers at the cursor: commands,
# sub-commands, options, file names where an argument or an option's value is a file, and
# nothing where it is not.
set -euo pipefail
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch track.oma notes.txt
# shellcheck source=/dev/null
source "$completion"
status=0
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qel 2>/dev/null
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$*' offers '$got', not '$expected'"
    status=1
  fi
}
check "ea3 error" qel e
check "decode new set" qel ea3 ""
check "--tag" qel ea3 new --t
check "track.oma" qel info tr
check "track.oma" qel --verbose info --json tr
check "notes.txt" qel ea3 new --mode 2 -o no
check "" qel ea3 new --mode ""
check "track.oma" qel hexdump --width 4 tr
check "" qel mode ""
check "" qel reg get ""
check "status" qel broker ""
check "--version" qel --vers
exit $status
