"""Sparse input (``scipy.sparse``, AnnData's matrices) without ever holding X dense.

A :class:`SparseColumns` keeps the matrix in compressed columns and hands
out dense column blocks of at most :data:`BLOCK_BYTES` on demand. Every
computation on it is the dense one on its blocks, so the results equal
those of ``X.toarray()`` bit for bit:

- the fit (:func:`fit`): the fit is per column, so a block's fit is its
  columns of the whole fit;
- the smoothing (:func:`smoothing`): each column's variance is the
  library's, per column, and the largest is taken over the blocks;
- the selection (:func:`run`): the library's run driven over the blocks
  (:func:`vesk._driver.drive`), each step scanning the blocks as they are
  densified, on ``n_jobs`` threads; an absorb densifies one column;
- prediction (:func:`posterior`): by blocks of rows, the scores being per
  sample.

Memory beyond the sparse matrix and the fit (K x p, twice for the
quadratic model): one dense block, 8 n q <= BLOCK_BYTES bytes, per thread
that scans (q = BLOCK_BYTES // (8 n) columns, at least one), plus the scan's
work storage; prediction one block of rows, at most BLOCK_BYTES.
"""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _driver, _rules, core

__all__ = ["BLOCK_BYTES", "SparseColumns", "is_sparse", "fit", "smoothing", "posterior", "run",
           "run_for", "as_columns"]

#: Bytes of one dense block.
BLOCK_BYTES = 128 << 20


def is_sparse(X):
    """Whether X is a scipy.sparse matrix or array."""
    try:
        import scipy.sparse as sp
    except ImportError:  # pragma: no cover - no scipy, no sparse input
        return False
    return sp.issparse(X)


def _dense(compressed, start, stop, n_inner, inner_rows):
    # Outer positions start..stop-1 of a compressed matrix as a dense block,
    # Fortran order: its inner axis holds the rows (CSC: columns start..stop)
    # or the columns (CSR: rows start..stop). One outer position at a time:
    # no index temporaries as large as the block's entries.
    indptr, indices, data = compressed.indptr, compressed.indices, compressed.data
    width = stop - start
    out = np.zeros((n_inner, width) if inner_rows else (width, n_inner), order="F")
    for j in range(width):
        lo, hi = indptr[start + j], indptr[start + j + 1]
        if inner_rows:
            out[indices[lo:hi], j] = data[lo:hi]
        else:
            out[j, indices[lo:hi]] = data[lo:hi]
    return out


