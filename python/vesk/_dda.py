"""Diagonal discriminant classifiers: DLDA and DQDA."""

import numpy as np

from . import core
from ._base import PosteriorClassifier
from ._feature_names import check_feature_names, set_feature_names
from ._validation import (
    _all_finite,
    check_finite,
    check_fitted,
    check_n_features,
    check_training,
    check_var_smoothing,
    check_X,
    resolve_priors,
    smoothing_epsilon,
)

__all__ = ["DLDA", "DQDA"]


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
# - The other checks (y, class sizes, the library's size checks, priors,
#   feature count and names) run before the scan or without it; when one
#   fails, or y is a column vector (its warning), X is scanned first, so a
#   bad X is reported before them, as if X had been checked first.


class _BaseDDA(PosteriorClassifier):
    """Shared fit/predict logic; subclasses set the model."""

    _quadratic = False

    def __init__(self, priors=None, var_smoothing=1e-9):
        self.priors = priors
        self.var_smoothing = var_smoothing

    # ------------------------------------------------------------- fitting
    def fit(self, X, y):
        """Fit the model to training data.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training vectors; finite real numbers.
        y : array-like of shape (n_samples,)
            Class labels of any sortable type (at least two classes).

        Returns
        -------
        self : object
            The fitted estimator.
        """
        var_smoothing = check_var_smoothing(self.var_smoothing)
        X, labels, classes, names = check_training(
            X, y, type(self).__name__, quadratic=self._quadratic, loo=False, scan=False
        )
        self._fit_encoded(X, labels, classes, None, var_smoothing, scanned=False)
        self.n_features_in_ = X.shape[1]
        set_feature_names(self, names)
        return self

    def _fit_encoded(self, X, labels, classes, epsilon, var_smoothing=0.0, scanned=True):
        # X validated (any number of columns, also 0), labels 1..K as int32.
        # epsilon None: var_smoothing times the largest variance of X's columns.
        # scanned False: X's values were not yet checked (see above).
        K = classes.shape[0]
        fit = core.fit_dqda if self._quadratic else core.fit_dlda
        try:
            means, var, counts = fit(X, labels, K)
        except Exception:
            if not scanned:
                check_finite(X)
            raise
        if not scanned and not _all_finite(means):
            check_finite(X)  # raises unless the sums overflowed
        priors = resolve_priors(self.priors, counts)
        if epsilon is None:
            epsilon = self._epsilon_from_fit(X, means, var, counts, var_smoothing)
        if epsilon:
            var += epsilon
        if not np.isfinite(var).all():
            raise ValueError(
                "X: the fitted variances are not finite (values too large); rescale X"
            )
        if (var <= 0).any():
            raise ValueError(
                "X: a fitted variance is zero (a feature is constant within "
                f"{'a class' if self._quadratic else 'every class'}); "
                "set var_smoothing > 0 or drop the feature"
            )
        self.classes_ = classes
        self.means_ = means
        self.var_ = var
        self.class_count_ = counts
        self.priors_ = priors
        self.epsilon_ = epsilon
        return self

    def _epsilon_from_fit(self, X, means, var, counts, var_smoothing):
        # smoothing_epsilon(X, var_smoothing) without another pass over X:
        # n times a column's variance is its within-class sum of squares
        # (the fitted variances times their divisors) plus the between-class
        # sum n_k (mean_k - mean)^2. The rounding of the class means enters
        # the between-class sum in proportion to |mean| / standard deviation,
        # so this path is taken only while every column's mean is within
        # 1000 standard deviations of the largest variance's (relative
        # difference to np.var below about 1e-12 then). np.var decides
        # otherwise: large offsets, X constant or nearly so (where epsilon
        # must be 0 exactly when np.var says so, for the zero-variance check
        # below), and overflow.
        n, p = X.shape
        if var_smoothing == 0 or p == 0:
            return 0.0
        n_k = counts.astype(np.float64)
        with np.errstate(over="ignore", invalid="ignore"):
            if self._quadratic:
                within = _class_sum(n_k - 1.0, var)
            else:
                within = (n - counts.shape[0]) * var
            centre = _class_sum(n_k, means) / n
            total = _class_sum(n_k, means, centre, within)
            largest = total.max() / n
            offset = 1e-6 * (centre * centre).max()
        if np.isfinite(largest) and largest > offset:
            return float(var_smoothing * largest)
        return smoothing_epsilon(X, var_smoothing)

    # ----------------------------------------------------------- prediction
    def _posterior(self, X, raw=None):
        # X validated, with the fitted columns. raw None: X is also finite
        # and its feature names were checked; otherwise raw is the caller's
        # input, whose values and names are checked here (see above).
        predict = core.predict_dqda if self._quadratic else core.predict_dlda
        try:
            post = predict(self.means_, self.var_, self.priors_, X)
        except Exception:
            if raw is not None:
                check_finite(X)
            raise
        # Fit refused zero variances and all-zero priors, so a NaN row of
        # finite X means every class score overflowed; returning it would make
        # predict pick class 0. Probabilities sum without overflow, so a number total
        # rules NaN out.
        overflow = np.isnan(np.add.reduce(post.ravel(order="K")))
        if raw is not None:
            if overflow:
                check_finite(X)
            check_feature_names(self, raw)
        if overflow:
            bad = np.flatnonzero(np.isnan(post).any(axis=1))
            if bad.size:
                raise PosteriorOverflow(int(bad[0]))
        return post

    def predict_proba(self, X):
        """Posterior probability of each class.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples to classify.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes), float64
            Columns follow ``classes_``; each row sums to one.

        Raises
        ------
        ValueError
            For bad input, and for a sample so far from every class that
            all its scores overflow (its posterior is undefined).
        """
        check_fitted(self, "classes_")
        raw = X
        X = check_X(X, scan=False)
        try:
            check_n_features(self, X)
        except ValueError:
            check_finite(X)
            raise
        return self._posterior(X, raw)


