#!/usr/bin/env bash
# velmora.auf2 in the 64-bit editor's stand-in against the command-line tool on
# the same PNG pictures: the same settings must give the same picture, bit for
# bit, alpha included. usage: same_as_tool.sh TOOL STANDIN2 WINE64-RUN
# Exit 77 (skipped) where the native tool or ffmpeg is not built or installed.
set -euo pipefail
tool=$1 standin=$2 wine=$3
[ -x "$tool" ] || { echo "same_as_tool: no native tool at $tool (build the native preset first)"; exit 77; }
command -v ffmpeg >/dev/null || { echo "same_as_tool: no ffmpeg"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

n=0
# A disc whose edge runs from opaque to transparent over a few pixels, grain
# in the colour under every alpha, 0 included.
disc="geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='clip(128+60*(24-hypot(X-W/2,Y-H/2)),0,255)'"
# Pictures with grain, opaque and with alpha, odd sizes among them (split on
# spaces below, never globbed).
set -f
for picture in "testsrc2=size=320x180:rate=1 rgba" "mandelbrot=size=97x61:rate=1 rgb24" \
            "testsrc=size=33x7:rate=1 rgba" "smptebars=size=1x5:rate=1 rgba" \
            "testsrc2=size=96x64:rate=1 rgba $disc"; do
  set -- $picture
  src=$1 fmt=$2 shape=${3:+,$3}
  w=$(sed -E 's/.*size=([0-9]+)x.*/\1/' <<<"$src")
  h=$(sed -E 's/.*size=[0-9]+x([0-9]+).*/\1/' <<<"$src")
  ffmpeg -v error -y -f lavfi -i "$src" -frames:v 1 -vf "noise=alls=12:allf=t,format=$fmt$shape" "$work/in.png"
  ffmpeg -v error -y -i "$work/in.png" -f rawvideo -pix_fmt rgba "$work/in.rgba"
  for settings in "" "--mse 400 --count 2" "--one-point --mse 250" "--mse 0"; do
    n=$((n + 1))
    "$tool" -q $settings "$work/in.png" "$work/tool.png"
    ffmpeg -v error -y -i "$work/tool.png" -f rawvideo -pix_fmt rgba "$work/tool.rgba"
    # wine reaches the Unix paths through its drive Z:.
    "$wine" "$standin" $settings "$w" "$h" "$work/in.rgba" "$work/plugin.rgba"
    if ! cmp -s "$work/tool.rgba" "$work/plugin.rgba"; then
      echo "same_as_tool: $src ($fmt${3:+ with alpha}) with '${settings:-defaults}': velmora.auf2 and the tool differ" \
           "($(cmp "$work/tool.rgba" "$work/plugin.rgba" | head -1))"
      exit 1
    fi
  done
done
echo "same_as_tool: $n pictures and settings, velmora.auf2 and the tool agree bit for bit"
