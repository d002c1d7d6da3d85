"""The patch gate's variants (the mean absolute difference, three values
across, the mean of three, radius 3) and the spatial filter first, beside the
mean-square patch, on every clip at every grain.
usage: variants.py OUT.json"""
import itertools
import json
import os
import sys
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gates  # noqa: E402
import run  # noqa: E402
from lib import noisy, psnr, read_y4m, write_y4m  # noqa: E402

run.KINDS = [('patch', 1), ('sad5', 1), ('sadfix', 1), ('ssd3h', 1), ('sad3h', 1), ('sad5', 3)]
run.TGRID = [0, 30, 45, 60, 90, 120, 160, 220, 300, 400, 550, 750]


def case(a):
    r = run.case(a)
    clip, sigma = a
    header, clean = read_y4m(os.path.join(run.CLIPS, clip + '.y4m'))
    npath = os.path.join(run.WORK, f'{clip}-{sigma}-st.y4m')
    write_y4m(npath, header, noisy(clean, sigma, 1000 + sigma))
    best = (None, None, -1)
    for m in [20, 40, 60, 90, 135, 200, 300, 450]:
        s = run.host_planes(run.spatial(npath, m, f'{clip}-{sigma}-st'))
        for t in [30, 45, 60, 90, 120, 160, 220, 300, 400, 550]:
            p = psnr(run.back(gates.apply(('sadfix', 1), s, t)), clean)
            if p > best[2]:
                best = (t, m, p)
    os.remove(npath)
    r['kinds']['S then sadfix 1'] = {'spatial_then': best}
    return r


if __name__ == '__main__':
    jobs = list(itertools.product(['street', 'trailer', 'tree', 'object', 'zoom', 'pan', 'cuts'], [2, 4, 8]))
    with Pool(7) as pool:
        json.dump(pool.map(case, jobs, chunksize=1), open(sys.argv[1], 'w'), indent=1)
