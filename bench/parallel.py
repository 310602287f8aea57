"""Selection steps split over threads, over a Dask LocalCluster, and against
scikit-learn's SequentialFeatureSelector, with ratios printed in one run.

    /usr/bin/python3 bench/parallel.py threads [--n 1000 --p 1000000]
    /usr/bin/python3 bench/parallel.py dask    [--n 10000 --p 100000]
    /usr/bin/python3 bench/parallel.py peer    [--n 1000 --p 1000000]

Every figure is the best of --repeat timings, printed with the machine's
load average (other work shares the CPU). A "step" is one scan of all
candidates after one variable is in the model, plus the choice; a
"10-step run" is a fixed-size selection of 10 variables from the checked
arrays (fit not counted). Data: standard normal columns with a class
shift in every 50th, K = 3, built directly in column order (8 n p bytes,
no second copy).
"""

import argparse
import os
import platform
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

from vesk import _driver, _threads, core  # noqa: E402

K = 3


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}"


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def block_data(seed, n, q, start):
    """Columns start..start+q of the benchmark matrix (same bits wherever built)."""
    rng = np.random.default_rng([seed, start])
    y = labels(n)
    x = np.asfortranarray(rng.standard_normal((q, n)).T)
    shift = (np.arange(start, start + q) % 50) == 0
    x[:, shift] += 0.4 * y[:, None]
    return x


def labels(n):
    return (np.arange(n) % K + 1).astype(np.int32)


def data(n, p, seed=1, chunk=20000):
    X = np.empty((n, p), order="F")
    for a in range(0, p, chunk):
        b = min(p, a + chunk)
        X[:, a:b] = block_data(seed, n, b - a, a)
    return X, labels(n)


def best_of(repeat, f):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def read_bandwidth(X, jobs):
    """GB/s at which `jobs` threads read X once (numpy's sum releases the GIL)."""
    from concurrent.futures import ThreadPoolExecutor

    ranges = _threads.column_ranges(X.shape[1], jobs)
    with ThreadPoolExecutor(jobs) as pool:
        t = best_of(2, lambda: list(pool.map(lambda r: X[:, r[0]:r[1]].sum(), ranges)))
    return X.nbytes / t / 1e9


def threads(args):
    n, p = args.n, args.p
    dev = args.deviance
    print(f"# threads: n = {n}, p = {p}, K = {K}, linear model, "
          f"{'deviance' if dev else 'error count'}, {machine()}")
    X, y = data(n, p)
    means, var, counts = core.fit_dlda(X, y, K)
    priors = np.full(K, 1.0 / K)
    zeros = np.zeros(p, np.int32)
    rows = []
    base_step = base_run = None
    for jobs in args.jobs:
        backend = _threads._ThreadBackend(X, y, means, var, counts, priors, dev, False, jobs)
        backend.absorb(0)
        selected = zeros.copy()
        selected[0] = 1
        step = best_of(args.repeat, lambda: _driver.combine(backend.step(selected, [0]), dev,
                                                            n, (n, 0.0)))
        backend.close()
        step_load = load()
        run = best_of(1, lambda: core.select(X, y, means, var, counts, priors, steps=10,
                                             deviance=dev, n_jobs=jobs))
        base_step = base_step or step
        base_run = base_run or run
        rows.append((jobs, step, base_step / step, run, base_run / run, step_load))
        print(f"{jobs:3d} threads: step {step:8.3f} s  x{base_step / step:5.2f}   "
              f"10-step run {run:8.2f} s  x{base_run / run:5.2f}   "
              f"{n * (p - 1) * K / step / 1e9:6.2f} G contributions/s   "
              f"X read by the step at {X.nbytes / step / 1e9:5.1f} GB/s, memory read "
              f"bandwidth {read_bandwidth(X, jobs):5.1f} GB/s   {step_load}", flush=True)
    lib = best_of(1, lambda: core.select(X, y, means, var, counts, priors, steps=10,
                                         deviance=dev))
    print(f"library's own run (veskpathwrap, one thread), 10 steps: {lib:.2f} s   {load()}")


def peer(args):
    from sklearn.feature_selection import SequentialFeatureSelector
    from sklearn.naive_bayes import GaussianNB

    n, p, small = args.n, args.p, args.peer_p
    print(f"# peer: scikit-learn SequentialFeatureSelector(GaussianNB(), n_jobs=-1), one "
          f"forward step at n = {n}, p = {small} (5-fold CV, its default), scaled per "
          f"candidate to p = {p}; VESK one step at n = {n}, p = {p}, n_jobs = "
          f"{os.cpu_count()}; {machine()}")
    Xs, ys = data(n, small, seed=2)
    sfs = SequentialFeatureSelector(GaussianNB(), n_features_to_select=1, n_jobs=-1)
    t_peer = best_of(1, lambda: sfs.fit(Xs, ys))
    per_cand_peer = t_peer / small
    print(f"scikit-learn: {t_peer:.2f} s for {small} candidates = "
          f"{per_cand_peer * 1e3:.3f} ms per candidate   {load()}")
    X, y = data(n, p)
    means, var, counts = core.fit_dlda(X, y, K)
    backend = _threads._ThreadBackend(X, y, means, var, counts, np.full(K, 1.0 / K), False,
                                      False, os.cpu_count())
    selected = np.zeros(p, np.int32)
    step = best_of(args.repeat, lambda: _driver.combine(backend.step(selected, []), False, n,
                                                        (n, 0.0)))
    backend.close()
    per_cand = step / p
    print(f"VESK: {step:.3f} s for {p} candidates = {per_cand * 1e9:.1f} ns per candidate   "
          f"{load()}")
    print(f"ratio per candidate (per step at p = {p}): {per_cand_peer / per_cand:,.0f}x")


