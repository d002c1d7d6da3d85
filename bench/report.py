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
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from prose import reader  # noqa: E402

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


def plugin2_floors(path, name):
    """Text of the call's floors timed after its calls (velmora2-timer at all
    cores): per round the median sample-by-sample ratio of each to the host's
    copies timed in turn with it,
    the median over the rounds and their middle half."""
    labels = {"convert_floor_ns": "the RGBA rows converted in and out alone",
              "passes_floor_ns": "the passes alone on band images in each core's cache",
              "wake_floor_ns": "a pool's round of an empty job"}
    found = {k: [] for k in labels}
    for r in json_lines(path):
        if r["name"] != name:
            continue
        for k in labels:
            if k in r:
                copies = r.get("floor_copy_ns", r["copy_ns"])
                found[k].append(statistics.median(a / b for a, b in zip(r[k], copies)))
    parts = [f"{labels[k]} {fmt(statistics.median(v))} ({spread(v)})" for k, v in found.items() if v]
    return ("; beside it, the host's copies with, between them at all cores, " + ", ".join(parts)
            if parts else "")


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


prose = reader(os.path.join(os.path.dirname(os.path.abspath(__file__)), "report.txt"))


def w_frei0r(w, frei0r):
    """The section on the frei0r plug-in in ffmpeg (bench/frei0r_speed.sh)."""
    w(prose("frei0r"))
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


def w_header(rep):
    """The title, the machine and the builds measured, and what the frames are."""
    ctx, ctx_cv, ctx_sse2, native, w, win32 = rep.ctx, rep.ctx_cv, rep.ctx_sse2, rep.native, rep.w, rep.win32
    model, ncpu, caches = machine()
    nflags = cache_flags(native)
    wflags = cache_flags(win32)
    w(prose("intro",
          date=datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC'),
          commit=run(['git', 'rev-parse', '--short', 'HEAD']),
          local_changes=' (with local changes)' if run(['git', 'status', '--porcelain', '--untracked-files=no']) else '',
          model=model,
          ncpu=ncpu,
          caches=caches,
          system=platform.system(),
          release=platform.release(),
          load=' '.join(f'{x:.1f}' for x in os.getloadavg()),
          native_compiler=run([nflags.get('CMAKE_CXX_COMPILER', 'c++'), '--version']).splitlines()[0] if nflags else '?',
          native_flags=nflags.get('CMAKE_CXX_FLAGS_RELEASE', '?')))
    wc = wflags.get("CMAKE_CXX_COMPILER", "i686-w64-mingw32-g++-posix")
    w(prose("toolchains",
          win32_compiler=run([wc, '--version']).splitlines()[0] if wflags else '?',
          win32_flags=wflags.get('CMAKE_CXX_FLAGS_RELEASE', '?'),
          wine=run(['wine', '--version']),
          opencv=ctx.get('opencv', 'absent'),
          medianblur_path=ctx.get('opencv_medianblur_path', '?'),
          medianblur_path_sse=ctx_cv.get('opencv_medianblur_path', '?'),
          cpu_features=ctx.get('opencv_cpu_features', '?'),
          passes=ctx.get('velmora_passes', '?'),
          passes_sse2=ctx_sse2.get('velmora_passes', '?'),
          benchmark_version=run(['dpkg-query', '-W', '-f=${Version}', 'libbenchmark-dev']) or '?',
          benchmark_build=ctx.get('library_build_type', '?')))
    w("")
    w(prose("frames"))


def rows_spatial(rep):
    """The target rows of the passes against medianBlur and the copies."""
    cores, cv_sse, cv_sse_sse2, default, sse2 = rep.cores, rep.cv_sse, rep.cv_sse_sse2, rep.default, rep.sse2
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
    rep.rows = rows


def rows_wine(rep):
    """The target rows of velmora.auf under wine against the native build."""
    cores, results, rows = rep.cores, rep.results, rep.rows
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
    rep.timers, rep.wine_ratios = timers, wine_ratios


def rows_kernels(rep):
    """The target rows of the kernels through their plain entry."""
    cores, results, rows = rep.cores, rep.results, rep.rows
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
    rep.kernel_sets, rep.kn, rep.kw = kernel_sets, kn, kw


