"""Fitting and posteriors of the diagonal models on validated arrays.

The estimators and the command line share these functions, so both give the
same numbers and the same messages. Only numpy and :mod:`vesk.core` are
needed (no scikit-learn).
"""

import warnings

import numpy as np

from . import _rules, core
from ._validation import _all_finite, check_finite, resolve_priors, smoothing_epsilon

__all__ = ["PosteriorOverflow", "VarianceProblem", "SmoothingWarning", "FittedModel",
           "fit_encoded", "posterior", "scores", "log_posterior", "warn_swamped",
           "SWAMP_FACTOR"]

#: The smoothing swamps a feature when it exceeds the feature's own variance
#: this many times: the feature's fitted variances are then almost all
#: smoothing, and its values carry almost no weight in the scores.
SWAMP_FACTOR = 100.0


class SmoothingWarning(UserWarning):
    """The variance smoothing swamps the variance of some features."""


class PosteriorOverflow(ValueError):
    """A sample whose class scores overflow in every class: no posterior exists.

    Parameters
    ----------
    sample : int
        0-based row of X.
    """

    def __init__(self, sample):
        super().__init__(
            f"X: sample {sample} is too far from every class for a posterior "
            "(its class scores overflow); rescale X"
        )
        self.sample = sample


class VarianceProblem(ValueError):
    """A fitted variance that is zero or not finite: the model is undefined.

    Parameters
    ----------
    message : str
        The message, naming X.
    feature : int
        0-based column of X with the first such variance.
    """

    def __init__(self, message, feature):
        super().__init__(message)
        self.feature = feature


def _first_feature(bad):
    # First column with a bad variance; var is (p,) or (K, p).
    return int(np.flatnonzero(bad if bad.ndim == 1 else bad.any(axis=0))[0])


def _class_sum(weights, a, centre=None, start=None):
    # Sum over the classes (rows of the K x p array a) of weights[k] * a[k],
    # or with centre of weights[k] * (a[k] - centre)**2, added to start.
    # Few classes: row by row, long inner loops over the variables (numpy's
    # sums over the short class axis of a Fortran array are slow); many
    # classes: einsum.
    if weights.shape[0] > 8:
        if centre is not None:
            a = (a - centre) ** 2
        total = np.einsum("k,kj->j", weights, a)
        return total if start is None else start + total
    total = np.zeros(a.shape[1]) if start is None else start.copy()
    for k in range(weights.shape[0]):
        if centre is None:
            term = weights[k] * a[k]
        else:
            term = a[k] - centre
            term *= term
            term *= weights[k]
        total += term
    return total


def _epsilon_from_fit(X, means, var, counts, var_smoothing, quadratic):
    # (epsilon, each column's sum of squares or None):
    # smoothing_epsilon(X, var_smoothing) without another pass over X:
    # n times a column's variance is its within-class sum of squares
    # (the fitted variances times their divisors) plus the between-class
    # sum n_k (mean_k - mean)^2. The rounding of the class means enters
    # the between-class sum in proportion to |mean| / standard deviation,
    # so this path is taken only while every column's mean is within
    # 1000 standard deviations of the largest variance's (relative
    # difference to np.var below about 1e-12 then). np.var decides
    # otherwise: large offsets, X constant or nearly so (where epsilon
    # must be 0 exactly when np.var says so, for the zero-variance check),
    # and overflow.
    n, p = X.shape
    if var_smoothing == 0 or p == 0:
        return 0.0, None
    with np.errstate(over="ignore", invalid="ignore"):
        total, centre = _total_squares(means, var, counts, n, quadratic)
        largest = total.max() / n
        offset = 1e-6 * (centre * centre).max()
    if np.isfinite(largest) and largest > offset:
        return float(var_smoothing * largest), total
    if isinstance(X, np.ndarray):
        # numpy's variance of the columns as contiguous runs, whatever
        # X's order, so that the amount does not depend on the layout.
        return _rules.smoothing(X, var_smoothing), total
    return smoothing_epsilon(X, var_smoothing), total


def _total_squares(means, var, counts, n, quadratic):
    # Each column's sum of squares about its mean (n times its variance),
    # from the fit: the within-class sum plus the between-class sum.
    n_k = counts.astype(np.float64)
    if quadratic:
        within = _class_sum(n_k - 1.0, var)
    else:
        within = (n - counts.shape[0]) * var
    centre = _class_sum(n_k, means) / n
    return _class_sum(n_k, means, centre, within), centre


