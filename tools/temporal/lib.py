"""Y4M in and out, grain, the host's conversion and PSNR, for the temporal
gate's prototype (run.py, peers.py)."""
import numpy as np, subprocess, os, tempfile

def read_y4m(path):
    data = open(path, 'rb').read()
    nl = data.index(b'\n')
    header = data[:nl].decode()
    parts = header.split()
    w = int([p for p in parts if p[0] == 'W'][0][1:]); h = int([p for p in parts if p[0] == 'H'][0][1:])
    frames = []
    pos = nl + 1
    ys, cs = w * h, (w // 2) * (h // 2)
    while pos < len(data):
        pos = data.index(b'\n', pos) + 1
        buf = np.frombuffer(data, np.uint8, ys + 2 * cs, pos)
        pos += ys + 2 * cs
        frames.append(buf)
    a = np.stack(frames)
    Y = a[:, :ys].reshape(-1, h, w)
    U = a[:, ys:ys + cs].reshape(-1, h // 2, w // 2)
    V = a[:, ys + cs:].reshape(-1, h // 2, w // 2)
    return header, [Y, U, V]

def write_y4m(path, header, planes):
    n = planes[0].shape[0]
    with open(path, 'wb') as f:
        f.write(header.encode() + b'\n')
        for i in range(n):
            f.write(b'FRAME\n')
            for p in planes: f.write(np.ascontiguousarray(p[i], np.uint8).tobytes())

def noisy(planes, sigma, seed):
    rng = np.random.default_rng(seed)
    return [np.clip(np.rint(p.astype(np.float64) + rng.normal(0, sigma, p.shape)), 0, 255).astype(np.uint8) for p in planes]

def to_host(p, chroma):
    p = p.astype(np.int32)
    return (((p - 128) * 4681 + 164) >> 8) if chroma else ((p * 1197) >> 6) - 299

def from_host(x, chroma):
    x = np.asarray(x, np.int64)
    c = (((7 * x + 14402) >> 7) if chroma else ((219 * x + 383) >> 12)) + 16
    return np.clip(c, 0, 255).astype(np.uint8)

def psnr(a, b):
    se = sum(float(((x.astype(np.int32) - y.astype(np.int32)) ** 2).sum()) for x, y in zip(a, b))
    n = sum(x.size for x in a)
    return 10 * np.log10(255.0 ** 2 / (se / n))
