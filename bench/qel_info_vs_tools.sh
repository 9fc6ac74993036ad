#!/usr/bin/env bash
# qel info against mediainfo, ffprobe and plain reading, in one run: a 300 MB MP3 (CBR, no info
# frame, so qel walks every frame header, or estimates with --fast), the same behind an info
# frame, 1000 small MP3 files in a folder (qel -r and mediainfo take them in one call; ffprobe
# takes one file per call: it runs on the first 100 and its time is counted ten times), an MP4
# of 2 million small boxes and a 490 MB MP4. Prints each median time, the ratio qel / reference
# (below 1: qel is faster) and the target, marks a missed target, and adds each row to the table
# `make bench` ends with.
# Usage: qel_info_vs_tools.sh PATH_TO_QEL [RUNS]
set -euo pipefail
# shellcheck source=bench/bench_table.sh
source "$(dirname "$0")/bench_table.sh"
qel=${1:?usage: qel_info_vs_tools.sh PATH_TO_QEL [RUNS]}
runs=${2:-5}
for tool in ffmpeg ffprobe mediainfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run make bench-deps" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One core, so that a tool's own threads do not count for more than ours: the last one this
# process may run on (under taskset, nproc - 1 may lie outside its mask).
pin=()
allowed=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status 2>/dev/null || true)
core=$(printf '%s\n' "$allowed" | tr ',' '\n' | tail -n 1 | awk -F- '{print $NF}')
command -v taskset >/dev/null && [ -n "$core" ] && pin=(taskset -c "$core")

# The inputs: 30 s of 320 kbit/s frames repeated to 300 MB, and 1000 one-second files.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=30" -ac 2 -ar 44100 \
  -c:a libmp3lame -b:a 320k -write_xing 0 -id3v2_version 0 -f mp3 "$work/piece.mp3"
target=$((300 * 1000 * 1000))
piece=$(stat -c %s "$work/piece.mp3")
copies=$(((target + piece - 1) / piece))
for ((i = 0; i < copies; i++)); do cat "$work/piece.mp3"; done >"$work/large.mp3"
# The same frames behind an info frame, as encoders write them (its counts are the first piece's:
# the tools trust them alike, so only the time matters here).
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=30" -ac 2 -ar 44100 \
  -c:a libmp3lame -b:a 320k -id3v2_version 0 -f mp3 "$work/head.mp3"
{ cat "$work/head.mp3"; tail -c +$((piece + 1)) "$work/large.mp3"; } >"$work/large-info.mp3"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=1" -ac 2 -ar 44100 -c:a libmp3lame \
  -b:a 128k "$work/one.mp3"
