"""Wider temporal gates, each followed by the tool's spatial filter: the
five-point patch gate over 1 to 3 frames either side, its mean over the whole
window (a frame that does not match, or is not there, counting as the value
itself) or over the frames taken, a 3x3 patch instead of the cross, a chain
(a frame further away taken only where the nearer one on its side was), and
the frames weighted by their distance.
usage: wider.py CLIP,... SIGMA,... KIND,... OUT.json JOBS
A KIND is NAME:RADIUS, NAME one of the keys of GATES."""
import itertools
import json
import os
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402
from lib import noisy, psnr, read_y4m, write_y4m  # noqa: E402


def cross(e):
    s = e.copy()
    s[1:] += e[:-1]
    s[0] += e[0]
    s[:-1] += e[1:]
    s[-1] += e[-1]
    s[:, 1:] += e[:, :-1]
    s[:, 0] += e[:, 0]
    s[:, :-1] += e[:, 1:]
    s[:, -1] += e[:, -1]
    return s, 5


def box(e):
    v = e.copy()
    v[1:] += e[:-1]
    v[0] += e[0]
    v[:-1] += e[1:]
    v[-1] += e[-1]
    h = v.copy()
    h[:, 1:] += v[:, :-1]
    h[:, 0] += v[:, 0]
    h[:, :-1] += v[:, 1:]
    h[:, -1] += v[:, -1]
    return h, 9


# name: (patch, divide by the frames taken, chain, weights of the value and distances 1, 2, 3)
GATES = {
    'cross': (cross, False, False, None),
    'cross-taken': (cross, True, False, None),
    'cross-chain': (cross, False, True, None),
    'box': (box, False, False, None),
    'box-chain': (box, False, True, None),
    'cross-w4421': (cross, False, False, (4, 4, 2, 1)),
    'cross-w2221': (cross, False, False, (2, 2, 2, 1)),
}


def gate(X, T, r, name):
    patch, taken, chain, weights = GATES[name]
    out = X.copy()
    F = X.shape[0]
    for n in range(F):
        c = X[n]
        s = np.zeros(c.shape, np.float64)
        kfix = weights[0] if weights else 1
        k = np.full(c.shape, float(kfix))
        for side in (-1, 1):
            passed = np.ones(c.shape, bool)
            for dist in range(1, r + 1):
                w = weights[dist] if weights else 1
                kfix += w
                t = n + side * dist
                if not 0 <= t < F:
                    passed = np.zeros(c.shape, bool)
                    continue
                d = X[t] - c
                e, points = patch(np.abs(d))
                g = e < points * T
                if chain:
                    g &= passed
                    passed = g
                s += np.where(g, w * d, 0)
                k += np.where(g, w, 0)
        den = k if taken else kfix
        out[n] = c + np.floor(s / den + 0.5).astype(np.int64)
    return out


TGRID = [30, 45, 60, 90, 120, 160, 220, 300, 400, 550, 750]
SGRID = [0, 10, 20, 40, 60, 90, 135, 200, 300, 450]


def case(arg):
    clip, sigma, kind = arg
    name, r = kind.split(':')
    r = int(r)
    tag = f'{clip}-{sigma}-{name}-{r}'
    header, clean = read_y4m(os.path.join(run.CLIPS, clip + '.y4m'))
    nz = noisy(clean, sigma, 1000 + sigma)
    hn = [x.astype(np.int64) for x in run.host_planes(nz)]
    alone = {T: psnr(run.back([gate(X, T, r, name) for X in hn]), clean) for T in TGRID}
    tb = max(alone, key=alone.get)
    i = TGRID.index(tb)
    best = (None, None, -1.0)
    tp = os.path.join(run.WORK, tag + '-t.y4m')
    for T in TGRID[max(0, i - 3):i + 1]:
        write_y4m(tp, header, run.back([gate(X, T, r, name) for X in hn]))
        scores = {m: psnr(run.spatial(tp, m, tag), clean) for m in SGRID}
        m = max(scores, key=scores.get)
        if scores[m] > best[2]:
            best = (T, m, scores[m])
    os.remove(tp)
    return {'clip': clip, 'sigma': sigma, 'kind': kind, 'alone': (tb, alone[tb]),
            'then_spatial': best}


if __name__ == '__main__':
    clips, sigmas, kinds = sys.argv[1].split(','), sys.argv[2].split(','), sys.argv[3].split(',')
    jobs = [(c, int(s), k) for c, s, k in itertools.product(clips, sigmas, kinds)]
    with Pool(int(sys.argv[5])) as pool:
        res = pool.map(case, jobs, chunksize=1)
    json.dump(res, open(sys.argv[4], 'w'), indent=1)
