#!/usr/bin/env python3
"""Turns the results of tools/bench into BENCHMARKS.md and the thread-scaling plot.

usage: report.py RESULTS NATIVE_BUILD WIN32_BUILD BENCHMARKS.md PLOT.png
"""
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FRAMES = ["720p", "1080p", "2160p", "1080p-random"]
PASSES = ["one_point", "residual", "correct"]
FRAME_ROWS = [("one_point", 1), ("one_point", 8), ("five_point", 1), ("five_point", 8)]

# The limits each ratio must stay within, and the tighter ones the AVX2 passes
# (the default where the processor has AVX2) are held to; a limit of exactly 1
# reads "faster than" (the ratio must stay below it).
TARGETS = {
    "one_vs_medianblur_sse": 1.3,
    "all_cores_vs_stream_copy": 1.3,
    # The SSE2 passes at 1080p, where the copy runs from the cache at all cores.
    "all_cores_vs_stream_copy_sse2_1080p": 1.5,
    "five_vs_one": 2.5,
    "wine_vs_native": 1.2,
    "cold_vs_stream_copy": 1.05,
    "fence": 1.03,
    "plugin2_vs_host_copy": 1.3,
    # A named OUTPUT is on the disk at the end: against the copy and a sync of its file.
    "tool_vs_ffmpeg_copy_sync": "at most 1",
    "tool_stdout_vs_ffmpeg_copy": "at most 1",
    "tool_one_vs_five": "at most 1",
    "tool_auto_vs_fixed": 1.15,
    # Both take the calling thread alone: the same path, within the noise.
    "tool_tiny_vs_calling_thread": 1.05,
    # Against a frei0r filter that only copies its input (bench/frei0r_copy.cpp).
    "frei0r_vs_copy": 1.05,
}
# Why the warm frame has no limit, and the SSE2 passes a looser one at 1080p.
WARM_NOTE = (" The warm 1080p frame against the faster copy has no limit and stands as "
             "information: at all cores a 1080p copy runs from the second-level cache, 13.6 times "
             "as fast as on one thread, where the median's arithmetic cannot scale alike. The SSE2 "
             "passes' 1080p ratios to the non-temporal copy at all cores are held to 1.5 for the "
             "same reason.")

AVX2_TARGETS = {
    "one_vs_medianblur_avx2": 1.0,
    "all_cores_vs_stream_copy": 1.15,
    "five_vs_one": 2.0,
    "wine_vs_native": 1.2,
}


def load_gb(path):
    """{run name: {"frame_ms", "values_per_s", "bytes_per_s", "copy_ms", "ratio"}} and the context."""
    if not os.path.exists(path):
        return {}, {}
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        name = re.sub(r"/(iterations:\d+/)?(repeats:\d+/)?manual_time$", "", b["run_name"])
        runs[name] = {k: b[k] for k in ("frame_ms", "values_per_s", "bytes_per_s", "copy_ms", "ratio")
                      if k in b}
    return runs, data.get("context", {})


def json_lines(path):
    """The JSON objects of a file of one a line (none where it is absent)."""
    if not os.path.exists(path):
        return
    with open(path) as f:
        for line in f:
            if line.strip().startswith("{"):
                yield json.loads(line)


def load_timer_rounds(path):
    """{name: [per-frame ns of each round, in the order of the rounds]}."""
    rounds = {}
    for r in json_lines(path):
        if "name" in r:
            rounds.setdefault(r["name"], []).append(r["ns"])
    return rounds


def load_timer(path):
    """{name: median per-frame ms over every round}."""
    return {k: statistics.median(ns for r in v for ns in r) / 1e6
            for k, v in load_timer_rounds(path).items()}


def round_ratios(wine_path, native_path):
    """{name: [wine ÷ native of each round's median frame]}: a round's two runs
    follow each other, so a spell of load from another process falls on both."""
    wine, nat = load_timer_rounds(wine_path), load_timer_rounds(native_path)
    return {k: [statistics.median(a) / statistics.median(b) for a, b in zip(wine[k], nat[k])]
            for k in nat if k in wine}


def kernel_medians(path):
    """{name: median over the rounds of each round's median run, in ms}."""
    return {k: statistics.median(statistics.median(r) for r in v) / 1e6
            for k, v in load_timer_rounds(path).items()}


def plugin2_round_list(path):
    """{name: [(call ms, host copy ms, call ÷ copy)]}: per round the medians
    and the median call-by-call ratio."""
    rounds = {}
    for r in json_lines(path):
        rounds.setdefault(r["name"], []).append(
            (statistics.median(r["call_ns"]) / 1e6, statistics.median(r["copy_ns"]) / 1e6,
             statistics.median(a / b for a, b in zip(r["call_ns"], r["copy_ns"]))))
    return rounds


def plugin2_rounds(path):
    """{name: (call ms, host copy ms, call ÷ copy)}, each the median over the rounds."""
    return {k: tuple(statistics.median(x[i] for x in v) for i in range(3))
            for k, v in plugin2_round_list(path).items()}


def plugin2_bound(rounds, mode, cores):
    """Per round, the least call ÷ copies all cores could give: the filter's
    part of the one-thread call (its call less its copies) shared perfectly
    by the cores, on top of the all-core run's copies; the median over the rounds."""
    one = rounds.get(f"plugin2/{mode}/1080p/threads:1/default", [])
    every = rounds.get(f"plugin2/{mode}/1080p/threads:all/default", [])
    bounds = [1 + (c1 - cp1) / cores / cp for (c1, cp1, _), (_, cp, _) in zip(one, every)]
    return (statistics.median(bounds), spread(bounds)) if bounds else (None, None)


def spread(values):
    """The middle half of a list of per-round ratios, as text."""
    if len(values) < 4:
        return f"{fmt(min(values))}–{fmt(max(values))} over {len(values)} rounds" if values else "–"
    q1, _, q3 = statistics.quantiles(values, n=4)
    return f"middle half of {len(values)} rounds {fmt(q1)}–{fmt(q3)}"