_DOC = """Diagonal {title} discriminant analysis.

{summary}

Parameters
----------
priors : None, 'uniform' or array-like of shape (n_classes,), default=None
    Class priors. None uses the class frequencies; 'uniform' gives every
    class 1/K; an array must be finite, non-negative and not all zero,
    and is normalised to sum 1.
var_smoothing : float, default=1e-9
    Portion of the largest feature variance of X
    (``np.var(X, axis=0).max()``) added to every fitted variance, as in
    scikit-learn's GaussianNB. 0 keeps the library's exact arithmetic.

Attributes
----------
classes_ : ndarray of shape (n_classes,)
    Sorted class labels.
means_ : ndarray of shape (n_classes, n_features), float64
    Class means.
var_ : ndarray of shape {var_shape}, float64
    {var_what}, smoothed by ``epsilon_``.
class_count_ : ndarray of shape (n_classes,), int32
    Training samples per class.
priors_ : ndarray of shape (n_classes,), float64
    Class priors used for prediction, summing to one.
epsilon_ : float
    Amount added to every variance.
n_features_in_ : int
    Number of features seen during fit.
feature_names_in_ : ndarray of shape (n_features_in_,), dtype object
    Feature names seen during fit; only when X was a DataFrame whose
    column names are all strings.

See Also
--------
{other} : {other_what}
VeskClassifier : Forward selection of features for either model.

Examples
--------
>>> import numpy as np
>>> from vesk import {name}
>>> X = np.array([[1.0], [3.0], [2.0], [6.0]])
{example}
"""


class DLDA(_BaseDDA):
    __doc__ = _DOC.format(
        title="linear", name="DLDA", other="DQDA", other_what="Per-class variances.",
        summary="Each class is a Gaussian with its own mean and a diagonal covariance\n"
                "shared by all classes: one pooled within-class variance per feature,\n"
                "the sum of squares about the class means divided by n - K.",
        var_shape="(n_features,)", var_what="Pooled variances",
        example='>>> clf = DLDA(priors="uniform").fit(X, [0, 0, 1, 1])\n'
                ">>> clf.var_\n"
                "array([5.])",
    )


class DQDA(_BaseDDA):
    __doc__ = _DOC.format(
        title="quadratic", name="DQDA", other="DLDA", other_what="Pooled variances.",
        summary="Each class is a Gaussian with its own mean and its own diagonal\n"
                "covariance: one variance per feature and class, the class sum of squares\n"
                "divided by n_k - 1. Every class needs at least two samples.",
        var_shape="(n_classes, n_features)", var_what="Per-class variances",
        example='>>> DQDA(var_smoothing=0).fit(X, ["a", "a", "b", "b"]).var_\n'
                "array([[2.],\n"
                "       [8.]])",
    )

    _quadratic = True