class SparseColumns:
    """An n x p sparse matrix read as dense column blocks.

    Parameters
    ----------
    matrix : scipy.sparse matrix or array
        Real values, any format; kept in compressed columns (converted
        once, with duplicates summed, when it is not).
    block_bytes : int, default=BLOCK_BYTES
        Size of the dense blocks.
    """

    ndim = 2

    def __init__(self, matrix, block_bytes=None):
        csc = matrix.tocsc()
        if csc.dtype != np.float64:
            csc = csc.astype(np.float64)
        if not csc.has_canonical_format:
            csc = csc.copy() if csc is matrix else csc
            csc.sum_duplicates()
        self.csc = csc
        self.shape = csc.shape
        self.block_bytes = BLOCK_BYTES if block_bytes is None else int(block_bytes)
        self._csr = None

    def __len__(self):
        return self.shape[0]

    @property
    def matrix(self):
        """The sparse matrix (compressed columns)."""
        return self.csc

    @property
    def width(self):
        """Columns q of one block: at most ``block_bytes`` dense, at least one."""
        return max(1, self.block_bytes // (8 * max(self.shape[0], 1)))

    def nonfinite(self):
        """(any NaN, any infinity) among the values."""
        data = self.csc.data
        return bool(np.isnan(data).any()), bool(np.isinf(data).any())

    def fit(self, labels, K, quadratic):
        """The fit of all columns (see :func:`fit`)."""
        return fit(self, labels, K, quadratic)

    def smoothing(self, var_smoothing):
        """The smoothing amount (see :func:`smoothing`)."""
        return smoothing(self, var_smoothing)

    def posterior(self, predict, means, var, priors):
        """Posteriors of these samples (see :func:`posterior`)."""
        return posterior(predict, means, var, priors, self)

    def run(self, *args, **kwargs):
        """The selection run on these columns (see :func:`run`)."""
        return run(self, *args, **kwargs)

    def block(self, start, stop):
        """Columns start..stop-1, dense, float64, Fortran order."""
        return _dense(self.csc, start, stop, self.shape[0], True)

    def blocks(self):
        """(start, stop) of the column blocks, in order."""
        p, q = self.shape[1], self.width
        return [(a, min(a + q, p)) for a in range(0, p, q)]

    def take(self, cols):
        """The given columns (indices or a boolean mask), dense, Fortran order."""
        cols = np.asarray(cols)
        if cols.dtype == bool:
            cols = np.flatnonzero(cols)
        picked = self.csc[:, cols.astype(np.intp)]
        out = np.zeros((self.shape[0], cols.shape[0]), order="F")
        if cols.shape[0]:
            picked = SparseColumns(picked, self.block_bytes)
            for a, b in picked.blocks():
                out[:, a:b] = picked.block(a, b)
        return out

    def __getitem__(self, key):
        # X[:, cols] as numpy gives it, dense: the few columns of a model;
        # X[rows] (indices or a mask) a SparseColumns of those rows.
        if not isinstance(key, tuple):
            rows = np.asarray(key)
            return self.rows(np.flatnonzero(rows) if rows.dtype == bool else rows)
        if not (len(key) == 2 and isinstance(key[0], slice) and key[0] == slice(None)):
            raise TypeError("SparseColumns: only X[rows] and X[:, columns] are supported")
        return self.take(key[1])

    def rows(self, rows):
        """The given rows as a new SparseColumns (a sparse copy)."""
        return SparseColumns(self.csc[np.asarray(rows, dtype=np.intp)], self.block_bytes)

    def row_blocks(self):
        """Dense blocks of whole rows, Fortran order: (start, block) in row order."""
        if self._csr is None:
            self._csr = self.csc.tocsr()
        csr = self._csr
        m, p = self.shape
        step = max(1, self.block_bytes // (8 * max(p, 1)))
        for a in range(0, m, step):
            b = min(a + step, m)
            yield a, _dense(csr, a, b, p, False)


def fit(X, labels, K, quadratic):
    """The fit of a SparseColumns by column blocks: the whole fit, bit for bit.

    Returns
    -------
    means, var, counts : as :func:`vesk.core.fit_dlda` (or ``fit_dqda``)
    """
    n, p = X.shape
    means = np.empty((K, p), order="F")
    var = np.empty((K, p) if quadratic else p, order="F")
    counts = None
    fit_block = core.fit_dqda if quadratic else core.fit_dlda
    for a, b in X.blocks():
        mu, s2, counts = fit_block(X.block(a, b), labels, K)
        means[:, a:b] = mu
        var[..., a:b] = s2
    if counts is None:  # no columns
        return fit_block(np.zeros((n, 0), order="F"), labels, K)
    return means, var, counts


def smoothing(X, var_smoothing):
    """``var_smoothing`` times the largest column variance, as of the dense X.

    The library's figure per block; a positive factor keeps the order of
    the variances, so the largest over the blocks is the whole one's. A NaN
    variance makes it NaN, as it does the dense figure.
    """
    best = None
    for a, b in X.blocks():
        value = _rules.smoothing(X.block(a, b), var_smoothing)
        if value != value:
            return value
        best = value if best is None else max(best, value)
    return 0.0 if best is None else best


def posterior(predict, means, var, priors, X):
    """Posteriors of a SparseColumns of samples, by blocks of whole rows.

    ``predict`` is :func:`vesk.core.predict_dlda` or ``predict_dqda``.
    """
    K = means.shape[0]
    post = np.empty((X.shape[0], K), order="F")
    for a, rows in X.row_blocks():
        post[a:a + rows.shape[0]] = predict(means, var, priors, rows)
    return post


class _SparseBackend:
    """The host side of a driven run whose blocks are densified for each scan."""

    def __init__(self, X, labels, means, var, counts, options, loo, threads):
        self.X = X
        self.labels = labels
        self.means, self.var, self.counts = means, var, counts
        self.options = options
        self.loo = loo
        self.S = None
        self.ranges = X.blocks()
        jobs = min(threads, len(self.ranges))
        self.pool = ThreadPoolExecutor(jobs) if jobs > 1 else None

    def _block(self, a, b):
        var = self.var[a:b] if self.var.ndim == 1 else self.var[:, a:b]
        return _driver.Block(self.X.block(a, b), np.asfortranarray(self.means[:, a:b]),
                             np.asfortranarray(var), self.counts, a)

    def seed(self, seeds):
        self.S = _driver.filled_scores(seeds, self.X.shape[0])

    def absorb(self, v):
        self._block(v, v + 1).absorb(self.labels, self.S, 0, self.loo)

    def _summary(self, a, b, selected):
        return self._block(a, b).summary(self.labels, self.S, selected[a:b], self.options)

    def scan(self, selected):
        if self.pool is None:
            return [self._summary(a, b, selected) for a, b in self.ranges]
        futures = [self.pool.submit(self._summary, a, b, selected) for a, b in self.ranges]
        return [f.result() for f in futures]

    def close(self):
        if self.pool is not None:
            self.pool.shutdown()


def run(X, y, means, var, counts, priors, forced=None, excluded=None, *, criterion="error",
        ties="index", loo=False, tabulate="auto", n_features="auto", n_jobs=None,
        memory_budget=1 << 30):
    """:func:`vesk.core.run` on a SparseColumns, driven over its densified blocks.

    The arguments and the result are those of :func:`vesk.core.run`; no
    table is built (``tabulate`` and ``memory_budget`` have no effect).
    The threads scan the blocks side by side, each densifying its own.
    """
    n, p = X.shape
    K = means.shape[0]
    labels = core._as_labels(y, n, K)
    fin = core._as_flags(forced, "forced", p)
    exc = core._as_flags(excluded, "excluded", p)
    steps = core._run_steps(n_features)
    ranges = X.blocks()
    threads = _rules.threads(n_jobs, len(ranges))
    opts = _rules.options(model="linear" if var.ndim == 1 else "quadratic",
                          criterion=criterion, ties=ties, loo=loo, tabulate=False,
                          steps=steps, threads=threads)
    # The 32-bit limits hold per block; the flags and steps span all columns.
    core._check(_rules.DATA, n, X.width, K, y=labels)
    core._check(_rules.SELECTION, n, p, K, forced=fin, excluded=exc, opts=opts,
                names={"steps": "n_features"})
    mu = np.require(means, np.float64, ["F", "A"])
    s2 = np.require(var, np.float64, ["F", "A"])
    cnt = np.require(counts, np.int32, ["F", "A"])
    pr = np.require(priors, np.float64, ["F", "A"])
    backend = _SparseBackend(X, labels, mu, s2, cnt, opts, bool(loo), threads)

    def drive(stop):
        return _driver.drive(backend, n, p, K, labels, pr, fin, exc, opts, stop)

    try:
        if threading.current_thread() is threading.main_thread():
            out = core._interruptible(drive)  # Ctrl-C ends the run before its next step
        else:
            out = drive(np.zeros(1, dtype=np.int32))
    finally:
        backend.close()
    return core._outcome(out, threads)


def as_columns(X, order="F"):
    """X for the numeric code: a column source as it is, anything else a float64 array.

    Parameters
    ----------
    X : array-like or column source
    order : {'F', 'K'}, default='F'
        The array's memory order ('K': as it is).
    """
    if hasattr(X, "nonfinite"):
        return X
    return np.asarray(X, dtype=np.float64, order=order)


def run_for(X):
    """The selection run of X: :func:`vesk.core.run` for an array, else the source's own.

    A column source (:class:`SparseColumns`, ``vesk.distributed.DaskColumns``)
    holds its columns elsewhere than in one dense array, and carries the
    numeric steps that read them: ``fit``, ``smoothing``, ``posterior``,
    ``run`` (with :func:`vesk.core.run`'s arguments after X), ``rows``,
    ``X[:, columns]`` (dense) and ``nonfinite``.
    """
    return core.run if isinstance(X, np.ndarray) else type(X).run
