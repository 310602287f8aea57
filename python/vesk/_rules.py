"""The library's rules of a call and its host figures, as the package uses them.

The rules (valid dimensions and labels, class sizes, priors, forced and
excluded variables, step counts, options) are written once, in the
library's ``veskcheckwrap``; :func:`check` asks it and returns a
:class:`Problem` (a code and the figures of the argument at fault), which
each caller words in its own terms (:func:`describe` for the package's
functions and estimators; the command line has its own words). Thread
counts, priors and the variance smoothing come from the library too, so
that every host computes them alike.
"""

from collections import namedtuple

import numpy as np

from . import _capi

__all__ = [
    "CheckError", "Problem", "check", "raise_for", "describe", "options", "threads",
    "usable_cpus", "priors", "smoothing",
    "DATA", "MODEL", "PRIORS", "SELECTION", "PREDICTION",
]

# What veskcheckwrap checks (vesk_c.h: VESK_CHECK_).
DATA, MODEL, PRIORS, SELECTION, PREDICTION = 1, 2, 4, 8, 16

# Codes (VESK_E_) and arguments (VESK_ARG_).
OK, E_DIMENSION, E_SIZE, E_LABEL, E_EMPTY_CLASS, E_CLASSES, E_CLASS_SIZE, E_DOF = range(8)
E_PRIOR, E_PRIORS_ZERO, E_OPTION, E_OVERLAP, E_STEPS, E_TABULATE, E_MEMORY = range(8, 15)
E_STOPPED, E_STATE = 15, 16
ARG_N, ARG_P, ARG_K, ARG_Y, ARG_PRIORS, ARG_FORCED, ARG_EXCLUDED, ARG_OPTIONS = range(1, 9)
SIZE_NP, SIZE_KP, SIZE_NK = 1, 2, 3

# Positions in the options array (VESK_OPT_) and the info array (VESK_INFO_).
OPT_MODEL, OPT_CRITERION, OPT_TIES, OPT_LOO, OPT_TABULATE, OPT_STEPS, OPT_THREADS = range(7)
N_OPTIONS = 7
INFO_NAMES = ("status", "forced", "added", "steps", "baseline", "rejected", "short",
              "auto_size", "index_ties", "tabulated", "past")
N_INFO = len(INFO_NAMES)

_MODELS = {"linear": 0, "quadratic": 1}
_CRITERIA = {"error": 0, "deviance": 1}
_TIES = {"index": 0, "deviance": 1}

INT32_MAX = 2**31 - 1

#: What the check found: the code and the argument at fault, the 1-based
#: sample, class, variable or option concerned, the value found and the
#: bounds it had to respect.
Problem = namedtuple("Problem", ["code", "argument", "index", "value", "low", "high"])


class CheckError(ValueError):
    """A call the library's rules refuse.

    Parameters
    ----------
    message : str
        The problem, in the caller's words.
    problem : Problem
        The library's figures, for callers that word it otherwise.
    """

    def __init__(self, message, problem):
        super().__init__(message)
        self.problem = problem


def _i32(values):
    return np.require(np.asarray(values, dtype=np.int32).reshape(-1), np.int32, ["F", "A"])


def _f64(values):
    return np.require(np.asarray(values, dtype=np.float64).reshape(-1), np.float64, ["F", "A"])


_ONE_INT = np.zeros(1, dtype=np.int32)
_ONE_REAL = np.zeros(1, dtype=np.float64)


def options(*, model="linear", criterion="error", ties="index", loo=False, tabulate="auto",
            steps=0, threads=1):
    """The library's options array of a run.

    Parameters
    ----------
    model : {'linear', 'quadratic'}
    criterion : {'error', 'deviance'}
    ties : {'index', 'deviance'}
    loo : bool
    tabulate : bool or 'auto'
    steps : int
        0 for automatic stopping, c > 0 for a model of exactly c variables.
    threads : int
        Threads the candidates are scanned on.

    Returns
    -------
    options : ndarray of shape (7,), int32
    """
    table = 2 if isinstance(tabulate, str) and tabulate == "auto" else int(bool(tabulate))
    return _i32([_MODELS[model], _CRITERIA[criterion], _TIES[ties], int(bool(loo)), table,
                 steps, threads])


