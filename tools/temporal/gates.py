"""The temporal gates measured: a gated median of three frames, gated means on
the value alone, and means gated by a five-point patch (its mean square, its
mean absolute difference, three values across; divided by the frames taken or
always by three), on the host's values."""
import numpy as np

def _nb(X, n, t):
    return X[t] if 0 <= t < X.shape[0] else None

def tmed3(X, T):
    out = X.copy()
    for n in range(X.shape[0]):
        c = X[n]
        p = X[n - 1] if n > 0 else c
        q = X[n + 1] if n + 1 < X.shape[0] else c
        m = np.maximum(np.minimum(p, c), np.minimum(np.maximum(p, c), q))
        out[n] = np.where(np.abs(c - m) < T, m, c)
    return out

def box5(e):
    s = e.copy()
    s[1:] += e[:-1]; s[0] += e[0]
    s[:-1] += e[1:]; s[-1] += e[-1]
    s[:, 1:] += e[:, :-1]; s[:, 0] += e[:, 0]
    s[:, :-1] += e[:, 1:]; s[:, -1] += e[:, -1]
    return s

def tmean(X, T, r, fixed=False, patch=False, causal=False):
    out = X.copy()
    F = X.shape[0]
    for n in range(F):
        c = X[n].astype(np.int64)
        s = np.zeros_like(c); k = np.ones_like(c)
        offs = range(-r, 0) if causal else [o for o in range(-r, r + 1) if o != 0]
        for o in offs:
            t = n + o
            if not (0 <= t < F): continue
            d = X[t].astype(np.int64) - c
            g = (box5(d * d) < 5 * T * T) if patch else (np.abs(d) < T)
            s += np.where(g, d, 0); k += g
        if fixed: k = np.full_like(c, (r if causal else 2 * r) + 1)
        out[n] = c + np.floor(s / k + 0.5).astype(np.int64)
    return out

def apply(kind, planes_host, T):
    """kind: ('med3',) ('mean', r, fixed) ('patch', r) ..."""
    name = kind[0]
    res = []
    for X in planes_host:
        X = X.astype(np.int64)
        if name == 'med3': res.append(tmed3(X, T))
        elif name == 'mean': res.append(tmean(X, T, kind[1], fixed=kind[2]))
        elif name == 'patch': res.append(tmean(X, T, kind[1], patch=True))
        elif name == 'cpatch': res.append(tmean(X, T, kind[1], patch=True, causal=True))
    return res

def tmean_gate(X, T, r, metric):
    out = X.copy(); F = X.shape[0]
    for n in range(F):
        c = X[n].astype(np.int64)
        s = np.zeros_like(c); k = np.ones_like(c)
        for o in [o for o in range(-r, r + 1) if o != 0]:
            t = n + o
            if not (0 <= t < F): continue
            d = X[t].astype(np.int64) - c
            if metric == 'sad5': g = box5(np.abs(d)) < 5 * T
            elif metric == 'ssd3h':
                e = d * d; h = e.copy(); h[:, 1:] += e[:, :-1]; h[:, 0] += e[:, 0]; h[:, :-1] += e[:, 1:]; h[:, -1] += e[:, -1]
                g = h < 3 * T * T
            elif metric == 'sad3h':
                e = np.abs(d); h = e.copy(); h[:, 1:] += e[:, :-1]; h[:, 0] += e[:, 0]; h[:, :-1] += e[:, 1:]; h[:, -1] += e[:, -1]
                g = h < 3 * T
            s += np.where(g, d, 0); k += g
        out[n] = c + np.floor(s / k + 0.5).astype(np.int64)
    return out

_apply_old = apply
def apply(kind, planes_host, T):
    if kind[0] in ('sad5', 'ssd3h', 'sad3h'):
        return [tmean_gate(X.astype(np.int64), T, kind[1], kind[0]) for X in planes_host]
    return _apply_old(kind, planes_host, T)

def tmean_sad_fixed(X, T, r):
    out = X.copy(); F = X.shape[0]
    for n in range(F):
        c = X[n].astype(np.int64)
        s = np.zeros_like(c)
        for o in [o for o in range(-r, r + 1) if o != 0]:
            t = n + o
            if not (0 <= t < F): continue
            d = X[t].astype(np.int64) - c
            g = box5(np.abs(d)) < 5 * T
            s += np.where(g, d, 0)
        out[n] = c + np.floor(s / (2 * r + 1) + 0.5).astype(np.int64)
    return out

_apply_old2 = apply
def apply(kind, planes_host, T):
    if kind[0] == 'sadfix':
        return [tmean_sad_fixed(X.astype(np.int64), T, kind[1]) for X in planes_host]
    return _apply_old2(kind, planes_host, T)
