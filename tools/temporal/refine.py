"""The peers' settings refined around the best that peers.py found on each
clip: hqdn3d with its chroma strengths apart from the luma's and its
temporal strength between the grid's steps, atadenoise with its temporal
sigma (frames weighted by their distance) and its thresholds between the
grid's steps. usage: refine.py PEERS.json[,PEERS.json...] OUT.json JOBS"""
import itertools
import json
import os
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from lib import noisy, read_y4m, write_y4m  # noqa: E402


def options(vf):
    name, rest = vf.split('=', 1)
    return name, rest


def around(name, vf):
    """Settings near vf, one grid step or less from it in every direction."""
    g = []
    if name == 'hqdn3d':
        ls, cs, lt, ct = [float(x) for x in options(vf)[1].split(':')]
        for f in [0.8, 1, 1.25]:
            for chroma in [0.4, 0.75, 1.2, 2]:
                for tf in [0.7, 1, 1.4]:
                    a, b = ls * f, lt * tf
                    g.append(f'hqdn3d={a:g}:{a * chroma:g}:{b:g}:{b * chroma:g}')
    else:
        o = dict(kv.split('=') for kv in options(vf)[1].split(':'))
        a, b, s, v = float(o['0a']), float(o['0b']), int(o['s']), o['a']
        sigma0 = float(o.get('0s', 32767))
        sigmas = [1, 2, 4, 8, 16, 32767] if sigma0 == 32767 else \
            sorted({sigma0 / 4, sigma0 / 2, sigma0 / 1.4, sigma0, sigma0 * 1.4, sigma0 * 2})
        for fa in [0.7, 1, 1.4]:
            for fb in [0.7, 1, 1.4]:
                for sigma in sigmas:
                    for frames in sorted({s, min(129, 2 * s + 1)}):
                        x, y = min(0.3, a * fa), min(5, b * fb)
                        g.append(f'atadenoise=0a={x:g}:0b={y:g}:1a={x:g}:1b={y:g}:2a={x:g}:2b={y:g}'
                                 f':s={frames}:a={v}:0s={sigma:g}:1s={sigma:g}:2s={sigma:g}')
    return g


if __name__ == '__main__':
    res = []
    for f in sys.argv[1].split(','):
        res += json.load(open(f))
    best = {}
    for clip, sigma, name, vf, p, dt in res:
        k = (clip, sigma, name)
        if name in ('hqdn3d', 'atadenoise') and (k not in best or p > best[k][0]):
            best[k] = (p, vf)
    jobs = []
    made = set()
    for (clip, sigma, name), (p, vf) in best.items():
        if (clip, sigma) not in made:
            header, clean = read_y4m(f'{peers.CLIPS}/{clip}.y4m')
            write_y4m(f'{peers.WORK}/{clip}-{sigma}-n.y4m', header, noisy(clean, sigma, 1000 + sigma))
            made.add((clip, sigma))
        jobs += [(clip, sigma, name, x) for x in around(name, vf)]
    with Pool(int(sys.argv[3])) as pool:
        out = pool.map(peers.run, jobs, chunksize=1)
    json.dump(out, open(sys.argv[2], 'w'))
