"""Thin functions over the plain entry points of the VESK library.

They take and return numpy arrays with the shapes of the C header: class
labels are the integers 1..K, the selection path holds 1-based variable
numbers (0 for none). The fast entry points trust their caller completely;
here every call is first put to the library's own rules
(``veskcheckwrap``, through :mod:`vesk._rules`): dimensions and the sizes
its 32-bit indices can hold (before anything is converted or copied),
labels within 1..K, no more classes than samples, forced and excluded
variables, step counts. Array shapes are checked against each other here.
Values themselves (NaN, zero variances, ...) are passed on and follow the
library's IEEE arithmetic.

Inputs are converted to Fortran order, native byte order and aligned
storage; an argument that already is such an array of the right dtype
reaches the library without a copy, any other one is copied. The sample
matrix of a fit or a prediction may also be C-contiguous float64: the
library then reads it row by row where it lies. Outputs are allocated in
Fortran order and returned as they are.
"""

import threading
from dataclasses import dataclass

import numpy as np

from . import _capi, _rules

__all__ = [
    "Run",
    "fit_dlda",
    "fit_dqda",
    "predict_dlda",
    "predict_dqda",
    "run",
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
    arr = _array(a, name, ndim)
    try:
        return _library_layout(arr, np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name}: cannot convert to float64 ({exc})") from None


def _as_labels(y, n, n_classes):
    # Whole numbers as int32; whether they lie in 1..K is the library's rule.
    # Values beyond int32 are clipped to its range, which lies outside 1..K
    # just as they do.
    arr = np.asarray(y)
    if arr.ndim != 1 or arr.shape[0] != n:
        raise ValueError(f"y: expected shape ({n},), got {arr.shape}")
    if arr.dtype.kind not in "iuf":
        raise TypeError(f"y: expected integer labels 1..K, got dtype {arr.dtype}")
    if n:
        if arr.dtype.kind == "f" and not np.all(np.isfinite(arr) & (arr == np.round(arr))):
            raise ValueError("y: labels must be whole numbers 1..K")
        if arr.min() < -INT32_MAX - 1 or arr.max() > INT32_MAX:
            arr = np.clip(arr, -INT32_MAX - 1, INT32_MAX)
    return _library_layout(arr, np.int32)


def _array(a, name, ndim):
    # The array as it is (no conversion yet), its type and dimensions checked.
    arr = np.asarray(a)
    if arr.dtype.kind == "c":
        raise TypeError(f"{name}: complex values are not supported")
    if arr.dtype.kind not in "biufO":
        raise TypeError(f"{name}: expected real numbers, got dtype {arr.dtype}")
    if arr.ndim != ndim:
        raise ValueError(f"{name}: expected a {ndim}-D array, got shape {arr.shape}")
    return arr


def _check(what, n, p, K, *, rows="n", names=None, **arrays):
    # The library's rules, in this module's words. The dimensions must fit
    # the library's int first.
    for name, value in ((rows, n), ("p", p), ("K", K)):
        if value > INT32_MAX:
            raise ValueError(f"{name} = {value} exceeds the library's 32-bit limit of {INT32_MAX}")
    _rules.raise_for(_rules.check(what, n, p, K, **arrays), n=n, K=K, p=p, rows=rows,
                     feature="variable", names=names)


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


def _samples(X, entry):
    """X as the entry point reads it: in place when C-contiguous float64 (the
    row-major entry point), else in Fortran order."""
    x = np.asarray(X)
    if _row_major(x):
        return x, entry.replace("wrap", "rowswrap")
    return _as_real(x, "X", 2), entry


def _fit(entry, X, y, n_classes, per_class):
    n, p = _array(X, "X", 2).shape
    K = _check_int(n_classes, "n_classes")
    labels = _as_labels(y, n, K)
    _check(_rules.DATA, n, p, K, y=labels)
    x, entry = _samples(X, entry)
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
    m, q = _array(X, "X", 2).shape
    if q != p:
        raise ValueError(f"X: has {q} columns, but the model has {p} variables")
    _check(_rules.PREDICTION, m, p, K, rows="m")
    x, entry = _samples(X, entry)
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
@dataclass
class Run:
    """What a selection run did (:func:`run`), in the C header's numbering.

    Attributes
    ----------
    selected : ndarray of shape (p,), int32
        1 for each variable of the final model.
    order : ndarray of shape (n_model,), int32
        The model's variables (1-based) in the order they entered: the
        forced-in ones ascending, then one per step.
    errors, deviances : ndarray of shape (n_steps,), float64
        Each step's error count and deviance (0 under the error count with
        ties by index; with ties by deviance, the deviance of the variable
        taken).
    path : ndarray of shape (n_steps,), int32
        Each step's best candidate (1-based), also when an automatic run
        then rejects it; 0 where the step found none.
    forced : int
        F, the forced-in variables (the first F of ``order``).
    baseline : int
        Errors of the prior-only rule.
    rejected : int
        The candidate an automatic run rejected at its last step, 0 if none.
    short : bool
        A fixed run ended short of its size: no candidate could be taken.
    auto_size : int
        The model size at which automatic stopping stops; in a fixed run,
        the size before its first step that did not lower the error count,
        -1 when every step lowered it.
    index_ties : int
        Error count with ties by index: steps that took the lowest-numbered
        of several candidates tied at the fewest errors when those were not
        fewer than before.
    tabulated : bool
        Whether the run built the table of contributions.
    threads : int
        Threads the candidates were scanned on.
    past : tuple or None
        The figures (errors, deviance, path) of a last step past p
        variables, which found none left to take and is not among the
        records; None when the run took none.
    """

    selected: np.ndarray
    order: np.ndarray
    errors: np.ndarray
    deviances: np.ndarray
    path: np.ndarray
    forced: int
    baseline: int
    rejected: int
    short: bool
    auto_size: int
    index_ties: int
    tabulated: bool
    threads: int
    past: tuple = None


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


def _steps(value, name="steps"):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}")
    if not -INT32_MAX - 1 <= value <= INT32_MAX:
        raise ValueError(f"{name}: must be a 32-bit integer, got {value}")
    return int(value)