def tool_rounds(path):
    """{name: [wall seconds, round by round]} from bench/tool_speed.sh."""
    return {r["name"]: (r["frames"], r["seconds"]) for r in json_lines(path)}


def seconds(runs, name):
    """The median wall time of a timed run, or None."""
    return statistics.median(runs[name][1]) if name in runs else None


def paired_ratios(runs, a, b):
    """a's time ÷ b's, round by round."""
    if a not in runs or b not in runs:
        return []
    return [x / y for x, y in zip(runs[a][1], runs[b][1])]


def paired_ratio(runs, a, b):
    """Median over the rounds of a's time ÷ b's in the same round."""
    ratios = paired_ratios(runs, a, b)
    return statistics.median(ratios) if ratios else None


def w_frei0r(w, frei0r):
    """The section on the frei0r plug-in in ffmpeg (bench/frei0r_speed.sh)."""
    w("## The frei0r plug-in in ffmpeg\n")
    w("ffmpeg filtering 100 frames of 1920×1080 4:2:0 8-bit (`testsrc2` with grain that changes every "
      "frame, read from a Y4M file) with `velmora.so` through its `frei0r` filter, against the floor "
      "any filter of RGBA frames sets: the same command with a frei0r filter that only copies its input "
      "to its output (`bench/frei0r_copy.cpp`: `floor_copy`, one `memcpy` on ffmpeg's thread, and "
      "`floor_copy_pool`, the rows shared by 8 workers as velmora.so shares its bands), and with the "
      "conversions to RGBA and back alone. Output to ffmpeg's null muxer, so that writing hides "
      "nothing (`bench/frei0r_speed.sh`). The runs take turns round after round, the order turning "
      "each round; wall time of the whole process, median over the rounds, and each run's time ÷ the "
      "copy's and ÷ the conversions' in the same round, medians over the rounds.\n")
    w("| run | median s | fps | ÷ the copy (`memcpy`) | ÷ the copy on 8 workers | ÷ conversions alone |\n"
      "|---|---|---|---|---|---|")
    labels = {"conversions": "`ffmpeg -i in.y4m -vf format=rgba,format=yuv420p -f null -`",
              "copy": "`… -vf format=rgba,frei0r=floor_copy,format=yuv420p …` (the copy)",
              "copy_pool": "`… frei0r=floor_copy_pool …` (the copy on 8 workers)",
              "frei0r": "`… -vf format=rgba,frei0r=velmora,format=yuv420p …` (defaults: five-point, MSE 108, count 1)",
              "frei0r_one_point": "`… frei0r=velmora:0.0263671875\\|0\\|y …` (one-point)"}
    for key, label in labels.items():
        name = f"frei0r/{key}/1080p"
        if name in frei0r:
            cells = [fmt(paired_ratio(frei0r, name, f"frei0r/{b}/1080p")) for b in ("copy", "copy_pool", "conversions")]
            w(timed_row(label, frei0r[name], " | ".join(cells)))
    w("")


def w_timed_rows(w, runs, prefix, labels, base_of):
    """A table row for each labelled run of a timing script at 1080p: median
    seconds, fps, and the paired ratio to the run base_of(key) names."""
    for key, label in labels.items():
        name = f"{prefix}/{key}/1080p"
        if name in runs:
            w(timed_row(label, runs[name], fmt(paired_ratio(runs, name, base_of(key)))))


def timed_row(label, run, ratio):
    """A table row of a timed run (frames, [seconds]): median seconds, fps, ratio."""
    frames, secs = run
    med = statistics.median(secs)
    return f"| {label} | {fmt(med, 3)} | {fmt(frames / med, 0)} | {ratio} |"


def loop_sizes(dll):
    """{pass function: (smallest hand-written loop, smallest compiled loop)} in
    instructions, over the widest-step loops (two hints to the next rows) of
    the 32-bit build. The hand-written pair loops alone hint at 4 strides
    down in one instruction, the correction's alone take absolute values."""
    text = run([os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump"), "-d", "-C",
                "--no-show-raw-insn", dll])
    funcs, name = {}, None
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            name = m.group(1)
            funcs[name] = []
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m and name:
            funcs[name].append((int(m.group(1), 16), m.group(2), m.group(3)))
    # A pass's rows may be a function of their own, named by the operation.
    owners = (("OnePointOp", "OnePointKernel"), ("ResidualOp", "ResidualKernel"),
              ("CorrectRow", "MseCorrectKernel"))
    hands, compileds = {}, {}
    for f, ins in funcs.items():
        m = re.search(r"\b(\w+Kernel)_(SSE2|AVX2)\(", f)
        owner = f"{m.group(1)}_{m.group(2)}" if m else None
        n = re.search(r"\bkernels::(sse2|avx2)::", f)
        if n:
            owner = next((f"{p}_{n.group(1).upper()}" for op, p in owners if op in f), None)
        if owner is None:
            continue
        addrs = [a for a, _, _ in ins]
        for i, (a, op, arg) in enumerate(ins):
            t = re.match(r"([0-9a-f]+)", arg)
            if not op.startswith("j") or op == "jmp" or not t or int(t.group(1), 16) >= a:
                continue
            if int(t.group(1), 16) not in addrs:
                continue
            body = ins[addrs.index(int(t.group(1), 16)):i + 1]
            if sum("prefetch" in o for _, o, _ in body) != 2:
                continue
            is_hand = any("prefetch" in o and ",4)" in x for _, o, x in body) or \
                any(o == "vpabsw" for _, o, _ in body)
            (hands if is_hand else compileds).setdefault(owner, []).append(len(body))
    return {k: (min(hands[k]) if k in hands else None, min(compileds[k]) if k in compileds else None)
            for k in set(hands) | set(compileds)}


def ms(runs, name):
    r = runs.get(name)
    return r["frame_ms"] if r else None


def fmt(x, digits=2):
    if x is None:
        return "–"
    if x >= 100:
        return f"{x:.0f}"
    if x >= 10:
        return f"{x:.1f}"
    return f"{x:.{digits}f}"


