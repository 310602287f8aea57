"""Diagonal discriminant classifiers: DLDA and DQDA."""

from ._base import PosteriorClassifier, check_fit_params
from ._feature_names import check_feature_names, set_feature_names
from ._fitting import FittedModel, PosteriorOverflow, fit_encoded, posterior, warn_swamped
from ._validation import (
    check_finite,
    check_fitted,
    check_n_features,
    check_training,
    check_var_smoothing,
    check_X,
)

__all__ = ["DLDA", "DQDA", "PosteriorOverflow"]

# Fit and prediction hand X to the library before its values are scanned for
# NaN and infinity (see vesk._fitting).


class _BaseDDA(PosteriorClassifier):
    """Shared fit/predict logic; subclasses set the model."""

    _quadratic = False

    def __init__(self, priors=None, var_smoothing=1e-9, layer=None):
        self.priors = priors
        self.var_smoothing = var_smoothing
        self.layer = layer

    # ------------------------------------------------------------- fitting
    def fit(self, X, y, **fit_params):
        """Fit the model to training data.

        Parameters
        ----------
        X : array-like, sparse matrix or AnnData of shape (n_samples, n_features)
            Training vectors; finite real numbers. A scipy.sparse matrix
            is never made dense as a whole (see :mod:`vesk._sparse`).
        y : array-like of shape (n_samples,), or str
            Class labels of any sortable type (at least two classes); for
            an AnnData X, the name of an ``obs`` column.
        **fit_params
            None is accepted: ``sample_weight`` and any other argument are
            refused with a ``TypeError`` that names them.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        check_fit_params(self, fit_params)
        var_smoothing = check_var_smoothing(self.var_smoothing)
        X, labels, classes, names = check_training(
            X, y, type(self).__name__, quadratic=self._quadratic, loo=False, scan=False,
            layer=self.layer, order=None)
        model = fit_encoded(X, labels, classes.shape[0], quadratic=self._quadratic,
                            priors=self.priors, epsilon=None, var_smoothing=var_smoothing,
                            scanned=False)
        self._set_model(model, classes)
        self.n_features_in_ = X.shape[1]
        set_feature_names(self, names)
        warn_swamped(model, names)
        return self

    def _set_model(self, model, classes):
        self.classes_ = classes
        self.means_ = model.means
        self.var_ = model.var
        self.class_count_ = model.counts
        self.priors_ = model.priors
        self.epsilon_ = model.epsilon
        return self

    def _model(self):
        return FittedModel(self._quadratic, self.means_, self.var_, self.class_count_,
                           self.priors_, self.epsilon_)

    # ----------------------------------------------------------- prediction
    def _posterior(self, X, raw=None):
        # X validated, with the fitted columns. raw None: X is also finite
        # and its feature names were checked; otherwise raw is the caller's
        # input, whose values and names are checked here (see above).
        if raw is None:
            return posterior(self._model(), X)
        return posterior(self._model(), X, scanned=False,
                         names=lambda: check_feature_names(self, raw))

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
        X = check_X(X, scan=False, size_name="m*p", layer=self.layer)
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
    A smoothing more than 100 times a feature's own variance swamps it:
    fit then warns (``SmoothingWarning``), naming the features.
layer : str or None, default=None
    For ``anndata.AnnData`` input (fit and prediction): the layer to read
    instead of its ``X``. An AnnData's ``var_names`` are the feature
    names, and ``fit(adata, "cell_type")`` takes the labels from that
    ``obs`` column.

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