def check(what, n, p, K, y=None, priors=None, forced=None, excluded=None, opts=None):
    """Ask the library whether a call is valid.

    Parameters
    ----------
    what : int
        A sum of DATA, MODEL, PRIORS, SELECTION, PREDICTION.
    n, p, K : int
        Samples (new samples for PREDICTION), variables, classes; already
        known to be 32-bit integers.
    y : ndarray of shape (n,), int32, default=None
        Class numbers, needed by DATA and MODEL.
    priors : ndarray of shape (K,), default=None
        Needed by PRIORS.
    forced, excluded : ndarray of shape (p,), default=None
        Needed by SELECTION.
    opts : ndarray of shape (7,), int32, default=None
        Needed by MODEL and SELECTION (see :func:`options`).

    Returns
    -------
    problem : Problem or None
        None for a valid call.
    """
    if what & (DATA | MODEL):
        assert y is not None and len(y) == n
    status = np.zeros(6, dtype=np.int32)
    _capi.call(
        "veskcheckwrap", _i32([what]), _i32([n]), _i32([p]), _i32([K]),
        _ONE_INT if y is None else _i32(y), _ONE_REAL if priors is None else _f64(priors),
        _ONE_INT if forced is None else _i32(forced),
        _ONE_INT if excluded is None else _i32(excluded),
        _i32(opts if opts is not None else options()), status)
    if status[0] == OK:
        return None
    if status[0] == E_MEMORY:
        raise MemoryError("vesk: no memory left to check the call")
    return Problem(*(int(v) for v in status))


def _plural(count, word):
    return f"{count} {word}{'' if count == 1 else 'es' if word.endswith('s') else 's'}"


def model_words(quadratic, loo):
    """'the quadratic model' or 'loo=True with the linear model', as the messages say it."""
    model = "quadratic" if quadratic else "linear"
    return f"loo=True with the {model} model" if loo else f"the {model} model"


def describe(problem, *, n, K, p=0, quadratic=False, loo=False, classes=None, names=None,
             feature="feature", prior_values=None, rows="n"):
    """The package's words for a :class:`Problem`.

    Parameters
    ----------
    problem : Problem
    n, K, p : int
        Samples, classes and variables of the call.
    quadratic, loo : bool
        The model of the call.
    classes : sequence, default=None
        The class labels, shown for class numbers (1..K) when given.
    names : dict, default=None
        The caller's argument names: keys 'y', 'priors', 'steps', 'flags',
        'tabulate', 'jobs'.
    feature : str, default='feature'
        How the caller calls a column.
    prior_values : sequence, default=None
        The priors given, shown in their message.
    rows : str, default='n'
        The name of the sample count in size messages ('m' for new samples).

    Returns
    -------
    message : str
    """
    words = {"y": "y", "priors": "priors", "steps": "steps", "flags": "forced, excluded",
             "tabulate": "tabulate", "jobs": "n_jobs"}
    words.update(names or {})
    code, _, index, value, low, high = problem
    y = words["y"]
    sizes = {SIZE_NP: (f"{rows}*p", n * p), SIZE_KP: ("K*p", K * p), SIZE_NK: (f"{rows}*K", n * K)}

    def cls(k):
        return repr(classes[k - 1]) if classes is not None else str(k)

    if code == E_LABEL:
        return f"{y}: labels must lie in 1..{high}; sample {index - 1} has {value}"
    if code == E_EMPTY_CLASS:
        return (f"{y}: {_plural(high, 'class')} but {_plural(value, 'sample')}: class "
                f"{cls(index)} has no sample; every class needs one")
    if code == E_CLASSES:
        return f"{y}: needs samples of at least 2 classes, got {_plural(value, 'class')}"
    if code == E_CLASS_SIZE:
        return (f"{y}: {model_words(quadratic, loo)} needs at least {low} samples in every "
                f"class; class {cls(index)} has {value}")
    if code == E_DOF:
        return (f"{y}: the linear model needs n_samples - n_classes >= {low}, got "
                f"{_plural(n, 'sample')} in {_plural(K, 'class')}")
    if code == E_PRIOR:
        shown = "" if prior_values is None else f", got {list(map(float, prior_values))}"
        bad = None if prior_values is None else float(prior_values[index - 1])
        rule = "non-negative" if bad is not None and np.isfinite(bad) else "finite"
        return f"{words['priors']}: must be {rule}{shown}"
    if code == E_PRIORS_ZERO:
        return f"{words['priors']}: must not all be zero"
    if code == E_OVERLAP:
        return (f"{words['flags']}: {feature}(s) [{index - 1}] are both forced in and "
                "excluded")
    if code == E_STEPS:
        forced = low - 1
        free = high - forced
        steps = words["steps"]
        return (f"{steps}: {value} is out of range; with {forced} forced-in and {free} free "
                f"{feature}s it must satisfy {forced} < {steps} <= {high}")
    if code == E_TABULATE:
        return (f"{words['tabulate']}=True: the table serves the library's run on one thread, "
                f"not {value}; use {words['jobs']}=1 or {words['tabulate']}='auto'")
    if code == E_SIZE:
        name, size = sizes[index]
        return f"{name} = {size} elements exceeds the library's 32-bit limit of {INT32_MAX}"
    if code == E_DIMENSION:
        what = {ARG_N: "samples", ARG_P: "variables", ARG_K: "classes"}.get(problem.argument)
        return f"expected at least {low} {what}, got {value}"
    return f"options: option {index} is {value}, expected {low}..{high}"