def ratio(a, b):
    return a / b if a is not None and b else None


def verdict(value, limit):
    if value is None:
        return "not measured"
    if limit == "at most 1":
        return "met" if value <= 1.0 else "**not met**"
    if limit == 1.0:
        return "met" if value < limit else "**not met**"
    return "met" if value <= limit else "**not met**"


def limit_cell(value, limit):
    if not limit:
        return "–"
    bound = "< 1" if limit == 1.0 else "≤ 1" if limit == "at most 1" else f"≤ {limit}"
    return f"{bound}: {verdict(value, limit)}"


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def cache_flags(build):
    flags = {}
    path = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                m = re.match(r"(CMAKE_CXX_COMPILER|CMAKE_CXX_FLAGS_RELEASE|CMAKE_BUILD_TYPE):\w+=(.*)", line)
                if m:
                    flags[m.group(1)] = m.group(2).strip()
    return flags


def machine():
    model = cores = ""
    for line in run(["lscpu"]).splitlines():
        key, _, value = line.partition(":")
        if key.strip() == "Model name":
            model = value.strip()
        if key.strip() == "CPU(s)":
            cores = value.strip()
    caches = ", ".join(
        f"{k} {v}" for k, v in (
            (l.split(":")[0].strip(), l.split(":")[1].strip())
            for l in run(["lscpu"]).splitlines() if re.match(r"L[123]d? cache|L3 cache|L2 cache", l))
    )
    return model, cores, caches


