"""The tool's --temporal auto, blind, on the clips of clips.sh with grain new
in every frame: against --mse auto alone (and with --count auto), and
against hqdn3d and atadenoise at the best of peers.py's grids, which are
checked to hold each clip's best inside. The clip 'repeats' has its grain
added first and every frame then shown twice, so that a frame and its
repeat share their grain. PSNR of all planes and of luma, against the clean
clip. ffmpeg's atadenoise never ends on a clip shorter than its 9 frames:
there it is left out, as is any peer that does not end.
usage: auto.py CLIP,... SIGMA,... OUT.json JOBS, then
       auto.py wider CLIP:SIGMA:PEER,... MORE.json JOBS [DONE.json...] for the
       cases whose best lay on a grid's edge, but for the settings DONE.json ran.
VELMORA_TEMPORAL_PEERS_FROM=EARLIER.json takes the peers of an earlier run on
the same clips instead of running them."""
import sys, os, json, itertools, re, subprocess
import numpy as np
from multiprocessing import Pool
sys.path.insert(0, os.path.dirname(__file__))
from lib import read_y4m, write_y4m, noisy, psnr
from peers import grid

WORK_ROOT = os.environ.get('VELMORA_TEMPORAL_WORK', 'build/temporal')
TOOL = os.environ.get('VELMORA_TOOL', 'build/native/velmora')
CLIPS = os.path.join(WORK_ROOT, 'clips')
WORK = os.path.join(WORK_ROOT, 'awork')
RUNS = {'auto': ['--mse', 'auto'],
        'auto, temporal auto': ['--mse', 'auto', '--temporal', 'auto'],
        'auto²': ['--mse', 'auto', '--count', 'auto'],
        'auto², temporal auto': ['--mse', 'auto', '--count', 'auto', '--temporal', 'auto'],
        'one-point auto': ['--one-point', '--mse', 'auto'],
        'one-point auto, temporal auto': ['--one-point', '--mse', 'auto', '--temporal', 'auto']}


def psnr_y(a, b):
    return psnr(a[:1], b[:1])


def clean_and_noisy(clip, sigma):
    header, clean = read_y4m(f'{CLIPS}/{clip}.y4m')
    if clip != 'repeats':
        return header, clean, noisy(clean, sigma, 1000 + sigma)
    nz = noisy(clean, sigma, 1000 + sigma)
    twice = lambda planes: [np.repeat(p, 2, axis=0) for p in planes]
    return header, twice(clean), twice(nz)


def velmora(arg):
    clip, sigma, name = arg
    npath = f'{WORK}/{clip}-{sigma}-n.y4m'
    out = f'{WORK}/{clip}-{sigma}-{abs(hash(name))}.y4m'
    r = subprocess.run([TOOL, '--threads', '1', *RUNS[name], npath, out], check=True,
                       capture_output=True, text=True)
    got = read_y4m(out)[1]
    os.remove(out)
    _, clean, _ = clean_and_noisy(clip, sigma)
    summary = r.stderr.strip().splitlines()[-1]
    chosen = re.search(r'MSE auto [^,]*(?:, last \d+)?', summary)
    temporal = re.search(r'temporal MSE auto [^,(]*(?:, last \d+)?', summary)
    radius = re.search(r'temporal radius auto \d+', summary)
    return (clip, sigma, name, psnr(got, clean), psnr_y(got, clean),
            (chosen.group(0) if chosen else '') + ('; ' + temporal.group(0) if temporal else '') +
            (', ' + radius.group(0)[len('temporal '):] if radius else ''))


def peer(arg):
    clip, sigma, name, vf = arg
    npath = f'{WORK}/{clip}-{sigma}-n.y4m'
    out = f'{WORK}/{clip}-{sigma}-{abs(hash(vf))}.y4m'
    try:
        subprocess.run(['ffmpeg', '-v', 'error', '-y', '-threads', '1', '-filter_threads', '1', '-i',
                        npath, '-vf', vf, '-f', 'yuv4mpegpipe', '-strict', '-1', out], check=True,
                       timeout=300)
    except subprocess.TimeoutExpired:
        os.remove(out)
        return (clip, sigma, name, vf, None, None)
    got = read_y4m(out)[1]
    os.remove(out)
    _, clean, _ = clean_and_noisy(clip, sigma)
    return (clip, sigma, name, vf, psnr(got, clean), psnr_y(got, clean))


