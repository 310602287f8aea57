#!/usr/bin/python3
"""Side-by-side timings of VESK (through its Python package) and what a user
would pick instead, on the same data, in one run.

    /usr/bin/python3 bench/peers.py [--library PATH] [--quick] [--plot FILE]

* fitting and prediction: vesk.DLDA / vesk.DQDA (and the thin functions of
  vesk.core) against scikit-learn's GaussianNB.fit / predict_proba, at the
  shapes 200 x 20000 (K = 3), 2000 x 5000 (K = 5), 100000 x 100 (K = 10);
* selection: SequentialFeatureSelector(GaussianNB(), direction='forward',
  cv=[(all, all)]) (resubstitution: the same job) against VeskClassifier
  for 5 and 10 variables at p = 500 and 2000;
* one selection step: a plain numpy running-score forward selection
  (vectorised over samples, looping over candidates and classes) against
  the library;
* the main job on the bundled leukemia data, end to end;
* a plot of one step's time against p (matplotlib).

Ratios > 1 mean VESK is faster. Timings are medians of a few runs on a
shared machine; they are noisy.
"""

import argparse
import gzip
import os
import platform
import statistics
import sys
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parent.parent


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def timed(f, repeat=3):
    """Median wall time of f() over `repeat` runs, and its last result."""
    times = []
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), out


def make_data(n, p, K, seed=0):
    rng = np.random.default_rng(seed)
    y = rng.integers(1, K + 1, size=n)
    X = rng.standard_normal((n, p))
    shift = np.where(np.arange(p) % 50 == 0, 1.0, 0.05)
    X += y[:, None] * shift[None, :]
    return np.asfortranarray(X), y


def numpy_step(X, y, means, var, S):
    """One step of the running-score forward selection in numpy, per-class
    model: the candidate with the fewest resubstitution errors (first one
    on ties). Vectorised over samples; loops over candidates and classes."""
    n, p = X.shape
    K = means.shape[0]
    best_v, best_e = -1, n
    lv = np.log(var)
    for v in range(p):
        x = X[:, v]
        mn = None
        pred = None
        for k in range(K):
            d = x - means[k, v]
            t = S[:, k] + (lv[k, v] + d * d / var[k, v])
            if mn is None:
                mn, pred = t, np.ones(n, dtype=np.int64)
            else:
                lt = t < mn
                mn = np.where(lt, t, mn)
                pred = np.where(lt, k + 1, pred)
        e = int(np.count_nonzero(pred != y))
        if e < best_e:
            best_e, best_v = e, v
    return best_v, best_e


def library_step(X, y, K, repeat):
    """Median time of one candidate scan of the library (quadratic model,
    error count): the difference of a run of two steps and one of one."""
    import vesk.core as core

    means, var, counts = core.fit_dqda(X, y, K)
    priors = np.full(K, 1.0 / K)
    diffs = []
    for _ in range(repeat + 2):
        t0 = time.perf_counter()
        core.select(X, y, means, var, counts, priors, steps=1)
        t1 = time.perf_counter()
        core.select(X, y, means, var, counts, priors, steps=2)
        t2 = time.perf_counter()
        diffs.append((t2 - t1) - (t1 - t0))
    return max(statistics.median(diffs), 1e-7)


