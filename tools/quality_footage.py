#!/usr/bin/env python3
"""--mse auto and --suggest on footage they were not fitted on: pictures of
fine texture from Debian's packages as single pictures, as stills with new
grain every frame, panned, zoomed, shaken, panned every second frame (frames
in identical pairs), encoded by x264 without grain, and cut between clean
stills; Gaussian grain of σ 0 to 8. Each case against the untouched input and
the best fixed MSE (count 1, five-point), in luma PSNR against the clean
footage; --mse auto --temporal auto against --mse auto alone; --suggest
against what --mse auto --count auto ends with.

usage: quality_footage.py TOOL WORK REPORT.md [CASE-FILTER]
Writes the report's section and WORK/footage.json.
"""
import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys
import time

import numpy

TOOL, WORK, REPORT = sys.argv[1:4]
ONLY = sys.argv[4] if len(sys.argv) > 4 else ""
PHOTOS = os.path.join(WORK, "photos")
CLIPS = os.path.join(WORK, "footage")
JOBS = max(2, min(8, (os.cpu_count() or 2) - 2))

# name: (photograph, where its 512×384 part starts).
PICTURES = {"grass": ("grass.png", (0, 0)), "gravel": ("gravel.png", (0, 0)),
            "painting": ("starry_night.jpg", (120, 100)), "star field": ("hubble_deep_field.jpg", (240, 240)),
            "fur": ("baboon.jpg", (0, 64))}
W, H = 384, 288  # the footage's size, cut from the part
FRAMES = 12
KINDS = ["picture", "still", "pan", "zoom", "shake", "pairs"]
SIGMAS = [0, 1, 2, 3, 5, 8]
ENCODED = [("pan", 18), ("pan", 30), ("zoom", 18), ("zoom", 30)]
# Fixed MSEs searched, half an octave apart, then narrowed around the best.
GRID = [0] + [round(10 * 2 ** (i / 2)) for i in range(0, 17)]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def picture_yuv(name):
    """The picture's 512×384 part as 8-bit 4:4:4 planes."""
    photo, (x, y) = PICTURES[name]
    raw = run(["ffmpeg", "-v", "error", "-i", os.path.join(PHOTOS, photo), "-vf",
               f"crop=512:384:{x}:{y},format=yuv444p", "-f", "rawvideo", "-"]).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(3, 384, 512).astype(numpy.float64)


def shake(n):
    return (round(3 * math.sin(2.7 * n + 1) + 1.4 * math.sin(7.1 * n)), round(3 * math.cos(3.3 * n) + math.sin(5.3 * n)))