def _swamped(means, var, counts, quadratic, epsilon, total=None):
    # Columns of non-zero variance that the smoothing exceeds SWAMP_FACTOR
    # times (a constant column has nothing to swamp); total: the columns'
    # sums of squares when already formed.
    if not epsilon or var.shape[-1] == 0:
        return np.zeros(0, dtype=np.intp)
    n = int(counts.sum())
    with np.errstate(over="ignore", invalid="ignore"):
        if total is None:
            total = _total_squares(means, var, counts, n, quadratic)[0]
        own = total / n
        return np.flatnonzero((own > 0) & (epsilon > SWAMP_FACTOR * own))


def warn_swamped(model, names=None, stacklevel=3):
    """Warn once when the smoothing of ``model`` swamps some features' variances.

    Parameters
    ----------
    model : FittedModel
    names : sequence of str, default=None
        Feature names; the 0-based column numbers are shown without them.
    stacklevel : int, default=3
    """
    cols = model.swamped
    if not cols.size:
        return
    shown = [str(names[j]) if names is not None else str(int(j)) for j in cols[:5]]
    more = f" and {cols.size - 5} more" if cols.size > 5 else ""
    warnings.warn(
        f"var_smoothing: the smoothing added to every variance (epsilon_ = "
        f"{model.epsilon:.3g}, var_smoothing times the largest feature variance) exceeds "
        f"{SWAMP_FACTOR:g} times the variance of {cols.size} feature(s): "
        f"{', '.join(shown)}{more}; their values carry almost no weight. Standardise the "
        "features (for example with sklearn.preprocessing.StandardScaler) or set "
        "var_smoothing=0", SmoothingWarning, stacklevel=stacklevel)


class FittedModel:
    """One fitted diagonal model: the arrays the library computed, smoothed.

    Attributes
    ----------
    quadratic : bool
    means : ndarray of shape (K, p)
    var : ndarray of shape (p,) or (K, p)
    counts : ndarray of shape (K,), int32
    priors : ndarray of shape (K,)
    epsilon : float
    swamped : ndarray of int
        Columns whose own variance the smoothing exceeds ``SWAMP_FACTOR``
        times (see :func:`warn_swamped`).
    """

    __slots__ = ("quadratic", "means", "var", "counts", "priors", "epsilon", "swamped")

    def __init__(self, quadratic, means, var, counts, priors, epsilon, swamped=None):
        self.quadratic = quadratic
        self.means = means
        self.var = var
        self.counts = counts
        self.priors = priors
        self.epsilon = epsilon
        self.swamped = np.zeros(0, dtype=np.intp) if swamped is None else swamped


# Fit and prediction hand X to the library before its values are scanned for
# NaN and infinity: a non-finite value always shows in the small outputs, and
# only then is X scanned (check_finite), for the error that names the value.
# - Fit: every sample is in a class of at least one sample, and a class mean
#   is a chain of additions of the class's values from 0.0, then a division
#   by the count. IEEE arithmetic keeps a NaN; an infinity stays infinite or,
#   met by its opposite, turns NaN. So the mean of that class and column is
#   not finite, for a class of one sample too (the value itself), whatever
#   the variances (formed after the means; zero or smoothed later). -0.0 is
#   finite like any other value.
# - Prediction: every class score adds one term per variable, d * d / s2
#   with d = x - mu (plus log s2 in the quadratic model). A non-finite x
#   makes d, and so the term and the score, non-finite whatever mu, s2 and
#   the prior are. The softmax's row maximum is then not finite either and
#   exp(max - max) is NaN, so the whole row is NaN, which the posterior check
#   sees.
# - Integers and booleans convert to finite values: there is nothing to
#   scan in them.
def fit_encoded(X, labels, K, *, quadratic, priors, epsilon, var_smoothing=0.0, scanned=True):
    """Fit one model on validated data.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64
        Validated (any number of columns, also 0), in either memory order:
        the results do not depend on it.
    labels : ndarray of shape (n,), int32
        Class numbers 1..K.
    K : int
    quadratic : bool
    priors : None, 'uniform' or array-like
        As the estimators take them.
    epsilon : float or None
        Added to every variance; None: ``var_smoothing`` times the largest
        variance of X's columns.
    var_smoothing : float, default=0.0
    scanned : bool, default=True
        False: X's values were not yet checked for NaN and infinity.

    Returns
    -------
    model : FittedModel

    Raises
    ------
    VarianceProblem
        For a fitted variance that is zero or not finite, naming its column.
    """
    fit = core.fit_dqda if quadratic else core.fit_dlda
    try:
        if isinstance(X, np.ndarray):
            means, var, counts = fit(X, labels, K)
        else:  # a column source (see vesk._sparse.run_for)
            means, var, counts = X.fit(labels, K, quadratic)
    except Exception:
        if not scanned:
            check_finite(X)
        raise
    if not scanned and not _all_finite(means):
        check_finite(X)  # raises unless the sums overflowed
    priors_ = resolve_priors(priors, counts)
    total = None
    if epsilon is None:
        epsilon, total = _epsilon_from_fit(X, means, var, counts, var_smoothing, quadratic)
    # Looked at before smoothing: an infinite variance makes epsilon infinite.
    bad = ~np.isfinite(var)
    swamped = _swamped(means, var, counts, quadratic, epsilon, total)
    if epsilon:
        var += epsilon
    if bad.any() or not np.isfinite(var).all():
        j = _first_feature(bad if bad.any() else ~np.isfinite(var))
        raise VarianceProblem(
            f"X: the fitted variances are not finite (feature {j}: values too large); "
            "rescale X", j)
    if (var <= 0).any():
        j = _first_feature(var <= 0)
        raise VarianceProblem(
            f"X: a fitted variance is zero (feature {j} is constant within "
            f"{'a class' if quadratic else 'every class'}); "
            "set var_smoothing > 0 or drop the feature", j)
    return FittedModel(quadratic, means, var, counts, priors_, epsilon, swamped)