def section(title):
    print()
    print(title)
    print("-" * len(title))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--library", help="path of libvesk.so (sets VESK_LIBRARY)")
    ap.add_argument("--quick", action="store_true", help="smaller runs (a smoke test)")
    ap.add_argument("--plot", default=str(REPO / "bench" / "step_time_vs_p.png"),
                    help="file for the plot of step time against p ('' for none)")
    args = ap.parse_args()
    if args.library:
        os.environ["VESK_LIBRARY"] = str(Path(args.library).resolve())
    sys.path.insert(0, str(REPO / "python"))
    try:
        import vesk
        import vesk.core as core
        # Load the library now, so that a missing build is reported here.
        core.fit_dlda(np.zeros((2, 1), order="F"), np.array([1, 2]), 2)
    except Exception as exc:  # noqa: BLE001 - any failure means: cannot compare
        print(f"peers.py: the vesk Python package is not usable yet ({exc!r}); "
              "build the library and check python/vesk, or pass --library.")
        return 1
    from sklearn.feature_selection import SequentialFeatureSelector
    from sklearn.naive_bayes import GaussianNB
    import sklearn

    print(f"CPU: {cpu_name()}; one thread; numpy {np.__version__}, "
          f"scikit-learn {sklearn.__version__}, Python {platform.python_version()}")
    repeat = 1 if args.quick else 3

    # ------------------------------------------------------ fit and predict
    section("Fitting and prediction (m = n new samples), medians")
    print(f"{'shape':>22} {'what':>14} {'vesk s':>9} {'GNB s':>9} {'ratio':>7} {'vesk rate':>12}")
    shapes = [(200, 20000, 3), (2000, 5000, 5), (100000, 100, 10)]
    if args.quick:
        shapes = [(200, 2000, 3), (2000, 500, 5), (10000, 100, 10)]
    for n, p, K in shapes:
        X, y = make_data(n, p, K)
        label = f"{n} x {p}, K = {K}"
        t_gnb_fit, gnb = timed(lambda: GaussianNB().fit(X, y), repeat)
        t_gnb_pred, _ = timed(lambda: gnb.predict_proba(X), repeat)
        for name, est_cls, core_fit, core_pred in (
            ("DLDA", vesk.DLDA, core.fit_dlda, core.predict_dlda),
            ("DQDA", vesk.DQDA, core.fit_dqda, core.predict_dqda),
        ):
            t_fit, est = timed(lambda: est_cls().fit(X, y), repeat)
            t_pred, _ = timed(lambda: est.predict_proba(X), repeat)
            t_cfit, model = timed(lambda: core_fit(X, y, K), repeat)
            means, var, counts = model
            priors = np.full(K, 1.0 / K)
            t_cpred, _ = timed(lambda: core_pred(means, var, priors, X), repeat)
            for what, t_v, t_g, work in (
                (f"{name}.fit", t_fit, t_gnb_fit, n * p),
                (f"core.fit_{name[1:].lower()}", t_cfit, t_gnb_fit, n * p),
                (f"{name}.proba", t_pred, t_gnb_pred, n * p * K),
                (f"core.pred_{name[1:].lower()}", t_cpred, t_gnb_pred, n * p * K),
            ):
                unit = "np/s" if "fit" in what else "mpK/s"
                print(f"{label:>22} {what:>14} {t_v:9.4f} {t_g:9.4f} {t_g / t_v:7.1f} "
                      f"{work / t_v / 1e9:7.2f}e9 {unit}")

    # -------------------------------------------------------- selection (SFS)
    section("Forward selection: SequentialFeatureSelector(GaussianNB, cv=[(all, all)]) "
            "against VeskClassifier (quadratic model, error count)")
    n, K = 200, 3
    print(f"{'p':>6} {'vars':>5} {'SFS s':>9} {'vesk s':>9} {'ratio':>9} "
          f"{'SFS step s':>11} {'vesk step s':>12} {'step ratio':>11} "
          f"{'SFS contrib/s':>14} {'same vars':>10}")
    sfs_cases = [(500, 5), (500, 10), (2000, 5), (2000, 10)]
    if args.quick:
        sfs_cases = [(200, 5)]
    for p, nf in sfs_cases:
        X, y = make_data(n, p, K, seed=p)
        allidx = np.arange(n)
        sfs = SequentialFeatureSelector(GaussianNB(), n_features_to_select=nf,
                                        direction="forward", cv=[(allidx, allidx)])
        t0 = time.perf_counter()
        sfs.fit(X, y)
        t_sfs = time.perf_counter() - t0
        clf = vesk.VeskClassifier(model="quadratic", criterion="error", n_features=nf,
                                  tabulate=False)
        t_v, clf = timed(lambda: clf.fit(X, y), repeat)
        same = set(np.flatnonzero(sfs.get_support())) == set(np.flatnonzero(clf.get_support()))
        contrib = sum(n * (p - s) * K for s in range(nf))
        # Per step: SFS's mean step against one candidate scan of the library.
        t_step = library_step(X, y, K, repeat)
        print(f"{p:6d} {nf:5d} {t_sfs:9.3f} {t_v:9.5f} {t_sfs / t_v:9.0f} "
              f"{t_sfs / nf:11.4f} {t_step:12.6f} {t_sfs / nf / t_step:11.0f} "
              f"{contrib / t_sfs:14.3g} {str(same):>10}")

    # ---------------------------------------------------- one step, numpy
    section("One selection step: numpy running-score selection against the library")
    print(f"{'shape':>22} {'numpy s':>9} {'vesk s':>9} {'ratio':>7} "
          f"{'numpy contrib/s':>16} {'vesk contrib/s':>15} {'same':>5}")
    step_shapes = [(200, 2000, 3), (200, 20000, 3), (2000, 5000, 5)]
    if args.quick:
        step_shapes = [(200, 500, 3)]
    plot_p, plot_lib, plot_np = [], [], []
    for n, p, K in step_shapes:
        X, y = make_data(n, p, K, seed=1)
        means, var, counts = core.fit_dqda(X, y, K)
        priors = np.full(K, 1.0 / K)
        S = np.tile(-2.0 * np.log(priors), (n, 1))
        t_np, (v_np, _) = timed(lambda: numpy_step(X, y, means, var, S), 1)

        def one_step():
            # Two runs: their difference is one candidate scan.
            t0 = time.perf_counter()
            core.select(X, y, means, var, counts, priors, steps=1)
            t1 = time.perf_counter()
            r = core.select(X, y, means, var, counts, priors, steps=2)
            t2 = time.perf_counter()
            return (t2 - t1) - (t1 - t0), r

        steps = [one_step() for _ in range(repeat + 2)]
        t_lib = statistics.median(s[0] for s in steps)
        res = steps[-1][1]
        path = res.path if hasattr(res, "path") else res[-1]
        contrib = n * (p - 1) * K
        first = int(np.asarray(path)[0]) - 1
        print(f"{f'{n} x {p}, K = {K}':>22} {t_np:9.3f} {t_lib:9.5f} {t_np / t_lib:7.0f} "
              f"{n * p * K / t_np:16.3g} {contrib / t_lib:15.3g} {str(first == v_np):>5}")

    # ------------------------------------------------- step time against p
    ps = [500, 1000, 2000, 5000, 10000, 20000] if not args.quick else [200, 500]
    for p in ps:
        n, K = 200, 3
        X, y = make_data(n, p, K, seed=2)
        means, var, counts = core.fit_dqda(X, y, K)
        priors = np.full(K, 1.0 / K)
        t_lib = library_step(X, y, K, 3)
        S = np.tile(-2.0 * np.log(priors), (n, 1))
        t_np, _ = timed(lambda: numpy_step(X, y, means, var, S), 1) if p <= 5000 else (None, None)
        plot_p.append(p)
        plot_lib.append(t_lib)
        plot_np.append(t_np)
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(6, 4))
        ax.loglog(plot_p, plot_lib, "o-", label="VESK (error count, quadratic)")
        pn = [(p, t) for p, t in zip(plot_p, plot_np) if t is not None]
        ax.loglog([a for a, _ in pn], [b for _, b in pn], "s--", label="numpy running score")
        ax.set_xlabel("p (variables); n = 200, K = 3")
        ax.set_ylabel("time of one selection step (s)")
        ax.set_title(cpu_name(), fontsize=8)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)
        print(f"\nplot of step time against p written to {args.plot}")
    print("step time against p (n = 200, K = 3): " +
          ", ".join(f"p={p}: {t * 1e3:.3f} ms" for p, t in zip(plot_p, plot_lib)))

    # ---------------------------------------------------------- leukemia
    section("Main job on the bundled leukemia data, end to end")
    data = REPO / "data" / "all_leukemia.csv.gz"
    if not data.exists():
        print(f"skipped: {data} is not there yet")
        return 0
    import pandas as pd
    t0 = time.perf_counter()
    with gzip.open(data, "rt") as fh:
        df = pd.read_csv(fh, dtype={"sample": str})
    t_load = time.perf_counter() - t0
    X = np.asfortranarray(df.iloc[:, 4:].to_numpy(dtype=np.float64))
    for target, model, loo in (("lineage", "linear", True), ("molecular", "linear", False)):
        y = df[target].to_numpy()
        t0 = time.perf_counter()
        clf = vesk.VeskClassifier(model=model, criterion="error", n_features="auto",
                                  loo=loo).fit(X, y)
        t_fit = time.perf_counter() - t0
        chosen = list(df.columns[4:][clf.get_support()])
        print(f"{target}: {X.shape[0]} x {X.shape[1]}, model {model}, loo {loo}: "
              f"read {t_load:.2f} s, selection {t_fit:.3f} s, {len(chosen)} variables "
              f"{chosen[:6]}{' ...' if len(chosen) > 6 else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
