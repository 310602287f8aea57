"""Forward selection across the workers of a Dask cluster.

The training matrix stays where it is, in column blocks on the workers
(:class:`DaskColumns`): the fit, the smoothing and every step's scan run
there, block by block (the fit is per column, so a block's fit is its
columns of the whole fit, bit for bit), and only small figures travel:
the blocks' fitted means and variances (K x p) to the client and back,
per step the blocks' best candidates to the client, and the run's score
matrix S (n x K) from the worker that absorbs the chosen variable to the
others. The run itself is the library's (:func:`vesk._driver.drive`), so
the results are bit-identical to the run on the whole matrix on one
machine.

:func:`select` takes the estimators' options and returns a fitted
:class:`vesk.VeskClassifier`; ``VeskClassifier.fit`` and
``VeskClassifierCV.fit`` take a ``dask.array`` directly (or ``client=``).
:func:`select_steps` takes the library's arguments, as
:func:`vesk.core.select` does.

Memory per worker: its share of X, 8 n p / W bytes (W workers), the blocks'
fit (8 K p / W, twice for the quadratic model) and a few copies of S
(8 n K bytes each). A cluster whose workers' memory limits cannot hold that
is refused before any data is computed, naming the limit; a worker that
dies over and over during the run ends it with an error that names the
limit too.

Faults: the blocks of a ``dask.array`` are recomputed from their graph when
a worker is lost, and the run goes on to the same result. Blocks that were
only scattered to the workers cannot be recomputed: a lost one ends the run
with a ``RuntimeError`` naming the lost data.
"""

import time

import numpy as np

from . import _driver, _rules, core

__all__ = ["DaskColumns", "select", "select_steps"]

#: Seconds between looks at the workers while waiting for the cluster.
_POLL = 2.0
#: Seconds the run waits for a first worker to join.
_JOIN = 60.0
#: Seconds a worker may stay paused (at its memory limit) while the run waits.
_PAUSED = 10.0
#: Worker (re)starts seen while waiting, beyond the workers there were,
#: after which a cluster that makes no progress is taken to be restarting
#: its workers in a loop.
_RESTARTS = 6


# -------------------------------------------------------------- worker tasks
def _aligned(a, dtype=np.float64):
    # Arrays received over the network may sit at unaligned addresses; the
    # library's bindings take aligned column-major storage only.
    return np.require(a, dtype=dtype, requirements=["F", "A"])


def _same(a):
    return a


def _block_shape(x):
    return np.shape(x)


def _nonfinite(x):
    x = np.asarray(x)
    return bool(np.isnan(x).any()), bool(np.isinf(x).any())


def _smoothing(x, var_smoothing):
    return _rules.smoothing(_aligned(x), var_smoothing)


def _fit_part(x, labels, K, quadratic):
    fit = core.fit_dqda if quadratic else core.fit_dlda
    return fit(_aligned(x), _aligned(labels, np.int32), K)


def _make_block(x, means, var, counts, start):
    return _driver.Block(_aligned(x), _aligned(means), _aligned(var),
                         _aligned(counts, np.int32), start)


def _take_rows(x, rows):
    return np.asfortranarray(np.asarray(x)[rows])


def _take_columns(x, cols):
    return np.asfortranarray(np.asarray(x)[:, cols])


def _scan_block(block, labels, S, skip, options):
    labels, S = _aligned(labels, np.int32), _aligned(S)
    return block.summary(labels, S, _aligned(skip, np.int32), _aligned(options, np.int32))


def _absorb(block, labels, S, j, loo):
    S = np.array(S, order="F", copy=True)  # a task never changes its inputs
    block.absorb(_aligned(labels, np.int32), S, j, loo)
    return S


# ------------------------------------------------------------ the cluster
def _near(future, holders):
    # A loose restriction to the workers that hold the future's data: the
    # task runs there while one of them lives, elsewhere otherwise.
    held = list(holders.get(future.key, ()))
    return dict(workers=held, allow_other_workers=True) if held else {}


def _workers(client):
    return client.scheduler_info().get("workers", {})


def _limits_text(workers):
    limits = sorted({int(w.get("memory_limit") or 0) for w in workers.values()})
    shown = ", ".join(f"{v / 1e6:.0f} MB" if v else "none" for v in limits)
    return f"memory limit{'s' if len(limits) > 1 else ''} {shown}"


def _pause_fraction():
    import dask

    value = dask.config.get("distributed.worker.memory.pause", 0.8)
    return float(value) if value else 1.0


