#!/usr/bin/env python3
"""The quality benchmark's measurements and report; tools/quality runs it.

Photographs from Debian's packages made by ffmpeg into clips (stills with grain
that changes every frame, a pan across a photograph, the pan darkened), with
grain of four strengths and with salt and pepper. Each is filtered by velmora
at the defaults, at --mse auto (and --count auto), at the best fixed MSE found
by a search, with the replicating edges, and by ffmpeg's own denoisers; PSNR
and SSIM against the clean clip come from ffmpeg's psnr and ssim filters. The
rule that --mse auto uses is fitted on the searches' best settings.

usage: quality.py TOOL WORK REPORT.md DOCS_DIR
"""
import concurrent.futures
import json
import math
import os
import re
import statistics
import subprocess
import sys
import time
import types

from prose import reader

import numpy

TOOL, WORK, REPORT, DOCS = sys.argv[1:5]
PHOTOS = os.path.join(WORK, "photos")
CLIPS = os.path.join(WORK, "clips")
JOBS = max(2, min(8, (os.cpu_count() or 2) - 2))

# name: (photograph, frames, ffmpeg filters that make the clean clip from it).
CLIP_DEFS = {
    "astronaut": ("astronaut.png", 8, "format=yuv420p"),
    "coffee": ("coffee.png", 8, "format=yuv420p"),
    "chelsea": ("chelsea.png", 8, "crop=450:300:0:0,format=yuv420p"),
    "pan": ("motorcycle_left.png", 24, "crop=512:384:x='min(n*9\\,229)':y='n*2',format=yuv420p"),
    "dark pan": ("motorcycle_left.png", 12,
                 "crop=512:384:x='min(n*9\\,229)':y='n*2',format=yuv420p,lutyuv=y='16+(val-16)/4'"),
    "rocket": ("rocket.jpg", 8, "crop=640:426:0:0,format=yuv420p"),
    # Fine texture over the whole frame: grass, gravel, brick (512×512, grey) and the cat's fur.
    "grass": ("grass.png", 8, "format=yuv420p"),
    "gravel": ("gravel.png", 8, "format=yuv420p"),
    "brick": ("brick.png", 8, "format=yuv420p"),
    "fur": ("chelsea.png", 8, "crop=192:96:96:0,format=yuv420p"),
}
TEXTURED = {"grass", "gravel", "brick", "fur"}
PRESENT = [c for c in CLIP_DEFS if c not in TEXTURED]
# Measured like the rest but left out of the rule's fit, to show how it does on a clip it was not fitted on.
HELD_OUT = {"rocket"}
# ffmpeg's temporal grain (its strength, about 1.7 sigma) and salt and pepper on 2 % of the luma.
GRAIN = [4, 9, 16, 25]
NOISES = [f"grain {a}" for a in GRAIN] + ["salt and pepper"]
# The textured pictures at faint grain (σ 1 to 5), where filtering gains least.
TEXTURED_GRAIN = [2, 4, 6, 9]


def noises_of(clip):
    return [f"grain {a}" for a in TEXTURED_GRAIN] if clip in TEXTURED else NOISES
# random(0) keeps its state in variable 0, so the draw is kept in variable 1.
SALT_PEPPER = "geq=lum='st(1,random(0));if(lt(ld(1),0.01),0,if(gt(ld(1),0.99),255,lum(X,Y)))':cb='cb(X,Y)':cr='cr(X,Y)'"
# The modes searched: (label, extra velmora options).
MODES = [("five-point, count 1", []), ("five-point, count 2", ["--count", "2"]),
         ("one-point, count 1", ["--one-point"]), ("one-point, count 2", ["--one-point", "--count", "2"])]
# ffmpeg's denoisers, each at a few reasonable settings; the best one on each clip is reported.
PEERS = {
    "median": ["median=radius=1"],
    "removegrain": ["removegrain=m0=4:m1=4:m2=4", "removegrain=m0=12:m1=12:m2=12"],
    "hqdn3d": ["hqdn3d", "hqdn3d=8:6:12:9", "hqdn3d=12:9:18:13"],
    "atadenoise": ["atadenoise", "atadenoise=0a=0.05:0b=0.1:1a=0.05:1b=0.1:2a=0.05:2b=0.1",
                   "atadenoise=0a=0.1:0b=0.2:1a=0.1:1b=0.2:2a=0.1:2b=0.2"],
    "nlmeans": ["nlmeans=s=3:p=5:r=9", "nlmeans=s=6:p=5:r=9", "nlmeans=s=12:p=5:r=9"],
}
# --mse at which the searches start, from 20 to 4096 in steps of a half octave.
MSE_GRID = sorted({0} | {min(4096, round(20 * 2 ** (i / 2))) for i in range(-4, 17)})


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def ffmpeg(*args):
    return run(["ffmpeg", "-v", "error", "-y", "-threads", "1", "-filter_threads", "1", *args])


def clip_path(clip, noise=None):
    name = clip.replace(" ", "-") + ("" if noise is None else "-" + noise.replace(" ", "-"))
    return os.path.join(CLIPS, name + ".y4m")


