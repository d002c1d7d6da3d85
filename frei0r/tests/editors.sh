#!/usr/bin/env bash
# velmora.so in projects as Kdenlive 22.12 and Shotcut 22.12 save them
# (projects/, each saved by the editor with the filter on a clip), rendered by
# melt as the editors render them: every frame must be the tool's at the same
# settings, bit for bit. Each project renders as saved, and again with the
# filter's values rewritten the way that editor writes numbers.
# usage: editors.sh TOOL PLUGIN-DIR
# Exit 77 (skipped) where ffmpeg or melt is not installed.
set -euo pipefail
tool=$(realpath "$1") plugins=$(realpath "$2")
projects=$(dirname "$0")/projects
command -v ffmpeg >/dev/null || { echo "editors: no ffmpeg"; exit 77; }
command -v melt >/dev/null || { echo "editors: no melt (Debian: melt)"; exit 77; }
export FREI0R_PATH=$plugins
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=frei0r/tests/common.sh
. "$(dirname "$0")/common.sh"

# Kdenlive composites its tracks with MLT's qtblend, which loads only with an X
# display: under Xvfb, where there is one, the render is the editor's own.
run_melt=(melt)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  run_melt=(xvfb-run -a -s "-screen 0 640x480x24" melt)
fi
with_x=n
[ -n "${DISPLAY:-}" ] || [ "${run_melt[0]}" = xvfb-run ] && with_x=y

# The clip both projects were saved with: 2 s of 320x180 at 25 fps.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25" -frames:v 50 \
  -vf "noise=alls=14:allf=t" -c:v png "$work/clip.mkv"
frames=12

# set_value FILE PROPERTY VALUE: the filter's property, as the editor stores it.
set_value() {
  sed -i "s|<property name=\"$2\">[^<]*</property>|<property name=\"$2\">$3</property>|" "$1"
  grep -qF "<property name=\"$2\">$3</property>" "$1" || fail "no property $2 in $1"
}
# Kdenlive writes six decimals, Shotcut six significant digits.
kdenlive_number() { printf '%.6f' "$1"; }
shotcut_number() { printf '%g' "$1"; }

# render EDITOR PROJECT WHAT TOOL-OPTIONS [MSE COUNT ONE-POINT REPLICATE]
render() {
  local editor=$1 project=$2 what=$3 options=$4
  shift 4
  cp "$projects/$project" "$work/$project"
  # Kdenlive names the clips' folder in the project; Shotcut's are beside it.
  sed -i "s|root=\"[^\"]*\"|root=\"$work\"|" "$work/$project"
  if [ $# -eq 4 ]; then
    set_value "$work/$project" MSE "$("${editor}_number" "$(frac "$1" 0 4096)")"
    set_value "$work/$project" count "$("${editor}_number" "$(frac "$2" 1 7)")"
    set_value "$work/$project" one-point "$3"
    set_value "$work/$project" replicate-edges "$4"
  fi
  (cd "$work" && "${run_melt[@]}" -silent "$project" out=$((frames - 1)) \
    -consumer "avformat:$work/melt.nut" vcodec=rawvideo pix_fmt=rgba an=1 real_time=-2) \
    >"$work/melt.log" 2>&1 || { cat "$work/melt.log"; fail "$editor $what: melt failed"; }
  grep -q 'failed to load filter "frei0r.velmora"' "$work/melt.log" && fail "$editor $what: melt found no velmora.so"
  if [ "$editor" = kdenlive ] && [ $with_x = y ] && grep -q 'failed to load transition "qtblend"' "$work/melt.log"; then
    fail "$editor $what: melt has a display but no qtblend"
  fi
  rgba "$work/melt.nut" "$work/melt.rgba"
  # shellcheck disable=SC2086
  tool_frames "$work/clip.mkv" $frames "$work/tool.rgba" $options
  same "$work/tool.rgba" "$work/melt.rgba" "$editor $what: melt and the tool differ"
  n=$((n + 1))
}

n=0
render kdenlive velmora.kdenlive "as saved" "--mse 200 --count 2 --one-point"
render kdenlive velmora.kdenlive "edited" "--mse 400 --count 3 --edges replicate" 400 3 0 1
render kdenlive velmora.kdenlive "at the ends" "--mse 4096 --count 8 --one-point" 4096 8 1 0
render shotcut velmora.mlt "as saved" "--mse 400 --count 2 --edges replicate"
render shotcut velmora.mlt "edited" "--mse 108 --count 5" 108 5 0 0
render shotcut velmora.mlt "off" "--mse 0" 0 1 0 0
echo "editors: $n renders of Kdenlive's and Shotcut's projects agree with the tool bit for bit" \
  "($([ $with_x = y ] && echo "with qtblend, under X" || echo "without X: no qtblend"))"
