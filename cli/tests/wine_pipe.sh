#!/usr/bin/env bash
# The Windows build as a program under wine, checked from outside with ffmpeg:
# binary standard input and output (a clip at MSE 0 comes back byte for
# byte), PNG through WIC against ffmpeg's own reading of the files (8-bit bit
# for bit, 16-bit within the README's bounds), names outside the code page,
# NUL, a closed pipe, Ctrl-C, a run without velmora.auf, write errors on the
# text outputs, a symbolic link as OUTPUT, Windows' device names refused, the
# 32-bit program's 4 GB of address space, and the stand-in's demo's own
# arguments.
# usage: wine_pipe.sh RUNNER velmora.exe
set -euo pipefail
runner=$1 tool=$2
command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed (bash tools/setup installs it)"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed (bash tools/setup installs it)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# wine reads the command line in the locale's character set.
export LC_ALL=C.UTF-8
passed=0
check() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; exit 1; }

ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=96x54:rate=25 -frames:v 8 -vf noise=alls=12:allf=t \
  -pix_fmt yuv420p -f yuv4mpegpipe - >"$dir/in.y4m"
"$runner" "$tool" --mse 0 -q - - <"$dir/in.y4m" >"$dir/out.y4m"
cmp "$dir/in.y4m" "$dir/out.y4m" || fail "a clip on a pipe at MSE 0"
"$runner" "$tool" -q - - <"$dir/in.y4m" | ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 - >"$dir/probe"
[ "$(cat "$dir/probe")" = 8 ] || fail "ffprobe read $(cat "$dir/probe") frames, not 8"
check "standard input and output are binary"

# Largest difference between two raw sample files of 8 or 16-bit samples.
largest() {
  python3 - "$@" <<'EOF'
import sys
a, b, width = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), int(sys.argv[3])
if len(a) != len(b):
    print(10**9)
else:
    n = len(a) // width
    fa = [int.from_bytes(a[i*width:(i+1)*width], 'big') for i in range(n)]
    fb = [int.from_bytes(b[i*width:(i+1)*width], 'big') for i in range(n)]
    print(max((abs(x - y) for x, y in zip(fa, fb)), default=0))
EOF
}
# pixel format read, pixel format the tool writes, bytes a sample, largest error
while read -r fmt out_fmt width bound <&4; do
  ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=61x37 -frames:v 1 -pix_fmt "$fmt" "$dir/$fmt.png"
  "$runner" "$tool" --mse 0 -q "$dir/$fmt.png" "$dir/$fmt-out.png" || fail "$fmt: the tool failed"
  [ "$(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 "$dir/$fmt-out.png")" = "$out_fmt" ] ||
    fail "$fmt: written as $(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 "$dir/$fmt-out.png")"
  ffmpeg -nostdin -y -v error -i "$dir/$fmt.png" -f rawvideo -pix_fmt "$out_fmt" "$dir/a.raw"
  ffmpeg -nostdin -y -v error -i "$dir/$fmt-out.png" -f rawvideo -pix_fmt "$out_fmt" "$dir/b.raw"
  error=$(largest "$dir/a.raw" "$dir/b.raw" "$width")
  [ "$error" -le "$bound" ] || fail "$fmt: a round trip through WIC is off by $error codes, more than $bound"
  check "PNG $fmt through WIC, largest error $error"
done 4<<'EOF'
gray gray 1 0
ya8 ya8 1 0
rgb24 rgb24 1 0
rgba rgba 1 0
pal8 rgb24 1 0
monob gray 1 0
gray16be gray16be 2 8
ya16be ya16be 2 8
rgb48be rgb48be 2 22
rgba64be rgba64be 2 22
EOF
"$runner" "$tool" -q --frames 0:1 --preview "$dir/look.png" "$dir/in.y4m" "$dir/one.y4m"
[ "$(ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 "$dir/look.png")" = "296,54,rgb24" ] ||
  fail "the preview is not a 296x54 RGB picture"
check "--preview through WIC"

