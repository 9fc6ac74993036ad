#!/usr/bin/env bash
# Usage: lintian_test.sh BUILD_DIR CPACK
# Builds the Debian packages from BUILD_DIR and has lintian judge them: no error and no warning
# (the packages' own overrides say why the few they carry are right). Exit 77 (skipped) when
# lintian or the packaging tools are missing.
set -euo pipefail
build=$1 cpack=$2
for tool in lintian dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (make package-deps)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The packages go to packages/ below the current folder, the staging below -B.
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
# Root is warned against, not refused: the packages are only read.
lintian --fail-on error,warning --pedantic "$work"/packages/*.deb 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true
lintian --fail-on error,warning --pedantic "$work"/packages/*.deb >/dev/null 2>&1 ||
  { echo "FAIL: lintian" >&2; exit 1; }
echo "ok: lintian reports no error and no warning"