def rows_products(rep):
    """The target rows of velmora.auf2, the tool and the frei0r plug-in."""
    cores, results, rows = rep.cores, rep.results, rep.rows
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
                     f"{fmt(bound)} ({bound_spread})"
                     f"{plugin2_floors(os.path.join(results, 'plugin2.jsonl'), name)}" if cp else None))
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
    rep.frei0r, rep.p2, rep.tool = frei0r, p2, tool


def w_targets(rep):
    """Each target row against its limits, and all cores against the copy."""
    cores, pass_sets, rows, w = rep.cores, rep.pass_sets, rep.rows, rep.w
    w(prose("targets"))
    for row in rows:
        text, value, limit, avx2_limit = row[:4]
        floor = row[4] if len(row) > 4 and row[4] else "–"
        w(f"| {text} | {fmt(value)} | {limit_cell(value, limit)} | {limit_cell(value, avx2_limit)} | {floor} |")
    w("")

    w(prose("against_copy", cores=cores))
    for title, runs, set_name in pass_sets:
        for fr in FRAMES:
            for what in ("pass", "frame"):
                r = runs.get(f"against_copy/{what}/{fr}/threads:{cores}")
                if r:
                    w(f"| {set_name} | {fr} | {what} | {fmt(r.get('frame_ms'))} | {fmt(r.get('copy_ms'))} | "
                      f"{fmt(r.get('ratio'))} |")
    w("")


def w_milestones(rep):
    """This run's ratios beside the earlier runs bench/milestones.json keeps."""
    results, rows, w = rep.results, rep.rows, rep.w
    # This run's ratios, as a milestone of bench/milestones.json takes them.
    with open(os.path.join(results, "ratios.json"), "w") as f:
        json.dump({text: round(value, 2) for text, value, *_ in rows if value is not None}, f,
                  ensure_ascii=False, indent=1)
    # Earlier runs, as bench/milestones.json keeps them.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "milestones.json")) as f:
        milestones = json.load(f)
    w(prose("before_after"))
    for i, m in enumerate(milestones, 1):
        w(f"{i}. {m['commit']} ({m['date']}): {m['change']}.")
    w("")
    w("| ratio | " + " | ".join(f"{i}. {m['commit']}" for i, m in enumerate(milestones, 1)) +
      " | this run |\n|---|" + "---|" * (len(milestones) + 1))
    for text, value, *_ in rows:
        w(f"| {text} | " + " | ".join(fmt(m["ratios"].get(text)) for m in milestones) + f" | {fmt(value)} |")
    w("")


def w_pass_sets(rep):
    """Whole frames, each pass alone and the thread scaling, per set of passes."""
    cores, pass_sets, threads, w = rep.cores, rep.pass_sets, rep.threads, rep.w
    # Whole frames and passes.
    for title, runs, set_name in pass_sets:
        if not runs:
            continue
        w(prose("whole_frames", title=title, set_name=set_name))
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
        w(prose("each_pass", title=title, set_name=set_name))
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
        w(prose("scaling", title=title))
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


def w_peers(rep):
    """Velmora against medianBlur and the scalar model, one thread."""
    cv_sse, cv_sse_sse2, default, sse2, w = rep.cv_sse, rep.cv_sse_sse2, rep.default, rep.sse2, rep.w
    # Peers.
    w(prose("peers"))
    for fr in FRAMES:
        mb = ms(default, f"peer/medianBlur/{fr}/threads:1")
        one = ms(default, f"frame/one_point/x1/{fr}/threads:1")
        one_s = ms(sse2, f"frame/one_point/x1/{fr}/threads:1")
        m1 = ms(default, f"peer/model_one_point/{fr}/threads:1")
        m5 = ms(default, f"peer/model_five_point/{fr}/threads:1")
        w(f"| {fr} | {fmt(mb)} | {fmt(one)} | {fmt(one_s)} | {fmt(m1)} | {fmt(m5)} | {fmt(ratio(one, mb))} | {fmt(ratio(m1, one), 0)} |")
    w("")
    w(prose("peers_sse"))
    for label, runs in (("default passes", cv_sse), ("SSE2 forced", cv_sse_sse2)):
        mb = ms(runs, "peer/medianBlur/1080p/threads:1")
        one = ms(runs, "frame/one_point/x1/1080p/threads:1")
        five = ms(runs, "frame/five_point/x1/1080p/threads:1")
        w(f"| {label} | {fmt(mb)} | {fmt(one)} | {fmt(five)} | {fmt(ratio(one, mb))} |")
    w("")


