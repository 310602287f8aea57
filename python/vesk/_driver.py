"""The forward selection run, driven from Python over the library's step pieces.

The library's ``veskscanwrap`` gives the figures of one step's candidates in
a block of columns and ``veskabsorbwrap`` adds a chosen variable's
contributions to the run's scores S (n x K). :func:`run` strings them
together exactly as ``veskpathwrap`` does: S seeded with -2 ln(prior), the
forced-in variables absorbed in ascending order, the excluded ones marked,
the prior-only error count as the first reference, then one step after the
other with the same choice, records and stopping rules. The candidates of a
step may be scanned in any number of column blocks, on threads
(:mod:`vesk._threads`) or on other machines (:mod:`vesk.distributed`): each
block reduces its candidates to a :class:`BlockBest` and :func:`combine`
takes the step's choice from those, in variable order, so the result is the
same bit for bit however the columns are split.
"""

import ctypes
import ctypes.util
from collections import namedtuple

import numpy as np

from . import _capi

__all__ = ["Block", "BlockBest", "block_best", "combine", "filled_scores", "run", "seed_scores"]


def _libm_log():
    # The library seeds its scores with the C library's log; the same
    # function here keeps the seeds bit-identical (numpy's own vectorised
    # log need not round alike).
    name = ctypes.util.find_library("m")
    if name is None:
        return None
    log = ctypes.CDLL(name).log
    log.restype = ctypes.c_double
    log.argtypes = [ctypes.c_double]
    return log


_LOG = _libm_log()


def seed_scores(priors, n):
    """Scores of the prior-only rule: S(i, k) = -2 ln(prior_k).

    Parameters
    ----------
    priors : ndarray of shape (K,), float64
        Class priors (a zero prior gives +inf, a negative one NaN).
    n : int
        Number of training samples.

    Returns
    -------
    S : ndarray of shape (n, K), float64, Fortran order
    """
    return filled_scores([-2.0 * _LOG(float(pk)) for pk in priors], n)


def filled_scores(seeds, n):
    """An n x K score matrix whose column k holds ``seeds[k]`` (Fortran order)."""
    S = np.empty((n, len(seeds)), dtype=np.float64, order="F")
    for k, s in enumerate(seeds):
        S[:, k] = s
    return S


def _int32(value):
    return np.full(1, value, dtype=np.int32)


class Block:
    """A block of candidate columns with its own fit, scanned each step.

    Parameters
    ----------
    x : ndarray of shape (n, q), float64, Fortran order
        The block's training columns.
    means : ndarray of shape (K, q), float64, Fortran order
        Their class means.
    var : ndarray of shape (q,) or (K, q), float64, Fortran order
        Pooled (linear model) or per-class variances.
    counts : ndarray of shape (K,), int32
        Class counts.
    start : int
        0-based index of the block's first column in the whole matrix.
    """

    def __init__(self, x, means, var, counts, start):
        self.x = x
        self.means = means
        self.var = var
        self.counts = counts
        self.start = start
        self.pooled = var.ndim == 1
        n, q = x.shape
        self._dims = (_int32(n), _int32(q), _int32(counts.shape[0]))

    def __setstate__(self, state):
        # A block sent to another process may arrive in unaligned buffers;
        # the library's bindings take aligned column-major storage only.
        for name in ("x", "means", "var"):
            state[name] = np.require(state[name], np.float64, ["F", "A"])
        state["counts"] = np.require(state["counts"], np.int32, ["F", "A"])
        n, q = state["x"].shape
        state["_dims"] = (_int32(n), _int32(q), _int32(state["counts"].shape[0]))
        self.__dict__.update(state)

    @property
    def width(self):
        """Number of columns q."""
        return self.x.shape[1]

    def scan(self, labels, S, skip, deviance, loo):
        """Figures of the block's candidates at the step of scores S.

        Parameters
        ----------
        labels : ndarray of shape (n,), int32
        S : ndarray of shape (n, K), float64, Fortran order
        skip : ndarray of shape (q,), int32
            Non-zero for the columns that are not candidates.
        deviance, loo : bool

        Returns
        -------
        errors : ndarray of shape (q,), int32
            Error counts; -1 where skipped, -2 where the deviance filter
            proves another candidate of the block smaller.
        deviances : ndarray of shape (q,), float64

        Raises
        ------
        MemoryError
            If the library could not allocate its work storage.
        """
        q = self.width
        errors = np.empty(q, dtype=np.int32)
        deviances = np.empty(q, dtype=np.float64)
        _capi.call(
            "veskscanwrap", *self._dims, self.x, labels, self.means, self.var, self.counts,
            S, skip, _int32(int(self.pooled)), _int32(int(deviance)), _int32(int(loo)),
            errors, deviances,
        )
        if q and errors[0] == -3:
            raise MemoryError("vesk: the candidate scan ran out of memory")
        return errors, deviances

    def absorb(self, labels, S, j, loo):
        """Add column j (0-based within the block) to the scores S in place."""
        _capi.call(
            "veskabsorbwrap", *self._dims, self.x, labels, self.means, self.var, self.counts,
            _int32(int(self.pooled)), _int32(int(loo)), _int32(j + 1), S,
        )

    def best(self, labels, S, skip, deviance, loo):
        """The block's :class:`BlockBest` at the step of scores S."""
        errors, deviances = self.scan(labels, S, skip, deviance, loo)
        return block_best(errors, deviances, deviance, self.start)