def _peak_rss():
    # VmHWM: this process's own peak (getrusage's maxrss would carry the
    # parent's across the spawn of a worker).
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return 1024 * int(line.split()[1])
    return 0


def dask_bench(args):
    import dask
    import dask.array as da
    import distributed

    from vesk import distributed as vdist

    n, p, q = args.n, args.p, args.block
    print(f"# dask: n = {n}, p = {p}, K = {K}, blocks of {q} columns, linear model, error "
          f"count; LocalCluster on loopback, 1 thread per worker; {machine()}")
    X, y = data(n, p, chunk=q)
    means, var, counts = core.fit_dlda(X, y, K)
    priors = np.full(K, 1.0 / K)
    backend = _threads._ThreadBackend(X, y, means, var, counts, priors, False, False, 1)
    backend.absorb(0)
    selected = np.zeros(p, np.int32)
    selected[0] = 1
    single = best_of(args.repeat, lambda: _driver.combine(backend.step(selected, [0]), False,
                                                          n, (n, 0.0)))
    want = core.select(X, y, means, var, counts, priors, steps=args.steps)
    print(f"single process, one thread: step {single:.3f} s   {load()}", flush=True)
    del X, backend, means, var
    for workers in args.workers:
        cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                           processes=True, host="127.0.0.1",
                                           dashboard_address=None, silence_logs=40,
                                           memory_limit=0)
        client = distributed.Client(cluster)
        parts = [da.from_delayed(dask.delayed(block_data)(1, n, min(q, p - a), a),
                                 shape=(n, min(q, p - a)), dtype=np.float64)
                 for a in range(0, p, q)]
        dX = da.concatenate(parts, axis=1)
        # The baseline after the workers have loaded the package and the library.
        client.run(lambda: __import__("vesk.distributed").core.fit_dlda(
            np.ones((4, 1)), np.array([1, 1, 2, 2]), 2))
        rss0 = client.run(lambda: __import__("psutil").Process().memory_info().rss)
        run = vdist._prepare(client, dX, y, priors, None, None, model="linear",
                             deviance=False, loo=False, steps=args.steps, n_classes=K)
        backend = run[0]
        backend.absorb(0)
        sel = np.zeros(p, np.int32)
        sel[0] = 1
        step = best_of(args.repeat, lambda: _driver.combine(backend.step(sel, [0]), False, n,
                                                            (n, 0.0)))
        rss = client.run(lambda: __import__("psutil").Process().memory_info().rss)
        peak = client.run(_peak_rss)
        got = vdist.select(client, dX, y, priors, model="linear", steps=args.steps,
                           n_classes=K)
        same = all(np.asarray(g).tobytes() == np.asarray(w).tobytes()
                   for g, w in zip(got, want))
        # The columns each worker holds (Dask need not spread them evenly).
        held = dict.fromkeys(rss, 0)
        nblocks = dict.fromkeys(rss, 0)
        who = client.who_has([f for _, f in backend.blocks])
        for a, f in backend.blocks:
            for w in who.get(f.key, ()):
                held[w] += 8 * n * min(q, p - a)
                nblocks[w] += 1
        extra = max(rss[w] - rss0.get(w, 0) - held[w] for w in rss)
        extra_peak = max(peak[w] - rss0.get(w, 0) - held[w] for w in peak)
        print(f"{workers} workers: step {step:.3f} s  x{single / step:5.2f} vs one process; "
              f"largest worker memory beyond the columns it holds: {extra / 2**20:.1f} MiB while "
              f"stepping, {extra_peak / 2**20:.1f} MiB at its peak; one block = "
              f"{8 * n * q / 2**20:.1f} MiB, blocks per worker "
              f"{sorted(nblocks.values())}; {args.steps}-step result "
              f"{'bit-identical' if same else 'DIFFERENT'}   {load()}", flush=True)
        client.close()
        cluster.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("what", choices=["threads", "dask", "peer"])
    ap.add_argument("--n", type=int)
    ap.add_argument("--p", type=int)
    ap.add_argument("--jobs", type=int, nargs="+", default=[1, 2, 4, 8, 14])
    ap.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    ap.add_argument("--block", type=int, default=5000)
    ap.add_argument("--steps", type=int, default=3)
    ap.add_argument("--peer-p", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--classes", type=int, default=3, help="K (default 3)")
    ap.add_argument("--deviance", action="store_true", help="the deviance criterion")
    args = ap.parse_args()
    global K
    K = args.classes
    if args.what == "threads":
        args.n, args.p = args.n or 1000, args.p or 1_000_000
        threads(args)
    elif args.what == "peer":
        args.n, args.p = args.n or 1000, args.p or 1_000_000
        peer(args)
    else:
        args.n, args.p = args.n or 10_000, args.p or 100_000
        dask_bench(args)


if __name__ == "__main__":
    main()
