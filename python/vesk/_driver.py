"""A selection run driven from Python: the library decides, the host scans and absorbs.

The library's ``veskbeginwrap`` and ``vesknextwrap`` hold the run's rules
(seeding, the forced-in variables, the stopping rules, the records); the
host keeps the scores S (n x K) and the data, in column blocks, and does
what it is told: absorb a variable into S, or scan every block at the
current S with ``veskblockwrap`` and hand the blocks' summaries back, in
column order. The blocks may be scanned on threads (:mod:`vesk._threads`)
or on other machines (:mod:`vesk.distributed`); the outputs are those of
the library's own run, bit for bit, however the columns are split.
"""

import numpy as np

from . import _capi, _rules

__all__ = ["Block", "drive", "filled_scores", "SUMMARY_INTS", "SUMMARY_DOUBLES"]

#: Lengths of one block's summary (vesk_c.h: VESK_SUMMARY_INTS, _DOUBLES).
SUMMARY_INTS, SUMMARY_DOUBLES = 6, 2
STATE_LEN = 32
_DONE, _ABSORB, _SCAN = 0, 1, 2


def _int32(value):
    return np.full(1, value, dtype=np.int32)


def filled_scores(seeds, n):
    """An n x K score matrix whose column k holds ``seeds[k]`` (Fortran order)."""
    S = np.empty((n, len(seeds)), dtype=np.float64, order="F")
    for k, s in enumerate(seeds):
        S[:, k] = s
    return S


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

    def summary(self, labels, S, skip, options):
        """The block's summary of a step at the scores S.

        Parameters
        ----------
        labels : ndarray of shape (n,), int32
        S : ndarray of shape (n, K), float64, Fortran order
        skip : ndarray of shape (q,), int32
            Non-zero for the columns that are not candidates.
        options : ndarray of shape (7,), int32
            The run's options.

        Returns
        -------
        isum : ndarray of shape (5,), int32
        dsum : ndarray of shape (2,), float64

        Raises
        ------
        MemoryError
            If the library could not allocate its work storage.
        """
        isum = np.empty(SUMMARY_INTS, dtype=np.int32)
        dsum = np.empty(SUMMARY_DOUBLES, dtype=np.float64)
        _capi.call("veskblockwrap", *self._dims, self.x, labels, self.means, self.var,
                   self.counts, S, np.require(skip, np.int32, ["F", "A"]), options,
                   _int32(self.start), isum, dsum)
        if isum[0] == -3:
            raise MemoryError("vesk: the candidate scan ran out of memory")
        return isum, dsum

    def absorb(self, labels, S, j, loo):
        """Add column j (0-based within the block) to the scores S in place."""
        _capi.call(
            "veskabsorbwrap", *self._dims, self.x, labels, self.means, self.var, self.counts,
            _int32(int(self.pooled)), _int32(int(loo)), _int32(j + 1), S,
        )


def drive(backend, n, p, K, labels, priors, forced, excluded, options, stop=None):
    """Forward selection over a backend that holds the scores, scans and absorbs.

    Parameters
    ----------
    backend : object
        ``backend.seed(seeds)`` starts the scores, S(i, k) = seeds[k];
        ``backend.absorb(v)`` adds variable v (0-based) to them;
        ``backend.scan(selected)`` returns the blocks' summaries (pairs of
        arrays from :meth:`Block.summary`) in column order for the current
        scores, given the run's flags (int32, non-zero for variables that
        are not candidates).
    n, p, K : int
    labels : ndarray of shape (n,), int32
    priors : ndarray of shape (K,), float64
    forced, excluded : ndarray of shape (p,), int32
    options : ndarray of shape (7,), int32
    stop : ndarray of shape (1,), int32, default=None
        Set to 1 (from another thread) to end the run before its next step.

    Returns
    -------
    selected, order, errors, deviances, path, info : ndarray
        The library's outputs, as ``veskrunwrap`` writes them.
    """
    stop = np.zeros(1, dtype=np.int32) if stop is None else stop
    state = np.zeros(STATE_LEN, dtype=np.float64)
    seeds = np.zeros(K, dtype=np.float64)
    out = (np.zeros(p, np.int32), np.zeros(max(p, 1), np.int32), np.zeros(p + 1),
           np.zeros(p + 1), np.zeros(p + 1, np.int32), np.zeros(_rules.N_INFO, np.int32))
    _capi.call("veskbeginwrap", _int32(n), _int32(p), _int32(K), labels, priors, options,
               state, seeds, *out)
    backend.seed(seeds)
    selected = out[0]
    action = np.zeros(2, dtype=np.int32)
    isum = np.zeros(SUMMARY_INTS, dtype=np.int32)
    dsum = np.zeros(SUMMARY_DOUBLES, dtype=np.float64)
    count = 0
    while True:
        _capi.call("vesknextwrap", forced, excluded, _int32(count), isum, dsum, stop, state,
                   *out, action)
        count = 0
        if action[0] == _DONE:
            return out
        if action[0] == _ABSORB:
            backend.absorb(int(action[1]) - 1)
            continue
        summaries = backend.scan(selected)
        count = len(summaries)
        if count:
            isum = np.concatenate([s[0] for s in summaries]).astype(np.int32)
            dsum = np.concatenate([s[1] for s in summaries]).astype(np.float64)