def _run_steps(n_features):
    """The run's step count for n_features: 0 for "auto", else the size itself."""
    steps = 0 if isinstance(n_features, str) and n_features == "auto" else _steps(
        n_features, "n_features")
    if steps < 0:
        raise ValueError(f"n_features: expected 'auto' or an int >= 1, got {n_features!r}")
    return steps


def _selection_arrays(X, y, means, var, counts, priors, forced, excluded):
    """The arrays of a selection, shapes checked against each other (not yet converted)."""
    n, p = _array(X, "X", 2).shape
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
    fin = _as_flags(forced, "forced", p)
    exc = _as_flags(excluded, "excluded", p)
    return n, p, K, mu, s2, cnt, pr, labels, fin, exc


def run(X, y, means, var, counts, priors, forced=None, excluded=None, *, criterion="error",
        ties="index", loo=False, tabulate="auto", n_features="auto", n_jobs=None,
        memory_budget=1 << 30):
    """Forward stepwise selection of variables, the library's run (``veskrunwrap``).

    Parameters
    ----------
    X : array-like of shape (n, p)
        Training matrix.
    y : array-like of shape (n,)
        Integer class labels in 1..K.
    means, var, counts : array-like
        The fit of (X, y): K x p means, pooled (p,) or per-class (K, p)
        variances (the shape chooses the model), K counts.
    priors : array-like of shape (K,)
        Class priors.
    forced, excluded : array-like of shape (p,), bool or int, default=None
        Variables put in the model first, and kept out of the search; none
        may be both.
    criterion : {'error', 'deviance'}, default='error'
        How a step chooses its variable.
    ties : {'index', 'deviance'}, default='index'
        Under the error count, which of the candidates with the step's
        fewest errors wins: the lowest-numbered, or the one of lowest
        deviance (then the lowest-numbered). No effect under the deviance
        criterion.
    loo : bool, default=False
        Apply the leave-one-out correction.
    tabulate : bool or 'auto', default='auto'
        Precompute all n*p*K contributions (8*n*p*K bytes); 'auto' where
        the scans read them, within min(memory_budget, 256 MiB), on one
        thread. True is refused with more than one thread.
    n_features : 'auto' or int, default='auto'
        Automatic stopping, or a model of exactly that many variables,
        forced-in ones included (F < n_features <= F + C, C free).
    n_jobs : int or None, default=None
        Threads over which each step's candidates are split (None: one,
        -1: every usable CPU); the results are the same for every value.
    memory_budget : int, default=1 << 30
        Bytes the table may take under 'auto'.

    Returns
    -------
    run : Run

    Raises
    ------
    vesk._rules.CheckError
        A ValueError, for a call the library's rules refuse.
    MemoryError
        If the library ran out of memory during the run.
    KeyboardInterrupt
        On Ctrl-C, within about a step of the signal (the run ends cleanly).
    """
    n, p, K, mu, s2, cnt, pr, labels, fin, exc = _selection_arrays(
        X, y, means, var, counts, priors, forced, excluded)
    steps = _run_steps(n_features)
    threads = _rules.threads(n_jobs, p)
    opts = _rules.options(model="linear" if s2.ndim == 1 else "quadratic", criterion=criterion,
                          ties=ties, loo=loo, tabulate=tabulate, steps=steps, threads=threads)
    _check(_rules.DATA | _rules.SELECTION, n, p, K, y=labels, forced=fin, excluded=exc,
           opts=opts, names={"steps": "n_features"})
    x = _as_real(X, "X", 2)
    if threads > 1:
        from . import _threads

        out = _threads.drive_threads(x, labels, mu, s2, cnt, pr, fin, exc, opts, threads)
    elif threading.current_thread() is threading.main_thread():
        out = _interruptible(_library_run, x, labels, mu, s2, cnt, pr, fin, exc, opts,
                             memory_budget)
    else:
        out = _library_run(x, labels, mu, s2, cnt, pr, fin, exc, opts, memory_budget,
                           np.zeros(1, dtype=np.int32))
    return _outcome(out, threads)


