#!/usr/bin/python3
"""Fit and prediction through the Python package against scikit-learn's
GaussianNB, both memory orders of X, in one run.

    taskset -c N /usr/bin/python3 bench/models_vs_gnb.py [--library PATH] [--pairs R]
        [--shapes 200x20000x3,2000x2000x5,100000x100x10] [--quick]

For each shape n x p (K classes) and each order of X (C: row-major, F:
column-major) it times, on the same array, GaussianNB().fit and
predict_proba against vesk.core.fit_dlda / fit_dqda and predict_dlda /
predict_dqda (the estimators DLDA and DQDA too, which add their input
checks). The two sides run in turn, R pairs; a ratio is GaussianNB's time
over VESK's, the median of the R pair ratios (> 1: VESK is faster), next to
the target (prediction >= 10x in both orders, fit >= 8x on C order). Every
VESK result of the C-order input is compared bit for bit with the F-order
one. The vector level in use (VESK_ISA, else the processor's highest) is
printed first.
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parent.parent
LEVELS = {0: "baseline", 1: "AVX2", 2: "AVX-512"}
PREDICT_TARGET, FIT_TARGET = 10.0, 8.0


def make_data(n, p, K, seed=0):
    rng = np.random.default_rng(seed)
    y = rng.integers(1, K + 1, size=n)
    X = rng.standard_normal((n, p))
    X += y[:, None] * np.where(np.arange(p) % 50 == 0, 1.0, 0.05)[None, :]
    return X, y


def once(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, out


def paired(vesk_call, peer_call, pairs):
    """Median VESK time, median peer time, median of the pair ratios."""
    tv, tp, ratios = [], [], []
    vesk_call(), peer_call()  # warm-up: pages, caches, lazy loading
    for _ in range(pairs):
        a, _ = once(vesk_call)
        b, _ = once(peer_call)
        tv.append(a)
        tp.append(b)
        ratios.append(b / a)
    return statistics.median(tv), statistics.median(tp), statistics.median(ratios)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes(order="F") == b.tobytes(order="F")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--library", help="path of libvesk.so (sets VESK_LIBRARY)")
    ap.add_argument("--pairs", type=int, default=7, help="timed pairs per figure")
    ap.add_argument("--shapes", default="200x20000x3,2000x2000x5,100000x100x10",
                    help="comma-separated n x p x K")
    ap.add_argument("--quick", action="store_true", help="small shapes, 2 pairs (a smoke test)")
    args = ap.parse_args()
    if args.library:
        os.environ["VESK_LIBRARY"] = str(Path(args.library).resolve())
    sys.path.insert(0, str(REPO / "python"))
    import vesk
    import vesk.core as core
    from vesk import _capi
    from sklearn.naive_bayes import GaussianNB

    shapes = [tuple(int(v) for v in s.split("x")) for s in args.shapes.split(",")]
    pairs = args.pairs
    if args.quick:
        shapes, pairs = [(200, 2000, 3), (2000, 200, 5), (10000, 100, 10)], 2
    core.fit_dlda(np.zeros((2, 1)), [1, 2], 2)  # loads the library
    isa = _capi.LIBRARY.veskisawrap
    isa.argtypes = [np.ctypeslib.ndpointer(dtype=np.int32, flags=("C_CONTIGUOUS", "WRITEABLE"))]
    isa.restype = None
    level = np.array([-1], dtype=np.int32)  # -1: report only
    isa(level)
    affinity = sorted(os.sched_getaffinity(0))
    print(f"vector level {LEVELS.get(int(level[0]), level[0])}; CPUs {affinity}; "
          f"{pairs} pairs per figure; ratio = GaussianNB time / VESK time (median of pairs)")
    print(f"{'shape':>20} {'X':>2} {'what':>22} {'vesk ms':>9} {'GNB ms':>9} {'ratio':>7} "
          f"{'target':>7} {'met':>4}")
    all_same = True
    for n, p, K in shapes:
        X, y = make_data(n, p, K)
        orders = {"C": np.ascontiguousarray(X), "F": np.asfortranarray(X)}
        priors = np.full(K, 1.0 / K)
        results = {}
        for order, Xo in orders.items():
            gnb = GaussianNB().fit(Xo, y)
            fit_peer = lambda: GaussianNB().fit(Xo, y)  # noqa: E731
            pred_peer = lambda: gnb.predict_proba(Xo)  # noqa: E731
            rows = []
            for name, fit, pred, est in (
                ("dlda", core.fit_dlda, core.predict_dlda, vesk.DLDA),
                ("dqda", core.fit_dqda, core.predict_dqda, vesk.DQDA),
            ):
                model = fit(Xo, y, K)
                post = pred(model[0], model[1], priors, Xo)
                results[(order, name)] = (model, post)
                fitted = est(var_smoothing=0).fit(Xo, y)
                rows += [
                    (f"core.fit_{name}", lambda: fit(Xo, y, K), fit_peer,
                     FIT_TARGET if order == "C" else None),
                    (f"core.predict_{name}", lambda: pred(model[0], model[1], priors, Xo),
                     pred_peer, PREDICT_TARGET),
                    (f"{est.__name__}.fit", lambda: est(var_smoothing=0).fit(Xo, y), fit_peer,
                     None),
                    (f"{est.__name__}.predict_proba", lambda: fitted.predict_proba(Xo),
                     pred_peer, None),
                ]
            for what, v_call, p_call, target in rows:
                tv, tp, ratio = paired(v_call, p_call, pairs)
                met = "" if target is None else ("yes" if ratio >= target else "NO")
                tgt = "" if target is None else f">= {target:g}"
                print(f"{f'{n} x {p}, K={K}':>20} {order:>2} {what:>22} {tv * 1e3:9.3f} "
                      f"{tp * 1e3:9.3f} {ratio:7.1f} {tgt:>7} {met:>4}", flush=True)
        for name in ("dlda", "dqda"):
            (mc, pc), (mf, pf) = results[("C", name)], results[("F", name)]
            same = all(same_bits(a, b) for a, b in zip(mc, mf)) and same_bits(pc, pf)
            all_same &= same
            print(f"{'':>20} {name}: C-order results {'bit-identical to' if same else 'DIFFER from'}"
                  " F-order")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