def main():
    results, native, win32, md_path, png_path = sys.argv[1:6]
    default, ctx = load_gb(os.path.join(results, "default.json"))
    sse2, ctx_sse2 = load_gb(os.path.join(results, "sse2.json"))
    cv_sse, ctx_cv = load_gb(os.path.join(results, "cv-sse.json"))
    cv_sse_sse2, _ = load_gb(os.path.join(results, "cv-sse-sse2.json"))
    cores = int(ctx.get("cores", os.cpu_count() or 1))
    threads = [0, 1, 2, 4, 8] + ([cores] if cores not in (1, 8) else [])
    pass_sets = [("default", default, ctx.get("velmora_passes", "?")),
                 ("VELMORA_FORCE_SSE2=1", sse2, ctx_sse2.get("velmora_passes", "?"))]

    out = []
    w = out.append
    model, ncpu, caches = machine()
    nflags = cache_flags(native)
    wflags = cache_flags(win32)
    w("# Benchmarks\n")
    w("Written by `bash tools/bench`; every figure below comes from one run of it. "
      "Times are the median over frames (each repetition's median frame, then the median "
      "of the repetitions), so a frame slowed down by another process moves them little. "
      "The machine is shared with other builds: compare the ratios, which were measured "
      "side by side in the same process or in alternating rounds, rather than absolute times.\n")
    w("| | |\n|---|---|")
    w(f"| date | {datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')} |")
    w(f"| commit | {run(['git', 'rev-parse', '--short', 'HEAD'])}{' (with local changes)' if run(['git', 'status', '--porcelain', '--untracked-files=no']) else ''} |")
    w(f"| machine | {model}, {ncpu} logical CPUs, {caches}; {platform.system()} {platform.release()} |")
    w(f"| load average at the end | {' '.join(f'{x:.1f}' for x in os.getloadavg())} |")
    w(f"| native compiler | {run([nflags.get('CMAKE_CXX_COMPILER', 'c++'), '--version']).splitlines()[0] if nflags else '?'} |")
    w(f"| native flags | `{nflags.get('CMAKE_CXX_FLAGS_RELEASE', '?')}` (Release), the kernels at `-O2 -fschedule-insns -fsched-pressure`; SSE2 passes at the x86-64 baseline, AVX2 passes with `-mavx2` |")
    wc = wflags.get("CMAKE_CXX_COMPILER", "i686-w64-mingw32-g++-posix")
    w(f"| 32-bit Windows compiler | {run([wc, '--version']).splitlines()[0] if wflags else '?'} |")
    w(f"| 32-bit Windows flags | `{wflags.get('CMAKE_CXX_FLAGS_RELEASE', '?')}` (Release), the kernels as natively; SSE2 passes with `-msse2`, AVX2 passes with `-mavx2` |")
    w(f"| wine | {run(['wine', '--version'])} |")
    w(f"| OpenCV | {ctx.get('opencv', 'absent')}; medianBlur ran its {ctx.get('opencv_medianblur_path', '?')} path by default and its {ctx_cv.get('opencv_medianblur_path', '?')} path with `OPENCV_CPU_DISABLE=AVX,AVX2`; CPU features as OpenCV reports them: `{ctx.get('opencv_cpu_features', '?')}` |")
    w(f"| Velmora passes | {ctx.get('velmora_passes', '?')} by default, {ctx_sse2.get('velmora_passes', '?')} with `VELMORA_FORCE_SSE2=1` |")
    w(f"| Google Benchmark | {run(['dpkg-query', '-W', '-f=${Version}', 'libbenchmark-dev']) or '?'} "
      f"(Debian's, a {ctx.get('library_build_type', '?')} build: it warns so, but every time here is taken by "
      "the program's own clock around each frame) |")
    w("")
    w("Frames: smooth content (slow sine waves) with grain of σ 40 (a sum of four uniform values, near enough Gaussian), and one frame of "
      "uniform random values over the host's ranges; MSE 108 (the default). "
      "*values/s*: the frame's values (3 per pixel) times the applications, per second. "
      "*bytes/s*: the frame's image read once and written once per application "
      "(12 bytes per pixel), per second — the same bytes the copies move, so it compares "
      "directly with the memory floor. Every run reads what the run before it wrote (the passes and the copies go back and forth between the two images, as FilterProc's one-point frames do), so its input comes from wherever the last run's non-temporal stores left it. *threads 0*: the calling-thread executor "
      "(the host offers none); *N*: the stand-in's persistent pool of N threads, the "
      "caller being one of them.\n")

    # Targets.
    f1080 = "1080p"
    rows = []
    for label, runs_cv, runs_def in (("default", cv_sse, default), ("SSE2 forced", cv_sse_sse2, sse2)):
        avx2 = label == "default"
        one = ms(runs_cv, f"frame/one_point/x1/{f1080}/threads:1")
        rows.append((f"one-point 1080p, one thread ({label} passes) ÷ medianBlur on OpenCV's SSE path",
                     ratio(one, ms(runs_cv, f"peer/medianBlur/{f1080}/threads:1")), TARGETS["one_vs_medianblur_sse"], None))
        one_d = ms(runs_def, f"frame/one_point/x1/{f1080}/threads:1")
        rows.append((f"one-point 1080p, one thread ({label} passes) ÷ medianBlur on OpenCV's AVX2 path",
                     ratio(one_d, ms(default, f"peer/medianBlur/{f1080}/threads:1")), None,
                     AVX2_TARGETS["one_vs_medianblur_avx2"] if avx2 else None))
    for label, runs in (("default", default), ("SSE2 forced", sse2)):
        avx2 = label == "default"
        for fr in ("1080p", "2160p"):
            for what in ("pass", "frame"):
                against = runs.get(f"against_copy/{what}/{fr}/threads:{cores}", {})
                paired = against.get("ratio")
                limit = TARGETS["all_cores_vs_stream_copy_sse2_1080p" if not avx2 and fr == "1080p"
                                else "all_cores_vs_stream_copy"]
                rows.append((f"one-point {what} {fr}, all {cores} cores ({label}) ÷ non-temporal copy, {cores} threads",
                             paired, limit,
                             AVX2_TARGETS["all_cores_vs_stream_copy"] if avx2 else None,
                             f"the copy {fmt(against.get('copy_ms'), 3)} ms, the {what} {fmt(against.get('frame_ms'), 3)} ms"
                             if against.get("copy_ms") else None))
        for t in (1, cores):
            rows.append((f"five-point ÷ one-point, one iteration, 1080p, {t} thread{'s' if t > 1 else ''} ({label})",
                         ratio(ms(runs, f"frame/five_point/x1/{f1080}/threads:{t}"),
                               ms(runs, f"frame/one_point/x1/{f1080}/threads:{t}")), TARGETS["five_vs_one"],
                         AVX2_TARGETS["five_vs_one"] if avx2 else None))
    timers, wine_ratios = {}, {}
    for sse in ("0", "1"):
        nat_path = os.path.join(results, f"timer-native-{sse}.jsonl")
        wine_path = os.path.join(results, f"timer-wine-{sse}.jsonl")
        timers[sse] = (load_timer(nat_path), load_timer(wine_path))
        wine_ranges = round_ratios(wine_path, nat_path)
        wine_ratios[sse] = {k: (statistics.median(v), min(v), max(v)) for k, v in wine_ranges.items()}
    for sse, (nat, wine) in timers.items():
        label = "SSE2 forced" if sse == "1" else "default passes"
        for name in sorted((n for n in nat if n.startswith("frame/")), key=lambda n: (n.split("/")[3], n)):
            if name.endswith("/1080p/threads:1") or name.endswith(f"/1080p/threads:{cores}"):
                rows.append((f"velmora.auf under wine ÷ native, {name.split('/')[1].replace('_', '-')} 1080p, "
                             f"{name.split(':')[-1]} thread(s) ({label})",
                             wine_ratios[sse].get(name, (None,))[0], TARGETS["wine_vs_native"],
                             AVX2_TARGETS["wine_vs_native"] if sse == "0" else None))
    kn = kernel_medians(os.path.join(results, "kernels-native.jsonl"))
    kw = kernel_medians(os.path.join(results, "kernels-wine.jsonl"))
    kernel_sets = sorted({n.split("/")[1] for n in kn}, key=lambda x: x != "AVX2")
    for st in kernel_sets:
        base = f"{st}/1080p/threads:{cores}"
        warm = kn.get(f"stores_warm/{base}/one_point/by_size")
        faster = min((v for v in (kn.get(f"stores_warm/{base}/memcpy"),
                                  kn.get(f"stores_warm/{base}/stream_copy")) if v), default=None)
        rows.append((f"one-point frame 1080p, warm, all {cores} cores ({st}) ÷ the faster of memcpy and the non-temporal copy",
                     ratio(warm, faster), None, None))  # information: a cached copy scales past the median
        cold = f"stores_cold/{st}/2160p/threads:{cores}"
        rows.append((f"one-point frame 2160p, cold, all {cores} cores ({st}) ÷ non-temporal copy",
                     ratio(kn.get(f"{cold}/one_point/by_size"), kn.get(f"{cold}/stream_copy")),
                     TARGETS["cold_vs_stream_copy"], None))
        for fr in ("1080p", "2160p"):
            fence = f"fence/{st}/{fr}/threads:{cores}"
            rows.append((f"one-point pass {fr}, all {cores} cores ({st}): with the store fence ÷ without",
                         ratio(kn.get(f"{fence}/one_point/fenced"), kn.get(f"{fence}/one_point/unfenced")),
                         TARGETS["fence"], None))
    p2_list = plugin2_round_list(os.path.join(results, "plugin2.jsonl"))
    p2 = plugin2_rounds(os.path.join(results, "plugin2.jsonl"))
    for mode in ("five_point", "one_point"):
        name = f"plugin2/{mode}/1080p/threads:all/default"
        c, cp, rt = p2.get(name, (None, None, None))
        bound, bound_spread = plugin2_bound(p2_list, mode, cores)
        rows.append((f"velmora.auf2 {mode.replace('_', '-')} 1080p call, all cores (default passes) ÷ the host's copy of the image in and out",
                     rt, TARGETS["plugin2_vs_host_copy"], None,
                     f"the host's copies {fmt(cp)} ms, the call {fmt(c)} ms ({spread([x[2] for x in p2_list[name]])}); "
                     f"the least the arithmetic allows, the one-thread call's filter shared by {cores} cores: "
                     f"{fmt(bound)} ({bound_spread})" if cp else None))
    tool = tool_rounds(os.path.join(results, "tool.jsonl"))
    copy_s = seconds(tool, "tool/ffmpeg_copy/1080p")
    sync_s = seconds(tool, "tool/ffmpeg_copy_sync/1080p")
    rows.append(("`velmora` file to file, defaults, 1080p 4:2:0 8-bit ÷ `ffmpeg -i in.y4m -f yuv4mpegpipe out.y4m` and `sync out.y4m`",
                 paired_ratio(tool, "tool/velmora/1080p", "tool/ffmpeg_copy_sync/1080p"),
                 TARGETS["tool_vs_ffmpeg_copy_sync"], None,
                 f"the copy and sync {fmt(sync_s, 3)} s (the copy alone {fmt(copy_s, 3)} s); "
                 f"{spread(paired_ratios(tool, 'tool/velmora/1080p', 'tool/ffmpeg_copy_sync/1080p'))}" if sync_s else None))
    rows.append(("`velmora in.y4m - > out.y4m`, defaults ÷ `ffmpeg -i in.y4m -f yuv4mpegpipe out.y4m`",
                 paired_ratio(tool, "tool/velmora_stdout/1080p", "tool/ffmpeg_copy/1080p"),
                 TARGETS["tool_stdout_vs_ffmpeg_copy"], None,
                 f"the copy {fmt(copy_s, 3)} s; "
                 f"{spread(paired_ratios(tool, 'tool/velmora_stdout/1080p', 'tool/ffmpeg_copy/1080p'))}" if copy_s else None))
    rows.append(("`velmora --one-point` ÷ `velmora` at the defaults, the same clip",
                 paired_ratio(tool, "tool/velmora_one_point/1080p", "tool/velmora/1080p"), TARGETS["tool_one_vs_five"], None))
    rows.append(("`velmora --mse auto` ÷ `velmora` at a fixed MSE (the defaults), the same clip",
                 paired_ratio(tool, "tool/velmora_auto/1080p", "tool/velmora/1080p"), TARGETS["tool_auto_vs_fixed"], None))
    rows.append(("`velmora`, 100,000 frames of 1×1, default threads ÷ `--threads 0`",
                 paired_ratio(tool, "tool/velmora/1x1/threads:default", "tool/velmora/1x1/threads:0"),
                 TARGETS["tool_tiny_vs_calling_thread"], None))
    frei0r = tool_rounds(os.path.join(results, "frei0r.jsonl"))
    copy_f = seconds(frei0r, "frei0r/copy/1080p")
    for key, what in (("frei0r", "defaults"), ("frei0r_one_point", "one-point")):
        pool = paired_ratio(frei0r, f"frei0r/{key}/1080p", "frei0r/copy_pool/1080p")
        rows.append((f"ffmpeg with velmora.so (frei0r), {what}, 1080p 4:2:0 8-bit ÷ ffmpeg with a frei0r "
                     "filter that only copies its input (`memcpy`)",
                     paired_ratio(frei0r, f"frei0r/{key}/1080p", "frei0r/copy/1080p"),
                     TARGETS["frei0r_vs_copy"], None,
                     f"the copy {fmt(copy_f, 3)} s, {fmt(paired_ratio(frei0r, 'frei0r/copy/1080p', 'frei0r/conversions/1080p'))} × "
                     f"the conversions alone; {spread(paired_ratios(frei0r, f'frei0r/{key}/1080p', 'frei0r/copy/1080p'))}; "
                     f"÷ the copy shared by 8 workers: {fmt(pool)}" if copy_f else None))
    w("## Targets\n")
    w("Each ratio against its limit, and the default passes (AVX2 here) against the tighter limits "
      "their path is held to as well. The ratios to the copy at all cores come from the pass (or the "
      "frame) and the copy timed in turn, frame by frame on the same pool: the median over 15 "
      "repetitions of each one's median frame-by-frame ratio, which a spell of load from another "
      "process moves little." + WARM_NOTE + "\n")
    w("| ratio | measured | limit | AVX2 path's limit | the floor, in the same run |\n|---|---|---|---|---|")
    for row in rows:
        text, value, limit, avx2_limit = row[:4]
        floor = row[4] if len(row) > 4 and row[4] else "–"
        w(f"| {text} | {fmt(value)} | {limit_cell(value, limit)} | {limit_cell(value, avx2_limit)} | {floor} |")
    w("")

    w("## All cores against the copy, frame by frame\n")
    w(f"The one-point pass alone and the whole one-point frame through FilterProc, each timed in turn "
      f"with the non-temporal copy of the same bytes on the same pool of {cores} threads, each reading "
      "what the other wrote: median ms of each, and the median frame-by-frame ratio (medians over 15 "
      "repetitions).\n")
    w("| passes | frame | timed | median ms | copy, median ms | ratio |\n|---|---|---|---|---|---|")
    for title, runs, set_name in pass_sets:
        for fr in FRAMES:
            for what in ("pass", "frame"):
                r = runs.get(f"against_copy/{what}/{fr}/threads:{cores}")
                if r:
                    w(f"| {set_name} | {fr} | {what} | {fmt(r.get('frame_ms'))} | {fmt(r.get('copy_ms'))} | "
                      f"{fmt(r.get('ratio'))} |")
    w("")

    # This run's ratios, as a milestone of bench/milestones.json takes them.
    with open(os.path.join(results, "ratios.json"), "w") as f:
        json.dump({text: round(value, 2) for text, value, *_ in rows if value is not None}, f,
                  ensure_ascii=False, indent=1)
    # Earlier runs, as bench/milestones.json keeps them.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "milestones.json")) as f:
        milestones = json.load(f)
    w("## Before and after\n")
    w("The same ratios in earlier runs of this script, after the changes named below "
      "(`bench/milestones.json`), beside this run.\n")
    for i, m in enumerate(milestones, 1):
        w(f"{i}. {m['commit']} ({m['date']}): {m['change']}.")
    w("")
    w("| ratio | " + " | ".join(f"{i}. {m['commit']}" for i, m in enumerate(milestones, 1)) +
      " | this run |\n|---|" + "---|" * (len(milestones) + 1))
    for text, value, *_ in rows:
        w(f"| {text} | " + " | ".join(fmt(m["ratios"].get(text)) for m in milestones) + f" | {fmt(value)} |")
    w("")

    # Whole frames and passes.
    for title, runs, set_name in pass_sets:
        if not runs:
            continue
        w(f"## Whole frames through FilterProc, {title} ({set_name} passes)\n")
        w("Median ms per frame at each thread count; the last column: values/s and bytes/s at all cores.\n")
        w("| frame | mode | " + " | ".join(f"threads {t}" for t in threads) + " | all cores |")
        w("|---|---|" + "---|" * (len(threads) + 1))
        for fr in FRAMES:
            for mode, it in FRAME_ROWS:
                base = f"frame/{mode}/x{it}/{fr}/threads:"
                cells = [fmt(ms(runs, base + str(t))) for t in threads]
                top = runs.get(base + str(cores), {})
                tail = (f"{top['values_per_s'] / 1e9:.2f} Gvalues/s, {top['bytes_per_s'] / 1e9:.1f} GB/s"
                        if top else "–")
                w(f"| {fr} | {mode.replace('_', '-')} ×{it} | " + " | ".join(cells) + f" | {tail} |")
        w("")
        w(f"## Each pass alone, {title} ({set_name} passes)\n")
        w("Median ms per frame (the pass over the whole frame), and the ratio to the "
          "non-temporal copy of the same bytes at the same thread count.\n")
        w("| frame | pass | " + " | ".join(f"threads {t}" for t in threads) + " |")
        w("|---|---|" + "---|" * len(threads))
        for fr in FRAMES:
            for p in PASSES + ["stream_copy", "memcpy"]:
                kind = "floor" if p in ("stream_copy", "memcpy") else "pass"
                cells = []
                for t in threads:
                    v = ms(runs, f"{kind}/{p}/{fr}/threads:{t}")
                    floor = ms(runs, f"floor/stream_copy/{fr}/threads:{t}")
                    cell = fmt(v)
                    if kind == "pass" and v is not None and floor:
                        cell += f" ({v / floor:.1f}× copy)"
                    cells.append(cell)
                w(f"| {fr} | {p.replace('_', ' ')} | " + " | ".join(cells) + " |")
        w("")
        w(f"## Thread-scaling efficiency, {title}\n")
        w("Time at one thread ÷ (N × time at N threads); 1.00 is perfect.\n")
        w("| frame | what | " + " | ".join(f"N={t}" for t in threads if t > 1) + " |")
        w("|---|---|" + "---|" * len([t for t in threads if t > 1]))
        for fr in ("1080p", "2160p"):
            for label, base in (("one-point pass", f"pass/one_point/{fr}"), ("residual pass", f"pass/residual/{fr}"),
                                ("correct pass", f"pass/correct/{fr}"),
                                ("five-point frame ×1", f"frame/five_point/x1/{fr}"),
                                ("non-temporal copy", f"floor/stream_copy/{fr}"), ("memcpy", f"floor/memcpy/{fr}")):
                one = ms(runs, f"{base}/threads:1")
                cells = [fmt(ratio(one, t * ms(runs, f"{base}/threads:{t}") if ms(runs, f"{base}/threads:{t}") else None))
                         for t in threads if t > 1]
                w(f"| {fr} | {label} | " + " | ".join(cells) + " |")
        w("")

    # Peers.
    w("## Peers, one thread\n")
    w("Median ms per frame. medianBlur is `cv::medianBlur(src, dst, 3)` on the same frame as "
      "`CV_16SC3` (it computes the plain 3×3 median, without Velmora's gate); the scalar model is "
      "`tests/model.cpp`, what plain C++ gives. Velmora one-point: the frame through FilterProc on a pool of one thread.\n")
    w("| frame | medianBlur (default) | Velmora one-point (default) | Velmora one-point (SSE2) | scalar model one-point | scalar model five-point | one-point ÷ medianBlur | model ÷ one-point |")
    w("|---|---|---|---|---|---|---|---|")
    for fr in FRAMES:
        mb = ms(default, f"peer/medianBlur/{fr}/threads:1")
        one = ms(default, f"frame/one_point/x1/{fr}/threads:1")
        one_s = ms(sse2, f"frame/one_point/x1/{fr}/threads:1")
        m1 = ms(default, f"peer/model_one_point/{fr}/threads:1")
        m5 = ms(default, f"peer/model_five_point/{fr}/threads:1")
        w(f"| {fr} | {fmt(mb)} | {fmt(one)} | {fmt(one_s)} | {fmt(m1)} | {fmt(m5)} | {fmt(ratio(one, mb))} | {fmt(ratio(m1, one), 0)} |")
    w("")
    w("With `OPENCV_CPU_DISABLE=AVX,AVX2` (a process of its own, Velmora's rows timed again beside it):\n")
    w("| 1080p, one thread | medianBlur | Velmora one-point | Velmora five-point | one-point ÷ medianBlur |")
    w("|---|---|---|---|---|")
    for label, runs in (("default passes", cv_sse), ("SSE2 forced", cv_sse_sse2)):
        mb = ms(runs, "peer/medianBlur/1080p/threads:1")
        one = ms(runs, "frame/one_point/x1/1080p/threads:1")
        five = ms(runs, "frame/five_point/x1/1080p/threads:1")
        w(f"| {label} | {fmt(mb)} | {fmt(one)} | {fmt(five)} | {fmt(ratio(one, mb))} |")
    w("")

    # The kernels through their plain entry.
    kernel_frames = ("1080p", "2160p")
    w("## Store kinds, warm and cold\n")
    w("The passes through their plain entry (`bench/kernel_timer.cpp`), natively, with the output "
      "stored as the pass's footprint against the largest cache decides (*by size*: cached where the "
      "rows the pass reads and writes fit, streamed where they do not), always streamed, or always "
      "cached, beside the non-temporal copy and memcpy of the same bytes. Each timed run follows an "
      "untimed one of the same kind, so it finds the images where its kind leaves them; *warm*: "
      "back to back, *cold*: after a buffer four times the cache was written over. Median ms over "
      f"the rounds; the largest cache here: {int(next((json.loads(l)['last_level_cache_bytes'] for l in open(os.path.join(results, 'kernels-native.jsonl')) if 'last_level' in l), 0)) >> 20} MiB.\n"
      if os.path.exists(os.path.join(results, "kernels-native.jsonl")) else "Not measured.\n")
    w("| set | frame | threads | cache | one-point by size | streamed | cached | residual by size | streamed | cached | non-temporal copy | memcpy |")
    w("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for st in kernel_sets:
        for fr in kernel_frames:
            for t in (1, cores):
                for temp in ("warm", "cold"):
                    b = f"stores_{temp}/{st}/{fr}/threads:{t}/"
                    cells = [fmt(kn.get(b + v)) for v in (
                        "one_point/by_size", "one_point/streamed", "one_point/cached", "residual/by_size",
                        "residual/streamed", "residual/cached", "stream_copy", "memcpy")]
                    w(f"| {st} | {fr} | {t} | {temp} | " + " | ".join(cells) + " |")
    w("")
    w("## The store fence\n")
    w("Each worker ends its share of a pass that streams with one store fence, so that the "
      "visibility of its streamed output does not rest on the executor. The passes with streamed "
      "stores, with the fence and without it, timed in turn: median ms, and the ratio.\n")
    w("| build | set | frame | threads | one-point fenced | unfenced | ratio | residual fenced | unfenced | ratio |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    for label, km in (("native", kn), ("32-bit, wine", kw)):
        for st in kernel_sets:
            for fr in kernel_frames:
                for t in (1, cores):
                    b = f"fence/{st}/{fr}/threads:{t}/"
                    op, opu = km.get(b + "one_point/fenced"), km.get(b + "one_point/unfenced")
                    rf, ru = km.get(b + "residual/fenced"), km.get(b + "residual/unfenced")
                    if op is None:
                        continue
                    w(f"| {label} | {st} | {fr} | {t} | {fmt(op)} | {fmt(opu)} | {fmt(ratio(op, opu))} | "
                      f"{fmt(rf)} | {fmt(ru)} | {fmt(ratio(rf, ru))} |")
    w("")
    w("## The hand-written loops against the intrinsic code\n")
    w("The 32-bit builds run the widest steps of the median rows' pairs (every set) and of the "
      "correction (AVX2) through loops written out by hand: 8 general and 8 vector registers are "
      "too few for GCC to keep them in registers. The same passes under wine with the loops and "
      "with `kPassNoHandLoop` (the intrinsic code), timed in turn (median ms, ratio), and the "
      "instructions of each loop's step in the built DLL (a pair's step covers both rows).\n")
    sizes = loop_sizes(os.path.join(win32, "velmora-symbols.auf"))
    w("| set | pass | frame | threads | hand-written | intrinsic | ratio | instructions a step, hand-written | compiled |")
    w("|---|---|---|---|---|---|---|---|---|")
    names = {"one_point": "OnePointKernel", "residual": "ResidualKernel", "correct": "MseCorrectKernel"}
    for st in kernel_sets:
        for p in ("one_point", "residual", "correct"):
            for fr in kernel_frames:
                for t in (1, cores):
                    b = f"hand_loops/{st}/{fr}/threads:{t}/{p}/"
                    hv, iv = kw.get(b + "hand"), kw.get(b + "intrinsic")
                    if hv is None:
                        continue
                    hs, cs = sizes.get(f"{names[p]}_{st}", (None, None))
                    w(f"| {st} | {p.replace('_', '-')} | {fr} | {t} | {fmt(hv)} | {fmt(iv)} | {fmt(ratio(hv, iv))} | "
                      f"{hs if hs else '– (none)'} | {cs if cs else '–'} |")
    w("")

    w("## The command-line tool against ffmpeg\n")
    w("`velmora` (the native build) reading and writing Y4M files, beside ffmpeg on the same clip: 100 frames "
      "of 1920×1080 4:2:0 8-bit, `testsrc2` with grain that changes every frame (`bench/tool_speed.sh`). "
      "The runs take turns round after round, the order turning each round; wall time of the whole "
      "process, median over the rounds, and each run's time ÷ the copy's in the same round, median over "
      "the rounds. ffmpeg's `median` is its 3×3 median (radius 1) on every plane; `hqdn3d` at its defaults. "
      "The output is removed before each run, so that none pays for discarding the one before it. "
      "*After 6 s idle*: the copy and velmora again, taking turns, each started 6 s after the last run "
      "ended: on this virtual machine a write of 2 MiB or more into the page cache then took about ten "
      "times as long as one of 256 KiB, which is why velmora writes in pieces of 256 KiB, as ffmpeg does; "
      "the ratio there is of those two runs. A named OUTPUT is put on the disk before its rename: "
      "velmora starts every 32 MB for the disk as it writes the file and waits for the 32 MB before, "
      "so that its final fsync finds little left; the copy and `velmora … - > out.y4m` leave their "
      "file to the page cache, and the copy followed by `sync out.y4m` is what a user who wants the "
      "file on the disk runs instead.\n")
    w("| run | median s | fps | ÷ ffmpeg copy |\n|---|---|---|---|")
    labels = {"ffmpeg_copy": "`ffmpeg -i in.y4m -f yuv4mpegpipe out.y4m` (a plain copy)",
              "ffmpeg_copy_sync": "the plain copy, then `sync out.y4m` (its file on the disk)",
              "velmora": "`velmora in.y4m out.y4m` (defaults: five-point, MSE 108, count 1)",
              "velmora_stdout": "`velmora in.y4m - > out.y4m` (in place: no temporary file, no fsync)",
              "velmora_one_point": "`velmora --one-point in.y4m out.y4m`",
              "velmora_auto": "`velmora --mse auto in.y4m out.y4m`",
              "ffmpeg_median": "`ffmpeg -i in.y4m -vf median …`",
              "ffmpeg_hqdn3d": "`ffmpeg -i in.y4m -vf hqdn3d …`",
              "ffmpeg_copy_idle": "the plain copy, after 6 s idle",
              "velmora_idle": "`velmora in.y4m out.y4m`, after 6 s idle"}
    w_timed_rows(w, tool, "tool", labels,
                 lambda key: "tool/ffmpeg_copy_idle/1080p" if key.endswith("_idle") else "tool/ffmpeg_copy/1080p")
    for th in ("default", "0"):
        name = f"tool/velmora/1x1/threads:{th}"
        if name in tool:
            label = f"`velmora{' --threads 0' if th == '0' else ''}` on {tool[name][0]:,} frames of 1×1"
            w(timed_row(label, tool[name], "–"))
    w("")

    w_frei0r(w, frei0r)

    w("## velmora.auf2 in the 64-bit editor's stand-in\n")
    w("One `func_proc_video` call of velmora.auf2 under wine (64-bit prefix), through the stand-in "
      "(`bench/plugin2_timer.cpp`), the host's copies of the image into the plug-in's buffer and back "
      "out included, against those two copies alone, timed in turn call by call: median ms of each "
      "and the median call-by-call ratio, medians over the rounds. *1 thread*: `VELMORA_THREADS=1`; "
      "*SSE2*: `VELMORA_ISA=sse2` (its RGBA rows are the scalar conversion); each a fresh load of the DLL.\n")
    w("| mode | frame | threads | passes | call ms | host copy ms | call ÷ copy |\n|---|---|---|---|---|---|---|")
    for name in sorted(p2, key=lambda n: (n.split("/")[2], n.split("/")[1] != "five_point", n)):
        _, mode, fr, th, st = name.split("/")
        c, cp, rt = p2[name]
        w(f"| {mode.replace('_', '-')} | {fr} | {th.split(':')[1]} | {st} | {fmt(c)} | {fmt(cp)} | {fmt(rt)} |")
    w("")

    # Wine.
    w("## velmora.auf under wine against the native build\n")
    w("The same frame timer (`bench/frame_timer.cpp`) built both ways, through the stand-in "
      "and its pool, natively and under wine loading the real DLL, in alternating rounds (the order "
      "of the two turning each round): median ms per frame over all rounds, and wine ÷ native of "
      "each round's median frames, their median and their range over the rounds.\n")
    w("| passes | frame | native | wine | wine ÷ native | range over the rounds |\n|---|---|---|---|---|---|")
    for sse, (nat, wine) in timers.items():
        frames = [n for n in nat if n.startswith("frame/")]
        for name in sorted(frames, key=lambda n: (FRAMES.index(n.split("/")[3]) if n.split("/")[3] in FRAMES else 9, n)):
            mid, lo, hi = wine_ratios[sse].get(name, (None, None, None))
            w(f"| {'SSE2 forced' if sse == '1' else 'default'} | {name.replace('frame/', '')} | {fmt(nat[name])} | "
              f"{fmt(wine.get(name))} | {fmt(mid)} | {fmt(lo)} – {fmt(hi)} |")
    w("")
    w("## The executor's own cost\n")
    w("One executor call of the stand-in's pool with a worker that does nothing, median µs: "
      "the price of waking the workers and waiting for them, paid by every pass.\n")
    w("| threads | native (Google Benchmark) | native (frame timer) | wine (frame timer) |\n|---|---|---|---|")
    nat, wine = timers["0"]
    for t in threads[1:]:
        name = f"executor/empty/threads:{t}"
        gbv = ms(default, name)
        w(f"| {t} | {fmt(gbv * 1e3 if gbv is not None else None)} | "
          f"{fmt(nat[name] * 1e3 if name in nat else None)} | {fmt(wine[name] * 1e3 if name in wine else None)} |")
    w("")
    w(f"![Thread scaling]({os.path.relpath(png_path, os.path.dirname(md_path) or '.')})\n")

    # The temporal gate's measurements, taken by hand, come before tools/quality's
    # report, which stays the last section.
    temporal = os.path.join(os.path.dirname(os.path.abspath(__file__)), "temporal.md")
    if os.path.exists(temporal):
        out.append(open(temporal).read())
    quality = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quality.md")
    if os.path.exists(quality):
        out.append(open(quality).read())
    with open(md_path, "w") as f:
        f.write("\n".join(out))

    # Plot: bytes/s against threads, the copies as the ceiling.
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.5), sharey=False)
    ts = [t for t in threads if t > 0]
    for ax, fr in zip(axes, ("1080p", "2160p")):
        for label, name, runs, style in (
                ("one-point pass", f"pass/one_point/{fr}", default, "o-"),
                ("one-point pass, SSE2", f"pass/one_point/{fr}", sse2, "o--"),
                ("residual pass", f"pass/residual/{fr}", default, "s-"),
                ("correct pass", f"pass/correct/{fr}", default, "^-"),
                ("five-point frame", f"frame/five_point/x1/{fr}", default, "d-"),
                ("non-temporal copy", f"floor/stream_copy/{fr}", default, "k-"),
                ("memcpy", f"floor/memcpy/{fr}", default, "k:")):
            ys = [runs.get(f"{name}/threads:{t}", {}).get("bytes_per_s") for t in ts]
            pts = [(t, y / 1e9) for t, y in zip(ts, ys) if y]
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], style, label=label)
        ax.set_title(f"{fr}: frame bytes read + written per second")
        ax.set_xlabel("threads")
        ax.set_ylabel("GB/s (log scale)")
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xticks(ts)
        ax.set_xticklabels([str(t) for t in ts])
        ax.grid(True, alpha=0.3)
    axes[0].legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(png_path, dpi=110)


if __name__ == "__main__":
    main()