def posterior(model, X, *, scanned=True, names=None):
    """Posterior class probabilities of validated samples.

    Parameters
    ----------
    model : FittedModel
    X : ndarray of shape (m, p), float64
        The fitted columns.
    scanned : bool, default=True
        False: X's values were not checked yet; a non-finite value then
        raises the scan's error.
    names : callable, default=None
        Check of the input's feature names, called after the values' scan
        and before an overflow is reported (so errors come in that order).

    Returns
    -------
    post : ndarray of shape (m, K)

    Raises
    ------
    PosteriorOverflow
        For a sample whose scores overflow in every class.
    """
    predict = core.predict_dqda if model.quadratic else core.predict_dlda
    try:
        if isinstance(X, np.ndarray):
            post = predict(model.means, model.var, model.priors, X)
        else:  # a column source
            post = X.posterior(predict, model.means, model.var, model.priors)
    except Exception:
        if not scanned:
            check_finite(X)
        raise
    # Fit refused zero variances and all-zero priors, so a NaN row of finite
    # X means every class score overflowed; returning it would make predict
    # pick class 0. Probabilities sum without overflow, so a number total
    # rules NaN out.
    overflow = np.isnan(np.add.reduce(post.ravel(order="K")))
    if overflow and not scanned:
        check_finite(X)
    if names is not None:
        names()
    if overflow:
        bad = np.flatnonzero(np.isnan(post).any(axis=1))
        if bad.size:
            raise PosteriorOverflow(int(bad[0]))
    return post


def _scores(quadratic, means, var, priors, x):
    # The library's class scores of x, the values its prediction normalises.
    entry = "scoredqdawrap" if quadratic else "scoredldawrap"
    return core._predict(entry, means, var, priors, np.asfortranarray(x), quadratic)


def scores(model, X):
    """Class scores of validated samples: ln prior + the log density, less common terms.

    Parameters
    ----------
    model : FittedModel
    X : ndarray of shape (m, p), float64, or a column source
        Finite values, the fitted columns.

    Returns
    -------
    scores : ndarray of shape (m, K)
        What prediction normalises: exp(scores) is proportional to the
        posteriors in each row.
    """
    def one(means, var, priors, x):
        return _scores(model.quadratic, means, var, priors, x)

    if isinstance(X, np.ndarray):
        return one(model.means, model.var, model.priors, X)
    return X.posterior(one, model.means, model.var, model.priors)


def log_posterior(model, X):
    """Natural logarithm of the posteriors: log-softmax of the library's scores.

    The shift is the library's: each row's first largest score, so that
    ``exp`` of the result is the posterior to within rounding wherever it
    does not underflow, and finite wherever the scores are (a posterior
    that underflows to 0 keeps its exact logarithm here).

    Parameters
    ----------
    model : FittedModel
    X : ndarray of shape (m, p), float64, or a column source
        Finite values, the fitted columns.

    Returns
    -------
    log_post : ndarray of shape (m, K)

    Raises
    ------
    PosteriorOverflow
        For a sample whose scores overflow in every class.
    """
    s = scores(model, X)
    top = s[:, 0].copy()
    for k in range(1, s.shape[1]):
        top = np.where(s[:, k] > top, s[:, k], top)  # strict: the first largest
    shifted = s - top[:, None]
    total = np.zeros(s.shape[0])
    with np.errstate(invalid="ignore"):
        for k in range(s.shape[1]):
            total = total + np.exp(shifted[:, k])
        out = shifted - np.log(total)[:, None]
    bad = np.flatnonzero(np.isnan(out).any(axis=1))
    if bad.size:
        raise PosteriorOverflow(int(bad[0]))
    return out
