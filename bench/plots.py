"""The benchmarks' figures, drawn with matplotlib (Debian's python3-matplotlib).

    /usr/bin/python3 bench/plots.py soak docs/soak.csv docs/soak.png
    /usr/bin/python3 bench/plots.py ratios docs/frame_rate.json docs/frame_ratios.png
"""

import csv
import json
import os
import sys


def _pyplot():
    try:
        import matplotlib
    except ImportError:
        # Debian's package is for the system interpreter; another one first on PATH lacks it.
        if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
        raise
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def soak(samples, path):
    """samples: (minute, rss KiB, cpu % of one core, frames in that minute)."""
    plt = _pyplot()
    minutes = [s[0] for s in samples]
    fig, memory = plt.subplots(figsize=(7, 3.2), dpi=100)
    memory.plot(minutes, [s[1] / 1024.0 for s in samples], color="tab:blue", label="resident memory (MiB)")
    memory.set_xlabel("minutes")
    memory.set_ylabel("resident memory (MiB)")
    memory.set_ylim(bottom=0, top=max([s[1] / 1024.0 for s in samples] + [1]) * 1.3)
    cpu = memory.twinx()
    cpu.plot(minutes, [s[2] for s in samples], color="tab:red", label="CPU (% of one core)")
    cpu.set_ylabel("CPU (% of one core)")
    cpu.set_ylim(bottom=0, top=max([s[2] for s in samples] + [1]) * 1.5)
    lines = memory.get_lines() + cpu.get_lines()
    memory.legend(lines, [line.get_label() for line in lines], loc="lower right")
    memory.set_title("Soak: freq 10, camera switching, server restarted every minute")
    memory.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def ratios(cases, path):
    """cases: [{"name", "ratio", "target", optional "low", "high", optional "free", "x",
    "free_x": {"ratio", "low", "high"}} ...]; each ratio is the viewer's CPU per frame over the
    floor's at the viewer's own rate ("free": over the floor run flat out; "x" and "free_x" the
    same with each one's X server counted in), low and high the range over several rounds."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(9, 4.2), dpi=100)
    xs = list(range(len(cases)))
    series = [("paced", cases, "tab:blue", "viewer / floor asking at the viewer's rate")]
    for key, colour, label in (("x", "navy", "the same, each with its X server"),
                               ("free", "tab:gray", "viewer / floor run flat out"),
                               ("free_x", "dimgray", "the same, each with its X server")):
        if all(key in c for c in cases):
            series.append((key, [c[key] for c in cases], colour, label))
    width = 0.8 / len(series)
    tops = []
    for i, (_, values, colour, label) in enumerate(series):
        offset = (i - (len(series) - 1) / 2) * width
        heights = [v["ratio"] for v in values]
        errors = None
        if all("low" in v and "high" in v for v in values):
            errors = [[v["ratio"] - v["low"] for v in values], [v["high"] - v["ratio"] for v in values]]
            label += " (range over rounds)"
        bars = ax.bar([x + offset for x in xs], heights, color=colour, width=width * 0.9, yerr=errors,
                      capsize=2, label=label)
        for bar, v in zip(bars, values):
            ax.annotate(f"{v['ratio']:.2f}", (bar.get_x() + bar.get_width() / 2, max(bar.get_height(), v.get("high", 0))),
                        xytext=(0, 2), textcoords="offset points", ha="center", va="bottom", fontsize=6)
        tops += heights + [v.get("high", 0) for v in values]
    ax.hlines([c["target"] for c in cases], [x - 0.4 for x in xs], [x + 0.4 for x in xs],
              colors="tab:red", linewidths=2.5, label="target", zorder=3)
    ax.axhline(1.0, color="grey", linewidth=0.8, linestyle=":")
    ax.set_xticks(xs)
    ax.set_xticklabels([c["name"] for c in cases], fontsize=8)
    ax.set_ylabel("CPU per shown frame / floor (x)")
    top = max(tops + [c["target"] for c in cases])
    ax.set_ylim(0, top * 1.55)
    ax.set_title("Viewer CPU per frame against libcurl + libjpeg-turbo + one MIT-SHM put alone")
    ax.legend(loc="upper right", fontsize=7)
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    kind, source, target = sys.argv[1:4]
    if kind == "soak":
        with open(source) as f:
            rows = [(int(r["minute"]), int(r["rss_kib"]), float(r["cpu_percent"]), int(r["frames"]))
                    for r in csv.DictReader(f)]
        soak(rows, target)
    elif kind == "ratios":
        with open(source) as f:
            ratios(json.load(f)["ratios"], target)
    else:
        sys.exit(f"unknown figure {kind}")


if __name__ == "__main__":
    main()
