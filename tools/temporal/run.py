"""Each temporal gate, alone and then followed by the tool's spatial filter (and
the spatial filter first), each over its thresholds, on every clip at
every grain. usage: run.py CLIP,CLIP... SIGMA,SIGMA... OUT.json"""
import sys, os, json, itertools, subprocess, tempfile, time
import numpy as np
from multiprocessing import Pool
sys.path.insert(0, os.path.dirname(__file__))
from lib import *
import gates

WORK_ROOT = os.environ.get('VELMORA_TEMPORAL_WORK', 'build/temporal')
TOOL = os.environ.get('VELMORA_TOOL', 'build/native/velmora')
CLIPS = os.path.join(WORK_ROOT, 'clips')
WORK = os.path.join(WORK_ROOT, 'work')
os.makedirs(WORK, exist_ok=True)
KINDS = [('med3',), ('mean', 1, False), ('mean', 2, False), ('mean', 3, False), ('mean', 1, True),
         ('mean', 2, True), ('patch', 1), ('patch', 2), ('patch', 3), ('cpatch', 1), ('cpatch', 2)]
TGRID = [0, 30, 45, 60, 90, 120, 160, 220, 300, 400, 550]
SGRID = [0, 40, 60, 90, 135, 200, 300, 450]

def spatial(path_in, mse, tag):
    out = f'{WORK}/{tag}-s.y4m'
    args = [TOOL, '-q', '--threads', '1', '--mse', str(mse), path_in, out] if mse != 'auto' else \
           [TOOL, '-q', '--threads', '1', '--mse', 'auto', path_in, out]
    subprocess.run(args, check=True)
    r = read_y4m(out)[1]
    os.remove(out)
    return r

def host_planes(planes):
    return [to_host(p, i > 0) for i, p in enumerate(planes)]

def back(hp):
    return [from_host(x, i > 0) for i, x in enumerate(hp)]

def case(arg):
    clip, sigma = arg
    tag = f'{clip}-{sigma}'
    header, clean = read_y4m(f'{CLIPS}/{clip}.y4m')
    nz = noisy(clean, sigma, 1000 + sigma)
    npath = f'{WORK}/{tag}-n.y4m'
    write_y4m(npath, header, nz)
    res = {'clip': clip, 'sigma': sigma, 'noisy': psnr(nz, clean)}
    # spatial alone
    sp = {m: psnr(spatial(npath, m, tag), clean) for m in SGRID[1:] + [600, 800]}
    res['spatial'] = max(sp.items(), key=lambda kv: kv[1])
    res['spatial_auto'] = psnr(spatial(npath, 'auto', tag), clean)
    hn = host_planes(nz)
    res['kinds'] = {}
    for kind in KINDS:
        t0 = time.time()
        talone = {T: psnr(back(gates.apply(kind, hn, T)), clean) for T in TGRID[1:]}
        Tb = max(talone, key=talone.get)
        best = (None, None, -1)
        i = TGRID.index(Tb)
        for T in TGRID[max(1, i - 3):i + 1]:
            tp = f'{WORK}/{tag}-t.y4m'
            write_y4m(tp, header, back(gates.apply(kind, hn, T)))
            for m in SGRID[1:]:
                p = psnr(spatial(tp, m, tag), clean)
                if p > best[2]: best = (T, m, p)
        res['kinds'][' '.join(map(str, kind))] = {'alone': (Tb, talone[Tb]), 'then_spatial': best}
    # spatial then temporal, for the patch gate r=1 and mean r=2
    for kind in ([] if len(KINDS) < 8 else [("patch", 1), ("mean", 2, False)]):
        best = (None, None, -1)
        for m in [40, 60, 90, 135]:
            s = host_planes(spatial(npath, m, tag))
            for T in TGRID[1:]:
                p = psnr(back(gates.apply(kind, s, T)), clean)
                if p > best[2]: best = (T, m, p)
        res['kinds']['S then ' + ' '.join(map(str, kind))] = {'spatial_then': best}
    os.remove(npath)
    return res

if __name__ == '__main__':
    clips = sys.argv[1].split(',')
    sigmas = [int(s) for s in sys.argv[2].split(',')]
    with Pool(8) as pool:
        out = pool.map(case, list(itertools.product(clips, sigmas)))
    json.dump(out, open(sys.argv[3], 'w'), indent=1)