def _library_run(x, labels, mu, s2, cnt, pr, fin, exc, opts, memory_budget, stop):
    n, p = x.shape
    K = mu.shape[0]
    out = _outputs(p)
    _capi.call("veskrunwrap", _int32_scalar(n), _int32_scalar(p), _int32_scalar(K), x, labels,
               mu, s2, cnt, pr, fin, exc, opts, np.full(1, float(memory_budget)), stop,
               *out)
    return out


def _outputs(p):
    """The library's output arrays of a run over p variables."""
    return (np.zeros(p, np.int32), np.zeros(max(p, 1), np.int32), np.zeros(p + 1),
            np.zeros(p + 1), np.zeros(p + 1, np.int32), np.zeros(_rules.N_INFO, np.int32))


def _interruptible(call, *args):
    """call(*args, stop) on a worker thread while the main thread waits, so Ctrl-C stops it.

    A signal reaches Python's main thread only between its bytecodes; while
    the library runs there, Ctrl-C would wait for the whole run. So the run
    goes to a worker, and on KeyboardInterrupt the main thread sets the
    run's stop flag, waits for the run to end (before its next step) and
    raises.
    """
    stop = np.zeros(1, dtype=np.int32)
    outcome = {}

    def work():
        try:
            outcome["value"] = call(*args, stop)
        except BaseException as exc:  # raised in the main thread
            outcome["error"] = exc

    worker = threading.Thread(target=work, name="vesk-run", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(0.05)
    except KeyboardInterrupt:
        stop[0] = 1
        worker.join()
        raise
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def _outcome(out, threads):
    selected, order, errors, deviances, path, info = out
    facts = dict(zip(_rules.INFO_NAMES, (int(v) for v in info)))
    if facts["status"] == _rules.E_MEMORY:
        raise MemoryError(
            "vesk selection ran out of memory: "
            + ("the table of contributions did not fit; try tabulate=False" if facts["tabulated"]
               else "the data may be too large for this machine"))
    if facts["status"] == _rules.E_STOPPED:
        raise KeyboardInterrupt
    if facts["status"] != _rules.OK:
        raise RuntimeError(f"vesk: the selection failed (status {facts['status']})")
    steps = facts["steps"]
    past = None
    if facts["past"]:
        past = (float(errors[steps]), float(deviances[steps]), int(path[steps]))
    return Run(selected=selected, order=order[:facts["forced"] + facts["added"]].copy(),
               errors=errors[:steps].copy(), deviances=deviances[:steps].copy(),
               path=path[:steps].copy(), forced=facts["forced"], baseline=facts["baseline"],
               rejected=facts["rejected"], short=bool(facts["short"]),
               auto_size=facts["auto_size"], index_ties=facts["index_ties"],
               tabulated=bool(facts["tabulated"]), threads=threads, past=past)


def spec_records(result, steps, G):
    """A run's records in the layout of ``veskpathwrap``: slot j holds the step to j variables.

    Parameters
    ----------
    result : Run
    steps : int
        The step count c.
    G : int
        Record length.

    Returns
    -------
    errors, deviances : ndarray of shape (G,), float64
    path : ndarray of shape (G,), int32
    """
    errors = np.zeros(G, dtype=np.float64, order="F")
    deviances = np.zeros(G, dtype=np.float64, order="F")
    path = np.zeros(G, dtype=np.int32, order="F")
    slots = min(abs(steps), G)
    records = list(zip(result.errors, result.deviances, result.path))
    if result.past is not None:
        records.append(result.past)
    for j, (e, d, v) in enumerate(records):
        slot = result.forced + j
        if slot < slots:
            errors[slot] = e
            deviances[slot] = d
            path[slot] = v
    return errors, deviances, path


def select(X, y, means, var, counts, priors, forced=None, excluded=None, *,
           deviance=False, tabulate=False, loo=False, steps, record_path=True, n_jobs=None):
    """Forward stepwise selection of variables, in ``veskpathwrap``'s layout.

    The run of :func:`run`, with the step count and records of the plain
    entry point.

    Parameters
    ----------
    X : array-like of shape (n, p)
        Training matrix.
    y : array-like of shape (n,)
        Integer class labels in 1..K (no more classes than samples).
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
        Precompute all n*p*K contributions (8*n*p*K bytes); refused with
        more than one thread.
    loo : bool, default=False
        Apply the leave-one-out correction.
    steps : int
        c > 0: a model of exactly c variables, forced-in ones included
        (F < c <= F + C, F forced in, C free); c <= 0: automatic stopping,
        recording |c| slots.
    record_path : bool, default=True
        Return the path; with False, None in its place.
    n_jobs : int or None, default=None
        Threads over which each step's candidates are split (-1: every
        usable CPU); the results are bit-identical for every value.

    Returns
    -------
    selected : ndarray of shape (p,), int32
        1 for each variable of the final model.
    errors : ndarray of shape (G,), float64
        Slot j (1-based) holds the error count of the step that brings the
        model to j variables; G = ``record_length(steps)``, at most p + 1
        (no run records more steps).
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
    c = _steps(steps)
    p = _array(X, "X", 2).shape[1]
    G = min(record_length(c), p + 1)
    try:
        result = run(X, y, means, var, counts, priors, forced, excluded,
                     criterion="deviance" if deviance else "error", loo=loo,
                     tabulate=bool(tabulate), n_features=c if c > 0 else "auto",
                     n_jobs=n_jobs)
    except _rules.CheckError as exc:
        # The step count is this function's argument.
        problem = exc.problem
        if problem.code != _rules.E_STEPS:
            raise
        raise _rules.CheckError(_rules.describe(problem, n=0, K=0, feature="variable"),
                                problem) from None
    errors, deviances, path = spec_records(result, c, G)
    return result.selected, errors, deviances, path if record_path else None
