"""The report of tools/quality_footage.py: its targets, and every case."""
import os

from prose import reader


prose = reader(os.path.join(os.path.dirname(os.path.abspath(__file__)), "quality_footage.txt"))


def label(c):
    sigma = "codec only" if c["sigma"] is None else f"σ {c['sigma']}"
    return f"{c['picture']}, {c['kind']}, {sigma}"


def write(done, elapsed, pictures, w, h, frames):
    out = []
    put = out.append
    graded = [c for c in done if c["sigma"] is not None and c["sigma"] >= 3]
    clean = [c for c in done if c["sigma"] == 0]
    rows = []

    def target(what, failing, measured, limit):
        rows.append((what, measured, limit, "yes" if not failing else f"**no** ({len(failing)}: "
                     + "; ".join(label(c) for c in failing[:6]) + ("; …" if len(failing) > 6 else "") + ")"))

    worst = min(done, key=lambda c: c["auto"] - c["untouched"])
    target("`--mse auto` against the untouched input, every case",
           [c for c in done if c["auto"] - c["untouched"] < -0.05],
           f"{worst['auto'] - worst['untouched']:+.2f} dB at worst ({label(worst)})", "≥ −0.05 dB")
    target("σ 0: `--mse auto` writes the input byte for byte", [c for c in clean if not c["identical"]],
           f"{sum(c['identical'] for c in clean)} of {len(clean)}", "all")
    if graded:
        worst = min(graded, key=lambda c: c["auto"] - c["best"])
        target("σ 3 and more: `--mse auto` against the best fixed MSE",
               [c for c in graded if c["auto"] - c["best"] < -0.3],
               f"{worst['auto'] - worst['best']:+.2f} dB at worst ({label(worst)})", "≥ −0.3 dB")
    worst = min(done, key=lambda c: c["temporal"] - c["auto"])
    target("`--mse auto --temporal auto` against `--mse auto`, every case",
           [c for c in done if c["temporal"] - c["auto"] < -0.05],
           f"{worst['temporal'] - worst['auto']:+.2f} dB at worst ({label(worst)})", "≥ −0.05 dB")
    target("`--suggest` advises, in English and Japanese, what `--mse auto --count auto` ends with, each mode",
           [c for c in done if not c["suggest agrees"]], f"{sum(c['suggest agrees'] for c in done)} of {len(done)}",
           "all")
    target("`--suggest` says \"leave it off\" where auto leaves both modes off, and only there",
           [c for c in done if c["suggest off"] != c["auto, count auto off"]],
           f"{sum(c['suggest off'] == c['auto, count auto off'] for c in done)} of {len(done)}", "all")
    target("The best fixed MSE lies inside the grid searched", [c for c in done if c["edge"]],
           f"{sum(not c['edge'] for c in done)} of {len(done)}", "all")
    parts = ", ".join(f"`{p}` ({n})" for n, (p, _) in pictures.items())
    put(prose("intro", minutes=elapsed / 60, parts=parts, w=w, h=h, frames=frames))
    put(prose("targets_table"))
    for r in rows:
        put("| " + " | ".join(r) + " |")
    put("")
    put(prose("cases_table"))
    for c in done:
        same = " (identical)" if c["identical"] else ""
        put(f"| {label(c)} | {c['sigma hat']:.1f} | {c['untouched']:.2f} | {c['auto']:.2f} ({c['auto mse']}){same} | "
            f"{c['auto'] - c['untouched']:+.2f} | {c['best']:.2f} ({c['best mse']}) | {c['auto'] - c['best']:+.2f} | "
            f"{c['temporal']:.2f} ({c['temporal mse']}) | {c['temporal'] - c['auto']:+.2f} | "
            f"{'yes' if c['suggest agrees'] else '**no**'} |")
    put("")
    return "\n".join(out).replace("-0.00", "+0.00") + "\n"
