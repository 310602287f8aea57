"""Selection with each step's candidates split over threads.

The library starts no threads; here the host does. The columns are cut
into contiguous blocks (views, nothing is copied) and each step scans them
on a pool of threads: ctypes releases the interpreter lock while the
library runs, so the scans run at the same time. The run itself is the
library's (:func:`vesk._driver.drive`), so the result is bit-identical for
every number of threads.
"""

from concurrent.futures import ThreadPoolExecutor

from . import _driver, _rules

__all__ = ["column_ranges", "drive_threads"]


def column_ranges(p, parts):
    """Cut 0..p into at most ``parts`` contiguous, non-empty, balanced ranges."""
    parts = max(1, min(parts, p))
    bounds = [p * j // parts for j in range(parts + 1)]
    return [(bounds[j], bounds[j + 1]) for j in range(parts) if bounds[j] < bounds[j + 1]]


class _ThreadBackend:
    def __init__(self, x, labels, means, var, counts, options, loo, jobs):
        n, p = x.shape
        self.n = n
        self.labels = labels
        self.options = options
        self.loo = loo
        self.S = None
        self.whole = _driver.Block(x, means, var, counts, 0)
        pooled = var.ndim == 1
        self.blocks = [
            _driver.Block(x[:, a:b], means[:, a:b], var[a:b] if pooled else var[:, a:b],
                          counts, a)
            for a, b in column_ranges(p, jobs)
        ]
        self.pool = ThreadPoolExecutor(len(self.blocks)) if len(self.blocks) > 1 else None

    def seed(self, seeds):
        self.S = _driver.filled_scores(seeds, self.n)

    def absorb(self, v):
        self.whole.absorb(self.labels, self.S, v, self.loo)

    def _summary(self, block, selected):
        skip = selected[block.start:block.start + block.width]
        return block.summary(self.labels, self.S, skip, self.options)

    def scan(self, selected):
        if self.pool is None:
            return [self._summary(b, selected) for b in self.blocks]
        futures = [self.pool.submit(self._summary, b, selected) for b in self.blocks]
        return [f.result() for f in futures]

    def close(self):
        if self.pool is not None:
            self.pool.shutdown()


def drive_threads(x, labels, means, var, counts, priors, forced, excluded, options, jobs,
                  stop=None):
    """The library's run with each step's candidates on ``jobs`` threads.

    Arguments are the checked arrays of :func:`vesk.core.run` (Fortran
    order, float64 / int32) and the run's options array. Returns the
    library's outputs as :func:`vesk._driver.drive` does.
    """
    n, p = x.shape
    loo = bool(options[_rules.OPT_LOO])
    backend = _ThreadBackend(x, labels, means, var, counts, options, loo, jobs)
    try:
        return _driver.drive(backend, n, p, counts.shape[0], labels, priors, forced, excluded,
                             options, stop)
    finally:
        backend.close()
