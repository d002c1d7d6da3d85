#!/usr/bin/env bash
# velmora.so in the real frei0r hosts, ffmpeg and MLT's melt, against the
# command-line tool on the same PNG pictures and clip: the same settings must
# give the same frames, bit for bit, alpha included; a malformed parameter
# string gets the host's own error. usage: hosts.sh TOOL PLUGIN-DIR
# Exit 77 (skipped) where ffmpeg (with frei0r) or melt is not installed.
set -euo pipefail
tool=$1 plugins=$2
command -v ffmpeg >/dev/null || { echo "hosts: no ffmpeg"; exit 77; }
command -v melt >/dev/null || { echo "hosts: no melt (Debian: melt)"; exit 77; }
ffmpeg -hide_banner -filters 2>/dev/null | grep -w frei0r >/dev/null || { echo "hosts: ffmpeg without frei0r"; exit 77; }
export FREI0R_PATH=$plugins
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=frei0r/tests/common.sh
. "$(dirname "$0")/common.sh"
# melt's profile: the picture's own size and rate, so that MLT scales nothing
# (melt 7.12 crashes on a profile without a description).
profile() {
  printf '%s\n' description=velmora "width=$1" "height=$2" frame_rate_num=25 frame_rate_den=1 progressive=1 \
    sample_aspect_num=1 sample_aspect_den=1 "display_aspect_num=$1" "display_aspect_den=$2" \
    >"$work/profile"
}
run_melt() {  # run_melt INPUT OUTPUT.nut PROPERTY...
  local in=$1 out=$2 length=""
  # A picture is one frame, not MLT's default of 15000.
  [[ $in == *.png ]] && length=out=0
  shift 2
  # Several render threads, each with an instance of its own.
  melt -silent -profile "$work/profile" "$in" $length -filter frei0r.velmora "$@" \
    -consumer "avformat:$out" vcodec=rawvideo pix_fmt=rgba an=1 real_time=-3 \
    >"$work/melt.log" 2>&1 || { cat "$work/melt.log"; fail "melt failed on $in with $*"; }
}
# The tool's options as ffmpeg's parameter string and as melt's properties,
# MSE and count as fractions (MSE / 4096, (count - 1) / 7); none for none, so
# that the plug-in's defaults are the tool's.
ffmpeg_params() {
  local mse=108 count=1 one=n rep=n
  [ -n "$1" ] || return 0
  set -- $1
  while [ $# -gt 0 ]; do
    case $1 in
      --mse) mse=$2; shift ;;
      --count) count=$2; shift ;;
      --one-point) one=y ;;
      --edges) [ "$2" = replicate ] && rep=y; shift ;;
    esac
    shift
  done
  echo "$(frac "$mse" 0 4096)|$(frac "$count" 1 7)|$one|$rep"
}
melt_props() {
  local p
  [ -n "$1" ] || return 0
  IFS='|' read -r -a p <<<"$(ffmpeg_params "$1")"
  echo "MSE=${p[0]} count=${p[1]} one-point=$([ "${p[2]}" = y ] && echo 1 || echo 0)" \
    "replicate-edges=$([ "${p[3]}" = y ] && echo 1 || echo 0)"
}

