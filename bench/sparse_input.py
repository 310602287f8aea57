"""Selection on sparse input against the same selection on the dense matrix.

Single-cell shape: cells x genes, mostly zeros. Each side runs in its own
process (so each peak memory is its own): the data are made there (the
same seed gives the same matrix), then the smoothing and the fit of all
columns are timed, then a fixed selection of --steps variables, from which
the time per step follows. The sparse side reads the CSC matrix in column
blocks densified on the fly (vesk._sparse); the dense side holds
X.toarray() in Fortran order. Both print their figures as JSON; the parent
prints them side by side with the ratios, and checks that the two
selections agree bit for bit.

    taskset -c 4 /usr/bin/python3 bench/sparse_input.py                 # 1e5 x 2e4, sparse only
    taskset -c 4 /usr/bin/python3 bench/sparse_input.py --genes 2000 --dense

The dense side of the full shape needs 16 GB for X alone; ``--dense`` runs
it too (only on a machine with that much memory free).
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def make_data(cells, genes, density, classes, seed):
    import numpy as np
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    y = rng.integers(0, classes, cells)
    per_column = int(round(density * cells))
    indptr = np.arange(genes + 1, dtype=np.int64) * per_column
    indices = np.empty(genes * per_column, dtype=np.int32)
    data = np.empty(genes * per_column)
    marker = rng.random(genes) < 0.01            # genes that differ between classes
    for j in range(genes):
        rows = np.sort(rng.choice(cells, per_column, replace=False)).astype(np.int32)
        values = rng.gamma(2.0, 1.0, per_column)
        if marker[j]:
            values += 1.5 * (y[rows] == j % classes)
        indices[j * per_column:(j + 1) * per_column] = rows
        data[j * per_column:(j + 1) * per_column] = values
    X = sp.csc_matrix((data, indices, indptr), shape=(cells, genes))
    return X, y


def side(args):
    import numpy as np

    sys.path.insert(0, str(ROOT / "python"))
    from vesk import _sparse, core
    from vesk._fitting import fit_encoded
    from vesk._validation import encode_labels, smoothing_epsilon

    X, y = make_data(args.cells, args.genes, args.density, args.classes, args.seed)
    _, labels = encode_labels(y)
    K = args.classes
    if args.side == "dense":
        X = X.toarray(order="F")
        run = core.run
    else:
        X = _sparse.SparseColumns(X)
        run = _sparse.run
    started = time.perf_counter()
    epsilon = smoothing_epsilon(X, 1e-9)
    model = fit_encoded(X, labels, K, quadratic=False, priors=None, epsilon=epsilon)
    fitted = time.perf_counter()
    result = run(X, labels, model.means, model.var, model.counts, model.priors,
                 n_features=args.steps, n_jobs=args.jobs)
    done = time.perf_counter()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({
        "fit_s": fitted - started, "step_s": (done - fitted) / args.steps,
        "peak_bytes": peak, "order": result.order.tolist(),
        "errors": result.errors.tolist(), "epsilon": float(epsilon),
        "block_columns": getattr(X, "width", None),
    }))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=100_000)
    parser.add_argument("--genes", type=int, default=20_000)
    parser.add_argument("--density", type=float, default=0.1)
    parser.add_argument("--classes", type=int, default=5)
    parser.add_argument("--steps", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--dense", action="store_true", help="run the dense side too")
    parser.add_argument("--side", choices=("sparse", "dense"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        return side(args)
    figures = {}
    for name in ("sparse", "dense") if args.dense else ("sparse",):
        command = [sys.executable, __file__, "--side", name] + [
            f"--{k}={getattr(args, k)}" for k in ("cells", "genes", "density", "classes",
                                                   "steps", "jobs", "seed")]
        out = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ))
        if out.returncode:
            sys.exit(f"the {name} side failed:\n{out.stderr}")
        figures[name] = json.loads(out.stdout.strip().splitlines()[-1])
    print(f"{args.cells} cells x {args.genes} genes, {args.density:.0%} non-zero, "
          f"K = {args.classes}, {args.steps} steps, {args.jobs} thread(s)")
    print(f"{'side':<8}{'fit s':>10}{'s/step':>10}{'peak GB':>10}")
    for name, f in figures.items():
        print(f"{name:<8}{f['fit_s']:>10.2f}{f['step_s']:>10.2f}{f['peak_bytes'] / 1e9:>10.2f}")
    sparse = figures["sparse"]
    print(f"sparse blocks of {sparse['block_columns']} columns; selected {sparse['order']}")
    if "dense" in figures:
        dense = figures["dense"]
        print(f"sparse / dense: fit {sparse['fit_s'] / dense['fit_s']:.2f}x, step "
              f"{sparse['step_s'] / dense['step_s']:.2f}x, peak memory "
              f"{sparse['peak_bytes'] / dense['peak_bytes']:.2f}x")
        same = all(sparse[k] == dense[k] for k in ("order", "errors", "epsilon"))
        print(f"same selection, errors and smoothing: {'yes' if same else 'NO'}")
        return 0 if same else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