def wider():
    """The settings beyond peers.py's grids where a case's best lay on their
    edge: hqdn3d weaker in space or in time, atadenoise's thresholds lower
    and 0b higher (0a's largest, 0.3, is atadenoise's own)."""
    old = {vf for _, vf in grid()}
    g = []
    for ls in [1, 2, 3, 4, 6, 8, 11, 14, 18, 24, 32, 40, 48]:
        for ratio in [0, 0.05, 0.1, 0.25, 0.5, 0.75, 1.5, 3, 5, 8]:
            lt = ls * ratio
            g.append(('hqdn3d', f'hqdn3d={ls}:{ls*0.75:g}:{lt:g}:{lt*0.75:g}'))
    for a in [0.0025, 0.005, 0.01, 0.02, 0.04, 0.08, 0.16, 0.3]:
        for b in [0.005, 0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.2, 2.5, 5]:
            g.append(('atadenoise', f'atadenoise=0a={a}:0b={b}:1a={a}:1b={b}:2a={a}:2b={b}'))
    return [x for x in g if x[1] not in old]


if __name__ == '__main__' and sys.argv[1] == 'wider':
    # auto.py wider CLIP:SIGMA:PEER,... OUT.json JOBS [DONE.json...]: the
    # wider grid of a peer on cases already measured (their noisy clips still
    # in WORK), but for the settings DONE.json ran.
    todo = [c.split(':') for c in sys.argv[2].split(',')]
    done = {(c, s, vf) for more in sys.argv[5:] for c, s, _, vf, _, _ in json.load(open(more))['peers']}
    jobs = [(c, int(s), n, vf) for c, s, peer in todo for n, vf in wider()
            if n == peer and (c, int(s), vf) not in done]
    with Pool(int(sys.argv[4])) as pool:
        theirs = pool.map(peer, jobs, chunksize=1)
    json.dump({'peers': theirs}, open(sys.argv[3], 'w'), indent=1)
elif __name__ == '__main__':
    clips = sys.argv[1].split(',')
    sigmas = [int(s) for s in sys.argv[2].split(',')]
    os.makedirs(WORK, exist_ok=True)
    base = {}
    for clip, sigma in itertools.product(clips, sigmas):
        header, clean, nz = clean_and_noisy(clip, sigma)
        write_y4m(f'{WORK}/{clip}-{sigma}-n.y4m', header, nz)
        base[f'{clip} {sigma}'] = (psnr(nz, clean), psnr_y(nz, clean))
    # ffmpeg's atadenoise never ends on a clip shorter than its 9 frames.
    frames = {c: read_y4m(f'{CLIPS}/{c}.y4m')[1][0].shape[0] * (2 if c == 'repeats' else 1) for c in clips}
    peers = [(c, s, n, vf) for c, s in itertools.product(clips, sigmas) for n, vf in grid()
             if n == 'hqdn3d' or (n == 'atadenoise' and frames[c] >= 9)]
    with Pool(int(sys.argv[4])) as pool:
        ours = pool.map(velmora, [(c, s, n) for c, s in itertools.product(clips, sigmas) for n in RUNS],
                        chunksize=1)
        json.dump({'noisy': base, 'velmora': ours, 'peers': []}, open(sys.argv[3], 'w'), indent=1)
        # The peers of an earlier run on the same clips, where given.
        earlier = os.environ.get('VELMORA_TEMPORAL_PEERS_FROM')
        theirs = json.load(open(earlier))['peers'] if earlier else pool.map(peer, peers, chunksize=1)
    json.dump({'noisy': base, 'velmora': ours, 'peers': theirs}, open(sys.argv[3], 'w'), indent=1)
