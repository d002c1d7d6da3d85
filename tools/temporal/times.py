"""Wall times of the tool and each peer at its best setting on one noisy clip,
one thread each, run in turn round after round, so that each meets the same
spells of load: the median of each, and the median of its per-round ratio to
the tool's --mse auto --temporal auto.
usage: times.py CLIP SIGMA ROUNDS 'NAME=FILTER'... (the noisy clip from
auto.py's work folder; FILTER an ffmpeg -vf chain, crop=... first for nlmeans)"""
import sys, os, time, subprocess, statistics
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auto import WORK, TOOL

clip, sigma, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
npath = f'{WORK}/{clip}-{sigma}-n.y4m'
out = f'{WORK}/times-{os.getpid()}.y4m'
runs = {'velmora --mse auto --temporal auto': [TOOL, '-q', '--threads', '1', '--mse', 'auto', '--temporal',
                                               'auto', npath, out],
        'velmora --mse auto': [TOOL, '-q', '--threads', '1', '--mse', 'auto', npath, out],
        'ffmpeg copy': ['ffmpeg', '-v', 'error', '-y', '-threads', '1', '-i', npath, '-f', 'yuv4mpegpipe',
                        out]}
for arg in sys.argv[4:]:
    name, vf = arg.split('=', 1)
    runs[name] = ['ffmpeg', '-v', 'error', '-y', '-threads', '1', '-filter_threads', '1', '-i', npath, '-vf',
                  vf, '-f', 'yuv4mpegpipe', '-strict', '-1', out]
times = {name: [] for name in runs}
for _ in range(rounds):
    for name, cmd in runs.items():
        t0 = time.time()
        subprocess.run(cmd, check=True)
        times[name].append(time.time() - t0)
        os.remove(out)
ours = times['velmora --mse auto --temporal auto']
for name, t in times.items():
    ratio = statistics.median(a / b for a, b in zip(t, ours))
    print(f'| {name} | {statistics.median(t):.3f} | {ratio:.2f} |')
