#!/usr/bin/env bash
# The frei0r plug-in in ffmpeg against the floor any RGBA filter sets: the
# same command with a frei0r filter that only copies its input (on ffmpeg's
# thread, and on a pool of velmora.so's size; bench/frei0r_copy.cpp), and
# with ffmpeg's conversions to RGBA and back alone, on the same 1080p 4:2:0
# clip: run in turn round after round, so that each meets the same spells of
# load. Output to ffmpeg's null muxer, so that the filter's share is not
# hidden by writing. Prints one JSON object a line: the run's name and its
# wall times in seconds, round by round.
# usage: frei0r_speed.sh PLUGIN_DIR FLOOR_DIR OUT_DIR [ROUNDS]
set -euo pipefail
plugins=$1 floor=$2 out=$3 rounds=${4:-5}
mkdir -p "$out"
export FREI0R_PATH=$plugins:$floor
. "$(dirname "$0")/clip.sh"
. "$(dirname "$0")/timing.sh"
clip=$(clip_1080p "$out")

declare -A filters=(
  [conversions]="format=rgba,format=yuv420p"
  [copy]="format=rgba,frei0r=floor_copy,format=yuv420p"
  [copy_pool]="format=rgba,frei0r=floor_copy_pool,format=yuv420p"
  [frei0r]="format=rgba,frei0r=velmora,format=yuv420p"
  [frei0r_one_point]="format=rgba,frei0r=velmora:0.0263671875|0|y,format=yuv420p"
)
names=(conversions copy copy_pool frei0r frei0r_one_point)
run() { time_run "$1" ffmpeg -v error -y -i "$clip" -vf "${filters[$1]}" -f null -; }
in_turn "$rounds" run "${names[@]}"
for name in "${names[@]}"; do
  print_times "frei0r/$name/1080p" 100 "$name"
done
