"""Forward selection across the workers of a Dask cluster.

The training matrix stays where it is, in column blocks on the workers: each
worker fits its own blocks (the fit is per column, so a block's fit is the
block's columns of the whole fit, bit for bit), keeps them in memory and
scans them at every step. Per step only the small per-block bests travel to
the client, and the run's score matrix S (n x K) travels from the worker
that absorbs the chosen variable to the others. The run itself is
:func:`vesk._driver.run`, the same as on one machine, so the results are
bit-identical to :func:`vesk.core.select` on the whole matrix.

Memory per worker: its share of X and the blocks' fits, about
8 n p / W bytes (W workers; plus 8 K p / W, or 16 K p / W for the quadratic
model), plus a few copies of S (8 n K bytes each) and, while a block is being
fitted, one block's worth when its chunk is not already in column order.

Faults: the blocks of a ``dask.array`` are recomputed from their graph when
a worker is lost, and the run goes on to the same result. Blocks that were
only scattered to the workers cannot be recomputed: a lost one ends the run
with a ``RuntimeError`` naming the lost data.
"""

import numpy as np

from . import _driver, _rules, core

__all__ = ["select"]


def _aligned(a, dtype):
    # Arrays received over the network may sit at unaligned addresses; the
    # library's bindings take aligned column-major storage only.
    return np.require(a, dtype=dtype, requirements=["F", "A"])


def _fit_block(x, labels, K, quadratic, start, excluded):
    x = _aligned(x, np.float64)
    labels = _aligned(labels, np.int32)
    fit = core.fit_dqda if quadratic else core.fit_dlda
    means, var, counts = fit(x, labels, K)
    block = _driver.Block(x, means, var, counts, start)
    block.excluded = excluded
    return block


def _same(a):
    return a


def _block_counts(block):
    return block.counts


def _block_shape(x):
    return np.shape(x)


def _scan_block(block, labels, S, skip, options):
    labels, S = _aligned(labels, np.int32), _aligned(S, np.float64)
    return block.summary(labels, S, _aligned(skip, np.int32), _aligned(options, np.int32))


def _absorb(block, labels, S, j, loo):
    S = np.array(S, order="F", copy=True)  # a task never changes its inputs
    labels = _aligned(labels, np.int32)
    block.absorb(labels, S, j, loo)
    return S


def _near(future, holders):
    # A loose restriction to the workers that hold the future's data: the
    # task runs there while one of them lives, elsewhere otherwise.
    held = list(holders.get(future.key, ()))
    return dict(workers=held, allow_other_workers=True) if held else {}


class _DaskBackend:
    def __init__(self, client, blocks, widths, labels, n, options, loo):
        self.client = client
        self.blocks = blocks          # futures of _driver.Block, column order
        self.starts = [b[0] for b in blocks]
        self.widths = widths
        self.labels = labels
        self.n = n
        self.S = None
        self.options = options
        self.loo = loo

    def seed(self, seeds):
        self.S = self.client.submit(_driver.filled_scores, [float(v) for v in seeds], self.n,
                                    pure=False)

    def _where(self, block, holders=None):
        # Each block's tasks go to the worker that holds it, so blocks do not
        # travel; a lost worker's blocks are recomputed and scanned elsewhere.
        if holders is None:
            holders = self.client.who_has(block)
        return _near(block, holders)

    def _owner(self, v):
        b = int(np.searchsorted(self.starts, v, side="right")) - 1
        return self.blocks[b][1], v - self.starts[b]

    def absorb(self, v):
        block, j = self._owner(v)
        self.S = self.client.submit(_absorb, block, self.labels, self.S, j, self.loo,
                                    pure=False, **self._where(block))

    def scan(self, selected):
        holders = self.client.who_has([block for _, block in self.blocks])
        futures = [
            self.client.submit(_scan_block, block, self.labels, self.S,
                               selected[a:a + w].copy(), self.options, pure=False,
                               **self._where(block, holders))
            for (a, block), w in zip(self.blocks, self.widths)
        ]
        return _gather(self.client, futures)


def _gather(client, futures):
    from distributed import CancelledError, KilledWorker

    try:
        return client.gather(futures)
    except (CancelledError, KilledWorker) as exc:
        raise RuntimeError(
            "vesk.distributed: a worker holding the selection's data was lost and the data "
            f"cannot be recomputed ({type(exc).__name__}: {exc}); no result was produced"
        ) from exc


