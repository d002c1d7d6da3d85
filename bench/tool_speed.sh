#!/usr/bin/env bash
# The command-line tool from file to file against ffmpeg on the same clip:
# a plain copy, ffmpeg's median and hqdn3d filters, and velmora at the
# defaults, in one-point mode and with --mse auto, run in turn round after
# round so that each meets the same spells of load. The output is removed
# before each run, so that none pays for discarding the one before. Then the
# copy and velmora again, each after the machine has lain idle for a few
# seconds. velmora also writes the same file through standard output, without
# the fsync that a named OUTPUT gets before its rename, and the copy is timed
# once more followed by a sync of its file, which is what a user who wants the
# file on the disk does after ffmpeg. Then many 1x1 frames
# at the default thread count against the calling thread alone.
# Prints one JSON object a line: the run's name and its wall times in
# seconds, round by round. velmora with the temporal gate goes through
# standard output too, given (at radius 1, 2 and 3) and auto, beside hqdn3d at its defaults and at a
# setting as strong as grain of σ 5 wants.
# usage: tool_speed.sh VELMORA OUT_DIR [ROUNDS]
set -euo pipefail
tool=$1 out=$2 rounds=${3:-5}
mkdir -p "$out"
. "$(dirname "$0")/clip.sh"
. "$(dirname "$0")/timing.sh"
clip=$(clip_1080p "$out")

declare -A cmds=(
  [ffmpeg_copy]="ffmpeg -v error -y -i $clip -f yuv4mpegpipe $out/o.y4m"
  [ffmpeg_copy_sync]="copy_and_sync"
  [ffmpeg_median]="ffmpeg -v error -y -i $clip -vf median -f yuv4mpegpipe $out/o.y4m"
  [ffmpeg_hqdn3d]="ffmpeg -v error -y -i $clip -vf hqdn3d -f yuv4mpegpipe $out/o.y4m"
  [ffmpeg_hqdn3d_strong]="ffmpeg -v error -y -i $clip -vf hqdn3d=14:10.5:21:15.75 -f yuv4mpegpipe $out/o.y4m"
  [velmora]="$tool -q $clip $out/o.y4m"
  [velmora_one_point]="$tool -q --one-point $clip $out/o.y4m"
  [velmora_auto]="$tool -q --mse auto $clip $out/o.y4m"
  [ffmpeg_copy_idle]="ffmpeg -v error -y -i $clip -f yuv4mpegpipe $out/o.y4m"
  [velmora_idle]="$tool -q $clip $out/o.y4m"
)
names=(ffmpeg_copy ffmpeg_copy_sync velmora velmora_stdout velmora_one_point velmora_auto ffmpeg_median
  ffmpeg_hqdn3d ffmpeg_hqdn3d_strong velmora_temporal_stdout velmora_temporal_r2_stdout
  velmora_temporal_r3_stdout velmora_temporal_auto_stdout)
# Runs the command of that name, after a pause of $2 seconds if given, and
# keeps its wall time.
timed() {
  rm -f "$out/o.y4m"
  [ "${2:-0}" = 0 ] || sleep "$2"
  # On standard output the file is written in place: no temporary file to
  # put on the disk before its rename.
  if [ "$1" = velmora_stdout ]; then
    time_run "$1" to_stdout
  elif [ "$1" = velmora_temporal_stdout ]; then
    time_run "$1" to_stdout --temporal 160 --mse 90
  elif [ "$1" = velmora_temporal_r2_stdout ]; then
    time_run "$1" to_stdout --temporal 160 --mse 90 --temporal-radius 2
  elif [ "$1" = velmora_temporal_r3_stdout ]; then
    time_run "$1" to_stdout --temporal 160 --mse 90 --temporal-radius 3
  elif [ "$1" = velmora_temporal_auto_stdout ]; then
    time_run "$1" to_stdout --mse auto --temporal auto
  else
    time_run "$1" ${cmds[$1]}
  fi
}
to_stdout() { "$tool" -q "$@" "$clip" - >"$out/o.y4m"; }
copy_and_sync() { ffmpeg -v error -y -i "$clip" -f yuv4mpegpipe "$out/o.y4m" && sync "$out/o.y4m"; }
in_turn "$rounds" timed "${names[@]}"
# The same runs after a few idle seconds, where large writes can take the
# system's slow path: whether the tool pays for it.
idle=(ffmpeg_copy_idle velmora_idle)
timed_after_idle() { timed "$1" 6; }
in_turn "$rounds" timed_after_idle "${idle[@]}"
for name in "${names[@]}" "${idle[@]}"; do
  print_times "tool/$name/1080p" 100 "$name"
done

tiny=$out/clip-1x1.y4m
[ -f "$tiny" ] || python3 -c 'import random, sys
random.seed(1)
sys.stdout.buffer.write(b"YUV4MPEG2 W1 H1 F25:1 Ip C420jpeg\n" + b"".join(
    b"FRAME\n" + bytes(random.randrange(256) for _ in range(3)) for _ in range(100000)))' >"$tiny"
# A run of these is a few milliseconds, the program's start much of it: more rounds.
for round in $(seq $((4 * rounds))); do
  for threads in default 0; do
    args=()
    [ "$threads" = default ] || args=(--threads "$threads")
    rm -f "$out/o.y4m"
    time_run "1x1/$threads" "$tool" -q "${args[@]}" "$tiny" "$out/o.y4m"
  done
done
for threads in default 0; do
  print_times "tool/velmora/1x1/threads:$threads" 100000 "1x1/$threads"
done
rm -f "$out/o.y4m"
