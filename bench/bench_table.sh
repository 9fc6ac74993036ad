# Sourced by the benchmark scripts: bench_row WORK REFERENCE RATIO TARGET adds one row of the
# table `make bench` ends with (TARGET is the largest ratio that meets it, or - for none).
bench_row() {
  local work=$1 reference=$2 ratio=$3 target=$4 verdict=-
  if [ "$target" != - ]; then
    if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then verdict=met; else verdict=MISSED; fi
    target="<= $target"
  fi
  printf 'row: %s / %s: %s (target %s) %s\n' "$work" "$reference" "$ratio" "$target" "$verdict"
  if [ -n "${QEL_BENCH_ROWS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$work" "$reference" "$ratio" "$target" "$verdict" >>"$QEL_BENCH_ROWS"
  fi
}