def _column_blocks(client, X):
    """[(start, future of an n x q block)] in column order, and (n, p)."""
    try:
        import dask.array as da
    except ImportError:  # pragma: no cover - dask is a dependency of distributed
        da = None
    if da is not None and isinstance(X, da.Array):
        if X.ndim != 2:
            raise ValueError(f"X: expected a 2-D dask array, got {X.ndim} dimensions")
        if len(X.chunks[0]) != 1:
            raise ValueError(
                "X: the rows must form one chunk (each block holds whole columns); "
                "use X.rechunk({0: -1})"
            )
        parts = client.compute(list(X.to_delayed()[0]))
        from distributed import wait

        wait(parts)  # where each block is computed is where it is fitted
        widths = list(X.chunks[1])
        n = X.shape[0]
    else:
        parts = list(X)
        if not parts:
            raise ValueError("X: expected a dask array or a non-empty list of column blocks")
        shapes = _gather(client, [client.submit(_block_shape, f, pure=False) for f in parts])
        if any(len(s) != 2 for s in shapes) or len({s[0] for s in shapes}) != 1:
            raise ValueError(f"X: the blocks must be 2-D with equal row counts, got {shapes}")
        widths = [s[1] for s in shapes]
        n = shapes[0][0]
    starts = np.concatenate([[0], np.cumsum(widths)]).astype(int)
    return [(int(a), f) for a, f in zip(starts[:-1], parts)], widths, (int(n), int(starts[-1]))


def select(client, X, y, priors, forced=None, excluded=None, *, model="linear",
           deviance=False, loo=False, steps, n_classes=None, record_path=True):
    """Forward stepwise selection with the columns on the workers of a Dask cluster.

    Parameters
    ----------
    client : distributed.Client
        Client of the cluster.
    X : dask.array.Array of shape (n, p), or list of futures
        The training matrix, chunked by columns only (the rows one chunk),
        or its column blocks already on the workers (futures of n x q_b
        arrays, in column order).
    y : array-like of shape (n,)
        Integer class labels in 1..K.
    priors : array-like of shape (K,)
        Class priors.
    forced, excluded : array-like of shape (p,), default=None
        As for :func:`vesk.core.select`.
    model : {'linear', 'quadratic'}, default='linear'
        The model each worker fits to its blocks.
    deviance, loo : bool, default=False
        As for :func:`vesk.core.select`.
    steps : int
        As for :func:`vesk.core.select`.
    n_classes : int, default=None
        K; the largest label when None.
    record_path : bool, default=True
        Return the path; with False, None in its place.

    Returns
    -------
    selected, errors, deviances, path
        As :func:`vesk.core.select` returns them for the whole matrix and
        its fit, bit for bit.

    Raises
    ------
    RuntimeError
        When a worker is lost with data that cannot be recomputed.
    """
    backend, n, p, K, labels, pr, fin, exc, opts, c = _prepare(
        client, X, y, priors, forced, excluded, model=model, deviance=deviance, loo=loo,
        steps=steps, n_classes=n_classes)
    out = _driver.drive(backend, n, p, K, labels, pr, fin, exc, opts)
    result = core._outcome(out, len(backend.blocks))
    errors, deviances, path = core.spec_records(result, c, min(core.record_length(c), p + 1))
    return result.selected, errors, deviances, path if record_path else None


def _prepare(client, X, y, priors, forced, excluded, *, model, deviance, loo, steps,
             n_classes):
    """Checks the arguments and fits the blocks on the workers; what the run needs."""
    if model not in ("linear", "quadratic"):
        raise ValueError(f"model: expected 'linear' or 'quadratic', got {model!r}")
    blocks, widths, (n, p) = _column_blocks(client, X)
    y_arr = np.asarray(y)
    K = int(y_arr.max()) if n_classes is None and y_arr.size else int(n_classes or 0)
    labels = core._as_labels(y_arr, n, K)
    pr = core._as_real(priors, "priors", 1)
    core._check_shape(pr, "priors", (K,))
    fin = core._as_flags(forced, "forced", p)
    exc = core._as_flags(excluded, "excluded", p)
    c = core._steps(steps)
    opts = _rules.options(model=model, criterion="deviance" if deviance else "error", loo=loo,
                          tabulate=False, steps=max(c, 0), threads=len(blocks))
    # The 32-bit limits hold per block, the flags span all columns.
    core._check(_rules.DATA, n, max(widths, default=0), K, y=labels)
    core._check(_rules.SELECTION, n, p, K, forced=fin, excluded=exc, opts=opts)

    # Labels and seeds go as tasks, not scattered data, so that a lost
    # worker's copies can be recomputed (the scheduler may keep only one
    # replica of scattered data). The seeds are formed here, once.
    labels_f = client.submit(_same, labels, pure=False)
    # Each block is fitted where its columns are, so that they do not travel.
    holders = client.who_has([part for _, part in blocks])
    fitted = [
        (a, client.submit(_fit_block, part, labels_f, K, model == "quadratic", a,
                          exc[a:a + w].copy(), pure=False, **_near(part, holders)))
        for (a, part), w in zip(blocks, widths)
    ]
    del blocks  # the fits hold the columns; the raw chunks may go
    counts = _gather(client, [client.submit(_block_counts, f, pure=False) for _, f in fitted])
    if any(not np.array_equal(cnt, counts[0]) for cnt in counts):
        raise ValueError("X: the blocks' class counts differ; the blocks must share y")
    backend = _DaskBackend(client, fitted, widths, labels_f, n, opts, bool(loo))
    return backend, n, p, K, labels, pr, fin, exc, opts, c