def check_memory(client, n, p, K, quadratic=False):
    """Refuse a cluster whose workers' memory limits cannot hold the run.

    Each worker holds its share of X, 8 n p / W bytes (twice while its
    chunks are computed), the blocks' fit and a few copies of S, beside what
    its process already uses; a worker pauses
    at a fraction of its limit (``distributed.worker.memory.pause``) and
    would wait for ever.

    Parameters
    ----------
    client : distributed.Client
    n, p, K : int
    quadratic : bool, default=False

    Raises
    ------
    MemoryError
        Naming the limit, what a worker would need and the fix.
    RuntimeError
        When no worker joins within a minute (``_JOIN`` seconds).
    """
    workers = _workers(client)
    if not workers:
        try:
            client.wait_for_workers(1, timeout=_JOIN)
        except Exception:  # distributed's TimeoutError
            raise RuntimeError(
                f"vesk.distributed: no worker joined the cluster within {_JOIN:g} s: start workers "
                "(docs/distributed.md); a worker that dies as it starts never joins, most "
                "often for a --memory-limit below what its process needs (about 150 MB with "
                "numpy and this package): see the workers' logs, and give them a larger "
                "--memory-limit (0: none)") from None
        workers = _workers(client)
    W = len(workers)
    # A computed chunk arrives as a copy of what its graph holds: twice the
    # columns while a block is made.
    share = 2 * 8.0 * n * p / W + 8.0 * K * p * (3 if quadratic else 2) / W + 3 * 8.0 * n * K
    pause = _pause_fraction()
    for address, info in workers.items():
        limit = int(info.get("memory_limit") or 0)
        used = float(info.get("metrics", {}).get("memory", 0) or 0)
        if limit and used + share > pause * limit:
            raise MemoryError(
                f"vesk.distributed: the workers' {_limits_text(workers)} cannot hold the "
                f"selection: each of the {W} workers needs about {share / 1e6:.0f} MB for its "
                f"share of X ({n} x {p}) and the run's scores, beside the {used / 1e6:.0f} MB "
                f"its process uses ({address}), and pauses at {pause:.0%} of its limit; "
                "start the workers with a larger --memory-limit (0: none) or start more "
                "workers")


def _wait(client, futures, what):
    """Wait for futures, ending with one clear error if the workers keep dying."""
    from distributed import wait

    seen = set(_workers(client))
    first = len(seen)
    paused = {}  # worker: when it was first seen paused
    while True:
        try:
            wait(futures, timeout=_POLL)
            return
        except Exception as exc:  # distributed's TimeoutError
            if "Timeout" not in type(exc).__name__:
                raise
        workers = _workers(client)
        seen |= set(workers)
        now = time.monotonic()
        for address, info in workers.items():
            if info.get("status") != "paused":
                paused.pop(address, None)
                continue
            if now - paused.setdefault(address, now) > _PAUSED:
                raise MemoryError(
                    f"vesk.distributed: the workers reached their {_limits_text(workers)} "
                    f"while {what}, and pause there; start them with a larger "
                    "--memory-limit (0: none) or start more workers")
        if len(seen) > first + _RESTARTS:
            raise MemoryError(
                f"vesk.distributed: the workers keep restarting ({len(seen) - first} restarts "
                f"while {what}; {_limits_text(workers)}): a worker dies, most often because "
                "its memory limit is below what its process and its blocks need; start them "
                "with a larger --memory-limit (0: none) or start more workers")


def _gather(client, futures, what="the selection ran", recomputable=False, gather=True):
    """The futures' results (None with gather=False, once they are done), in one clear error."""
    from distributed import CancelledError, KilledWorker

    try:
        _wait(client, futures, what)
        return client.gather(futures) if gather else None
    except KilledWorker as exc:
        if recomputable:
            raise MemoryError(
                f"vesk.distributed: a worker died each time it ran a task of the selection "
                f"({type(exc).__name__}: {exc}); the workers' {_limits_text(_workers(client))}"
                ": most often a limit below what a worker's blocks need; start the workers "
                "with a larger --memory-limit (0: none) or more workers; no result was "
                "produced") from exc
        raise RuntimeError(
            "vesk.distributed: a worker holding the selection's data was lost and the data "
            f"cannot be recomputed ({type(exc).__name__}: {exc}); no result was produced"
        ) from exc
    except CancelledError as exc:
        raise RuntimeError(
            "vesk.distributed: a worker holding the selection's data was lost and the data "
            f"cannot be recomputed ({type(exc).__name__}: {exc}); no result was produced"
        ) from exc


