"""Diagonal discriminant classifiers: DLDA and DQDA."""

import numpy as np

from . import core
from ._compat import BaseEstimator, ClassifierMixin
from ._validation import (
    check_feature_names,
    check_fitted,
    check_n_features,
    check_var_smoothing,
    check_X,
    check_y,
    encode_labels,
    feature_names_of,
    resolve_priors,
    smoothing_epsilon,
)

__all__ = ["DLDA", "DQDA"]


class _BaseDDA(ClassifierMixin, BaseEstimator):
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
        names = feature_names_of(X)
        X = check_X(X)
        y = check_y(y, X.shape[0], type(self).__name__)
        classes, labels = encode_labels(y)
        check_class_sizes(labels, classes, quadratic=self._quadratic, loo=False)
        self._fit_encoded(X, labels, classes, smoothing_epsilon(X, var_smoothing))
        self.n_features_in_ = X.shape[1]
        if names is not None:
            self.feature_names_in_ = names
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        return self

    def _fit_encoded(self, X, labels, classes, epsilon):
        # X validated (any number of columns, also 0), labels 1..K as int32.
        K = classes.shape[0]
        fit = core.fit_dqda if self._quadratic else core.fit_dlda
        means, var, counts = fit(X, labels, K)
        priors = resolve_priors(self.priors, counts)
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

    # ----------------------------------------------------------- prediction
    def _posterior(self, X):
        # X validated, with the fitted columns.
        predict = core.predict_dqda if self._quadratic else core.predict_dlda
        return predict(self.means_, self.var_, self.priors_, X)

    def _checked_X(self, X):
        check_fitted(self, "classes_")
        raw = X
        X = check_X(X)
        check_n_features(self, X)
        check_feature_names(self, raw)
        return X

    def predict_proba(self, X):
        """Posterior probability of each class.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples to classify.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes), float64
            Columns follow ``classes_``; each row sums to one. A sample so
            far from every class that all its scores overflow gets a row
            of NaN.
        """
        return self._posterior(self._checked_X(X))

    def predict_log_proba(self, X):
        """Natural logarithm of the posterior probabilities.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples to classify.

        Returns
        -------
        log_proba : ndarray of shape (n_samples, n_classes), float64
            ``log(predict_proba(X))``; -inf for a class of prior 0 or a
            posterior that underflows.
        """
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def predict(self, X):
        """Class of largest posterior probability (lower class on ties).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples to classify.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,)
            Predicted labels, values of ``classes_``.
        """
        proba = self.predict_proba(X)
        return self.classes_[np.argmax(proba, axis=1)]


def check_class_sizes(labels, classes, *, quadratic, loo):
    """Refuse class sizes for which the fitted model is undefined.

    Parameters
    ----------
    labels : ndarray of shape (n_samples,), int32
        Class numbers 1..K.
    classes : ndarray of shape (K,)
        Class labels, for the messages.
    quadratic : bool
        Quadratic model (per-class variances).
    loo : bool
        Leave-one-out correction requested.
    """
    counts = np.bincount(labels, minlength=classes.shape[0] + 1)[1:]
    n, K = labels.shape[0], classes.shape[0]
    if quadratic:
        need = 3 if loo else 2
    else:
        # With loo every class has 2 samples, so n - K - 1 >= 1 follows.
        need = 2 if loo else 1
        if n - K < 1:
            raise ValueError(
                f"y: the linear model needs n_samples - n_classes >= 1, got {n} samples "
                f"in {K} classes"
            )
    small = np.flatnonzero(counts < need)
    if small.size:
        k = small[0]
        what = "loo=True with the " if loo else "the "
        model = "quadratic" if quadratic else "linear"
        raise ValueError(
            f"y: {what}{model} model needs at least {need} samples in every class; "
            f"class {classes[k]!r} has {counts[k]}"
        )


class DLDA(_BaseDDA):
    """Diagonal linear discriminant analysis.

    Each class is a Gaussian with its own mean and a diagonal covariance
    shared by all classes: one pooled within-class variance per feature,
    the sum of squares about the class means divided by n - K.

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
    var_ : ndarray of shape (n_features,), float64
        Pooled variances, smoothed by ``epsilon_``.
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
    DQDA : Per-class variances.
    VeskClassifier : Forward selection of features for either model.

    Examples
    --------
    >>> import numpy as np
    >>> from vesk import DLDA
    >>> X = np.array([[1.0], [3.0], [2.0], [6.0]])
    >>> clf = DLDA(priors="uniform").fit(X, [0, 0, 1, 1])
    >>> clf.var_
    array([5.])
    """


class DQDA(_BaseDDA):
    """Diagonal quadratic discriminant analysis.

    Each class is a Gaussian with its own mean and its own diagonal
    covariance: one variance per feature and class, the class sum of squares
    divided by n_k - 1. Every class needs at least two samples.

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
    var_ : ndarray of shape (n_classes, n_features), float64
        Per-class variances, smoothed by ``epsilon_``.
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
    DLDA : Pooled variances.
    VeskClassifier : Forward selection of features for either model.

    Examples
    --------
    >>> import numpy as np
    >>> from vesk import DQDA
    >>> X = np.array([[1.0], [3.0], [2.0], [6.0]])
    >>> DQDA(var_smoothing=0).fit(X, ["a", "a", "b", "b"]).var_
    array([[2.],
           [8.]])
    """

    _quadratic = True
