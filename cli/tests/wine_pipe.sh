#!/usr/bin/env bash
# The Windows build on a pipe under wine: standard input and output must be
# binary, so a clip at MSE 0 comes back byte for byte.
# usage: wine_pipe.sh RUNNER velmora.exe
set -euo pipefail
runner=$1 tool=$2
command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed (bash tools/setup installs it)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -f lavfi -i testsrc2=size=96x54:rate=25 -frames:v 8 -vf noise=alls=12:allf=t \
  -pix_fmt yuv420p -f yuv4mpegpipe - >"$dir/in.y4m"
"$runner" "$tool" --mse 0 -q - - <"$dir/in.y4m" >"$dir/out.y4m"
cmp "$dir/in.y4m" "$dir/out.y4m"
"$runner" "$tool" -q - - <"$dir/in.y4m" | ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 - >"$dir/probe"
[ "$(cat "$dir/probe")" = 8 ] || { echo "ffprobe read $(cat "$dir/probe") frames, not 8"; exit 1; }
echo "1 passed, 0 failed"
