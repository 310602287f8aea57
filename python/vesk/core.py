"""Thin functions over the plain entry points of the VESK library.

They take and return numpy arrays with the shapes of the C header: class
labels are the integers 1..K, the selection path holds 1-based variable
numbers (0 for none). The library trusts its caller completely, so every
function here checks what could make it read or write outside an array:
dimensions against array lengths, labels within 1..K, and sizes that its
32-bit indices can hold. Values themselves (NaN, zero variances, ...) are
passed on and follow the library's IEEE arithmetic.

Inputs are converted to Fortran order, native byte order and aligned
storage; an argument that already is such an array of the right dtype
reaches the library without a copy, any other one is copied. The sample
matrix of a fit or a prediction may also be C-contiguous float64: the
library then reads it row by row where it lies. Outputs are allocated in
Fortran order and returned as they are.
"""

import math

import numpy as np

from . import _capi, _threads

__all__ = [
    "fit_dlda",
    "fit_dqda",
    "predict_dlda",
    "predict_dqda",
    "select",
]

INT32_MAX = 2**31 - 1


# --------------------------------------------------------------- conversion
def _int32_scalar(value):
    return np.full(1, value, dtype=np.int32, order="F")


def _library_layout(arr, dtype):
    # Copied unless already Fortran-contiguous, aligned and of this dtype:
    # ctypes refuses (and the library cannot read) anything else.
    return np.require(arr, dtype=dtype, requirements=("F_CONTIGUOUS", "ALIGNED"))


def _as_real(a, name, ndim):
    arr = np.asarray(a)
    if arr.dtype.kind == "c":
        raise TypeError(f"{name}: complex values are not supported")
    if arr.dtype.kind not in "biufO":
        raise TypeError(f"{name}: expected real numbers, got dtype {arr.dtype}")
    if arr.ndim != ndim:
        raise ValueError(f"{name}: expected a {ndim}-D array, got shape {arr.shape}")
    try:
        return _library_layout(arr, np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name}: cannot convert to float64 ({exc})") from None


def _as_labels(y, n, n_classes):
    arr = np.asarray(y)
    if arr.ndim != 1 or arr.shape[0] != n:
        raise ValueError(f"y: expected shape ({n},), got {arr.shape}")
    if arr.dtype.kind not in "iuf":
        raise TypeError(f"y: expected integer labels 1..K, got dtype {arr.dtype}")
    if n:
        if arr.dtype.kind == "f" and not np.all(np.isfinite(arr) & (arr == np.round(arr))):
            raise ValueError("y: labels must be whole numbers 1..K")
        low, high = arr.min(), arr.max()
        if low < 1 or high > n_classes:
            raise ValueError(
                f"y: labels must lie in 1..{n_classes}, found values in {low:g}..{high:g}"
            )
    return _library_layout(arr, np.int32)


def _as_flags(flags, name, p):
    if flags is None:
        return np.zeros(p, dtype=np.int32, order="F")
    arr = np.asarray(flags)
    if arr.shape != (p,):
        raise ValueError(f"{name}: expected one flag per variable, shape ({p},), got {arr.shape}")
    if arr.dtype.kind not in "biu":
        raise TypeError(f"{name}: expected boolean or integer flags, got dtype {arr.dtype}")
    return _library_layout(arr != 0, np.int32)


def _check_int(value, name, low=0):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}")
    if not low <= value <= INT32_MAX:
        raise ValueError(f"{name}: must lie in {low}..{INT32_MAX}, got {value}")
    return int(value)


def _check_sizes(**sizes):
    for name, size in sizes.items():
        if size > INT32_MAX:
            raise ValueError(
                f"{name} = {size} elements exceeds the library's 32-bit limit of {INT32_MAX}"
            )


def _check_shape(arr, name, shape):
    if arr.shape != shape:
        raise ValueError(f"{name}: expected shape {shape}, got {arr.shape}")


