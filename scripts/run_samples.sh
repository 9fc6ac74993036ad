#!/usr/bin/env bash
# Shows the qel tool at work on the bundled samples: one line for each sample, the whole record
# of one sample of each family, then a few commands of each kind (scripts/samples.d).
set -u
qel=${1:?usage: run_samples.sh PATH_TO_QEL}
cd "$(dirname "$0")/.."
status=0
commands=0
# quoted WORD...: the words as a shell reads them back: plain words as they are, others in
# single quotes, so that a printed command works when copied.
quoted() {
  local word out=()
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./=:,+@%-]+$ ]]; then
      out+=("$word")
    else
      out+=("'${word//\'/\'\\\'\'}'")
    fi
  done
  printf '%s' "${out[*]}"
}
# show ARGS...: prints the command line and runs it; show_as TEXT ARGS... prints TEXT instead.
show_as() {
  printf '\n$ qel %s\n' "$1"
  shift
  commands=$((commands + 1))
  "$qel" "$@" || status=1
}
show() { show_as "$(quoted "$@")" "$@"; }
samples=(samples/*)
show --version
show_as "info --brief samples/*" info --brief "${samples[@]}"
# One whole record for each family that has no script of its own in samples.d.
for family in ea3_ov3_id3.ea3 ovp_ov3.ovp wave_ov3.wav wma_data_object.wma mpeg1_layer3.mp3; do
  show info "samples/$family"
done
for cmd in scripts/samples.d/*.sh; do
  [ -f "$cmd" ] && . "$cmd"
done
if [ $status = 0 ]; then
  printf '\n%d samples, %d commands: all succeeded\n' "${#samples[@]}" "$commands"
else
  printf '\n%d samples, %d commands: some FAILED (see above)\n' "${#samples[@]}" "$commands"
fi
exit $status