def w_stores(rep):
    """The store kinds, warm and cold, and the store fence."""
    cores, kernel_sets, kn, kw, results, w = rep.cores, rep.kernel_sets, rep.kn, rep.kw, rep.results, rep.w
    # The kernels through their plain entry.
    kernel_frames = ("1080p", "2160p")
    native_kernels = os.path.join(results, "kernels-native.jsonl")
    if os.path.exists(native_kernels):
        with open(native_kernels) as f:
            cache = next((json.loads(l)["last_level_cache_bytes"] for l in f if "last_level" in l), 0)
        w(prose("stores", cache_mib=int(cache) >> 20))
    else:
        w(prose("stores_unmeasured"))
    w(prose("stores_table"))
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
    w(prose("fence"))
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
    rep.kernel_frames = kernel_frames


def w_hand_loops(rep):
    """The 32-bit builds' hand-written loops against the intrinsic code."""
    cores, kernel_frames, kernel_sets, kw, w, win32 = rep.cores, rep.kernel_frames, rep.kernel_sets, rep.kw, rep.w, rep.win32
    w(prose("hand_loops"))
    sizes = loop_sizes(os.path.join(win32, "velmora-symbols.auf"))
    w(prose("hand_loops_table"))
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


def w_products(rep):
    """The tool against ffmpeg, the frei0r plug-in, and velmora.auf2."""
    frei0r, p2, tool, w = rep.frei0r, rep.p2, rep.tool, rep.w
    w(prose("tool"))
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

    w(prose("plugin2"))
    for name in sorted(p2, key=lambda n: (n.split("/")[2], n.split("/")[1] != "five_point", n)):
        _, mode, fr, th, st = name.split("/")
        c, cp, rt = p2[name]
        w(f"| {mode.replace('_', '-')} | {fr} | {th.split(':')[1]} | {st} | {fmt(c)} | {fmt(cp)} | {fmt(rt)} |")
    w("")


def w_wine(rep):
    """velmora.auf under wine, the executor's own cost, and the scaling plot's link."""
    default, md_path, png_path, threads, timers, w, wine_ratios = rep.default, rep.md_path, rep.png_path, rep.threads, rep.timers, rep.w, rep.wine_ratios
    # Wine.
    w(prose("wine"))
    for sse, (nat, wine) in timers.items():
        frames = [n for n in nat if n.startswith("frame/")]
        for name in sorted(frames, key=lambda n: (FRAMES.index(n.split("/")[3]) if n.split("/")[3] in FRAMES else 9, n)):
            mid, lo, hi = wine_ratios[sse].get(name, (None, None, None))
            w(f"| {'SSE2 forced' if sse == '1' else 'default'} | {name.replace('frame/', '')} | {fmt(nat[name])} | "
              f"{fmt(wine.get(name))} | {fmt(mid)} | {fmt(lo)} – {fmt(hi)} |")
    w("")
    w(prose("executor"))
    nat, wine = timers["0"]
    for t in threads[1:]:
        name = f"executor/empty/threads:{t}"
        gbv = ms(default, name)
        w(f"| {t} | {fmt(gbv * 1e3 if gbv is not None else None)} | "
          f"{fmt(nat[name] * 1e3 if name in nat else None)} | {fmt(wine[name] * 1e3 if name in wine else None)} |")
    w("")
    w(f"![Thread scaling]({os.path.relpath(png_path, os.path.dirname(md_path) or '.')})\n")


def w_file(rep):
    """The measurements taken by hand and the quality report after, and the file written."""
    md_path, out = rep.md_path, rep.out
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


def plot(rep):
    """Bytes/s against threads, the copies as the ceiling."""
    default, png_path, sse2, threads = rep.default, rep.png_path, rep.sse2, rep.threads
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
    rep = types.SimpleNamespace(**locals())
    w_header(rep)
    rows_spatial(rep)
    rows_wine(rep)
    rows_kernels(rep)
    rows_products(rep)
    w_targets(rep)
    w_milestones(rep)
    w_pass_sets(rep)
    w_peers(rep)
    w_stores(rep)
    w_hand_loops(rep)
    w_products(rep)
    w_wine(rep)
    w_file(rep)
    plot(rep)


if __name__ == "__main__":
    main()
