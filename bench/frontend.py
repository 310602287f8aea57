"""The Python front end side by side, ratios printed in one run.

    taskset -c 4-11 /usr/bin/python3 bench/frontend.py [jobs|memory|tabulate|reading|commands|all]

* jobs: 10-fold cross-validation at 1000 x 40,000 (K = 3), the procedure
  and the curve of 20 model sizes, with 1 and 8 threads
  (``cross_validate(n_jobs=...)``); the ratio, and whether the results are
  equal.
* memory: peak memory of ``VeskClassifier.fit`` on Fortran float64 data
  above the data itself, in a fresh process (ru_maxrss).
* tabulate: whole runs (``core.select``, the table's construction included)
  with the table and without, and what ``tabulate='auto'`` picks, for every
  model, criterion and leave-one-out setting, on the bundled data and at
  1000 x 40,000.
* reading: the bundled file read as the main job reads it, in a fresh
  process each time, imports included: by pandas (the reader before the
  plain one) and by the default reader, in turn; the medians, their ratio,
  whether the bits are the same and whether the default reader loaded
  pandas.
* commands: whole runs of the main job (``vesk select`` on the bundled
  data, 10-fold cross-validation) and of ``vesk demo`` through ``bin/vesk``,
  against their targets (0.6 s and 1.2 s).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

from vesk import core  # noqa: E402
from vesk._forward import resolve_tabulate  # noqa: E402
from vesk._validation import smoothing_epsilon  # noqa: E402


def synthetic(n=1000, p=40_000, K=3, seed=0):
    rng = np.random.default_rng(seed)
    y = np.arange(n) % K
    X = np.asfortranarray(rng.normal(size=(n, p)))
    X[:, :200] += rng.normal(size=(K, 200))[y] * 0.5
    return X, y


def bench_jobs():
    from vesk.cli import procedure

    X, y = synthetic()
    labels = y.astype(str).astype(object)
    classes, counts = np.unique(y, return_counts=True)
    names = [f"v{j}" for j in range(X.shape[1])]
    table = type("Table", (), {"path": "synthetic", "ids": None, "names": names})()
    data = procedure.Labelled(table=table, X=X, y=labels, classes=[str(c) for c in classes],
                              counts=counts.tolist(), dropped_classes=[],
                              priors=counts / counts.sum(), forced=[], excluded=[],
                              rows=np.arange(len(y)))
    options = procedure.Options(cv=10)
    times = {}
    results = {}
    for jobs in (1, 8, 1, 8):
        start = time.perf_counter()
        results[jobs] = procedure.cross_validate(data, options, n_jobs=jobs)
        times.setdefault(jobs, []).append(time.perf_counter() - start)
    one, eight = min(times[1]), min(times[8])
    print(f"10-fold CV 1000 x 40000 K=3: --jobs 1 {one:.2f} s, --jobs 8 {eight:.2f} s, "
          f"speed-up {one / eight:.2f}x, same numbers: {results[1] == results[8]}")


MEMORY_CODE = """
import resource, sys
sys.path.insert(0, {python!r})
import numpy as np
from vesk import VeskClassifier
rng = np.random.default_rng(0)
n, p = {n}, {p}
y = np.arange(n) % 3
X = np.empty((n, p), order="F")
for j in range(0, p, 500):  # filled in blocks: no temporary of the data's size
    X[:, j:j + 500] = rng.normal(size=(n, min(500, p - j)))
