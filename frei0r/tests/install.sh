#!/usr/bin/env bash
# cmake --install into a new prefix, then the hosts with that prefix's paths
# alone: README.md's ffmpeg frei0r line and a melt line with README.md's
# values, both against the installed tool, bit for bit. Then the uninstall
# target, which must leave neither a file nor a folder behind.
# usage: install.sh BUILD-DIR README.md
# Exit 77 (skipped) where ffmpeg (with frei0r and libx264) or melt is not installed.
set -euo pipefail
build=$(realpath "$1") readme=$(realpath "$2")
command -v ffmpeg >/dev/null || { echo "install: no ffmpeg"; exit 77; }
command -v melt >/dev/null || { echo "install: no melt (Debian: melt)"; exit 77; }
ffmpeg -hide_banner -filters 2>/dev/null | grep -w frei0r >/dev/null || { echo "install: ffmpeg without frei0r"; exit 77; }
ffmpeg -hide_banner -encoders 2>/dev/null | grep -w libx264 >/dev/null || { echo "install: ffmpeg without libx264"; exit 77; }
work=$(mktemp -d)
# A developer's own install from this build keeps its record.
for f in install_manifest.txt install_folders.txt; do
  [ -e "$build/$f" ] && mv "$build/$f" "$work/$f.kept"
done
restore() {
  for f in install_manifest.txt install_folders.txt; do
    [ -e "$work/$f.kept" ] && mv "$work/$f.kept" "$build/$f"
  done
  rm -rf "$work"
}
trap restore EXIT
prefix=$work/prefix
tool=$prefix/bin/velmora
# shellcheck source=frei0r/tests/common.sh
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }
for f in bin/velmora lib/frei0r-1/velmora.so share/kdenlive/effects/frei0r_velmora.xml \
         share/shotcut/qml/filters/velmora/meta.qml share/shotcut/qml/filters/velmora/ui.qml; do
  [ -f "$prefix/$f" ] || fail "cmake --install put no $f in the prefix"
done
for f in bin/velmora lib/frei0r-1/velmora.so; do
  readelf -S --wide "$prefix/$f" | grep -q '\.symtab' && fail "$f is installed with its symbol table"
done
nm -D --defined-only "$prefix/lib/frei0r-1/velmora.so" | grep -qw f0r_update ||
  fail "the installed velmora.so exports no f0r_update"

# Only the prefix's plug-in: no home folder of the user's.
export FREI0R_PATH=$prefix/lib/frei0r-1 HOME=$work/home PATH=$prefix/bin:$PATH
mkdir -p "$HOME" "$work/run"
cd "$work/run"
ffmpeg -v error -f lavfi -i "testsrc2=size=320x176:rate=25" -frames:v 6 \
  -vf "noise=alls=14:allf=t,format=rgba" -c:v png in.mkv

# The settings of a frei0r parameter string, as the tool's options.
tool_options() {
  awk -F'|' '{ printf "--mse %d --count %d", int($1 * 4096 + 0.5), 1 + int($2 * 7 + 0.5);
               if ($3 == "y" || $3 == 1) printf " --one-point";
               if ($4 == "y" || $4 == 1) printf " --edges replicate" }' <<<"$1"
}

line=$(grep -m1 '^ffmpeg -i in.mkv -vf "frei0r=velmora:' "$readme") || fail "README.md has no ffmpeg frei0r line"
params=$(sed -E 's/.*frei0r=velmora:([^,"]*).*/\1/' <<<"$line")
bash -c "${line/ffmpeg /ffmpeg -v error -y }" || fail "README.md's ffmpeg line failed: $line"
[ -s out.mkv ] || fail "README.md's ffmpeg line wrote no out.mkv: $line"
# The tool's frames through the same line, less the filter: the same encoder
# on the same pictures gives the same stream.
# shellcheck disable=SC2046
tool_frames in.mkv 6 "$work/tool.rgba" $(tool_options "$params")
ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 320x176 -r 25 -i "$work/tool.rgba" -c:v png tool.mkv
reference=$(sed -e 's/frei0r=velmora:[^,]*,//' -e 's/-i in.mkv/-i tool.mkv/' -e 's/ out.mkv$/ tool-out.mkv/' <<<"$line")
bash -c "${reference/ffmpeg /ffmpeg -v error -y }"
ffmpeg -v error -i out.mkv -map 0:v -f rawvideo -pix_fmt yuv420p "$work/readme.yuv"
ffmpeg -v error -i tool-out.mkv -map 0:v -f rawvideo -pix_fmt yuv420p "$work/tool.yuv"
same "$work/tool.yuv" "$work/readme.yuv" "README.md's ffmpeg line and the tool differ"

# melt with README.md's melt values, raw RGBA out.
melt_line=$(grep -m1 '^melt in.mp4 -filter frei0r.velmora ' "$readme") || fail "README.md has no melt line"
props=$(sed -E 's/.*-filter frei0r\.velmora (.*) -consumer.*/\1/' <<<"$melt_line")
values=$(awk '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
                printf "%s|%s|%s|%s", v["MSE"], v["count"], v["one-point"], v["replicate-edges"] }' <<<"$props")
# shellcheck disable=SC2086
melt -silent in.mkv -filter frei0r.velmora $props -consumer avformat:melt.nut vcodec=rawvideo \
  pix_fmt=rgba an=1 >"$work/melt.log" 2>&1 || { cat "$work/melt.log"; fail "melt failed"; }
rgba melt.nut "$work/melt.rgba"
# shellcheck disable=SC2046
tool_frames in.mkv 6 "$work/tool.rgba" $(tool_options "$values")
same "$work/tool.rgba" "$work/melt.rgba" "melt with README.md's values ($props) and the tool differ"

cd "$work"
cmake --build "$build" --target uninstall >"$work/uninstall.log" || { cat "$work/uninstall.log"; fail "uninstall failed"; }
if [ -e "$prefix" ]; then
  fail "uninstall left $(find "$prefix" | sed "s|^$work/||" | tr '\n' ' ')"
fi
echo "install: the prefix alone serves README.md's ffmpeg line ($params) and melt ($props)" \
  "as the installed tool filters; stripped; uninstall leaves nothing"