settings_list=("" "--mse 400 --count 2" "--one-point --mse 250" "--mse 0" "--edges replicate --mse 300 --count 3")
n=0
# Debian 12's ffmpeg (5.1) pads the rows it hands a frei0r filter to 64 bytes,
# which frei0r has no pitch for: its pictures are a multiple of 16 wide. MLT
# hands over rows as they are, odd widths too (but alters pictures of fewer
# than 7 rows on its own way through, filter or none).
# A soft edge over transparency: alpha from 0 to 255 across the picture,
# colour with grain under every alpha.
soft="format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='clip(8*X-100,0,255)'"
for picture in "testsrc2=size=320x180 rgba ffmpeg" "mandelbrot=size=112x61 rgb24 ffmpeg" \
               "testsrc=size=48x7 rgba ffmpeg" "testsrc=size=64x24 soft ffmpeg" \
               "mandelbrot=size=97x61 rgb24 melt" "smptebars=size=33x7 rgba melt"; do
  set -- $picture
  src=$1 fmt=$2 hosts=$3
  w=$(sed -E 's/.*size=([0-9]+)x.*/\1/' <<<"$src")
  h=$(sed -E 's/.*size=[0-9]+x([0-9]+).*/\1/' <<<"$src")
  shape="format=$fmt"
  [ "$fmt" = soft ] && shape=$soft
  ffmpeg -v error -y -f lavfi -i "$src:rate=1" -frames:v 1 -vf "noise=alls=12:allf=t,$shape" "$work/in.png"
  profile "$w" "$h"
  for settings in "${settings_list[@]}"; do
    n=$((n + 1))
    "$tool" -q $settings "$work/in.png" "$work/tool.png"
    rgba "$work/tool.png" "$work/tool.rgba"
    what="$src ($fmt) with '${settings:-defaults}'"
    if [ "$hosts" = ffmpeg ]; then
      params=$(ffmpeg_params "$settings")
      ffmpeg -v error -y -i "$work/in.png" -vf "frei0r=velmora${params:+:$params}" \
        -f rawvideo -pix_fmt rgba "$work/ffmpeg.rgba"
      cmp -s "$work/tool.rgba" "$work/ffmpeg.rgba" ||
        fail "$what: ffmpeg and the tool differ ($(cmp "$work/tool.rgba" "$work/ffmpeg.rgba" | head -1))"
    fi
    run_melt "$work/in.png" "$work/melt.nut" $(melt_props "$settings")
    rgba "$work/melt.nut" "$work/melt.rgba"
    cmp -s "$work/tool.rgba" "$work/melt.rgba" ||
      fail "$what: melt and the tool differ ($(cmp "$work/tool.rgba" "$work/melt.rgba" | head -1))"
  done
done

# A clip, every frame through one instance (ffmpeg) or several (melt).
frames=8
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x176:rate=25" -frames:v $frames \
  -vf "noise=alls=14:allf=t,format=rgb24" -c:v png "$work/clip.mkv"
tool_frames "$work/clip.mkv" $frames "$work/tool.rgba" --mse 350 --count 2
ffmpeg -v error -y -i "$work/clip.mkv" -vf "frei0r=filter_name=velmora:filter_params=$(ffmpeg_params "--mse 350 --count 2")" \
  -f rawvideo -pix_fmt rgba "$work/ffmpeg.rgba"
cmp -s "$work/tool.rgba" "$work/ffmpeg.rgba" ||
  fail "the clip: ffmpeg and the tool differ ($(cmp "$work/tool.rgba" "$work/ffmpeg.rgba" | head -1))"
profile 320 176
run_melt "$work/clip.mkv" "$work/melt.nut" $(melt_props "--mse 350 --count 2")
rgba "$work/melt.nut" "$work/melt.rgba"
cmp -s "$work/tool.rgba" "$work/melt.rgba" ||
  fail "the clip: melt and the tool differ ($(cmp "$work/tool.rgba" "$work/melt.rgba" | head -1))"
n=$((n + 2))

# The temporal gate: a window that ends at the frame, the frame before it
# once two steps of time agree. ffmpeg and melt (one render thread, so that one
# instance sees every frame) give the same frames; the first two of a run, with
# no window yet, are the tool's spatial frames, and the gate changes the rest.
# In melt a playlist plays frames 8 to 11 of the clip, then seeks back to 0 to
# 3: after the seek the window starts afresh, as ffmpeg's run on 0 to 3 does.
frames=12 fs=$((320 * 176 * 4))
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x176:rate=25" -frames:v $frames \
  -vf "noise=alls=14:allf=t,format=rgb24" -c:v png "$work/tclip.mkv"
tool_frames "$work/tclip.mkv" $frames "$work/tool.rgba" --mse 350 --count 2
frame() { dd if="$1" bs=$fs skip="$2" count=1 status=none; }
temporal=0.05
# ffmpeg hands over no time for frames of a Matroska file: the frames are counted.
temporal_ffmpeg() {  # temporal_ffmpeg FIRST END OUTPUT
  ffmpeg -v error -y -i "$work/tclip.mkv" -vf \
    "trim=start_frame=$1:end_frame=$2,setpts=N/(25*TB),frei0r=velmora:$(ffmpeg_params "--mse 350 --count 2")|$temporal" \
    -f rawvideo -pix_fmt rgba "$3"
}
temporal_ffmpeg 0 4 "$work/ff-0.rgba"
temporal_ffmpeg 8 12 "$work/ff-8.rgba"
cat >"$work/seek.mlt" <<XML
<?xml version="1.0" encoding="utf-8"?>
<mlt>
  <producer id="clip">
    <property name="resource">$work/tclip.mkv</property>
    <filter>
      <property name="mlt_service">frei0r.velmora</property>
      <property name="MSE">$(frac 350 0 4096)</property>
      <property name="count">$(frac 2 1 7)</property>
      <property name="temporal">$temporal</property>
    </filter>
  </producer>
  <playlist id="seek">
    <entry producer="clip" in="8" out="11"/>
    <entry producer="clip" in="0" out="3"/>
  </playlist>
