# shellcheck shell=bash disable=SC2154
# Shared by the host tests: sourced once $tool and $work are set.

fail() { echo "$(basename "$0" .sh): $*"; exit 1; }
# A picture or clip as raw RGBA, every frame one after another.
rgba() { ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt rgba "$2"; }
# A setting as frei0r's fraction of its range: frac VALUE LOWEST SPAN.
frac() { awk -v v="$1" -v lo="$2" -v span="$3" 'BEGIN { printf "%.17g", (v - lo) / span }'; }
# What the tool makes of each frame of a clip, as one RGBA stream:
# tool_frames CLIP FRAMES OUT.rgba OPTION...
tool_frames() {
  local clip=$1 frames=$2 out=$3 f
  shift 3
  rm -rf "$work/tool-frames" && mkdir "$work/tool-frames"
  ffmpeg -v error -i "$clip" -frames:v "$frames" "$work/tool-frames/%03d.png"
  : >"$out"
  for f in "$work"/tool-frames/*.png; do
    "$tool" -q "$@" "$f" "$work/tool-frame.png"
    ffmpeg -v error -y -i "$work/tool-frame.png" -f rawvideo -pix_fmt rgba - >>"$out"
  done
}
# same A B WHAT: fails unless the two streams are byte for byte the same.
same() { cmp -s "$1" "$2" || fail "$3 ($(cmp "$1" "$2" 2>&1 | head -1))"; }