def make_clips():
    os.makedirs(CLIPS, exist_ok=True)
    jobs = []
    for clip, (photo, frames, vf) in CLIP_DEFS.items():
        clean = clip_path(clip)
        if not os.path.exists(clean):
            ffmpeg("-loop", "1", "-i", os.path.join(PHOTOS, photo), "-frames:v", str(frames), "-r", "24",
                   "-vf", vf, "-f", "yuv4mpegpipe", clean)
        for noise in noises_of(clip):
            vf = SALT_PEPPER if noise == "salt and pepper" else f"noise=alls={noise.split()[1]}:allf=t"
            if not os.path.exists(clip_path(clip, noise)):
                jobs.append(("-i", clean, "-vf", vf, "-f", "yuv4mpegpipe", clip_path(clip, noise)))
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        list(pool.map(lambda a: ffmpeg(*a), jobs))


def metrics(noisy, clean, velmora=None, vf=None, ssim=True, keep=None):
    """PSNR y, PSNR of all planes, SSIM Y and SSIM of all planes of velmora's
    output (options `velmora`) or of ffmpeg filter `vf` on noisy, against clean."""
    chain = f"[0:v]{vf + ',' if vf else ''}"
    if ssim:
        graph = chain + "split[a][b];[1:v]split[c][d];[a][c]psnr[p];[b][d]ssim[s]"
        maps = ["-map", "[p]", "-f", "null", "-", "-map", "[s]", "-f", "null", "-"]
    else:
        graph = chain + "null[a];[a][1:v]psnr[p]"
        maps = ["-map", "[p]", "-f", "null", "-"]
    source = noisy
    stdin = None
    tool = None
    if velmora is not None:
        out = keep or "-"
        tool = subprocess.Popen([TOOL, "-q", "--threads", "1", *velmora, noisy, out],
                                stdout=subprocess.PIPE if out == "-" else subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if keep:
            if tool.wait():
                raise RuntimeError(f"velmora {velmora} failed")
            source, tool = keep, None
        else:
            source, stdin = "-", tool.stdout
    r = subprocess.run(["ffmpeg", "-threads", "1", "-filter_threads", "1", "-i", source, "-i", clean,
                        "-lavfi", graph, *maps], stdin=stdin, capture_output=True, text=True)
    if tool is not None and tool.wait() != 0:
        raise RuntimeError(f"velmora {velmora} failed")
    if r.returncode:
        raise RuntimeError(r.stderr[-2000:])
    p = re.search(r"PSNR y:([\d.inf]+) u:[\d.inf]+ v:[\d.inf]+ average:([\d.inf]+)", r.stderr)
    m = {"psnr": float(p.group(1)), "psnr_all": float(p.group(2))}
    if ssim:
        s = re.search(r"SSIM Y:([\d.]+) .* All:([\d.]+)", r.stderr)
        m.update(ssim=float(s.group(1)), ssim_all=float(s.group(2)))
    return m


def suggest(noisy, options=()):
    out = run([TOOL, "--suggest", *options, noisy]).stdout
    return float(re.search(r"Grain: σ ([\d.]+)", out).group(1))


def chosen(noisy, options):
    """The settings velmora's summary line names for a run with these options."""
    err = run([TOOL, *options, noisy, os.devnull]).stderr
    mse = re.search(r"MSE (?:auto )?(\d+)(?: to \d+, last (\d+))?", err)
    count = re.search(r"count (?:auto )?(\d+)(?: to \d+, last (\d+))?", err)
    temporal = re.search(r"temporal MSE (?:auto )?(\d+)(?: to \d+, last (\d+))?", err)
    return (int(mse.group(2) or mse.group(1)), int(count.group(2) or count.group(1)),
            int(temporal.group(2) or temporal.group(1)) if temporal else 0)


def search(noisy, clean, options):
    """The MSE of the best PSNR y: a half-octave grid, then halved steps around the best."""
    tried = {}
    pool = concurrent.futures.ThreadPoolExecutor(JOBS)

    def measure(values):
        values = [v for v in values if v not in tried]
        for v, m in zip(values, pool.map(lambda v: metrics(noisy, clean, ["--mse", str(v), *options],
                                                            ssim=False), values)):
            tried[v] = m["psnr"]

    measure(MSE_GRID)
    step = 2 ** 0.5
    for _ in range(3):
        step = math.sqrt(step)
        best = max(tried, key=tried.get)
        measure([round(best / step), min(4096, round(best * step))])
    pool.shutdown()
    return tried


def left_column_mean(path):
    """The mean 8-bit luma of every frame's first column."""
    _, frames = read_y4m(path)
    return float(numpy.mean([f[0][:, 0].mean(dtype=float) for f in frames]))


def measure_case(clip, noise):
    clean, noisy = clip_path(clip), clip_path(clip, noise)
    case = {"clip": clip, "noise": noise}
    base = metrics(noisy, clean)
    case["noisy"] = base
    case["sigma"] = 255 / 10 ** (base["psnr"] / 20)  # the grain added, from its PSNR against the clean clip
    case["estimate"] = suggest(noisy)
    runs = {"defaults": [], "auto": ["--mse", "auto"], "auto, count auto": ["--mse", "auto", "--count", "auto"],
            "defaults, replicate": ["--edges", "replicate"],
            "auto, replicate": ["--mse", "auto", "--edges", "replicate"],
            "auto, count auto, replicate": ["--mse", "auto", "--count", "auto", "--edges", "replicate"],
            "one-point auto": ["--one-point", "--mse", "auto"],
            "auto, temporal auto": ["--mse", "auto", "--temporal", "auto"]}
    case["velmora"] = {k: metrics(noisy, clean, v) for k, v in runs.items()}
    case["chosen"] = {k: chosen(noisy, v) for k, v in runs.items() if "auto" in k}
    case["best"] = {}
    for label, options in MODES:
        curve = search(noisy, clean, options)
        mse = max(curve, key=curve.get)
        case["best"][label] = {"mse": mse, "curve": sorted(curve.items()),
                               **metrics(noisy, clean, ["--mse", str(mse), *options])}
        if label.endswith("count 1"):
            replicate = metrics(noisy, clean, ["--mse", str(mse), "--edges", "replicate", *options])
            case["velmora"][f"best {label.split(',')[0]}, replicate"] = replicate
    case["peers"] = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for name, settings in PEERS.items():
            results = list(pool.map(lambda vf: (vf, metrics(noisy, clean, vf=vf)), settings))
            vf, m = max(results, key=lambda r: r[1]["psnr"])
            case["peers"][name] = {"vf": vf, **m}
    if clip == "dark pan":
        col = {"clean": left_column_mean(clean), "input": left_column_mean(noisy)}
        for label, options in (("classic", []), ("replicate", ["--edges", "replicate"])):
            out = os.path.join(WORK, "left.y4m")
            metrics(noisy, clean, ["--mse", "auto", *options], ssim=False, keep=out)
            col[label] = left_column_mean(out)
        case["left column"] = col
    print(f"quality: {clip}, {noise}: sigma {case['sigma']:.2f}, estimate {case['estimate']:.2f}, "
          f"best five-point MSE {case['best']['five-point, count 1']['mse']}", flush=True)
    return case


def timings(noisy, peers, rounds=9):
    """Each program's median time on the same clip, the programs taking turns in
    each round, and the median over the rounds of its time over velmora's at
    the defaults in the same round."""
    tools = {"velmora, defaults": [TOOL, "-q", noisy, os.devnull],
             "velmora, --mse auto": [TOOL, "-q", "--mse", "auto", noisy, os.devnull],
             "velmora, --mse auto --count auto": [TOOL, "-q", "--mse", "auto", "--count", "auto", noisy, os.devnull],
             "velmora, --one-point": [TOOL, "-q", "--one-point", noisy, os.devnull],
             "velmora, --edges replicate": [TOOL, "-q", "--edges", "replicate", noisy, os.devnull]}
    tools["ffmpeg, no filter (reading and writing alone)"] = [
        "ffmpeg", "-v", "error", "-y", "-i", noisy, "-f", "yuv4mpegpipe", os.devnull]
    for name, vf in peers.items():
        tools[f"ffmpeg `{vf}`"] = ["ffmpeg", "-v", "error", "-y", "-i", noisy, "-vf", vf, "-f", "yuv4mpegpipe",
                                 os.devnull]
    times = {k: [] for k in tools}
    for _ in range(rounds):
        for name, cmd in tools.items():
            t = time.perf_counter()
            run(cmd)
            times[name].append(time.perf_counter() - t)
    ref = times["velmora, defaults"]
    return {k: (statistics.median(v), statistics.median(t / r for t, r in zip(v, ref))) for k, v in times.items()}


def read_y4m(path):
    """The frames of an 8-bit 4:2:0 or 4:4:4 Y4M file as (Y, Cb, Cr) arrays, and its header line."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    tags = data[:end].split()
    w = int(next(t[1:] for t in tags if t.startswith(b"W")))
    h = int(next(t[1:] for t in tags if t.startswith(b"H")))
    cw, ch = ((w + 1) // 2, (h + 1) // 2) if b"C444" not in tags else (w, h)
    frames, pos = [], end + 1
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1
        a = numpy.frombuffer(data, numpy.uint8, w * h + 2 * cw * ch, pos)
        frames.append((a[:w * h].reshape(h, w), a[w * h:w * h + cw * ch].reshape(ch, cw),
                       a[w * h + cw * ch:].reshape(ch, cw)))
        pos += w * h + 2 * cw * ch
    return data[:end + 1], frames


def write_y4m(path, header, frames):
    with open(path, "wb") as f:
        f.write(header)
        for planes in frames:
            f.write(b"FRAME\n")
            for p in planes:
                f.write(numpy.ascontiguousarray(p, numpy.uint8).tobytes())


# Saturated colour, where a drift of the chroma shows most: ffmpeg's test pictures.
SATURATED = {"testsrc2": "testsrc2=s=640x480:r=24", "SMPTE HD bars": "smptehdbars=s=640x480:r=24",
             "colour spectrum": "colorspectrum=s=640x480:r=24"}


def chroma_drift():
    """At the defaults, each clean clip's and saturated picture's mean Cb and Cr out less in, in codes."""
    paths = {clip: clip_path(clip) for clip in CLIP_DEFS}
    for name, src in SATURATED.items():
        path = os.path.join(CLIPS, name.replace(" ", "-") + ".y4m")
        if not os.path.exists(path):
            ffmpeg("-f", "lavfi", "-i", src, "-frames:v", "8", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", path)
        paths[name] = path
    def moved(path):
        out = os.path.join(WORK, "drift.y4m")
        run([TOOL, "-q", path, out])
        _, a = read_y4m(path)
        _, b = read_y4m(out)
        return [float(numpy.mean([fb[k].mean(dtype=float) - fa[k].mean(dtype=float)
                                  for fa, fb in zip(a, b)])) for k in (1, 2)]

    drift = {}
    for name, path in paths.items():
        # The same picture in 4:4:4, each chroma sample repeated over its block
        # as velmora's 4:2:0 path repeats it: what the filter itself moves.
        full = os.path.join(WORK, "drift-444.y4m")
        ffmpeg("-i", path, "-vf", "scale=flags=neighbor,format=yuv444p", "-strict", "-1", "-f", "yuv4mpegpipe",
               full)
        drift[name] = moved(path) + moved(full)
    return drift


# The grain estimate on grain of known σ: exact Gaussian (drawn here, new every
# frame) and ffmpeg's, on the textured pictures and the clips' photographs.
ESTIMATE_SIGMAS = [1, 2, 3, 5, 8, 14]
ESTIMATE_CLIPS = ["grass", "gravel", "brick", "fur", "astronaut", "coffee", "chelsea", "rocket", "pan"]


def estimates():
    """Per clip and kind of grain, per σ: the true σ (the RMS of the noisy luma
    less the clean), σ̂ on the clip and σ̂ on its first frame alone."""
    rng = numpy.random.default_rng(24)
    out = {}
    path = os.path.join(WORK, "estimate.y4m")
    for clip in ESTIMATE_CLIPS:
        header, clean = read_y4m(clip_path(clip))
        clean = clean[:6]
        write_y4m(os.path.join(WORK, "estimate-clean.y4m"), header, clean)
        for kind in ("Gaussian", "ffmpeg"):
            row = []
            for sigma in ESTIMATE_SIGMAS:
                if kind == "Gaussian":
                    noisy = [tuple(numpy.clip(numpy.rint(p + rng.normal(0, sigma, p.shape)), 0, 255) for p in f)
                             for f in clean]
                    write_y4m(path, header, noisy)
                else:
                    # ffmpeg's strength is about 1.8 σ.
                    ffmpeg("-i", os.path.join(WORK, "estimate-clean.y4m"), "-vf",
                           f"noise=alls={round(sigma / 0.56)}:allf=t", "-f", "yuv4mpegpipe", path)
                    _, noisy = read_y4m(path)
                true = math.sqrt(numpy.mean([((n[0].astype(float) - c[0]) ** 2).mean() for n, c in zip(noisy, clean)]))
                # The first frame alone, as a file of its own (--frames reads the frames
                # beside the range as neighbours) at --mse auto, PSNR Y against the
                # untouched frame.
                first = os.path.join(WORK, "estimate-first.y4m")
                write_y4m(first, header, noisy[:1])
                alone = os.path.join(WORK, "estimate-out.y4m")
                run([TOOL, "-q", "--mse", "auto", first, alone])
                _, filtered = read_y4m(alone)
                gain = 10 * math.log10(((noisy[0][0].astype(float) - clean[0][0]) ** 2).mean()
                                       / ((filtered[0][0].astype(float) - clean[0][0]) ** 2).mean())
                row.append((true, suggest(path), suggest(first), gain))
            out[f"{clip}, {kind}"] = row
    return out


def frames_of(path):
    with open(path, "rb") as f:
        return f.read().count(b"FRAME")


def pictures(cases):
    """The README's crops: a noisy frame, the defaults and auto; the left edge of
    the dark clip under the classic and the replicating edges."""
    os.makedirs(DOCS, exist_ok=True)
    clip, noise = "astronaut", "grain 16"
    noisy = clip_path(clip, noise)
    outs = []
    for name, options in (("defaults", []), ("auto", ["--mse", "auto", "--count", "auto"])):
        out = os.path.join(WORK, f"picture-{name}.y4m")
        run([TOOL, "-q", *options, noisy, out])
        outs.append(out)
    crop = "crop=160:160:176:40"
    inputs = [a for p in [noisy, *outs] for a in ("-i", p)]
    ffmpeg(*inputs, "-frames:v", "1", "-lavfi",
           f"[0:v]{crop},pad=164:160:0:0:gray[a];[1:v]{crop},pad=164:160:0:0:gray[b];[2:v]{crop}[c];"
           "[a][b][c]hstack=3",
           os.path.join(DOCS, "settings-noisy-defaults-auto.png"))
    dark = clip_path("dark pan", "grain 16")
    outs = []
    for name, options in (("classic", []), ("replicate", ["--edges", "replicate"])):
        out = os.path.join(WORK, f"picture-{name}.y4m")
        run([TOOL, "-q", "--mse", "auto", *options, dark, out])
        outs.append(out)
    # The left 32 columns, shown 4 times larger and 3 times brighter than they are, on grey.
    edge = "crop=32:72:0:8,lutyuv=y='16+(val-16)*3',scale=128:288:flags=neighbor"
    inputs = [a for p in [dark, *outs] for a in ("-i", p)]
    ffmpeg(*inputs, "-frames:v", "1", "-lavfi",
           f"[0:v]{edge},pad=136:288:0:0:gray[a];[1:v]{edge},pad=136:288:0:0:gray[b];[2:v]{edge}[c];"
           "[a][b][c]hstack=3", os.path.join(DOCS, "settings-edges-classic-replicate.png"))


def interpolate(curve, mse):
    """PSNR y at `mse`, between the searched points (linear in log MSE)."""
    x = math.log(max(1.0, mse))
    points = []
    for m, p in curve:  # MSE 0 and 1 both at log 1
        if not points or math.log(max(1, m)) > points[-1][0]:
            points.append((math.log(max(1, m)), p))
    if x <= points[0][0]:
        return points[0][1]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        if x <= x1:
            return y0 + (x - x0) / (x1 - x0) * (y1 - y0)
    return points[-1][1]


# The settings trial's constants (cli/trial.h): how many MSE factors it tries
# at each count, the added grain against the frame's, and the frames tried.
TRIAL_FACTORS = 8
TRIAL_ADDED = 0.35
TRIAL_FRAMES = 5


def grain_cases(cases, fitted=True):
    return [c for c in cases if c["noise"] != "salt and pepper" and c["clip"] not in TEXTURED
            and (c["clip"] in HELD_OUT) != fitted]


def fit(cases):
    """For each mode, MSE = c·σ̂^p with the c and p whose worst loss of PSNR y
    against each clip's best MSE is least, over the grain clips fitted on."""
    fitted = grain_cases(cases)
    rule = {}
    for label, _ in MODES:
        best = None
        for i in range(41):
            p = 1 + 0.02 * i
            for j in range(400):
                c = 5 * math.exp(0.01 * j)
                worst = min(interpolate(k["best"][label]["curve"], c * k["estimate"] ** p) - k["best"][label]["psnr"]
                            for k in fitted)
                if best is None or worst > best[0]:
                    best = (worst, c, p)
        rule[label] = {"c": best[1], "p": best[2], "worst": best[0]}
    return rule


prose = reader(os.path.join(os.path.dirname(os.path.abspath(__file__)), "quality.txt"))


def w_targets(rep):
    """The targets, each with what was measured against it."""
    cases, grain, present, results, textured, w = rep.cases, rep.grain, rep.present, rep.results, rep.textured, rep.w
    w(prose("targets"))
    rows = []
    def against(key, of, limit, what):
        worst = min(of, key=key)
        d = key(worst)
        rows.append((what, f"{d:+.2f} dB at worst ({worst['clip']}, {worst['noise']})", f"≥ {limit:+.2f} dB"
                     .replace("-", "−"), d >= limit))

    def below_best(c):
        return c["velmora"]["auto"]["psnr"] - c["best"]["five-point, count 1"]["psnr"]

    against(lambda c: c["velmora"]["auto"]["psnr"] - c["noisy"]["psnr"], grain, -0.05,
            "`--mse auto` against the untouched input, PSNR Y, every clip and grain, the textured ones included")
    against(lambda c: c["velmora"]["auto, temporal auto"]["psnr"] - c["velmora"]["auto"]["psnr"], cases, -0.05,
            "`--mse auto --temporal auto` against `--mse auto`, PSNR Y, every clip and noise")
    against(below_best, grain, -0.3,
            "`--mse auto` against the best fixed MSE at count 1, PSNR Y, every clip and grain, the textured "
            "ones included")
    against(below_best, present, -0.1,
            "`--mse auto` against the best fixed MSE at count 1, PSNR Y, the clips beside the textured ones "
            "(σ 2 to 14)")
    off = [(abs(c["estimate"] - c["sigma"]) - (0.15 * c["sigma"] + 0.3), c) for c in textured if c["sigma"] >= 1.9]
    if off:
        d, c = max(off, key=lambda x: x[0])
        rows.append(("σ̂ on the textured pictures from σ 2 up: |σ̂ − σ| less 15 % of σ + 0.3",
                     f"{d:+.2f} at worst ({c['clip']}, {c['noise']}: σ {c['sigma']:.2f}, σ̂ {c['estimate']:.1f})",
                     "≤ 0", d <= 0))
    took = [c for c in grain if c["chosen"]["auto, count auto"][1] >= 2]
    helps = [c for c in grain
             if c["best"]["five-point, count 2"]["psnr"] - c["best"]["five-point, count 1"]["psnr"] >= 0.2]
    if helps:
        gains = sorted(c["velmora"]["auto, count auto"]["psnr"] - c["velmora"]["auto"]["psnr"] for c in helps)
        low = min(helps, key=lambda c: c["velmora"]["auto, count auto"]["psnr"] - c["velmora"]["auto"]["psnr"])
        rows.append(("`--count auto` where count 2 helps (its best beats count 1's best by 0.2 dB or more): "
                     "PSNR Y gained over `--mse auto` alone",
                     f"{gains[0]:+.2f} dB at least ({low['clip']}, {low['noise']}), median "
                     f"{statistics.median(gains):+.2f} dB, {len(helps)} clips", "≥ +0.2 dB", gains[0] >= 0.2))
    pairs = [("defaults", "defaults, replicate"), ("auto", "auto, replicate"),
             ("auto, count auto", "auto, count auto, replicate")]
    for what, at, best in (("at `--mse auto` (count 1 and auto) and at the best fixed MSE", pairs[1:], True),
                           ("at the defaults", pairs[:1], False)):
        diffs = [(c["velmora"][b]["psnr"] - c["velmora"][a]["psnr"], c, a) for c in cases for a, b in at]
        if best:
            diffs += [(c["velmora"]["best five-point, replicate"]["psnr"] - c["best"]["five-point, count 1"]["psnr"],
                       c, "best MSE") for c in cases]
        d, c, a = min(diffs, key=lambda x: x[0])
        shown = f"{d:+.5f}" if abs(d) < 0.0005 else f"{d:+.3f}"
        rows.append((f"`--edges replicate` against classic, PSNR Y, every clip and noise, {what}",
                     f"{shown} dB at worst ({c['clip']}, {c['noise']}, {a})", "≥ 0", d >= 0))
    dark = [c for c in cases if "left column" in c and c["noise"] != "salt and pepper"]
    worst_left = max(abs(c["left column"]["replicate"] - c["left column"]["input"]) for c in dark)
    worst_classic = max(abs(c["left column"]["classic"] - c["left column"]["input"]) for c in dark)
    rows.append(("Dark pan with grain, `--mse auto --edges replicate`: the left column's mean luma against the input's",
                 f"{worst_left:.2f} codes at most (classic: {worst_classic:.2f})", "≤ 1 code", worst_left <= 1))
    drift = results["chroma"]
    name, d = max(drift.items(), key=lambda kv: max(abs(kv[1][0]), abs(kv[1][1])))
    own = max(max(abs(v[0] - v[2]), abs(v[1] - v[3])) for v in drift.values())
    rows.append(("Chroma at the defaults, 4:2:0: the mean Cb and Cr of the output less the input's, every clean "
                 "clip and the saturated colour pictures", f"{max(abs(d[0]), abs(d[1])):.3f} codes at most ({name}; "
                 f"the 4:2:0 path's own, less the same picture's in 4:4:4: {own:.3f} at most)",
                 "≤ 0.02 codes", max(abs(d[0]), abs(d[1])) <= 0.02))
    w(prose("targets_table"))
    for what, got, limit, ok in rows:
        w(f"| {what} | {got} | {limit} | {'yes' if ok else '**no**'} |")
    w("")
    rep.dark, rep.helps, rep.pairs, rep.took = dark, helps, pairs, took


def w_notes(rep):
    """Where --count auto and --edges replicate gain or lose, in a sentence each."""
    cases, grain, helps, pairs, took, w = rep.cases, rep.grain, rep.helps, rep.pairs, rep.took, rep.w
    # Where count 2 pays and the trial keeps count 1, and where it takes count 2 and loses.
    declined = [c for c in helps if c not in took]
    lost = [c for c in took if c["velmora"]["auto, count auto"]["psnr"] < c["velmora"]["auto"]["psnr"]]
    if took:
        gains = sorted(c["velmora"]["auto, count auto"]["psnr"] - c["velmora"]["auto"]["psnr"] for c in took)
        w(f"`--count auto` takes count 2 on {len(took)} of the {len(grain)} grain clips, gaining "
          f"{statistics.median(gains):+.2f} dB over `--mse auto` alone at the median. "
          + (f"It keeps count 1 on {', '.join(c['clip'] + ' ' + c['noise'] for c in declined)}, where count 2 "
             "pays. " if declined else "")
          + (f"It takes count 2 where it costs on "
             + ", ".join(f"{c['clip']} {c['noise']} "
                         f"({c['velmora']['auto, count auto']['psnr'] - c['velmora']['auto']['psnr']:+.2f} dB)"
                         for c in lost) + ". " if lost else "")
          + "\n")
    defaults = [c for c in grain if c["velmora"]["defaults, replicate"]["psnr"] < c["velmora"]["defaults"]["psnr"]]
    if defaults:
        w(prose("edges_defaults", clips=', '.join(c['clip'] + ' ' + c['noise'] for c in defaults)))
    salt = [c["velmora"][b]["psnr"] - c["velmora"][a]["psnr"] for c in cases if c not in grain for a, b in pairs]
    if min(salt) < 0:
        w(prose("edges_salt", most=-min(salt)))


def w_estimate(rep):
    """The grain estimate on grain of known σ, and chroma on 4:2:0."""
    results, w = rep.results, rep.w
    w(prose("estimate"))
    w("| Picture | grain | " + " | ".join(f"σ {s}" for s in ESTIMATE_SIGMAS) + " |\n|---|---|"
      + "---|" * len(ESTIMATE_SIGMAS))
    for key, row in results["estimates"].items():
        def cell(true, got):
            text = f"{got:.1f}"
            return f"**{text}**" if abs(got - true) > 0.15 * true + 0.3 else text
        clip, kind = key.split(", ")
        w(f"| {clip} | {kind} | " + " | ".join(f"{t:.2f}: {cell(t, a)}, {cell(t, b)}, {g:+.1f} dB"
                                               for t, a, b, g in row) + " |")
    w("")
    w(prose("chroma"))
    for name, (cb, cr, cb4, cr4) in results["chroma"].items():
        w(f"| {name} | {cb:+.4f} | {cr:+.4f} | {cb4:+.4f} | {cr4:+.4f} |")
    w("")


def w_rule(rep):
    """The rule auto starts from, each clip's best MSE, and where a second application pays."""
    grain, present, rule, w = rep.grain, rep.present, rep.rule, rep.w
    w(prose("rule"))
    for label, _ in MODES:
        r = rule[label]
        at = ", ".join(str(round(r["c"] * x ** r["p"])) for x in (2, 5, 9, 14))
        w(f"| {label} | {r['c']:.1f} | {r['p']:.2f} | {r['worst']:+.2f} dB | {at} |")
    w("")
    w(prose("best_mse"))
    w("| Clip | Noise | σ̂ | " + " | ".join(label for label, _ in MODES) + " |\n|---|---|---|" + "---|" * len(MODES))
    for c in present:
        cells = [f"{c['best'][label]['mse']} / {round(rule[label]['c'] * c['estimate'] ** rule[label]['p'])}"
                 for label, _ in MODES]
        w(f"| {c['clip']} | {c['noise']} | {c['estimate']:.1f} | " + " | ".join(cells) + " |")
    w("")
    w(prose("count_two"))
    w("| Clip | " + " | ".join(f"grain {a}" for a in GRAIN) + " |\n|---|" + "---|" * len(GRAIN))
    for clip in PRESENT:
        cells = []
        for a in GRAIN:
            c = next(c for c in grain if c["clip"] == clip and c["noise"] == f"grain {a}")
            d5 = c["best"]["five-point, count 2"]["psnr"] - c["best"]["five-point, count 1"]["psnr"]
            d1 = c["best"]["one-point, count 2"]["psnr"] - c["best"]["one-point, count 1"]["psnr"]
            cells.append(f"σ̂ {c['estimate']:.1f}: {d5:+.2f} / {d1:+.2f} dB")
        w(f"| {clip} | " + " | ".join(cells) + " |")
    w("")


def w_trial(rep):
    """What the trial of --mse auto and --count auto chooses against the best."""
    grain, rule, w = rep.grain, rep.rule, rep.w
    w(prose("trial", trial_factors=TRIAL_FACTORS, trial_added=TRIAL_ADDED, trial_frames=TRIAL_FRAMES))
    for c in grain:
        alone = interpolate(c["best"]["five-point, count 1"]["curve"],
                            rule["five-point, count 1"]["c"] * c["estimate"] ** rule["five-point, count 1"]["p"])
        v, b, ch = c["velmora"], c["best"], c["chosen"]
        w(f"| {c['clip']} | {c['noise']} | {alone:.2f} | {v['auto']['psnr']:.2f} ({ch['auto'][0]}) | "
          f"{v['auto, count auto']['psnr']:.2f} ({ch['auto, count auto'][0]}×{ch['auto, count auto'][1]}) | "
          f"{b['five-point, count 1']['psnr']:.2f} ({b['five-point, count 1']['mse']}) | "
          f"{b['five-point, count 2']['psnr']:.2f} ({b['five-point, count 2']['mse']}) |")
    w("")


def w_every_clip(rep):
    """Every clip's PSNR and SSIM, and the peers' settings."""
    cases, w = rep.cases, rep.w
    w(prose("every_clip"))
    peers = list(PEERS)
    w("| Clip | Noise | σ | σ̂ | noisy | defaults | auto | auto² | temporal auto | best | best² | one-point auto | "
      + " | ".join(peers) + " |")
    w("|---|---|---|---|" + "---|" * (9 + len(peers)))
    for c in cases:
        v, b, ch = c["velmora"], c["best"], c["chosen"]
        cells = [c["clip"], c["noise"], f"{c['sigma']:.1f}", f"{c['estimate']:.1f}", f"{c['noisy']['psnr']:.2f}",
                 f"{v['defaults']['psnr']:.2f}",
                 f"{v['auto']['psnr']:.2f} ({ch['auto'][0]})",
                 f"{v['auto, count auto']['psnr']:.2f} ({ch['auto, count auto'][0]}×{ch['auto, count auto'][1]})",
                 f"{v['auto, temporal auto']['psnr']:.2f} ({ch['auto, temporal auto'][0]}, "
                 f"{ch['auto, temporal auto'][2]})",
                 f"{b['five-point, count 1']['psnr']:.2f} ({b['five-point, count 1']['mse']})",
                 f"{b['five-point, count 2']['psnr']:.2f} ({b['five-point, count 2']['mse']})",
                 f"{v['one-point auto']['psnr']:.2f} ({ch['one-point auto'][0]})"]
        cells += [f"{c['peers'][p]['psnr']:.2f}" for p in peers]
        w("| " + " | ".join(cells) + " |")
    w("")
    w(prose("planes"))
    w("| Clip | Noise | noisy | defaults | auto | auto² | best | " + " | ".join(peers) + " |")
    w("|---|---|" + "---|" * (5 + len(peers)))
    for c in cases:
        v, b = c["velmora"], c["best"]
        runs = [c["noisy"], v["defaults"], v["auto"], v["auto, count auto"], b["five-point, count 1"]]
        runs += [c["peers"][p] for p in peers]
        w(f"| {c['clip']} | {c['noise']} | " + " | ".join(f"{m['psnr_all']:.2f}, {m['ssim']:.3f}" for m in runs)
          + " |")
    w("")
    w("Peer settings chosen (the best PSNR Y of those tried: " +
      "; ".join(f"{p}: " + ", ".join(f"`{s}`" for s in PEERS[p]) for p in peers) + "):\n")
    w("| Clip | Noise | " + " | ".join(peers) + " |\n|---|---|" + "---|" * len(peers))
    for c in cases:
        w(f"| {c['clip']} | {c['noise']} | " + " | ".join(f"`{c['peers'][p]['vf']}`" for p in peers) + " |")
    w("")


def w_edges(rep):
    """The replicating edges against the classic ones."""
    cases, dark, pairs, w = rep.cases, rep.dark, rep.pairs, rep.w
    w(prose("edges"))
    for c in cases:
        v = c["velmora"]
        cells = [v[b]["psnr"] - v[a]["psnr"] for a, b in pairs]
        cells.append(v["best five-point, replicate"]["psnr"] - c["best"]["five-point, count 1"]["psnr"])
        w(f"| {c['clip']} | {c['noise']} | " + " | ".join(f"{d:+.3f}" for d in cells) + " |")
    w("")
    w(prose("left_column"))
    for c in dark:
        col = c["left column"]
        w(f"| {c['noise']} | {col['clean']:.2f} | {col['input']:.2f} | {col['classic']:.2f} | {col['replicate']:.2f} |")
    w("")


def w_speed(rep):
    """The speed table, and the report written."""
    frames, out, speed, w = rep.frames, rep.out, rep.speed, rep.w
    w(prose("speed", frames=frames))
    for name, (t, ratio) in speed.items():
        w(f"| {name} | {frames / t:.0f} | {ratio:.2f} |")
    w("")
    with open(REPORT, "w") as f:
        f.write("\n".join(out))


def report(results):
    cases, speed, frames, elapsed = (results[k] for k in ("cases", "speed", "frames", "elapsed"))
    rule = fit(cases)
    out = []
    w = out.append
    grain = [c for c in cases if c["noise"] != "salt and pepper"]
    present = [c for c in grain if c["clip"] not in TEXTURED]
    textured = [c for c in grain if c["clip"] in TEXTURED]
    w(prose("intro",
          minutes=elapsed / 60,
          grain_levels=', '.join(str(a) for a in GRAIN),
          textured_levels=', '.join(str(a) for a in TEXTURED_GRAIN),
          held_out=', '.join(sorted(HELD_OUT))))
    rep = types.SimpleNamespace(**locals())
    w_targets(rep)
    w_notes(rep)
    w_estimate(rep)
    w_rule(rep)
    w_trial(rep)
    w_every_clip(rep)
    w_edges(rep)
    w_speed(rep)


def main():
    started = time.perf_counter()
    make_clips()
    cases = [measure_case(clip, noise) for clip in CLIP_DEFS for noise in noises_of(clip)]
    rule = fit(cases)
    for label, _ in MODES:
        print(f"quality: {label}: MSE = {rule[label]['c']:.1f}·σ̂^{rule[label]['p']:.2f} "
              f"(worst loss {rule[label]['worst']:+.2f} dB)")
    pictures(cases)
    pan = next(c for c in cases if c["clip"] == "pan" and c["noise"] == "grain 16")
    timing = os.path.join(WORK, "timing.y4m")
    # The pan four times over: long enough for the fast ones to show more than their start.
    with open(clip_path("pan", "grain 16"), "rb") as f:
        data = f.read()
    head = data.index(b"\n") + 1
    with open(timing, "wb") as f:
        f.write(data[:head] + data[head:] * 4)
    speed = timings(timing, {p: pan["peers"][p]["vf"] for p in PEERS})
    results = {"cases": cases, "speed": speed, "frames": frames_of(timing), "chroma": chroma_drift(),
               "estimates": estimates(), "elapsed": time.perf_counter() - started}
    # Kept beside the clips, so that the report can be written again from them.
    with open(os.path.join(WORK, "results.json"), "w") as f:
        json.dump(results, f)
    report(results)


if __name__ == "__main__":
    if len(sys.argv) > 5 and sys.argv[5] == "--report-only":
        with open(os.path.join(WORK, "results.json")) as f:
            report(json.load(f))
    else:
        main()
