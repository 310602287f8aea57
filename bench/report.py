#!/usr/bin/env python3
"""Figures table of the C++ benchmarks from Google Benchmark JSON output.

Usage
-----
    vesk_bench --benchmark_out=run.json --benchmark_out_format=json
    python3 bench/report.py run.json [more.json ...]            # print the table
    python3 bench/report.py run.json --write bench/README.md    # replace its table
    python3 bench/report.py after*.json --against before*.json  # A/B medians

Each figure is the median over every repetition in every file given (so
several runs of the same binary, interleaved with another one, pool into
one median). With --against, a second set of files gives the "before"
column and the change in per cent of the time per call.
"""

import argparse
import json
import platform
import re
import statistics
import sys
from collections import defaultdict

SHAPES = {0: "200 x 20000, K=3", 1: "2000 x 5000, K=5", 2: "100000 x 100, K=10"}
BEGIN = "<!-- figures: written by bench/report.py -->"
END = "<!-- end of figures -->"


def cpu_model():
    """The processor's name and vector extensions, from /proc/cpuinfo."""
    try:
        with open("/proc/cpuinfo") as f:
            text = f.read()
    except OSError:
        return platform.processor() or "unknown CPU"
    name = re.search(r"model name\s*:\s*(.*)", text)
    flags = re.search(r"flags\s*:\s*(.*)", text)
    have = set(flags.group(1).split()) if flags else set()
    ext = [e for e in ("avx2", "fma", "avx512f") if e in have]
    return "%s (%s)" % (name.group(1).strip() if name else "unknown CPU", ", ".join(ext))


def load(paths):
    """Per benchmark name: the times per call (ms) and the counter values."""
    times, rates, context = defaultdict(list), defaultdict(list), None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for b in data["benchmarks"]:
            if b.get("run_type", "iteration") != "iteration":
                continue
            name = b.get("run_name", b["name"])
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
            times[name].append(b["real_time"] * scale)
            for key in ("contrib_per_s", "np_per_s", "mpk_per_s"):
                if key in b:
                    rates[name].append(b[key])
    return times, rates, context


def describe(name):
    """(order key, kind, shape, settings text) of a benchmark name."""
    parts = name.split("/")
    kind = parts[0][3:]
    args = dict(p.split(":") for p in parts[1:] if ":" in p)
    a = {k: int(v) for k, v in args.items() if k in ("shape", "quad", "dev", "loo", "tab")}
    shape = SHAPES.get(a.get("shape"), "?")
    model = "quadratic" if a.get("quad") else "linear"
    if kind in ("fit", "predict", "fit_rows", "predict_rows"):
        return (kind, a.get("shape"), a.get("quad")), kind, shape, model
    setting = "%s, %s, loo %s, table %s" % (
        model, "deviance" if a.get("dev") else "errors",
        "on" if a.get("loo") else "off", "on" if a.get("tab") else "off")
    key = (kind, a.get("shape"), a.get("quad"), a.get("dev"), a.get("loo"), a.get("tab"))
    return key, kind, shape, setting


def target(kind, name):
    """The target a figure is held against, as (text, threshold) or None."""
    a = dict(p.split(":") for p in name.split("/")[1:] if ":" in p)
    if kind == "scan":
        if a.get("dev") == "1":
            return ">= 0.3e9", 0.3e9
        if a.get("shape") in ("0", "1"):
            return ">= 1.5e9", 1.5e9
        return None
    if kind in ("fit", "fit_rows"):
        return ">= 1e9", 1e9
    if kind in ("predict", "predict_rows"):
        return ">= 1.5e9", 1.5e9
    return None


def table(after, against=None):
    times, rates, context = after
    rows = sorted(times, key=lambda n: describe(n)[0])
    head = "| benchmark | shape | settings | ms per call | rate | target | met |"
    rule = "|---|---|---|---:|---:|---|---|"
    if against:
        head = "| benchmark | shape | settings | before ms | after ms | change | rate | target | met |"
        rule = "|---|---|---|---:|---:|---:|---:|---|---|"
    lines = [head, rule]
    for name in rows:
        _, kind, shape, setting = describe(name)
        ms = statistics.median(times[name])
        rate = statistics.median(rates[name]) if rates[name] else float("nan")
        tg = target(kind, name)
        met = "" if tg is None else ("yes" if rate >= tg[1] else "no")
        cells = [kind, shape, setting]
        if against:
            before = against[0].get(name)
            if before:
                b = statistics.median(before)
                cells += ["%.3f" % b, "%.3f" % ms, "%+.1f %%" % (100.0 * (ms / b - 1.0))]
            else:
                cells += ["", "%.3f" % ms, ""]
        else:
            cells.append("%.3f" % ms)
        cells += ["%.2fe9" % (rate / 1e9), tg[0] if tg else "", met]
        lines.append("| " + " | ".join(cells) + " |")
    runs = max((len(v) for v in times.values()), default=0)
    machine = ("Machine: %s, %s logical CPUs at %s MHz, host %s; one thread; medians of "
               "%d measurements per row (%s); load average at the start %s." % (
                   cpu_model(), context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"),
                   context.get("host_name", "?"), runs, context.get("date", "?"),
                   ", ".join("%.1f" % x for x in context.get("load_avg", []))))
    return machine + "\n\n" + "\n".join(lines) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("runs", nargs="+", help="Google Benchmark JSON files")
    ap.add_argument("--against", nargs="+", help="JSON files of the 'before' build")
    ap.add_argument("--write", help="markdown file whose figures block is replaced")
    args = ap.parse_args(argv)
    text = table(load(args.runs), load(args.against) if args.against else None)
    if not args.write:
        sys.stdout.write(text)
        return 0
    with open(args.write) as f:
        doc = f.read()
    if BEGIN not in doc or END not in doc:
        sys.exit("%s has no figures block (%s ... %s)" % (args.write, BEGIN, END))
    head, rest = doc.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(args.write, "w") as f:
        f.write(head + BEGIN + "\n" + text + END + tail)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