def _column_blocks(client, X, quadratic=False, K=1):
    """[(start, future of an n x q block)] in column order, widths, (n, p), recomputable."""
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
        n, p = (int(v) for v in X.shape)
        check_memory(client, n, p, K, quadratic)
        parts = client.compute(list(X.to_delayed()[0]))
        # Where a block is computed, there it stays and is fitted.
        _gather(client, parts, "computing the blocks of X", True, gather=False)
        widths = list(X.chunks[1])
        recomputable = True
    else:
        parts = list(X)
        if not parts:
            raise ValueError("X: expected a dask array or a non-empty list of column blocks")
        shapes = _gather(client, [client.submit(_block_shape, f, pure=False) for f in parts])
        if any(len(s) != 2 for s in shapes) or len({s[0] for s in shapes}) != 1:
            raise ValueError(f"X: the blocks must be 2-D with equal row counts, got {shapes}")
        widths = [s[1] for s in shapes]
        n = shapes[0][0]
        recomputable = False
    starts = np.concatenate([[0], np.cumsum(widths)]).astype(int)
    blocks = [(int(a), f) for a, f in zip(starts[:-1], parts)]
    return blocks, [int(w) for w in widths], (int(n), int(starts[-1])), recomputable


class _DaskBackend:
    """The host side of a driven run over blocks held by the workers.

    Absorbs wait until a scan needs S: the run's last absorb, whose S no
    step reads, is never computed.
    """

    def __init__(self, client, blocks, widths, labels, n, options, loo, recomputable):
        self.client = client
        self.blocks = blocks          # (start, future of _driver.Block), column order
        self.starts = [b[0] for b in blocks]
        self.widths = widths
        self.labels = labels
        self.n = n
        self.S = None
        self.options = options
        self.loo = loo
        self.pending = []
        self.recomputable = recomputable

    def seed(self, seeds):
        self.S = self.client.submit(_driver.filled_scores, [float(v) for v in seeds], self.n,
                                    pure=False)

    def _owner(self, v):
        b = int(np.searchsorted(self.starts, v, side="right")) - 1
        return self.blocks[b][1], v - self.starts[b]

    def absorb(self, v):
        self.pending.append(v)

    def scan(self, selected):
        holders = self.client.who_has([block for _, block in self.blocks])
        for v in self.pending:
            block, j = self._owner(v)
            self.S = self.client.submit(_absorb, block, self.labels, self.S, j, self.loo,
                                        pure=False, **_near(block, holders))
        self.pending = []
        futures = [
            self.client.submit(_scan_block, block, self.labels, self.S,
                               selected[a:a + w].copy(), self.options, pure=False,
                               **_near(block, holders))
            for (a, block), w in zip(self.blocks, self.widths)
        ]
        return _gather(self.client, futures, recomputable=self.recomputable)


