#!/usr/bin/env bash
# Formats every C++ file of the tree in place (--check: only report).
set -eu
cd "$(dirname "$0")/.."
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run -Werror)
git ls-files '*.cpp' '*.h' | xargs -r clang-format "${mode[@]}"