mkdir "$dir/名前"
cp "$dir/in.y4m" "$dir/名前/入力 クリップ.y4m"
"$runner" "$tool" --mse 0 -q "$dir/名前/入力 クリップ.y4m" "$dir/名前/出力.y4m"
cmp "$dir/in.y4m" "$dir/名前/出力.y4m" || fail "Japanese names"
check "names outside the code page"

(cd "$dir" && "$runner" "$tool" -q in.y4m NUL && "$runner" "$tool" -q in.y4m - >/dev/null &&
  "$runner" cmd /c "$("$runner" winepath -w "$tool")" -q in.y4m - ">" NUL) || fail "NUL"
! ls "$dir" | grep -q part || fail "NUL left a temporary file"
check "NUL as OUTPUT and > NUL"

# More than a pipe holds, so that the tool is still writing when head stops reading.
ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=640x360 -frames:v 20 -pix_fmt yuv420p -f yuv4mpegpipe "$dir/big.y4m"
"$runner" "$tool" "$dir/big.y4m" - 2>"$dir/err" | head -c 100 >/dev/null || true
grep -q "cannot write standard output: the pipe is closed" "$dir/err" || fail "a closed pipe says: $(cat "$dir/err")"
check "a closed pipe says so"

# wine turns SIGINT into the console's Ctrl-C for 32-bit programs; under the
# 64-bit prefix the signal does not reach the program, which runs on.
if [ "$(basename "$runner")" = wine64-run ]; then
  echo "skip: Ctrl-C (wine's 64-bit prefix does not pass SIGINT on as Ctrl-C)"
else
  mkfifo "$dir/fifo"
  exec 3<>"$dir/fifo"
  head -c 20000 "$dir/in.y4m" >&3
  "$runner" "$tool" -q - "$dir/cut.y4m" <"$dir/fifo" &
  pid=$!
  for _ in $(seq 400); do ls "$dir" | grep -q "cut.y4m.part" && break; sleep 0.05; done
  ls "$dir" | grep -q "cut.y4m.part" || fail "the run never began its output"
  kill -INT "$pid"
  wait "$pid" || true
  exec 3>&-
  ! ls "$dir" | grep -q "cut.y4m" || fail "Ctrl-C left $(ls "$dir" | grep cut.y4m)"
  check "Ctrl-C removes the temporary file"
fi

for args in --help --version "--suggest $dir/in.y4m"; do
  status=0
  # shellcheck disable=SC2086
  "$runner" "$tool" $args >/dev/full 2>"$dir/err" || status=$?
  [ "$status" = 1 ] && grep -q "^velmora: cannot write standard output: " "$dir/err" ||
    fail "${args%% *} on a full disk: status $status, $(cat "$dir/err")"
done
check "write errors on --help, --version and --suggest fail the run"

# wine shows a link as the file it leads to: the rename must go there too.
echo old >"$dir/real.y4m"
ln -s real.y4m "$dir/link.y4m"
"$runner" "$tool" --mse 0 -q "$dir/in.y4m" "$dir/link.y4m"
[ -L "$dir/link.y4m" ] || fail "the symbolic link was replaced by a file"
cmp "$dir/in.y4m" "$dir/real.y4m" || fail "the file behind the link was not written"
ln -s loop.y4m "$dir/loop.y4m"
status=0
"$runner" "$tool" -q "$dir/in.y4m" "$dir/loop.y4m" 2>/dev/null || status=$?
[ "$status" = 1 ] && [ -L "$dir/loop.y4m" ] || fail "a loop of links: status $status"
check "a symbolic link as OUTPUT is written through, a loop refused"

for name in AUX COM1.png lpt2.y4m; do
  status=0
  (cd "$dir" && timeout 60 "$runner" "$tool" -q in.y4m "$name" 2>"$dir/err") || status=$?
  [ "$status" = 2 ] && grep -q "is the Windows device" "$dir/err" || fail "OUTPUT $name: status $status, $(cat "$dir/err")"
done
check "Windows' device names as OUTPUT are refused"

