"""Selection with each step's candidates split over threads.

The library starts no threads; here the host does. The columns are cut
into ``n_jobs`` contiguous blocks (views, nothing is copied) and each step
scans them on a pool of threads: ctypes releases the interpreter lock while
the library runs, so the scans run at the same time. The step's choice is
taken from the blocks' bests in column order (:func:`vesk._driver.combine`),
which makes the result bit-identical for every ``n_jobs``.
"""

import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _driver

__all__ = ["resolve_jobs", "select_threads"]


def resolve_jobs(n_jobs):
    """Number of threads for ``n_jobs``.

    Parameters
    ----------
    n_jobs : int or None
        None or 1: one thread; -1: one per CPU; -m: CPUs + 1 - m; m > 1: m.

    Returns
    -------
    int

    Raises
    ------
    ValueError, TypeError
        For 0, non-integers or values below -CPUs.
    """
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, (int, np.integer)):
        raise TypeError(f"n_jobs: expected an integer or None, got {type(n_jobs).__name__}")
    cpus = os.cpu_count() or 1
    if n_jobs == 0 or n_jobs < -cpus:
        raise ValueError(f"n_jobs: expected None, 1..N or -1..-{cpus}, got {n_jobs}")
    return int(n_jobs) if n_jobs > 0 else cpus + 1 + int(n_jobs)


def column_ranges(p, parts):
    """Cut 0..p into at most ``parts`` contiguous, non-empty, balanced ranges."""
    parts = max(1, min(parts, p))
    bounds = [p * j // parts for j in range(parts + 1)]
    return [(bounds[j], bounds[j + 1]) for j in range(parts) if bounds[j] < bounds[j + 1]]


class _ThreadBackend:
    def __init__(self, x, labels, means, var, counts, priors, deviance, loo, jobs):
        n, p = x.shape
        self.labels = labels
        self.deviance = deviance
        self.loo = loo
        self.S = _driver.seed_scores(priors, n)
        self.whole = _driver.Block(x, means, var, counts, 0)
        pooled = var.ndim == 1
        self.blocks = [
            _driver.Block(x[:, a:b], means[:, a:b], var[a:b] if pooled else var[:, a:b],
                          counts, a)
            for a, b in column_ranges(p, jobs)
        ]
        self.pool = ThreadPoolExecutor(len(self.blocks)) if len(self.blocks) > 1 else None

    def absorb(self, v):
        self.whole.absorb(self.labels, self.S, v, self.loo)

    def _best(self, block, selected):
        skip = selected[block.start:block.start + block.width]
        return block.best(self.labels, self.S, skip, self.deviance, self.loo)

    def step(self, selected, model):
        if self.pool is None:
            return [self._best(b, selected) for b in self.blocks]
        futures = [self.pool.submit(self._best, b, selected) for b in self.blocks]
        return [f.result() for f in futures]

    def close(self):
        if self.pool is not None:
            self.pool.shutdown()


def select_threads(x, labels, means, var, counts, priors, forced, excluded, *, deviance, loo,
                   steps, G, jobs):
    """Forward selection with each step's candidates on ``jobs`` threads.

    Arguments are the checked arrays of :func:`vesk.core.select` (Fortran
    order, float64 / int32). Returns selected, errors, deviances, path as
    that function does.
    """
    n, p = x.shape
    backend = _ThreadBackend(x, labels, means, var, counts, priors, deviance, loo, jobs)
    try:
        return _driver.run(backend, n, p, labels, priors, forced, excluded, deviance, steps, G)
    finally:
        backend.close()
