"""What the three classifiers share: checked prediction input, labels from posteriors."""

import numpy as np

from ._compat import BaseEstimator, ClassifierMixin
from ._feature_names import check_feature_names
from ._validation import check_fitted, check_n_features, check_X

__all__ = ["PosteriorClassifier", "check_fit_params"]


def check_fit_params(estimator, params):
    """Refuse keyword arguments of ``fit`` that the estimator has no use for, by name.

    Parameters
    ----------
    estimator : estimator
    params : dict
        The extra keyword arguments given to ``fit``.

    Raises
    ------
    TypeError
        For ``sample_weight`` (the fit weighs every sample alike) and any
        other argument.
    """
    name = type(estimator).__name__
    if "sample_weight" in params:
        raise TypeError(
            f"{name}.fit: sample_weight is not supported: the fit has no sample weights "
            "(every training sample counts once in the class means, variances and "
            "frequencies); leave it out, or repeat samples to weight them")
    if params:
        raise TypeError(f"{name}.fit: unexpected keyword argument(s) {sorted(params)}")


class PosteriorClassifier(ClassifierMixin, BaseEstimator):
    """Base of classifiers whose ``predict_proba`` gives class posteriors.

    Subclasses implement ``fit`` (setting ``classes_`` and
    ``n_features_in_``) and ``predict_proba``; this class derives the labels
    and log-probabilities from it.
    """

    def _checked_X(self, X):
        # Prediction input: fitted estimator, finite 2-D X, the fitted columns.
        check_fitted(self, "classes_")
        raw = X
        X = check_X(X, size_name="m*p", layer=getattr(self, "layer", None))
        check_n_features(self, X)
        check_feature_names(self, raw)
        return X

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