</mlt>
XML
profile 320 176
melt -silent -profile "$work/profile" "$work/seek.mlt" -consumer "avformat:$work/seek.nut" \
  vcodec=rawvideo pix_fmt=rgba an=1 real_time=-1 >"$work/melt.log" 2>&1 ||
  { cat "$work/melt.log"; fail "melt failed on the playlist with a seek"; }
rgba "$work/seek.nut" "$work/seek.rgba"
cat "$work/ff-8.rgba" "$work/ff-0.rgba" >"$work/ff.rgba"
cmp -s "$work/ff.rgba" "$work/seek.rgba" ||
  fail "temporal: melt with a seek and ffmpeg's two runs differ ($(cmp "$work/ff.rgba" "$work/seek.rgba" | head -1))"
for k in 0 1 4 5; do
  clip_frame=$((k < 4 ? k + 8 : k - 4))
  cmp -s <(frame "$work/seek.rgba" $k) <(frame "$work/tool.rgba" $clip_frame) ||
    fail "temporal: melt's frame $k (clip frame $clip_frame) has a window where none may be"
done
for k in 2 3 6 7; do
  clip_frame=$((k < 4 ? k + 8 : k - 4))
  ! cmp -s <(frame "$work/seek.rgba" $k) <(frame "$work/tool.rgba" $clip_frame) ||
    fail "temporal: melt's frame $k (clip frame $clip_frame) is the spatial filter's alone"
done
n=$((n + 3))

# Malformed parameter strings: ffmpeg's own error and no output, never a crash.
for bad in "abc:MSE" "200|x:count" "200|2|1:one-point" "200|2|n|maybe:replicate-edges"; do
  params=${bad%:*} name=${bad##*:}
  value=$(tr '|' '\n' <<<"$params" | tail -1)
  set +e
  ffmpeg -v error -y -i "$work/in.png" -vf "frei0r=velmora:$params" -f rawvideo -pix_fmt rgba \
    "$work/bad.rgba" 2>"$work/err.txt"
  rc=$?
  set -e
  [ $rc -ne 0 ] && [ $rc -lt 128 ] || fail "ffmpeg with '$params' exited $rc"
  grep -qF "Invalid value '$value' for parameter '$name'" "$work/err.txt" ||
    fail "ffmpeg with '$params' did not name the value: $(cat "$work/err.txt")"
done
# Values past 0 to 1 are the range's ends, in both hosts.
ffmpeg -v error -y -f lavfi -i "testsrc=size=64x24:rate=1" -frames:v 1 -vf "noise=alls=12:allf=t" \
  "$work/ends.png"
"$tool" -q --mse 4096 --count 1 "$work/ends.png" "$work/tool.png"
rgba "$work/tool.png" "$work/tool.rgba"
ffmpeg -v error -y -i "$work/ends.png" -vf "frei0r=velmora:3.5|-2|n|n" -f rawvideo -pix_fmt rgba \
  "$work/ffmpeg.rgba"
cmp -s "$work/tool.rgba" "$work/ffmpeg.rgba" || fail "ffmpeg with 3.5|-2 is not the tool's --mse 4096 --count 1"
profile 64 24
run_melt "$work/ends.png" "$work/melt.nut" MSE=3.5 count=-2
rgba "$work/melt.nut" "$work/melt.rgba"
cmp -s "$work/tool.rgba" "$work/melt.rgba" || fail "melt with MSE=3.5 count=-2 is not the tool's --mse 4096 --count 1"
# MLT reads a property that is not a number as 0: MSE 0, the picture unchanged.
profile 33 7
"$tool" -q --mse 0 "$work/in.png" "$work/tool.png"
rgba "$work/tool.png" "$work/tool.rgba"
run_melt "$work/in.png" "$work/melt.nut" MSE=abc
rgba "$work/melt.nut" "$work/melt.rgba"
cmp -s "$work/tool.rgba" "$work/melt.rgba" || fail "melt with MSE=abc is not the tool's --mse 0"

echo "hosts: $n pictures, clips and settings, ffmpeg and melt agree with the tool bit for bit;" \
  "malformed parameters get ffmpeg's error"