# Windows drops a name's trailing dots and spaces: a.mp4. is a.mp4, and the
# tool checks what gets written.
echo "a video" >"$dir/a.mp4"
for name in a.mp4. "b.mp4 " e.PNG.; do
  status=0
  (cd "$dir" && "$runner" "$tool" -q in.y4m "$name" 2>"$dir/err") || status=$?
  [ "$status" = 2 ] && [ "$(cat "$dir/a.mp4")" = "a video" ] && [ ! -e "$dir/b.mp4" ] && [ ! -e "$dir/e.PNG" ] ||
    fail "OUTPUT '$name': status $status, $(cat "$dir/err")"
done
check "trailing dots and spaces are checked as Windows writes the name"

# One file as standard input and output, appended to or opened for both.
cp "$dir/in.y4m" "$dir/same.y4m"
cp "$dir/look.png" "$dir/same.png"
status=0
"$runner" "$tool" - - <"$dir/same.y4m" >>"$dir/same.y4m" 2>"$dir/err" || status=$?
[ "$status" = 2 ] && cmp -s "$dir/in.y4m" "$dir/same.y4m" || fail "<same.y4m >>same.y4m: status $status, $(cat "$dir/err")"
status=0
"$runner" "$tool" - - <"$dir/same.png" 1<>"$dir/same.png" 2>"$dir/err" || status=$?
[ "$status" = 2 ] && cmp -s "$dir/look.png" "$dir/same.png" || fail "<same.png 1<>same.png: status $status, $(cat "$dir/err")"
check "one file on both standard streams is refused"

# The command offered for a video, pasted into the command prompt: each name
# reaches the program as it was. The name goes through a second run that says
# it back. (wine's prompt keeps the caret of ^%, which Windows' takes away, so
# no % here.)
name='a&b (c) ^d; e=f.mp4'
printf '\0\0\0\x20ftypisom\0\0\x02\0' >"$dir/$name"
(cd "$dir" && "$runner" "$tool" "$name" "$name" 2>"$dir/err") || true
offered=$(sed -n 's/.*since OUTPUT is the INPUT: ffmpeg -i \(.*\) -f yuv4mpegpipe - .*/\1/p' "$dir/err")
[ -n "$offered" ] || fail "no command offered: $(cat "$dir/err")"
# Typed at the prompt, as a user pastes it (a batch file reads % otherwise).
printf '"%s" --suggest %s\r\nexit\r\n' "$("$runner" winepath -w "$tool")" "$offered" |
  (cd "$dir" && "$runner" cmd /d /q >"$dir/said" 2>&1) || true
grep -qF "$name: not a Y4M stream" "$dir/said" || fail "the command prompt made '$offered' into: $(cat "$dir/said")"
check "names in offered commands are quoted for the command prompt"

if objdump=$(command -v i686-w64-mingw32-objdump) && [[ $("$objdump" -f "$tool") == *i386* ]]; then
  [[ $("$objdump" -p "$tool") == *"large address aware"* ]] || fail "velmora.exe is not large-address-aware"
  check "the 32-bit program is large-address-aware"
fi

mkdir "$dir/alone"
cp "$tool" "$dir/alone/"
"$runner" "$dir/alone/velmora.exe" --help | grep -q "usage: velmora" || fail "--help without velmora.auf"
"$runner" "$dir/alone/velmora.exe" --version | grep -q "velmora 1.0.0 (Velmora version 1.0.0;" || fail "--version without velmora.auf"
"$runner" "$dir/alone/velmora.exe" -q --mse 300 "$dir/in.y4m" "$dir/alone/out.y4m" || fail "a run without velmora.auf"
"$runner" "$tool" -q --mse 300 "$dir/in.y4m" "$dir/beside.y4m"
cmp "$dir/alone/out.y4m" "$dir/beside.y4m" || fail "without velmora.auf, another result"
check "the tool runs alone, without velmora.auf"

demo="$(dirname "$tool")/velmora-standin.exe"
# The classic stand-in is a 32-bit program.
[ -e "$demo" ] || { echo "$passed passed, 0 failed"; exit 0; }
"$runner" "$demo" --help | grep -q "usage: velmora-standin" || fail "the stand-in's demo has no --help"
status=0
"$runner" "$demo" -5 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "the stand-in's demo took -5 (status $status)"
check "the stand-in's demo checks its arguments"

echo "$passed passed, 0 failed"