# ------------------------------------------------------------------ fitting
def _row_major(arr):
    # A float64 matrix that the row-major entry points read where it lies;
    # one that is also Fortran-contiguous (a single row or column) takes the
    # column-major entry point just as well.
    flags = arr.flags
    return (arr.ndim == 2 and arr.dtype == np.float64 and flags.c_contiguous
            and flags.aligned and not flags.f_contiguous)


def _fit(entry, X, y, n_classes, per_class):
    x = np.asarray(X)
    if _row_major(x):
        entry = entry.replace("wrap", "rowswrap")
    else:
        x = _as_real(x, "X", 2)
    n, p = x.shape
    K = _check_int(n_classes, "n_classes")
    _check_sizes(**{"n*p": n * p, "K*p": K * p})
    labels = _as_labels(y, n, K)
    means = np.empty((K, p), dtype=np.float64, order="F")
    var = np.empty((K, p) if per_class else (p,), dtype=np.float64, order="F")
    counts = np.empty(K, dtype=np.int32, order="F")
    _capi.call(
        entry, _int32_scalar(n), _int32_scalar(p), _int32_scalar(K), x, labels,
        means, var, counts,
    )
    return means, var, counts


def _documented(template, **fields):
    # One docstring text serves both models' functions.
    def attach(function):
        function.__doc__ = template.format(**fields)
        return function
    return attach


_FIT_DOC = """Fit the diagonal {model} model (``{entry}``).

Parameters
----------
X : array-like of shape (n, p)
    Training matrix, converted to float64 in Fortran order (not copied
    when it already is, nor when it is C-contiguous float64).
y : array-like of shape (n,)
    Integer class labels in 1..n_classes.
n_classes : int
    Number of classes K.

Returns
-------
means : ndarray of shape (K, p), float64, Fortran order
    Class means.
var : ndarray of shape {var_shape}, float64, Fortran order
    {var_what}.
counts : ndarray of shape (K,), int32
    Samples per class.
"""


@_documented(_FIT_DOC, model="linear", entry="dldawrap", var_shape="(p,)",
             var_what="Pooled within-class variances, sum of squares / (n - K)")
def fit_dlda(X, y, n_classes):
    return _fit("dldawrap", X, y, n_classes, per_class=False)


@_documented(_FIT_DOC, model="quadratic", entry="dqdawrap", var_shape="(K, p)",
             var_what="Per-class variances, class sum of squares / (n_k - 1)")
def fit_dqda(X, y, n_classes):
    return _fit("dqdawrap", X, y, n_classes, per_class=True)


# --------------------------------------------------------------- prediction
def _predict(entry, means, var, priors, X, per_class):
    mu = _as_real(means, "means", 2)
    K, p = mu.shape
    s2 = _as_real(var, "var", 2 if per_class else 1)
    _check_shape(s2, "var", (K, p) if per_class else (p,))
    pr = _as_real(priors, "priors", 1)
    _check_shape(pr, "priors", (K,))
    x = np.asarray(X)
    if _row_major(x):
        entry = entry.replace("wrap", "rowswrap")
    else:
        x = _as_real(x, "X", 2)
    m = x.shape[0]
    if x.shape[1] != p:
        raise ValueError(f"X: has {x.shape[1]} columns, but the model has {p} variables")
    _check_sizes(**{"K*p": K * p, "m*p": m * p, "m*K": m * K})
    post = np.empty((m, K), dtype=np.float64, order="F")
    counts = np.zeros(K, dtype=np.int32, order="F")  # never read by the library
    _capi.call(
        entry, _int32_scalar(p), _int32_scalar(K), mu, s2, counts, pr,
        _int32_scalar(m), x, post,
    )
    return post


_PREDICT_DOC = """Posterior class probabilities under the {model} model (``{entry}``).

Parameters
----------
means : array-like of shape (K, p)
    Class means, as returned by :func:`{fit}`.
var : array-like of shape {var_shape}
    {var_what}, as returned by :func:`{fit}`.
priors : array-like of shape (K,)
    Class priors; they need not sum to one.
X : array-like of shape (m, p)
    New samples.

Returns
-------
post : ndarray of shape (m, K), float64, Fortran order
    Posterior probability of each class for each sample. A zero variance,
    all priors zero, or scores that overflow in every class give rows of
    NaN.
"""