mkdir "$work/small"
for ((i = 0; i < 1000; i++)); do cp "$work/one.mp3" "$work/small/s$i.mp3"; done
small=("$work"/small/*.mp3)
# An M4A followed by 2^21 empty free boxes (every reader walks their headers), and a 490 MB
# movie of PCM audio (few boxes, large tables and mdat).
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -c:a aac -movflags +faststart \
  "$work/boxes-head.m4a"
printf '\0\0\0\010free' >"$work/box"
for ((i = 0; i < 21; i++)); do cat "$work/box" "$work/box" >"$work/box2"; mv "$work/box2" "$work/box"; done
cat "$work/boxes-head.m4a" "$work/box" >"$work/boxes.m4a"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2780" -ac 2 -ar 44100 -c:a pcm_s16le \
  "$work/large.mov"

# median_ms CMD...: the median wall time of RUNS runs, in milliseconds (output discarded).
median_ms() {
  local times=() start end
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s%N)
    "${pin[@]}" "$@" >/dev/null 2>&1 || { echo "failed: $1 ${2:-}" >&2; exit 1; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {printf "%.1f", a[int((NR + 1) / 2)] / 1000}'
}
ffprobe_each=(bash -c 'for f; do ffprobe -v error -show_format -show_streams "$f" || exit 1; done' -)

# report NAME QEL_MS REFERENCE REF_MS TARGET: one line with the ratio and its target (qel/ref),
# and the row of the table.
report() {
  awk -v name="$1" -v q="$2" -v ref="$3" -v r="$4" -v goal="$5" 'BEGIN {
    ratio = q / r
    printf "%-22s qel %9.1f ms  %-28s %9.1f ms  ratio %7.3f", name, q, ref, r, ratio
    if (goal != "-") printf "  target <= %s %s", goal, (ratio <= goal ? "met" : "MISSED")
    printf "\n"
  }'
  bench_row "qel info, $1" "$3" "$(awk -v q="$2" -v r="$4" 'BEGIN {printf "%.3f", q / r}')" "$5"
}

large_size=$(stat -c %s "$work/large.mp3")
echo "large: $((large_size / 1000000)) MB, $copies pieces; small: ${#small[@]} files of $(stat -c %s "$work/one.mp3") bytes; median of $runs runs"
q_large=$(median_ms "$qel" info "$work/large.mp3")
c_large=$(median_ms cat "$work/large.mp3")
q_fast=$(median_ms "$qel" info --fast "$work/large.mp3")
m_large=$(median_ms mediainfo "$work/large.mp3")
f_large=$(median_ms ffprobe -v error -show_format -show_streams "$work/large.mp3")
# The same file as it is met once it came from disk. Written back, dropped from the cache
# (dd's nocache), measured again.
sync "$work/large.mp3"
dd if="$work/large.mp3" iflag=nocache count=0 status=none
q_disk=$(median_ms "$qel" info "$work/large.mp3")
m_disk=$(median_ms mediainfo "$work/large.mp3")
f_disk=$(median_ms ffprobe -v error -show_format -show_streams "$work/large.mp3")
q_info=$(median_ms "$qel" info "$work/large-info.mp3")
m_info=$(median_ms mediainfo "$work/large-info.mp3")
f_info=$(median_ms ffprobe -v error -show_format -show_streams "$work/large-info.mp3")
q_small=$(median_ms "$qel" info -r "$work/small")
m_small=$(median_ms mediainfo "$work/small")
f_small=$(median_ms "${ffprobe_each[@]}" "${small[@]:0:100}")
f_small=$(awk -v t="$f_small" 'BEGIN {printf "%.1f", t * 10}')
q_boxes=$(median_ms "$qel" info "$work/boxes.m4a")
f_boxes=$(median_ms ffprobe -v error -show_format -show_streams "$work/boxes.m4a")
q_mov=$(median_ms "$qel" info "$work/large.mov")
f_mov=$(median_ms ffprobe -v error -show_format -show_streams "$work/large.mov")
report "300 MB MP3, exact" "$q_large" "cat FILE >/dev/null" "$c_large" 1
report "300 MB MP3, --fast" "$q_fast" "mediainfo" "$m_large" 1
report "300 MB MP3, exact" "$q_large" "mediainfo" "$m_large" -
report "300 MB MP3, exact" "$q_large" "ffprobe" "$f_large" -
report "300 MB, from disk" "$q_disk" "mediainfo" "$m_disk" -
report "300 MB, from disk" "$q_disk" "ffprobe" "$f_disk" -
report "300 MB, info frame" "$q_info" "mediainfo" "$m_info" 1
report "300 MB, info frame" "$q_info" "ffprobe" "$f_info" -
report "-r, 1000 small files" "$q_small" "mediainfo (one call)" "$m_small" 0.033
report "-r, 1000 small files" "$q_small" "ffprobe (a call a file, x10)" "$f_small" -
report "MP4, 2M small boxes" "$q_boxes" "ffprobe" "$f_boxes" 1.0
report "490 MB MP4" "$q_mov" "ffprobe" "$f_mov" -
"$qel" info --brief "$work/large.mp3" "$work/large-info.mp3" "$work/boxes.m4a" "$work/large.mov" |
  sed "s|$work/||"
