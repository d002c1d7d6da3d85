# Sourced by the timing scripts: clip_1080p DIR makes (once) and names the clip
# they all time, 100 frames of 1920x1080 4:2:0 8-bit Y4M with grain that
# changes every frame.
clip_1080p() {
  local clip=$1/clip-1080p.y4m
  [ -f "$clip" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 100 \
    -vf "noise=alls=10:allf=t,format=yuv420p" -f yuv4mpegpipe "$clip"
  echo "$clip"
}
