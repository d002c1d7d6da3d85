"""BENCHMARKS.md's tables of auto.py's results: the targets, and every clip.
usage: auto_report.py OUT.json [MORE.json...]"""
import json, re, sys
from collections import defaultdict

data = json.load(open(sys.argv[1]))
ours = defaultdict(dict)
for clip, sigma, name, p, py, chosen in data['velmora']:
    ours[(clip, sigma)][name] = (p, py, chosen)
peers = defaultdict(lambda: defaultdict(list))
for more in sys.argv[2:]:
    data['peers'] += json.load(open(more))['peers']
for clip, sigma, name, vf, p, py in data['peers']:
    if p is not None:
        peers[(clip, sigma)][name].append((p, py, vf))
cases = sorted(ours, key=lambda k: (list(dict.fromkeys(c for c, _ in ours)).index(k[0]), k[1]))


def best(case, name):
    return max(peers[case][name]) if peers[case][name] else None


def inside(case, name):
    """Whether the best of the grid lies inside it: not on an edge that the
    filter could go beyond."""
    if best(case, name) is None:
        return True
    p, _, vf = best(case, name)
    tried = {v for _, _, v in peers[case][name]}
    if name == 'hqdn3d':
        ls, _, lt, _ = (float(x) for x in vf.split('=')[1].split(':'))
        lss = sorted({float(v.split('=')[1].split(':')[0]) for v in tried})
        ratios = sorted({float(v.split(':')[2]) / float(v.split('=')[1].split(':')[0]) for v in tried})
        # No filtering in time (a ratio of 0) is as far as it goes.
        return lss[0] < ls < lss[-1] and (ratios[0] + 1e-9 < lt / ls or lt == 0) and lt / ls < ratios[-1] - 1e-9
    at = lambda v, k: float(re.search(k + r'=([\d.]+)', v).group(1))
    a, b = at(vf, '0a'), at(vf, '0b')
    As, Bs = sorted({at(v, '0a') for v in tried}), sorted({at(v, '0b') for v in tried})
    # 0.3 and 5 are the largest 0a and 0b atadenoise takes.
    return As[0] < a and Bs[0] < b and (b < Bs[-1] or b == 5)


def worst(pairs, what):
    d, case = min(pairs)
    return f'{d:+.2f} dB at worst ({case[0]}, σ {case[1]})', d


rows = []
for plain, with_t, label in (('auto', 'auto, temporal auto', '`--mse auto --temporal auto` against `--mse auto`'),
                             ('auto²', 'auto², temporal auto',
                              '`--mse auto --count auto --temporal auto` against `--mse auto --count auto`'),
                             ('one-point auto', 'one-point auto, temporal auto',
                              '`--one-point --mse auto --temporal auto` against `--one-point --mse auto`')):
    for k, unit in ((0, 'PSNR of all planes'), (1, 'PSNR Y')):
        text, d = worst([(ours[c][with_t][k] - ours[c][plain][k], c) for c in cases], unit)
        rows.append((f'{label}, {unit}, every clip', text, '≥ −0.05 dB', d >= -0.05))
for peer in ('hqdn3d', 'atadenoise'):
    diffs = [(ours[c]['auto, temporal auto'][0] - best(c, peer)[0], c) for c in cases if best(c, peer)]
    ahead = sum(d >= 0 for d, _ in diffs)
    text, d = worst(diffs, '')
    rows.append((f'`--mse auto --temporal auto` against {peer} at its best, PSNR of all planes',
                 f'ahead on {ahead} of {len(diffs)}; {text}', '≥ 0', d >= 0))
    out = [c for c in cases if not inside(c, peer)]
    rows.append((f"{peer}'s best inside its grid", f'{len(cases) - len(out)} of {len(cases)}' +
                 (' (' + ', '.join(f'{c[0]} σ {c[1]}' for c in out) + ')' if out else ''), 'all', not out))

print('| Target | Measured | Limit | Met |\n|---|---|---|---|')
for what, got, limit, met in rows:
    print(f'| {what} | {got} | {limit} | {"yes" if met else "**no**"} |')
print()
print('| clip | σ | noisy | `--mse auto` | **`--mse auto --temporal auto`** (chosen) | − auto | auto² | auto², temporal auto | '
      '− auto² | one-point auto | one-point, temporal auto | − one-point | hqdn3d best | atadenoise best |')
print('|' + '---|' * 14)
for c in cases:
    o = ours[c]
    h, a = best(c, 'hqdn3d'), best(c, 'atadenoise')
    ata = re.search(r'0a=([\d.]+):0b=([\d.]+)', a[2]) if a else None
    ata_cell = f'{a[0]:.2f} ({ata.group(1)}/{ata.group(2)})' if a else 'never ends'
    
    print(f'| {c[0]} | {c[1]} | {data["noisy"][f"{c[0]} {c[1]}"][0]:.2f} | {o["auto"][0]:.2f} | '
          f'**{o["auto, temporal auto"][0]:.2f}** ({o["auto, temporal auto"][2]}) | '
          f'{o["auto, temporal auto"][0] - o["auto"][0]:+.2f} | {o["auto²"][0]:.2f} | '
          f'{o["auto², temporal auto"][0]:.2f} | {o["auto², temporal auto"][0] - o["auto²"][0]:+.2f} | '
          f'{o["one-point auto"][0]:.2f} | {o["one-point auto, temporal auto"][0]:.2f} | '
          f'{o["one-point auto, temporal auto"][0] - o["one-point auto"][0]:+.2f} | '
          f'{h[0]:.2f} ({h[2].split("=")[1]}) | {ata_cell} |')
