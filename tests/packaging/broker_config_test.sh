#!/usr/bin/env bash
# Usage: broker_config_test.sh QEL_BROKER CONFIG
# The installed configuration shows every key with its default, commented out, and the manual
# page is written from it: with every key uncommented the broker must accept it and apply
# exactly the policy it applies without a configuration.
set -euo pipefail
broker=$1 config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QEL_COMMON_APPDATA QEL_REGISTRY_ROOT
sed -n 's/^#\([a-z_][a-z_]* = \)/\1/p' "$config" >"$work/all-keys.conf"
[ -s "$work/all-keys.conf" ] || { echo "FAIL: no commented key in $config" >&2; exit 1; }
: >"$work/empty.conf"
"$broker" --config "$work/empty.conf" --check-config >"$work/defaults" 2>&1
if ! "$broker" --config "$work/all-keys.conf" --check-config >"$work/documented" 2>&1; then
  echo "FAIL: the documented keys are refused:" >&2
  cat "$work/documented" >&2
  exit 1
fi
if ! diff -u "$work/defaults" "$work/documented"; then
  echo "FAIL: the defaults documented in $config are not the broker's (- real, + documented)" >&2
  exit 1
fi
echo "ok: $(wc -l <"$work/all-keys.conf") keys documented with the broker's defaults"
