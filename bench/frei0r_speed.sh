#!/usr/bin/env bash
# The frei0r plug-in in ffmpeg against ffmpeg's own conversions to RGBA and
# back, which any RGBA filter needs, on the same 1080p 4:2:0 clip: run in turn
# round after round, so that each meets the same spells of load. Output to
# ffmpeg's null muxer, so that the filter's share is not hidden by writing.
# Prints one JSON object a line: the run's name and its wall times in
# seconds, round by round.
# usage: frei0r_speed.sh PLUGIN_DIR OUT_DIR [ROUNDS]
set -euo pipefail
plugins=$1 out=$2 rounds=${3:-5}
mkdir -p "$out"
export FREI0R_PATH=$plugins
. "$(dirname "$0")/clip.sh"
clip=$(clip_1080p "$out")

declare -A filters=(
  [conversions]="format=rgba,format=yuv420p"
  [frei0r]="format=rgba,frei0r=velmora,format=yuv420p"
  [frei0r_one_point]="format=rgba,frei0r=velmora:108|1|y,format=yuv420p"
)
names=(conversions frei0r frei0r_one_point)
declare -A times
for round in $(seq "$rounds"); do
  # The order turns each round, so that none always follows the same one.
  for k in $(seq 0 $((${#names[@]} - 1))); do
    name=${names[$(((k + round) % ${#names[@]}))]}
    t0=$(date +%s.%N)
    ffmpeg -v error -y -i "$clip" -vf "${filters[$name]}" -f null -
    t1=$(date +%s.%N)
    times[$name]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') "
  done
done
for name in "${names[@]}"; do
  printf '{"name": "frei0r/%s/1080p", "frames": 100, "seconds": [%s]}\n' "$name" \
    "$(echo ${times[$name]} | tr ' ' ',')"
done
