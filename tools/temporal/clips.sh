# The clean clips of the temporal gate's prototype: three real ones from
# Debian's opencv-doc (its sample videos) and four made from Debian's
# scikit-image photographs (tools/photos); and those that try --temporal
# auto's choice: a fast pan over texture, cuts every 3 frames, a fade, a
# flash frame, frames repeated (auto.py repeats them after the grain) and a
# clip of 2 frames. usage: clips.sh WORK
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/clips" "$work/work" "$work/pwork"
cd "$work"
bash "$here/../photos" photos motorcycle_left.png astronaut.png brick.png coffee.png gravel.png
[ -f vtest.avi ] || { apt-get download -q opencv-doc >/dev/null && dpkg -x opencv-doc_*.deb pkg &&
  cp pkg/usr/share/doc/opencv-doc/examples/data/{Megamind.avi,tree.avi,vtest.avi} . && rm -rf pkg opencv-doc_*.deb; }
P=photos
f() { ffmpeg -v error -y "$@"; }
# real footage
f -i vtest.avi -frames:v 24 -vf format=yuv420p -f yuv4mpegpipe clips/street.y4m
f -ss 8 -i Megamind.avi -frames:v 24 -vf format=yuv420p -f yuv4mpegpipe clips/trailer.y4m
f -i tree.avi -frames:v 24 -vf "crop=320:240,format=yuv420p" -f yuv4mpegpipe clips/tree.y4m
# made motion: a pan, a zoom, an object moving over a photograph
f -loop 1 -i $P/motorcycle_left.png -frames:v 24 -r 24 -vf "crop=512:384:x='min(n*9\,229)':y='n*2',format=yuv420p" -f yuv4mpegpipe clips/pan.y4m
f -loop 1 -i $P/astronaut.png -frames:v 24 -r 24 -vf "scale=1024:1024,zoompan=z='1+0.02*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=512x512:fps=24,format=yuv420p" -f yuv4mpegpipe clips/zoom.y4m
f -loop 1 -i $P/brick.png -loop 1 -i $P/coffee.png -filter_complex "[0:v]format=yuv420p,scale=512:512[bg];[1:v]crop=160:120:200:150[fg];[bg][fg]overlay=x='20+n*12':y='100+n*5',format=yuv420p" -frames:v 24 -r 24 -f yuv4mpegpipe clips/object.y4m
# Cuts: 4 frames each of pan, object and zoom, twice over, at 512×384.
/usr/bin/python3 - "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from lib import read_y4m, write_y4m
segs = []
for name, (a, b) in [('pan', (0, 4)), ('object', (4, 8)), ('zoom', (8, 12)), ('pan', (12, 16)),
                     ('object', (16, 20)), ('zoom', (20, 24))]:
    _, p = read_y4m('clips/%s.y4m' % name)
    segs.append([x[a:b, :384 if i == 0 else 192, :512 if i == 0 else 256] for i, x in enumerate(p)])
write_y4m('clips/cuts.y4m', 'YUV4MPEG2 W512 H384 F24:1 Ip A1:1 C420jpeg',
          [np.concatenate([s[i] for s in segs]) for i in range(3)])
PY
# What tries auto's choice of the temporal gate.
f -loop 1 -i $P/gravel.png -frames:v 12 -r 24 -vf "crop=320:240:x='n*15':y='n*4',format=yuv420p" -f yuv4mpegpipe clips/fastpan.y4m
f -i clips/street.y4m -vf "fade=out:0:24" -f yuv4mpegpipe clips/fade.y4m
f -i clips/street.y4m -vf "eq=brightness=0.5:enable='eq(n\,12)'" -f yuv4mpegpipe clips/flash.y4m
f -i clips/street.y4m -frames:v 2 -f yuv4mpegpipe clips/two.y4m
f -i clips/object.y4m -frames:v 12 -f yuv4mpegpipe clips/repeats.y4m
/usr/bin/python3 - "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from lib import read_y4m, write_y4m
segs = []
for k, name in enumerate(['pan', 'object', 'zoom', 'pan', 'object', 'zoom', 'pan', 'object']):
    _, p = read_y4m('clips/%s.y4m' % name)
    segs.append([x[3 * k:3 * k + 3, :384 if i == 0 else 192, :512 if i == 0 else 256] for i, x in enumerate(p)])
write_y4m('clips/cuts3.y4m', 'YUV4MPEG2 W512 H384 F24:1 Ip A1:1 C420jpeg',
          [np.concatenate([s[i] for s in segs]) for i in range(3)])
PY