def raise_for(problem, **words):
    """Raise :class:`CheckError` for ``problem`` (nothing for None), in :func:`describe`'s words.

    Parameters
    ----------
    problem : Problem or None
    **words
        Passed to :func:`describe`.
    """
    if problem is not None:
        raise CheckError(describe(problem, **words), problem)


# ------------------------------------------------------------ host figures
def _threads(requested, work):
    out = np.zeros(2, dtype=np.int32)
    _capi.call("veskthreadswrap", _i32([requested]), _i32([min(max(work, 1), INT32_MAX)]), out)
    return int(out[0]), int(out[1])


def usable_cpus():
    """The CPUs this process may run on (its affinity).

    Returns
    -------
    cpus : int
    """
    return _threads(-1, 1)[1]


def threads(n_jobs, work=INT32_MAX, *, name="n_jobs"):
    """Threads for ``n_jobs``: the one meaning in every host.

    Parameters
    ----------
    n_jobs : int or None
        None: one thread (as scikit-learn); m > 0: m; -1: every usable CPU;
        -m: the usable CPUs less m - 1.
    work : int, default=2**31 - 1
        Independent tasks there are: never more threads than that, nor more
        than twice the usable CPUs.
    name : str, default='n_jobs'
        The argument's name in messages.

    Returns
    -------
    threads : int

    Raises
    ------
    TypeError
        For a value that is not an integer or None.
    ValueError
        For 0 or a value below minus the usable CPUs.
    """
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, (bool, np.bool_)) or not isinstance(n_jobs, (int, np.integer)):
        raise TypeError(f"{name}: expected an integer or None, got {type(n_jobs).__name__}")
    requested = int(n_jobs)
    clipped = max(min(requested, INT32_MAX), -INT32_MAX)
    count, cpus = _threads(clipped, work)
    if count == 0:
        raise ValueError(f"{name}: expected None, 1..N or -1..-{cpus} (the usable CPUs), "
                         f"got {requested}")
    return count


def priors(counts, given):
    """Class priors summing to one, as every host forms them.

    Parameters
    ----------
    counts : ndarray of shape (K,)
        Samples per class.
    given : None, 'uniform' or ndarray of shape (K,)
        None: the class frequencies; 'uniform': 1/K each; values: checked
        finite, non-negative and not all zero by the caller, scaled by
        their largest and divided by their sum.

    Returns
    -------
    priors : ndarray of shape (K,), float64
    """
    counts = _i32(counts)
    K = counts.shape[0]
    mode = 0 if given is None else 1 if isinstance(given, str) else 2
    out = np.zeros(K, dtype=np.float64)
    values = _f64(given) if mode == 2 else np.zeros(max(K, 1))
    _capi.call("veskpriorswrap", _i32([K]), counts, _i32([mode]), values, out)
    return out


def smoothing(X, var_smoothing):
    """The amount added to every fitted variance: var_smoothing times the largest column variance.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64
        Not copied when already in Fortran order.
    var_smoothing : float

    Returns
    -------
    epsilon : float
        As ``var_smoothing * np.var(X, axis=0).max()`` of a Fortran-order
        X, bit for bit (0 when var_smoothing is 0 or X has no columns).
    """
    if var_smoothing == 0 or X.shape[1] == 0:
        return 0.0
    x = np.require(X, np.float64, ["F", "A"])
    out = np.zeros(1, dtype=np.float64)
    _capi.call("vesksmoothingwrap", _i32([x.shape[0]]), _i32([x.shape[1]]), x,
               _f64([var_smoothing]), out)
    return float(out[0])