@_documented(_PREDICT_DOC, model="linear", entry="preddldawrap", fit="fit_dlda",
             var_shape="(p,)", var_what="Pooled variances")
def predict_dlda(means, var, priors, X):
    return _predict("preddldawrap", means, var, priors, X, per_class=False)


@_documented(_PREDICT_DOC, model="quadratic", entry="preddqdawrap", fit="fit_dqda",
             var_shape="(K, p)", var_what="Per-class variances")
def predict_dqda(means, var, priors, X):
    return _predict("preddqdawrap", means, var, priors, X, per_class=True)


# ---------------------------------------------------------------- selection
def record_length(steps):
    """Number of record slots G of a selection run with step count ``steps``.

    Parameters
    ----------
    steps : int
        Step count c.

    Returns
    -------
    G : int
        ``abs(steps)``, or 1 when ``steps`` is 0 or -2**31.
    """
    if steps == 0 or steps == -INT32_MAX - 1:
        return 1
    return abs(steps)


def selection_flags(forced, excluded, steps, p):
    """Checked forced-in and excluded flags and step count of a selection.

    Parameters
    ----------
    forced, excluded : array-like of shape (p,) or None
        As for :func:`select`.
    steps : int
        As for :func:`select`.
    p : int
        Number of variables.

    Returns
    -------
    forced, excluded : ndarray of shape (p,), int32
    steps : int
    """
    fin = _as_flags(forced, "forced", p)
    exc = _as_flags(excluded, "excluded", p)
    both = np.flatnonzero(fin & exc)
    if both.size:
        raise ValueError(f"forced, excluded: variables {both.tolist()} are both forced in and excluded")
    c = steps
    if isinstance(c, (bool, np.bool_)) or not isinstance(c, (int, np.integer)):
        raise TypeError(f"steps: expected an integer, got {type(c).__name__}")
    if not -INT32_MAX - 1 <= c <= INT32_MAX:
        raise ValueError(f"steps: must be a 32-bit integer, got {c}")
    c = int(c)
    if c > 0:
        n_forced = int(fin.sum())
        n_free = p - n_forced - int(exc.sum())
        if not n_forced < c <= n_forced + n_free:
            raise ValueError(
                f"steps: {c} is out of range; with {n_forced} forced-in and {n_free} free "
                f"variables a fixed run needs {n_forced} < steps <= {n_forced + n_free}"
            )
    return fin, exc, c


