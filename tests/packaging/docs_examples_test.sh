#!/usr/bin/env bash
# Usage: docs_examples_test.sh SOURCE_DIR [--update]
# Every code block of the guide that names an example (a line "<!-- examples/NAME.cpp -->"
# right before it) is that example, byte for byte, so what the guide shows is what make test
# builds and runs; and every example of the guide is built (listed in examples/CMakeLists.txt).
set -euo pipefail
src=$1
if [ "${2:-}" = --update ]; then
  # Copies each example into its block of the guide, after the example changed.
  python3 - "$src" <<'PY'
import pathlib, re, sys
src = pathlib.Path(sys.argv[1])
for page in (src / "docs").glob("*.md"):
    text = page.read_text()
    new = re.sub(r"(<!-- (examples/\w+\.cpp) -->\n```cpp\n).*?```",
                 lambda m: m.group(1) + (src / m.group(2)).read_text() + "```", text, flags=re.S)
    if new != text:
        page.write_text(new)
PY
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
checked=0
for page in "$src"/docs/*.md; do
  while IFS= read -r name; do
    file=$src/$name
    [ -f "$file" ] || fail "$page names $name, which does not exist"
    block=$(awk -v marker="<!-- $name -->" '
      $0 == marker { want = 1; next }
      want == 1 && /^```/ { want = 2; next }
      want == 2 && /^```$/ { exit }
      want == 2 { print }' "$page")
    [ "$block" = "$(cat "$file")" ] ||
      fail "$page: the block of $name differs from the file (docs_examples_test.sh SRC --update)"
    grep -q "$(basename "$name" .cpp)" "$src/examples/CMakeLists.txt" ||
      fail "$name is not built by examples/CMakeLists.txt"
    checked=$((checked + 1))
  done < <(sed -n 's/^<!-- \(examples\/[A-Za-z0-9_]*\.cpp\) -->$/\1/p' "$page")
done
[ "$checked" -gt 0 ] || fail "no example found in the guide"
echo "ok: $checked examples"