def clean_frames(name, kind):
    """The clean footage, as frames of 4:4:4 planes of W×H."""
    full = picture_yuv(name)
    if kind == "zoom":
        # 0.8 % closer a frame, about the middle, resampled by ffmpeg.
        photo, (x, y) = PICTURES[name]
        raw = run(["ffmpeg", "-v", "error", "-loop", "1", "-i", os.path.join(PHOTOS, photo), "-frames:v", str(FRAMES),
                   "-vf", f"crop=512:384:{x}:{y},scale=1024:768:flags=bicubic,"
                   f"zoompan=z='1+0.008*on':d=1:x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':s={W}x{H},format=yuv444p",
                   "-f", "rawvideo", "-"]).stdout
        a = numpy.frombuffer(raw, numpy.uint8).astype(numpy.float64)
        return list(a.reshape(FRAMES, 3, H, W))
    count = 1 if kind == "picture" else FRAMES
    frames = []
    for n in range(count):
        dx, dy = {"pan": (n, 0), "shake": shake(n), "pairs": (2 * (n // 2), 0)}.get(kind, (0, 0))
        x, y = 40 + dx, 40 + dy
        frames.append(full[:, y:y + H, x:x + W])
    return frames


def write_y4m(path, frames):
    """Frames of 4:4:4 planes as a 4:2:0 8-bit Y4M file (chroma averaged over 2×2)."""
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{W} H{H} F24:1 Ip A1:1 C420jpeg\n".encode())
        for p in frames:
            q = numpy.clip(numpy.rint(p), 0, 255)
            c = q[1:].reshape(2, H // 2, 2, W // 2, 2).mean(axis=(2, 4))
            f.write(b"FRAME\n" + q[0].astype(numpy.uint8).tobytes()
                    + numpy.clip(numpy.rint(c), 0, 255).astype(numpy.uint8).tobytes())


def luma_frames(path):
    data = open(path, "rb").read()
    pos, out = data.index(b"\n") + 1, []
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1
        out.append(numpy.frombuffer(data, numpy.uint8, W * H, pos).reshape(H, W).astype(numpy.float64))
        pos += W * H * 3 // 2
    return out


def make_case(name, kind, sigma, seed):
    clean = clean_frames(name, kind)
    rng = numpy.random.default_rng(seed)
    noisy = []
    for n, p in enumerate(clean):
        # Pairs: the grain too is the same in both frames of a pair.
        if kind != "pairs" or n % 2 == 0:
            grain = rng.normal(0, sigma, p.shape) if sigma else 0
        noisy.append(p + grain)
    return clean, noisy


def encode(clean_path, crf, out):
    """x264 at crf, decoded again, as Y4M."""
    mkv = out + ".mkv"
    run(["ffmpeg", "-v", "error", "-y", "-i", clean_path, "-c:v", "libx264", "-preset", "medium", "-crf", str(crf),
         "-threads", "1", mkv])
    run(["ffmpeg", "-v", "error", "-y", "-i", mkv, "-f", "yuv4mpegpipe", "-pix_fmt", "yuv420p", out])
    os.remove(mkv)


def cases():
    out = []
    seed = 31
    for name in PICTURES:
        for kind in KINDS:
            for sigma in SIGMAS:
                seed += 1
                out.append({"picture": name, "kind": kind, "sigma": sigma, "seed": seed})
        for kind, crf in ENCODED:
            out.append({"picture": name, "kind": f"{kind}, x264 crf {crf}", "sigma": None, "crf": crf, "of": kind})
    out.append({"picture": "all five", "kind": "cuts between clean stills", "sigma": 0})
    return [c for c in out if ONLY in f"{c['picture']} {c['kind']} {c['sigma']}"]


def prepare(case):
    """Writes the case's clean and input footage; their paths."""
    tag = re.sub(r"[^a-z0-9]+", "-", f"{case['picture']} {case['kind']} {case['sigma']}")
    clean, noisy = os.path.join(CLIPS, tag + "-clean.y4m"), os.path.join(CLIPS, tag + ".y4m")
    if os.path.exists(noisy):
        return clean, noisy
    if case["kind"].startswith("cuts"):
        frames = []
        for name in PICTURES:
            frames += clean_frames(name, "still")[:3]
        write_y4m(clean, frames)
        write_y4m(noisy, frames)
    elif "crf" in case:
        c, _ = make_case(case["picture"], case["of"], 0, 0)
        write_y4m(clean, c)
        encode(clean, case["crf"], noisy)
    else:
        c, n = make_case(case["picture"], case["kind"], case["sigma"], case["seed"])
        write_y4m(clean, c)
        write_y4m(noisy, n)
    return clean, noisy


def psnr(out, clean):
    a, b = luma_frames(out), luma_frames(clean)
    mse = numpy.mean([((x - y) ** 2).mean() for x, y in zip(a, b)])
    return 99.0 if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def filtered(noisy, clean, options, keep=None):
    out = keep or noisy[:-4] + "-" + re.sub(r"[^a-z0-9]+", "", "".join(options)) + ".out.y4m"
    r = run([TOOL, "--threads", "1", *options, noisy, out])
    p = psnr(out, clean)
    same = open(out, "rb").read() == open(noisy, "rb").read()
    summary = r.stderr.decode()
    if not keep:
        os.remove(out)
    return p, same, summary


def last(summary, what):
    m = re.search(what + r" (?:auto )?(\d+)(?: to \d+, last (\d+))?", summary)
    return int(m.group(2) or m.group(1))


def suggested(noisy):
    text = run([TOOL, "--suggest", noisy]).stdout.decode()
    modes = {}
    for mode, ja in (("five-point", "5 点モード"), ("one-point", "1 点モード")):
        for lang, label in (("en", mode), ("ja", ja)):
            line = next(l for l in text.splitlines() if l.strip().startswith(label))
            m = re.search(r"MSE (\d+)(?:, 回数 (\d+))?", line)
            off = ("leave Velmora off" if lang == "en" else "Velmora はオフのまま") in line
            modes[mode, lang] = (int(m.group(1)), int(m.group(2) or 1), off)
    sigma = float(re.search(r"Grain: σ ([\d.]+)", text).group(1))
    none = "leave Velmora off." in text and "Velmora はオフのままにしてください" in text
    return sigma, modes, none


def measure(case):
    clean, noisy = prepare(case)
    case["untouched"] = psnr(noisy, clean)
    case["auto"], case["identical"], summary = filtered(noisy, clean, ["--mse", "auto"])
    case["auto mse"] = last(summary, "MSE")
    case["sigma hat"] = float((re.search(r"grain sigma ([\d.]+)", summary) or [0, "nan"])[1])
    case["temporal"], _, summary = filtered(noisy, clean, ["--mse", "auto", "--temporal", "auto"])
    case["temporal mse"] = last(summary, "temporal MSE")
    # What --suggest must advise: --mse auto --count auto's last settings, each mode.
    ends = {}
    for mode, extra in (("five-point", []), ("one-point", ["--one-point"])):
        _, _, s = filtered(noisy, clean, ["--mse", "auto", "--count", "auto", *extra])
        ends[mode] = (last(s, "MSE"), last(s, "count"))
    _, modes, none = suggested(noisy)
    case["suggest agrees"] = all(
        modes[mode, lang][:2] == ((0, 1) if ends[mode][0] == 0 else ends[mode])
        and modes[mode, lang][2] == (ends[mode][0] == 0) for mode in ends for lang in ("en", "ja"))
    case["suggest off"] = none
    case["auto, count auto off"] = ends["five-point"][0] == 0 and ends["one-point"][0] == 0
    tried = {}

    def at(m):
        return filtered(noisy, clean, ["--mse", str(m)])[0]
    for m, p in zip(GRID, map(at, GRID)):
        tried[m] = p
    step = 2 ** 0.5
    for _ in range(3):
        step = math.sqrt(step)
        best = max(tried, key=tried.get)
        for m in (round(best / step), round(best * step)):
            if m not in tried:
                tried[m] = at(m)
    case["best mse"] = max(tried, key=tried.get)
    case["best"] = tried[case["best mse"]]
    case["edge"] = case["best mse"] == max(GRID)
    return case


def main():
    os.makedirs(CLIPS, exist_ok=True)
    start = time.time()
    todo = cases()
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        done = list(pool.map(measure, todo))
    json.dump(done, open(os.path.join(WORK, "footage.json"), "w"), indent=1)
    open(REPORT, "w").write(report(done, time.time() - start))


def report(done, elapsed):
    from quality_footage_report import write
    return write(done, elapsed, PICTURES, W, H, FRAMES)


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main()