# ------------------------------------------------------------ the columns
class DaskColumns:
    """An n x p training matrix held in column blocks by the workers of a Dask cluster.

    A column source of the estimators (see :func:`vesk._sparse.run_for`):
    its fit, smoothing, selection run and checks run on the workers, block
    by block; only the fitted arrays, the chosen columns and small figures
    come to the client. Make one with :meth:`of`.

    Attributes
    ----------
    client : distributed.Client
    shape : tuple of int
    """

    ndim = 2

    def __init__(self, client, blocks, widths, n, recomputable, feature_names=None,
                 finite=None):
        self.client = client
        self.blocks = blocks
        self.widths = widths
        self.shape = (int(n), int(sum(widths)))
        self.recomputable = recomputable
        self.vesk_feature_names = (None if feature_names is None
                                   else np.asarray(list(feature_names), dtype=object))
        if self.vesk_feature_names is not None and self.vesk_feature_names.shape != (
                self.shape[1],):
            raise ValueError(f"feature_names: expected {self.shape[1]} names, got "
                             f"{self.vesk_feature_names.shape[0]}")
        self._nonfinite = finite

    @classmethod
    def of(cls, client, X, feature_names=None):
        """The columns of a dask array (or a list of futures of column blocks).

        Parameters
        ----------
        client : distributed.Client or None
            None: the current default client.
        X : dask.array.Array of shape (n, p), list of futures, or DaskColumns
            Chunked by columns only (the rows one chunk), or column blocks
            already on the workers (futures of n x q arrays, column order).
        feature_names : sequence of str, default=None
            Names of the p columns.

        Returns
        -------
        columns : DaskColumns
        """
        if isinstance(X, DaskColumns):
            return X
        if client is None:
            from distributed import get_client

            client = get_client()
        blocks, widths, (n, _), recomputable = _column_blocks(client, X)
        return cls(client, blocks, widths, n, recomputable, feature_names)

    def __len__(self):
        return self.shape[0]

    @property
    def matrix(self):
        """What a splitter is shown: an empty array of n rows."""
        return np.zeros((self.shape[0], 0))

    def _each(self, task, *args, what="the selection ran"):
        holders = self.client.who_has([f for _, f in self.blocks])
        futures = [self.client.submit(task, f, *args, pure=False, **_near(f, holders))
                   for _, f in self.blocks]
        return _gather(self.client, futures, what, self.recomputable)

    def nonfinite(self):
        """(any NaN, any infinity) among the values, from every block."""
        if self._nonfinite is None:
            flags = self._each(_nonfinite, what="checking X")
            self._nonfinite = (any(f[0] for f in flags), any(f[1] for f in flags))
        return self._nonfinite

    def smoothing(self, var_smoothing):
        """``var_smoothing`` times the largest column variance, as of the whole matrix."""
        values = self._each(_smoothing, var_smoothing, what="computing the smoothing")
        nan = [v for v in values if v != v]
        return nan[0] if nan else max(values)

    def fit(self, labels, K, quadratic):
        """The fit of all columns, block by block on the workers; the whole fit, bit for bit."""
        labels_f = self.client.submit(_same, _aligned(labels, np.int32), pure=False)
        fits = self._each(_fit_part, labels_f, K, quadratic, what="fitting the blocks")
        means = np.asfortranarray(np.concatenate([f[0] for f in fits], axis=1))
        var = np.asfortranarray(np.concatenate([f[1] for f in fits], axis=-1))
        return means, var, fits[0][2]

    def rows(self, rows):
        """The given rows as new DaskColumns, each block cut where it is."""
        rows = np.asarray(rows, dtype=np.intp)
        holders = self.client.who_has([f for _, f in self.blocks])
        blocks = [(a, self.client.submit(_take_rows, f, rows, pure=False, **_near(f, holders)))
                  for a, f in self.blocks]
        return DaskColumns(self.client, blocks, self.widths, rows.shape[0], self.recomputable,
                           self.vesk_feature_names, self._nonfinite)

    def __getitem__(self, key):
        # X[:, cols] dense on the client: the few columns of a model.
        if not (isinstance(key, tuple) and len(key) == 2 and isinstance(key[0], slice)
                and key[0] == slice(None)):
            raise TypeError("DaskColumns: only X[:, columns] is supported")
        cols = np.asarray(key[1])
        if cols.dtype == bool:
            cols = np.flatnonzero(cols)
        cols = cols.astype(np.intp)
        out = np.zeros((self.shape[0], cols.shape[0]), order="F")
        starts = np.array([a for a, _ in self.blocks])
        owner = np.searchsorted(starts, cols, side="right") - 1
        wanted = [(b, np.flatnonzero(owner == b)) for b in np.unique(owner)]
        futures = [self.client.submit(_take_columns, self.blocks[b][1],
                                      cols[where] - starts[b], pure=False)
                   for b, where in wanted]
        for (b, where), part in zip(wanted, _gather(self.client, futures, "taking columns",
                                                     self.recomputable)):
            out[:, where] = part
        return out

    def posterior(self, predict, means, var, priors):
        """Posteriors of these samples, by blocks of whole rows brought to the client."""
        n, p = self.shape
        post = np.empty((n, means.shape[0]), order="F")
        step = max(1, (128 << 20) // (8 * max(p, 1)))
        for a in range(0, n, step):
            rows = np.arange(a, min(a + step, n))
            parts = _gather(self.client, [self.client.submit(_take_rows, f, rows, pure=False)
                                          for _, f in self.blocks], "predicting",
                            self.recomputable)
            post[a:a + rows.shape[0]] = predict(means, var, priors,
                                                np.asfortranarray(np.hstack(parts)))
        return post

    def run(self, y, means, var, counts, priors, forced=None, excluded=None, *,
            criterion="error", ties="index", loo=False, tabulate="auto", n_features="auto",
            n_jobs=None, memory_budget=1 << 30):
        """:func:`vesk.core.run` on these columns, its blocks scanned on the workers.

        The arguments and the result are those of :func:`vesk.core.run`
        (``tabulate``, ``n_jobs`` and ``memory_budget`` have no effect: no
        table is built, and every block is scanned where it is).
        """
        n, p = self.shape
        K = means.shape[0]
        labels = core._as_labels(y, n, K)
        fin = core._as_flags(forced, "forced", p)
        exc = core._as_flags(excluded, "excluded", p)
        steps = core._run_steps(n_features)
        pooled = np.ndim(var) == 1
        opts = _rules.options(model="linear" if pooled else "quadratic", criterion=criterion,
                              ties=ties, loo=loo, tabulate=False, steps=steps,
                              threads=len(self.blocks))
        # The 32-bit limits hold per block; the flags and steps span all columns.
        core._check(_rules.DATA, n, max(self.widths), K, y=labels)
        core._check(_rules.SELECTION, n, p, K, forced=fin, excluded=exc, opts=opts,
                    names={"steps": "n_features"})
        labels_f = self.client.submit(_same, labels, pure=False)
        cnt = _aligned(counts, np.int32)
        holders = self.client.who_has([f for _, f in self.blocks])
        blocks = []
        for (a, f), w in zip(self.blocks, self.widths):
            part = var[a:a + w] if pooled else var[:, a:a + w]
            blocks.append((a, self.client.submit(
                _make_block, f, _aligned(means[:, a:a + w]), _aligned(part), cnt, a,
                pure=False, **_near(f, holders))))
        backend = _DaskBackend(self.client, blocks, self.widths, labels_f, n, opts, bool(loo),
                               self.recomputable)
        out = _driver.drive(backend, n, p, K, labels, _aligned(priors), fin, exc, opts)
        return core._outcome(out, len(blocks))


# ------------------------------------------------------------ entry points
def select(client, X, y, *, feature_names=None, **params):
    """Forward selection with the columns on the workers, as :class:`vesk.VeskClassifier` fits it.

    Parameters
    ----------
    client : distributed.Client or None
        Client of the cluster; None: the current default client.
    X : dask.array.Array of shape (n, p), or list of futures
        The training matrix, chunked by columns only (the rows one chunk),
        or its column blocks already on the workers (futures of n x q_b
        arrays, in column order).
    y : array-like of shape (n,)
        Class labels of any sortable type.
    feature_names : sequence of str, default=None
        Names of the p columns: ``forced`` and ``excluded`` may name them,
        and the result has ``feature_names_in_``.
    **params
        The options of :class:`vesk.VeskClassifier`: ``model``,
        ``criterion``, ``ties``, ``n_features`` ('auto' or an int),
        ``loo``, ``priors`` (None, 'uniform' or values), ``forced``,
        ``excluded``, ``var_smoothing``.

    Returns
    -------
    classifier : vesk.VeskClassifier
        Fitted: the same attributes, bit for bit, as
        ``VeskClassifier(**params).fit(X.compute(), y)`` (``n_threads_``
        counts the blocks scanned side by side).

    Raises
    ------
    MemoryError
        When the workers' memory limits cannot hold the data.
    RuntimeError
        When a worker is lost with data that cannot be recomputed.
    """
    from ._selector import VeskClassifier

    columns = DaskColumns.of(client, X, feature_names)
    return VeskClassifier(**params).fit(columns, y)


def select_steps(client, X, y, priors, forced=None, excluded=None, *, model="linear",
                 deviance=False, loo=False, steps, n_classes=None, record_path=True):
    """Forward selection with the columns on the workers, in the library's arguments.

    Parameters
    ----------
    client : distributed.Client
    X : dask.array.Array of shape (n, p), or list of futures
        As for :func:`select`.
    y : array-like of shape (n,)
        Integer class labels in 1..K.
    priors : array-like of shape (K,)
        Class priors.
    forced, excluded : array-like of shape (p,), default=None
        As for :func:`vesk.core.select`.
    model : {'linear', 'quadratic'}, default='linear'
        The model fitted to the blocks.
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
    """
    if model not in ("linear", "quadratic"):
        raise ValueError(f"model: expected 'linear' or 'quadratic', got {model!r}")
    columns = DaskColumns.of(client, X)
    n, p = columns.shape
    y_arr = np.asarray(y)
    K = int(y_arr.max()) if n_classes is None and y_arr.size else int(n_classes or 0)
    labels = core._as_labels(y_arr, n, K)
    pr = core._as_real(priors, "priors", 1)
    core._check_shape(pr, "priors", (K,))
    c = core._steps(steps)
    core._check(_rules.DATA, n, max(columns.widths), K, y=labels)
    means, var, counts = columns.fit(labels, K, model == "quadratic")
    try:
        result = columns.run(labels, means, var, counts, pr, forced, excluded,
                             criterion="deviance" if deviance else "error", loo=loo,
                             n_features=c if c > 0 else "auto")
    except _rules.CheckError as exc:
        if exc.problem.code != _rules.E_STEPS:
            raise
        raise _rules.CheckError(_rules.describe(exc.problem, n=0, K=0, feature="variable"),
                                exc.problem) from None
    errors, deviances, path = core.spec_records(result, c, min(core.record_length(c), p + 1))
    return result.selected, errors, deviances, path if record_path else None
