"""What a step costs under ties by deviance, beside its parts, on one thread.

For every step of a fixed-size run under ``ties="deviance"``, at that
step's scores, three timings of the library's stateless pieces on the
whole matrix as one block:

* the error scan of every candidate (``veskscanwrap``, error count);
* the deviance scan of the candidates tied at the step's fewest errors
  alone (``veskscanwrap``, deviance criterion, every other column skipped);
* the step itself as the run takes it (``veskblockwrap`` with ties by
  deviance: the error scan, then the tied candidates' deviances through the
  filter and its exact refine).

It prints each step's tied count and the three times, and the ratio of the
step to the sum of its parts (at most 1 means that ties cost no more than
the error scan plus a deviance scan of the tied candidates).

    /usr/bin/python3 bench/ties_cost.py [--library build/libvesk.so] [--steps 20]
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))


def best_of(repeat, call):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=str(ROOT / "build" / "libvesk.so"))
    parser.add_argument("--steps", type=int, default=20)
    parser.add_argument("--label", default="molecular", choices=["molecular", "lineage"])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    os.environ.setdefault("VESK_LIBRARY", args.library)

    from vesk import _capi, _driver, _rules, core
    from vesk.cli.io import read_table

    drop = ["stage", "lineage"] if args.label == "molecular" else ["stage", "molecular"]
    table = read_table(str(ROOT / "data" / "all_leukemia.csv.gz"), label=args.label,
                       id_column="sample", drop=drop)
    keep = np.ones(table.n_samples, dtype=bool)
    if args.label == "molecular":  # the demo's classes of at least 5 samples
        names, counts = np.unique(table.labels.astype(str), return_counts=True)
        keep = np.isin(table.labels.astype(str), names[counts >= 5])
    X = np.asfortranarray(table.X[keep])
    classes, codes = np.unique(table.labels[keep].astype(str), return_inverse=True)
    labels = (codes + 1).astype(np.int32)
    n, p = X.shape
    K = len(classes)
    means, var, counts = core.fit_dlda(X, labels, K)
    var = var + _rules.smoothing(X, 1e-9)
    priors = _rules.priors(counts, None)
    run = core.run(X, labels, means, var, counts, priors, ties="deviance", n_features=args.steps)

    i32 = lambda v: np.full(1, v, dtype=np.int32)  # noqa: E731
    dims = (i32(n), i32(p), i32(K))
    S = _driver.filled_scores([-2.0 * np.log(v) for v in priors], n)
    block = _driver.Block(X, means, var, counts, 0)
    ties = _rules.options(ties="deviance")
    errors = np.empty(p, np.int32)
    devs = np.empty(p)
    skip = np.zeros(p, np.int32)
    print(f"vesk ties cost: {args.label}, {n} x {p}, K = {K}; one thread; "
          f"best of {args.repeat}")
    print("  step  tied   error scan   tied deviances   step (ties)   step / parts")
    totals = np.zeros(3)
    for j, v in enumerate(run.path):
        scan = lambda deviance, mask: _capi.call(  # noqa: E731
            "veskscanwrap", *dims, X, labels, means, var, counts, S, mask, i32(1),
            i32(deviance), i32(0), errors, devs)
        t_err = best_of(args.repeat, lambda: scan(0, skip))
        fewest = errors[skip == 0].min()
        tied_mask = np.where((skip == 0) & (errors == fewest), 0, 1).astype(np.int32)
        t_dev = best_of(args.repeat, lambda: scan(1, tied_mask))
        t_step = best_of(args.repeat, lambda: block.summary(labels, S, skip, ties))
        tied = int((tied_mask == 0).sum())
        totals += (t_err, t_dev, t_step)
        print(f"  {j + 1:4d}  {tied:5d}   {1e3 * t_err:8.2f} ms   {1e3 * t_dev:11.2f} ms   "
              f"{1e3 * t_step:8.2f} ms   {t_step / (t_err + t_dev):10.2f}")
        block.absorb(labels, S, int(v) - 1, False)
        skip[int(v) - 1] = 1
    t_err, t_dev, t_step = totals
    print(f"  all steps: error scans {1e3 * t_err:.1f} ms, tied deviance scans "
          f"{1e3 * t_dev:.1f} ms, steps {1e3 * t_step:.1f} ms; "
          f"steps / (error + tied deviance) = {t_step / (t_err + t_dev):.2f}")


if __name__ == "__main__":
    main()