def select(X, y, means, var, counts, priors, forced=None, excluded=None, *,
           deviance=False, tabulate=False, loo=False, steps, record_path=True, n_jobs=None):
    """Forward stepwise selection of variables (``veskpathwrap`` / ``veskwrap``).

    Parameters
    ----------
    X : array-like of shape (n, p)
        Training matrix.
    y : array-like of shape (n,)
        Integer class labels in 1..K.
    means : array-like of shape (K, p)
        Class means from a fit on (X, y).
    var : array-like of shape (p,) or (K, p)
        Pooled variances (linear model) or per-class variances (quadratic
        model); the shape chooses the model.
    counts : array-like of shape (K,)
        Class counts from the same fit.
    priors : array-like of shape (K,)
        Class priors.
    forced : array-like of shape (p,), bool or int, default=None
        Non-zero puts the variable in the model before the search.
    excluded : array-like of shape (p,), bool or int, default=None
        Non-zero keeps the variable out of the search. A variable may not be
        both forced in and excluded.
    deviance : bool, default=False
        Choose candidates by deviance instead of error count. Among equal
        candidates the lowest variable index is chosen; under the error
        count a candidate is taken only if it misclassifies fewer than all
        n samples, so a fixed run (``steps`` > 0) may end short; the path
        holds 0 for a step that found no candidate.
    tabulate : bool, default=False
        Precompute all n*p*K contributions (8*n*p*K bytes).
    loo : bool, default=False
        Apply the leave-one-out correction.
    steps : int
        c > 0: a model of exactly c variables, forced-in ones included
        (F < c <= F + C, F forced in, C free); c <= 0: automatic stopping,
        recording |c| slots.
    record_path : bool, default=True
        Call ``veskpathwrap`` and return the path; with False, call
        ``veskwrap`` and return None in its place.
    n_jobs : int or None, default=None
        Threads over which each step's candidates are split (-1: one per
        CPU). With more than one, the run is driven from Python over the
        library's step pieces (:mod:`vesk._threads`; ``tabulate`` then has
        no effect); the results are bit-identical for every value.

    Returns
    -------
    selected : ndarray of shape (p,), int32
        1 for each variable of the final model.
    errors : ndarray of shape (G,), float64
        Slot j (1-based) holds the error count of the step that brings the
        model to j variables; G = ``record_length(steps)``.
    deviances : ndarray of shape (G,), float64
        The deviance of those steps (0 under the error-count criterion).
    path : ndarray of shape (G,), int32, or None
        Best candidate (1..p) of the step that records each slot, 0 where
        none.

    Raises
    ------
    MemoryError
        If the library ran out of memory during the run.
    """
    x = _as_real(X, "X", 2)
    n, p = x.shape
    mu = _as_real(means, "means", 2)
    K = mu.shape[0]
    if mu.shape[1] != p:
        raise ValueError(f"means: expected shape ({K}, {p}), got {mu.shape}")
    s2 = np.asarray(var)
    pooled = s2.ndim == 1
    s2 = _as_real(s2, "var", 1 if pooled else 2)
    _check_shape(s2, "var", (p,) if pooled else (K, p))
    cnt = np.asarray(counts)
    if cnt.dtype.kind not in "iu":
        raise TypeError(f"counts: expected integers, got dtype {cnt.dtype}")
    _check_shape(cnt, "counts", (K,))
    if K and (cnt.min() < 0 or cnt.max() > INT32_MAX):
        raise ValueError("counts: must be non-negative 32-bit integers")
    cnt = _library_layout(cnt, np.int32)
    pr = _as_real(priors, "priors", 1)
    _check_shape(pr, "priors", (K,))
    labels = _as_labels(y, n, K)
    fin, exc, c = selection_flags(forced, excluded, steps, p)
    G = record_length(c)
    _check_sizes(**{"n*p": n * p, "K*p": K * p, "n*K": n * K})
    jobs = _threads.resolve_jobs(n_jobs)
    if jobs > 1:
        selected, errors, deviances, path = _threads.select_threads(
            x, labels, mu, s2, cnt, pr, fin, exc, deviance=bool(deviance), loo=bool(loo),
            steps=c, G=G, jobs=jobs,
        )
        return selected, errors, deviances, path if record_path else None

    selected = np.zeros(p, dtype=np.int32, order="F")
    errors = np.zeros(G, dtype=np.float64, order="F")
    deviances = np.zeros(G, dtype=np.float64, order="F")
    path = np.zeros(G, dtype=np.int32, order="F") if record_path else None
    args = [
        _int32_scalar(n), _int32_scalar(p), _int32_scalar(K), x, labels, mu, s2, cnt, pr,
        fin, exc, selected, _int32_scalar(int(pooled)), _int32_scalar(int(bool(deviance))),
        _int32_scalar(int(bool(tabulate))), _int32_scalar(int(bool(loo))), _int32_scalar(c),
        errors, deviances,
    ]
    if record_path:
        args.append(path)
    # ctypes releases the interpreter lock during the call, and the library
    # keeps a run's state per thread: selections on threads run in parallel.
    _capi.call("veskpathwrap" if record_path else "veskwrap", *args)
    if math.isnan(errors[0]):
        hint = (
            f"the table of n*p*K = {n * p * K} contributions needs {8 * n * p * K} bytes; "
            "try tabulate=False"
            if tabulate
            else "the data may be too large for this machine"
        )
        raise MemoryError(f"vesk selection ran out of memory: {hint}")
    return selected, errors, deviances, path