X[:, :100] += y[:, None] * 0.3
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
VeskClassifier({params}).fit(X, y)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(before, after, X.nbytes)
"""


def bench_memory(n=2000, p=40_000):
    for params in ("", "model='quadratic'", "criterion='deviance'"):
        code = MEMORY_CODE.format(python=str(ROOT / "python"), n=n, p=p, params=params)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True).stdout.split()
        before, after, nbytes = int(out[0]) * 1024, int(out[1]) * 1024, int(out[2])
        print(f"VeskClassifier({params}).fit on {n} x {p} Fortran float64 "
              f"({nbytes / 2**20:.0f} MiB): peak grows by {(after - before) / 2**20:.1f} MiB "
              f"= {(after - before) / nbytes:.3f} x the data")


def _time_select(X, labels, model, criterion, loo, tabulate, repeat):
    K = int(labels.max())
    fit = core.fit_dqda if model == "quadratic" else core.fit_dlda
    means, var, counts = fit(X, labels, K)
    var = var + smoothing_epsilon(X, 1e-9)
    priors = counts / counts.sum()
    best = np.inf
    for _ in range(repeat):
        start = time.perf_counter()
        out = core.select(X, labels, means, var, counts, priors, deviance=criterion == "deviance",
                          tabulate=tabulate, loo=loo, steps=-X.shape[1])
        best = min(best, time.perf_counter() - start)
    return best, out


def bench_tabulate():
    from vesk.cli.io import read_table
    from vesk.cli.procedure import Options, prepare

    table = read_table(str(ROOT / "data" / "all_leukemia.csv.gz"), drop=["stage", "lineage"],
                       id_column="sample", label="molecular")
    data = prepare(table, Options(min_class_size=5))
    classes = np.array(data.classes)
    bundled = (np.asfortranarray(data.X),
               (np.searchsorted(classes, data.y.astype(str)) + 1).astype(np.int32))
    X, y = synthetic()
    cases = [("bundled", bundled, 5), ("1000x40000", (X, (y + 1).astype(np.int32)), 1)]
    worst = 0.0
    for name, (X, labels), repeat in cases:
        n, p = X.shape
        K = int(labels.max())
        for model in ("linear", "quadratic"):
            for criterion in ("error", "deviance"):
                for loo in (False, True):
                    t_yes, a = _time_select(X, labels, model, criterion, loo, True, repeat)
                    t_no, b = _time_select(X, labels, model, criterion, loo, False, repeat)
                    same = all(np.array_equal(u, v) for u, v in zip(a[:3], b[:3]))
                    auto = resolve_tabulate("auto", n, p, K, model=model, criterion=criterion,
                                            loo=loo)
                    t_auto = t_yes if auto else t_no
                    ratio = t_auto / min(t_yes, t_no)
                    worst = max(worst, ratio)
                    print(f"{name:10s} {model:9s} {criterion:8s} loo={loo!s:5s} "
                          f"yes {t_yes:8.4f} s  no {t_no:8.4f} s  auto={'yes' if auto else 'no '} "
                          f"auto/best {ratio:5.3f}  same {same}")
    print(f"worst auto/best: {worst:.3f}")


DATA = ROOT / "data" / "all_leukemia.csv.gz"
MAIN_JOB = ["select", str(DATA), "--label", "molecular", "--id", "sample", "--drop",
            "lineage,stage", "--min-class-size", "5", "--cv", "10"]

READ_CODE = """
import sys, time
started = time.perf_counter()
sys.path.insert(0, {python!r})
from vesk.cli.io import read_table
table = read_table({data!r}, label="molecular", id_column="sample", drop=["lineage", "stage"],
                   engine={engine!r})
seconds = time.perf_counter() - started
import hashlib
print(seconds, hashlib.sha256(table.X.tobytes()).hexdigest(), "pandas" in sys.modules)
"""


def bench_reading(repeat=9):
    times, digests, loaded = {}, {}, {}
    for _ in range(repeat):
        for engine in ("pandas", "auto"):
            code = READ_CODE.format(python=str(ROOT / "python"), data=str(DATA), engine=engine)
            out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                 check=True).stdout.split()
            times.setdefault(engine, []).append(float(out[0]))
            digests.setdefault(engine, set()).add(out[1])
            loaded[engine] = out[2]
    before, after = (statistics.median(times[e]) for e in ("pandas", "auto"))
    ratios = [b / a for b, a in zip(times["pandas"], times["auto"])]
    print(f"reading the bundled file, imports included (median of {repeat} fresh processes): "
          f"pandas {before:.3f} s, default reader {after:.3f} s, "
          f"speed-up {statistics.median(ratios):.2f}x (pairwise median); "
          f"same bits: {digests['pandas'] == digests['auto'] and len(digests['auto']) == 1}; "
          f"pandas loaded by the default reader: {loaded['auto']}")


def _wall(args, cwd, repeat):
    env = dict(os.environ)
    env.setdefault("VESK_LIBRARY", str(ROOT / "build" / "libvesk.so"))
    times = []
    for i in range(repeat + 1):  # the first run warms the caches and is not counted
        start = time.perf_counter()
        subprocess.run([str(ROOT / "bin" / "vesk"), *args], cwd=cwd, env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if i:
            times.append(time.perf_counter() - start)
    return statistics.median(times), min(times), max(times)


def bench_commands(repeat=7):
    with tempfile.TemporaryDirectory() as cwd:
        for name, args, target in [("main job (vesk select, --cv 10)", MAIN_JOB, 0.6),
                                   ("main job, --jobs 1", MAIN_JOB + ["--jobs", "1"], None),
                                   ("vesk demo", ["demo"], 1.2),
                                   ("vesk demo --no-plot", ["demo", "--no-plot"], None)]:
            median, low, high = _wall(args, cwd, repeat)
            goal = f"; target <= {target} s: {'met' if median <= target else 'not met'}" \
                if target else ""
            print(f"{name}: {median:.3f} s wall (median of {repeat}; {low:.3f}-{high:.3f})"
                  f"{goal}")


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    print(f"{os.cpu_count()} cores, affinity {sorted(os.sched_getaffinity(0))}")
    if what in ("jobs", "all"):
        bench_jobs()
    if what in ("memory", "all"):
        bench_memory()
    if what in ("tabulate", "all"):
        bench_tabulate()
    if what in ("reading", "all"):
        bench_reading()
    if what in ("commands", "all"):
        bench_commands()
