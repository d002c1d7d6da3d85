"""Temporal gates tried in numpy on the values the products filter (the clip
converted as the tool converts 4:2:0, product.py), each followed by the real
spatial filter (velmora-standin --temporal 0) in the host's values: the
five-point patch gate over r frames either side, a frame that does not match
counting as the value itself (what the products run; the first kind checks
the harness against them) or the mean over the frames taken, and the frames
weighted by their distance in time (a Gaussian of width s).
usage: hostgates.py CLIP,... SIGMA,... KIND,... OUT.json JOBS
A KIND is fixed:R, taken:R, gauss:R:S or gausstaken:R:S."""
import itertools
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import product  # noqa: E402
from lib import noisy, psnr, read_y4m  # noqa: E402

TGRID = product.TGRID
SGRID = product.SGRID


def cross_sum(e):
    """Five-point sums of e (frames x rows x pixels x 3), edges repeated."""
    s = e.copy()
    s[:, 1:] += e[:, :-1]
    s[:, 0] += e[:, 0]
    s[:, :-1] += e[:, 1:]
    s[:, -1] += e[:, -1]
    s[:, :, 1:] += e[:, :, :-1]
    s[:, :, 0] += e[:, :, 0]
    s[:, :, :-1] += e[:, :, 1:]
    s[:, :, -1] += e[:, :, -1]
    return s


def gate(x, t, kind):
    """x: frames x rows x pixels x 3 host values (int32); the result in int16."""
    name, r = kind[0], int(kind[1])
    width = float(kind[2]) if len(kind) > 2 else 0
    f = x.shape[0]
    t = min(t, 3276 // r)
    out = np.empty(x.shape, np.int16)
    for n in range(f):
        c = x[n:n + 1]
        num = np.zeros(c.shape, np.float64)
        den = np.zeros(c.shape, np.float64)
        own = 1.0
        for k in range(1, r + 1):
            w = np.exp(-0.5 * k * k / (width * width)) if name.startswith('gauss') else 1.0
            for m in (n - k, n + k):
                if not 0 <= m < f:
                    own += 0 if name.endswith('taken') else w
                    continue
                d = np.clip(x[m:m + 1] - c, -32768, 32767).astype(np.int32)
                g = cross_sum(np.minimum(np.abs(d), 32767)) < 5 * t
                num += np.where(g, w * d, 0)
                if name.endswith('taken'):
                    den += np.where(g, w, 0)
                else:
                    den += w
        den += own
        if name == 'fixed':
            k = 2 * r + 1
            q = np.floor((2 * num + k) / (2 * k)).astype(np.int64)
        else:
            q = np.floor(num / den + 0.5).astype(np.int64)
        out[n] = np.clip(c[0].astype(np.int64) + q[0], -32768, 32767)
    return out


def spatial(raw, shape, mse):
    f, h, w = shape
    with tempfile.TemporaryDirectory(dir=os.path.join(product.WORK_ROOT, 'work')) as d:
        a, b = os.path.join(d, 'in.raw'), os.path.join(d, 'out.raw')
        raw.astype(np.int16).tofile(a)
        subprocess.run([product.STANDIN, '--threads', '1', '--temporal', '0', '--mse', str(mse),
                        '--count', '1', str(w), str(h), a, b], check=True)
        return product.from_raw(np.fromfile(b, np.int16), shape)


def case(arg):
    clip, sigma, kind = arg
    header, clean = read_y4m(os.path.join(product.CLIPS, clip + '.y4m'))
    nz = noisy(clean, sigma, 1000 + sigma)
    shape = nz[0].shape
    x = product.to_raw(nz).astype(np.int32)
    k = kind.split(':')
    alone = {t: psnr(product.from_raw(gate(x, t, k), shape), clean) for t in TGRID}
    tb = max(alone, key=alone.get)
    i = TGRID.index(tb)
    best = (tb, 0, alone[tb])
    for t in TGRID[max(0, i - 3):i + 2]:
        g = gate(x, t, k)
        for m in SGRID[1:]:
            p = psnr(spatial(g, shape, m), clean)
            if p > best[2]:
                best = (t, m, p)
    return {'clip': clip, 'sigma': sigma, 'kind': kind, 'alone': (tb, alone[tb]), 'best': best}


if __name__ == '__main__':
    clips, sigmas, kinds = sys.argv[1].split(','), sys.argv[2].split(','), sys.argv[3].split(',')
    jobs = [(c, int(s), k) for c, s, k in itertools.product(clips, sigmas, kinds)]
    res = []
    with Pool(int(sys.argv[5])) as pool:
        for r in pool.imap_unordered(case, jobs):
            res.append(r)
            json.dump(res, open(sys.argv[4], 'w'), indent=1)
