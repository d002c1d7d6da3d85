"""Velmora temporal itself on the prototype's clips: each noisy clip converted
as the tool converts 4:2:0 (chroma repeated to every pixel on the way in, the
block's codes averaged on the way out), every frame through velmora.auf's
second filter in the stand-in (velmora-standin --temporal, its neighbours
from the filtering cache), and back; PSNR of all planes against the clean
clip. Each radius searched over the temporal MSE alone first, then the
spatial MSE around the best of it. The gate and the spatial filter run in the
host's values, with no 8-bit codes between them.
usage: product.py CLIP,... SIGMA,... RADIUS,... OUT.json JOBS"""
import itertools
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib import noisy, psnr, read_y4m, to_host  # noqa: E402

WORK_ROOT = os.environ.get('VELMORA_TEMPORAL_WORK', 'build/temporal')
STANDIN = os.environ.get('VELMORA_STANDIN', 'build/native/velmora-standin')
CLIPS = os.path.join(WORK_ROOT, 'clips')
TGRID = [30, 45, 60, 90, 120, 160, 220, 300, 400, 550, 750]
SGRID = [0, 10, 20, 40, 60, 90, 135, 200, 300, 450]


def to_raw(planes):
    """The frames in the host's format: y, cb, cr a pixel, chroma repeated."""
    y, u, v = planes
    f, h, w = y.shape
    up = lambda c: np.repeat(np.repeat(c, 2, axis=1), 2, axis=2)[:, :h, :w]
    out = np.empty((f, h, w, 3), np.int16)
    out[..., 0] = to_host(y, False)
    out[..., 1] = to_host(up(u), True)
    out[..., 2] = to_host(up(v), True)
    return out


def from_raw(raw, shape):
    """Back to 8-bit 4:2:0: luma value by value, chroma the mean of the
    block's codes, halves to the even one, as the tool does."""
    f, h, w = shape
    x = raw.reshape(f, h, w, 3).astype(np.int64)
    y = np.clip(((219 * x[..., 0] + 383) >> 12) + 16, 0, 255).astype(np.uint8)

    def chroma(c):
        code = (7 * c + 14402) >> 7
        s = code[:, 0::2, 0::2] + code[:, 0::2, 1::2] + code[:, 1::2, 0::2] + code[:, 1::2, 1::2]
        return np.clip(((s + 1 + ((s >> 2) & 1)) >> 2) + 16, 0, 255).astype(np.uint8)
    return [y, chroma(x[..., 1]), chroma(x[..., 2])]


def filtered(raw_path, shape, temporal, mse, radius):
    f, h, w = shape
    with tempfile.NamedTemporaryFile(dir=os.path.join(WORK_ROOT, 'work'), suffix='.raw') as out:
        subprocess.run([STANDIN, '--threads', '1', '--temporal', str(temporal), '--radius',
                        str(radius), '--mse', str(mse), '--count', '1', str(w), str(h), raw_path,
                        out.name], check=True)
        return from_raw(np.fromfile(out.name, np.int16), shape)


def case(arg):
    clip, sigma, radius = arg
    header, clean = read_y4m(os.path.join(CLIPS, clip + '.y4m'))
    nz = noisy(clean, sigma, 1000 + sigma)
    shape = nz[0].shape
    raw_path = os.path.join(WORK_ROOT, 'work', f'{clip}-{sigma}-{radius}-in.raw')
    to_raw(nz).tofile(raw_path)
    score = lambda t, m: psnr(filtered(raw_path, shape, t, m, radius), clean)
    alone = {t: score(t, 0) for t in TGRID}
    tb = max(alone, key=alone.get)
    i = TGRID.index(tb)
    best = (tb, 0, alone[tb])
    for t in TGRID[max(0, i - 3):i + 2]:
        for m in SGRID[1:]:
            p = score(t, m)
            if p > best[2]:
                best = (t, m, p)
    os.remove(raw_path)
    return {'clip': clip, 'sigma': sigma, 'radius': radius, 'alone': (tb, alone[tb]),
            'best': best}


if __name__ == '__main__':
    clips, sigmas, radii = sys.argv[1].split(','), sys.argv[2].split(','), sys.argv[3].split(',')
    os.makedirs(os.path.join(WORK_ROOT, 'work'), exist_ok=True)
    jobs = [(c, int(s), int(r)) for c, s, r in itertools.product(clips, sigmas, radii)]
    res = []
    with Pool(int(sys.argv[5])) as pool:
        for r in pool.imap_unordered(case, jobs):
            res.append(r)
            json.dump(res, open(sys.argv[4], 'w'), indent=1)
