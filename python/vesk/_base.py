"""What the three classifiers share: checked prediction input, labels from posteriors."""

import numpy as np

from ._compat import BaseEstimator, ClassifierMixin
from ._feature_names import check_feature_names
from ._fitting import log_posterior, scores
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

    def _fitted_model(self, X):
        # The fitted model that classifies, and X's columns that it reads.
        return self._model(), X

    def predict_log_proba(self, X):
        """Natural logarithm of the posterior probabilities.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples to classify.

        Returns
        -------
        log_proba : ndarray of shape (n_samples, n_classes), float64
            The log-softmax of the class scores, with the shift of
            ``predict_proba``'s normalisation: ``exp`` of it gives
            ``predict_proba`` to within rounding, and it stays finite
            where a posterior underflows to 0 (-inf only for a prior of 0).
        """
        model, X = self._fitted_model(self._checked_X(X))
        return log_posterior(model, X)

    def decision_function(self, X):
        """Class scores: the log of prior times class density, less terms common to all classes.

        As scikit-learn's discriminant classifiers define it: with two
        classes the score of the second less that of the first (positive
        for the second class), otherwise one column per class.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples to classify.

        Returns
        -------
        scores : ndarray of shape (n_samples,) or (n_samples, n_classes), float64
            ``predict`` takes the class of largest score.
        """
        model, X = self._fitted_model(self._checked_X(X))
        s = scores(model, X)
        return s[:, 1] - s[:, 0] if s.shape[1] == 2 else s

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
