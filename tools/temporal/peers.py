"""ffmpeg's denoisers on the same noisy clips, each over a grid of its settings,
with the time of every run. usage: peers.py CLIP,... SIGMA,... OUT.json JOBS"""
import sys, os, json, itertools, subprocess, time
import numpy as np
from multiprocessing import Pool
sys.path.insert(0, os.path.dirname(__file__))
from lib import *

WORK_ROOT = os.environ.get('VELMORA_TEMPORAL_WORK', 'build/temporal')
CLIPS = os.path.join(WORK_ROOT, 'clips'); WORK = os.path.join(WORK_ROOT, 'pwork')
os.makedirs(WORK, exist_ok=True)

def grid():
    """Each peer's settings, wide enough that every clip's best lies inside:
    hqdn3d's luma spatial from 0.5 with the temporal up to 12 times it,
    atadenoise's thresholds, its frames (s) and both its variants."""
    g = []
    for ls in [0.5, 1, 2, 3, 4, 6, 8, 11, 14, 18, 24, 32, 48]:
        for ratio in [0.75, 1.5, 3, 5, 8, 12]:
            lt = ls * ratio
            g.append(('hqdn3d', f'hqdn3d={ls}:{ls*0.75:g}:{lt:g}:{lt*0.75:g}'))
    for s in [int(x) for x in os.environ.get('VELMORA_ATA_FRAMES', '5,9,15,23,31,47').split(',')]:
        for v in ['p', 's']:
            for a in [0.01, 0.02, 0.04, 0.08, 0.16, 0.3]:
                for b in [0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.2]:
                    g.append(('atadenoise', f'atadenoise=0a={a}:0b={b}:1a={a}:1b={b}:2a={a}:2b={b}:s={s}:a={v}'))
    sigmas = os.environ.get('VELMORA_FFT_SIGMAS', '0.5,1,2,3,4,6,8,12,16,24,32,48,64')
    for s in [float(x) for x in sigmas.split(',')]:
        g.append(('fftdnoiz 2D', f'fftdnoiz=sigma={s:g}'))
        g.append(('fftdnoiz 3D', f'fftdnoiz=sigma={s:g}:prev=1:next=1'))
    for s in [1, 2, 3, 4, 6, 8, 12]:
        g.append(('nlmeans (crop)', f'nlmeans=s={s}'))
    only = os.environ.get('VELMORA_PEERS')
    return [x for x in g if only is None or x[0] in only.split(',')]

CROP = 'crop=256:192:0:0'

def run(arg):
    clip, sigma, name, vf = arg
    tag = f'{clip}-{sigma}'
    npath = f'{WORK}/{tag}-n.y4m'
    out = f'{WORK}/{tag}-{abs(hash(vf))}.y4m'
    crop = name.startswith('nlmeans')
    chain = (CROP + ',' if crop else '') + vf
    t0 = time.time()
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-threads', '1', '-filter_threads', '1', '-i', npath,
                    '-vf', chain, '-f', 'yuv4mpegpipe', '-strict', '-1', out], check=True)
    dt = time.time() - t0
    h, got = read_y4m(out); os.remove(out)
    h, clean = read_y4m(f'{CLIPS}/{clip}.y4m')
    if crop: clean = [p[:, :192 // (1 + (i > 0)), :256 // (1 + (i > 0))] for i, p in enumerate(clean)]
    return (clip, sigma, name, vf, psnr(got, clean), dt)

if __name__ == '__main__':
    clips = sys.argv[1].split(','); sigmas = [int(s) for s in sys.argv[2].split(',')]
    jobs = []
    for clip in clips:
        header, clean = read_y4m(f'{CLIPS}/{clip}.y4m')
        for sigma in sigmas:
            write_y4m(f'{WORK}/{clip}-{sigma}-n.y4m', header, noisy(clean, sigma, 1000 + sigma))
            # the crop's noisy psnr and the velmora tool on the crop for nlmeans' comparison
            for name, vf in grid(): jobs.append((clip, sigma, name, vf))
    with Pool(int(sys.argv[4])) as pool:
        res = pool.map(run, jobs, chunksize=1)
    json.dump(res, open(sys.argv[3], 'w'))
