#!/usr/bin/env bash
# Long fuzzing: runs one fuzz target (or all) for MINUTES each with its seeds and dictionary,
# keeps the corpus it grows outside the tree, and turns every crash, leak, time-out or
# out-of-memory input into a file under fuzz/regressions/<target>/, which the corpus replay of
# `make test` runs from then on.
#
#   scripts/fuzz-long.sh TARGET|all MINUTES
#
#   QEL_FUZZ_CORPUS  where the grown corpora live (default ~/.cache/qelutils-fuzz), one folder
#                    per target, kept from one run to the next
#   QEL_JOBS         targets fuzzed at once with "all" (default: all processors)
#   QEL_FUZZ_BUILD   the libFuzzer build folder (default build-fuzz)
#
# Exits 0 when nothing was found, 1 when new regression files were written (commit them with
# the fix), 2 on a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 TARGET|all MINUTES" >&2
  echo "targets: $(cd fuzz && ls ./*_fuzzer.cpp | sed 's|^\./||; s|_fuzzer\.cpp$||' | tr '\n' ' ')" >&2
  exit 2
}
[ $# -eq 2 ] || usage
target=$1
# Whole or fractional minutes ("0.5" for a short try).
seconds=$(awk -v m="$2" 'BEGIN { if (m !~ /^[0-9]+(\.[0-9]+)?$/ || m <= 0) exit 1; s = int(m * 60); print (s < 1 ? 1 : s) }') ||
  usage
jobs=${QEL_JOBS:-$(nproc)}
build=${QEL_FUZZ_BUILD:-build-fuzz}
store=${QEL_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/qelutils-fuzz}

if [ "$target" = all ]; then
  names=()
  for source in fuzz/*_fuzzer.cpp; do names+=("$(basename "$source" _fuzzer.cpp)"); done
else
  [ -f "fuzz/${target}_fuzzer.cpp" ] || { echo "$0: no fuzz target '$target'" >&2; usage; }
  names=("$target")
fi

# The same libFuzzer build as CI's fuzz step.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_FUZZ=ON -DQEL_TESTS=OFF -DQEL_TOOLS=OFF >/dev/null
build_targets=()
for name in "${names[@]}"; do build_targets+=("${name}_fuzzer"); done
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"

mkdir -p "$store" "$build/appdata"
# Every exception a target raises is a debug-log line: into the build's folder, not the system's.
export QEL_COMMON_APPDATA=$PWD/$build/appdata

fuzz_one() {
  local name=$1
  local corpus=$store/$name artifacts=$store/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  # The grown corpus comes first (libFuzzer adds to it); seeds and earlier regressions are read.
  local dirs=("$corpus")
  [ -d "fuzz/corpus/$name" ] && dirs+=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  # Fork mode goes on after a crash, so one run collects every crash it meets.
  "$build/fuzz/${name}_fuzzer" "${dirs[@]}" "${dict[@]}" -fork=1 -ignore_crashes=1 \
    -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 \
    >"$store/$name.log" 2>&1 || true
}

echo "fuzzing ${names[*]} for ${seconds}s each; corpora in $store"
running=0
for name in "${names[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

# One input per fault: a crash or leak is kept only when its stack (the sanitizer's dedup token)
# was not seen yet in this run, the smallest input first; at most three time-outs and
# out-of-memory inputs each.
token_of() {
  { ASAN_OPTIONS=dedup_token_length=16 "$build/fuzz/${1}_fuzzer" -runs=1 "$2" 2>&1 || true; } |
    sed -n 's/^DEDUP_TOKEN: //p' | head -n 1 |
    # The frames of the fault itself: not the fuzzer's, the sanitizer's or abort's own.
    awk -F'--' '{ n = 0; out = ""
      for (i = 1; i <= NF && n < 3; i++) {
        f = $i
        if (f == "" || f ~ /^(__sanitizer|__asan|__ubsan|fuzzer::|__pthread|__libc|_start|raise|abort|main)/) continue
        out = out (n ? "--" : "") f; n++
      }
      print out }'
}
found=0
for name in "${names[@]}"; do
  artifacts=$store/artifacts/$name
  size=$(find "$store/$name" -type f | wc -l)
  echo "-- $name: corpus of $size inputs ($store/$name.log)"
  declare -A seen=()
  slow=0
  hungry=0
  while IFS= read -r artifact; do
    kind=$(basename "$artifact")
    kind=${kind%%-*}
    case $kind in
      crash | leak)
        token=$(token_of "$name" "$artifact")
        key="$kind:${token:-$(basename "$artifact")}"
        if [ -n "${seen[$key]:-}" ]; then
          rm -f "$artifact"
          continue
        fi
        seen[$key]=1
        ;;
      timeout) ((slow++ < 3)) || { rm -f "$artifact"; continue; } ;;
      oom) ((hungry++ < 3)) || { rm -f "$artifact"; continue; } ;;
      *) continue ;;
    esac
    mkdir -p "fuzz/regressions/$name"
    kept=fuzz/regressions/$name/$(basename "$artifact")
    if [ ! -f "$kept" ]; then
      cp "$artifact" "$kept"
      echo "   new regression ($kind${token:+, $token}): $kept"
      found=1
    fi
    rm -f "$artifact"
  done < <(find "$artifacts" -type f -printf '%s %p\n' | sort -n | cut -d' ' -f2-)
  unset seen
done
if ((found)); then
  echo "make test now replays the new files under fuzz/regressions/: fix the fault, then commit them"
  exit 1
fi
echo "nothing found"