#: One block's reduction of a step. ``first``: 0-based index of its first
#: candidate (its deviance and error count beside it); ``best``: the first
#: candidate of the fewest errors (error criterion) or of the smallest
#: non-NaN deviance (deviance criterion), None when there is none.
BlockBest = namedtuple(
    "BlockBest", ["first", "first_errors", "first_deviance", "best", "errors", "deviance"]
)


def block_best(errors, deviances, deviance, start):
    """Reduce one block's scan to its :class:`BlockBest` (None without candidates).

    Parameters
    ----------
    errors, deviances : ndarray of shape (q,)
        As :meth:`Block.scan` returns them.
    deviance : bool
        The criterion.
    start : int
        0-based index of the block's first column.

    Returns
    -------
    BlockBest or None
    """
    cand = np.flatnonzero(errors != -1)
    if cand.size == 0:
        return None
    first = int(cand[0])
    if not deviance:
        j = int(cand[np.argmin(errors[cand])])
        return BlockBest(start + first, int(errors[first]), 0.0, start + j, int(errors[j]), 0.0)
    values = deviances[cand]
    finite = cand[~np.isnan(values)]
    best = errs = dev = None
    if finite.size:
        j = int(finite[np.argmin(deviances[finite])])
        if errors[j] < 0:
            raise RuntimeError(
                f"vesk: the scan's smallest deviance (column {start + j}) was not evaluated exactly"
            )
        best, errs, dev = start + j, int(errors[j]), float(deviances[j])
    return BlockBest(start + first, int(errors[first]), float(deviances[first]), best, errs, dev)


def combine(bests, deviance, n, previous):
    """The step's choice from the blocks' reductions, in variable order.

    Parameters
    ----------
    bests : iterable of BlockBest or None
        One per block, blocks in ascending column order.
    deviance : bool
        The criterion.
    n : int
        Number of training samples.
    previous : tuple (int, float)
        Error count and deviance of the previous step (the prior-only count
        and 0 before the first); a deviance step without candidates keeps
        them.

    Returns
    -------
    v : int
        Chosen variable, 1-based; 0 when none.
    errors : int
    dev : float
    """
    bests = [b for b in bests if b is not None]
    if not deviance:
        # The first candidate with fewer errors than all before it, starting at n.
        v, e = 0, n
        for b in bests:
            if b.errors < e:
                v, e = b.best + 1, b.errors
        return v, e, 0.0
    if not bests:
        return 0, previous[0], previous[1]
    # The first candidate is taken without comparison, so a NaN there stays;
    # otherwise no NaN is ever smaller and the first smallest wins.
    head = bests[0]
    if np.isnan(head.first_deviance):
        return head.first + 1, head.first_errors, head.first_deviance
    chosen = None
    for b in bests:
        if b.best is not None and (chosen is None or b.deviance < chosen.deviance):
            chosen = b
    return chosen.best + 1, chosen.errors, chosen.deviance


def run(backend, n, p, labels, priors, forced, excluded, deviance, steps, G):
    """Forward selection over a backend that scans and absorbs.

    Parameters
    ----------
    backend : object
        ``backend.absorb(v)`` adds variable v (0-based) to the run's
        scores; ``backend.step(selected, model)`` returns the blocks'
        :class:`BlockBest` in column order for the current scores, given
        the selection flags (int32, 1 for variables in the model or
        excluded) and the list of variables in the model.
    n, p : int
        Samples and variables.
    labels : ndarray of shape (n,), int32
    priors : ndarray of shape (K,), float64
    forced, excluded : ndarray of shape (p,), int32
    deviance : bool
    steps : int
        Step count c, as for :func:`vesk.core.select`.
    G : int
        Record length.

    Returns
    -------
    selected, errors, deviances, path
        As :func:`vesk.core.select`.
    """
    selected = np.zeros(p, dtype=np.int32, order="F")
    errors = np.zeros(G, dtype=np.float64, order="F")
    deviances = np.zeros(G, dtype=np.float64, order="F")
    path = np.zeros(G, dtype=np.int32, order="F")
    model = []
    for v in np.flatnonzero(forced):
        backend.absorb(int(v))
        selected[v] = 1
        model.append(int(v))
    size = len(model)
    selected[excluded != 0] = 1

    # Prior-only rule: the class of the largest prior, lowest index on ties.
    b = 0
    for k in range(1, priors.shape[0]):
        if priors[k] > priors[b]:
            b = k
    reference = int(np.count_nonzero(labels != b + 1))
    slots = min(abs(steps), G)

    e, d = reference, 0.0
    while True:
        v, e, d = combine(backend.step(selected, model), deviance, n, (e, d))
        size += 1
        if size <= slots:
            errors[size - 1] = float(e)
            deviances[size - 1] = d
            path[size - 1] = v
        if steps > 0:
            if v == 0 or size > steps:
                break
            backend.absorb(v - 1)
            selected[v - 1] = 1
            model.append(v - 1)
            if size == steps:
                break
        else:
            if e >= reference:
                break
            backend.absorb(v - 1)
            selected[v - 1] = 1
            model.append(v - 1)
        reference = e
    selected[excluded != 0] = 0
    return selected, errors, deviances, path
