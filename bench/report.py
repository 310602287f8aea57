#!/usr/bin/env python3
"""Figures table of the C++ benchmarks from Google Benchmark JSON output.

Usage
-----
    vesk_bench --benchmark_out=run.json --benchmark_out_format=json
    python3 bench/report.py run.json [more.json ...]            # print the table
    python3 bench/report.py run.json --write bench/README.md    # replace its table
    python3 bench/report.py after*.json --against before*.json  # A/B medians
    python3 bench/report.py run.json --levels                   # vector levels side by side

Each figure is the median over every repetition in every file given (so
several runs of the same binary, interleaved with another one, pool into
one median). With --against, a second set of files gives the "before"
column and the change in per cent of the time per call. With --levels, the
step and scan rows of each setting at the three vector levels (the
benchmarks' isa argument: baseline, AVX2, AVX-512) side by side, with the
speed-up of AVX-512 over AVX2 against its target.
"""

import argparse
import json
import platform
import re
import statistics
import sys
from collections import defaultdict

SHAPES = {0: "200 x 20000, K=3", 1: "2000 x 5000, K=5", 2: "100000 x 100, K=10",
          3: "126 x 12625, K=4 (leukemia)", 4: "1000 x 100, K=3", 5: "1000 x 200000, K=3"}
LEVELS = {0: "baseline", 1: "AVX2", 2: "AVX-512"}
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
    a = {k: int(v) for k, v in args.items() if k in ("shape", "quad", "dev", "loo", "tab", "isa")}
    shape = SHAPES.get(a.get("shape"), "?")
    model = "quadratic" if a.get("quad") else "linear"
    if kind in ("fit", "predict", "fit_rows", "predict_rows"):
        return (kind, a.get("shape"), a.get("quad")), kind, shape, model
    setting = "%s, %s, loo %s, table %s" % (
        model, "deviance" if a.get("dev") else "errors",
        "on" if a.get("loo") else "off", "on" if a.get("tab") else "off")
    if "isa" in a:
        setting += ", " + LEVELS.get(a["isa"], "?")
    key = (kind, a.get("shape"), a.get("quad"), a.get("dev"), a.get("loo"), a.get("tab"),
           a.get("isa", -1))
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


def level_target(name):
    """The AVX-512 over AVX2 speed-up a scan row is held against, or None."""
    a = dict(p.split(":") for p in name.split("/")[1:] if ":" in p)
    if a.get("dev") == "1":
        return 1.6 if a.get("shape") in ("0", "1", "3") else None
    return {"0": 1.8, "3": 1.8, "1": 1.5}.get(a.get("shape"))


def level_table(after):
    """Per setting: the median ms at each level and AVX-512 against AVX2."""
    times, _, context = after
    groups = defaultdict(dict)
    for name in times:
        parts = name.split("/")
        isa = [p for p in parts if p.startswith("isa:")]
        if not isa or parts[0] not in ("BM_scan", "BM_step"):
            continue
        base = "/".join(p for p in parts if not p.startswith("isa:"))
        groups[base][int(isa[0][4:])] = statistics.median(times[name])
    head = ("| benchmark | shape | settings | baseline ms | AVX2 ms | AVX-512 ms | "
            "AVX2 / baseline | AVX-512 / AVX2 | target | met |")
    lines = [head, "|---|---|---|---:|---:|---:|---:|---:|---|---|"]
    for base in sorted(groups, key=lambda n: describe(n)[0]):
        _, kind, shape, setting = describe(base)
        ms = groups[base]
        cell = lambda l: "%.3f" % ms[l] if l in ms else ""
        ratio = lambda a, b: "%.2fx" % (ms[b] / ms[a]) if a in ms and b in ms else ""
        tg = level_target(base) if kind == "scan" else None
        met = ""
        if tg is not None and 1 in ms and 2 in ms:
            met = "yes" if ms[1] / ms[2] >= tg else "no"
        lines.append("| " + " | ".join([kind, shape, setting, cell(0), cell(1), cell(2),
                                        ratio(1, 0), ratio(2, 1),
                                        ">= %.1fx" % tg if tg else "", met]) + " |")
    runs = max((len(v) for v in times.values()), default=0)
    machine = ("Machine: %s; one thread; medians of %d measurements per level (%s); load "
               "average at the start %s. Speed-up: the time at the lower level over the time "
               "at the higher." % (cpu_model(), runs, context.get("date", "?"),
                                   ", ".join("%.1f" % x for x in context.get("load_avg", []))))
    return machine + "\n\n" + "\n".join(lines) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("runs", nargs="+", help="Google Benchmark JSON files")
    ap.add_argument("--against", nargs="+", help="JSON files of the 'before' build")
    ap.add_argument("--write", help="markdown file whose figures block is replaced")
    ap.add_argument("--levels", action="store_true",
                    help="the vector levels side by side (AVX-512 against AVX2)")
    args = ap.parse_args(argv)
    if args.levels:
        sys.stdout.write(level_table(load(args.runs)))
        return 0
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
