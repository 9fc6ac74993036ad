#!/usr/bin/env bash
# Shows the qel tool at work on the bundled samples.
set -u
qel=${1:?usage: run_samples.sh PATH_TO_QEL}
cd "$(dirname "$0")/.."
status=0
show() {
  printf '\n$ qel %s\n' "$*"
  "$qel" "$@" || status=1
}
show --version
show error 5
show error 32
for cmd in scripts/samples.d/*.sh; do
  [ -f "$cmd" ] && . "$cmd"
done
exit $status
