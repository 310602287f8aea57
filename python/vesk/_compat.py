"""Base classes and exceptions: scikit-learn's when it is importable.

Without scikit-learn the estimators still work, on minimal stand-ins that
provide parameter handling (``get_params``/``set_params``), ``score`` and
``get_support``. The thin functions of ``vesk.core`` need numpy only.
"""

import inspect

import numpy as np

__all__ = [
    "HAVE_SKLEARN",
    "BaseEstimator",
    "ClassifierMixin",
    "SelectorMixin",
    "NotFittedError",
    "DataConversionWarning",
]

try:
    from sklearn.base import BaseEstimator, ClassifierMixin
    from sklearn.exceptions import DataConversionWarning, NotFittedError
    from sklearn.feature_selection import SelectorMixin

    HAVE_SKLEARN = True
except ImportError:  # pragma: no cover - exercised in a subprocess test
    HAVE_SKLEARN = False

    class NotFittedError(ValueError, AttributeError):
        """Raised when an estimator is used before it is fitted."""

    class DataConversionWarning(UserWarning):
        """Warns that input data was converted (e.g. a column-vector y)."""

    class BaseEstimator:
        """Parameter handling from the ``__init__`` signature."""

        @classmethod
        def _get_param_names(cls):
            signature = inspect.signature(cls.__init__)
            return sorted(
                name for name, parameter in signature.parameters.items()
                if name != "self" and parameter.kind != parameter.VAR_KEYWORD
            )

        def get_params(self, deep=True):
            """Parameters of the estimator.

            Parameters
            ----------
            deep : bool, default=True
                Ignored: the estimators hold no sub-estimators as parameters.

            Returns
            -------
            params : dict
                Parameter name to value.
            """
            return {name: getattr(self, name) for name in self._get_param_names()}

        def set_params(self, **params):
            """Set parameters of the estimator.

            Parameters
            ----------
            **params : dict
                Parameter name to new value.

            Returns
            -------
            self : object
            """
            valid = self._get_param_names()
            for name, value in params.items():
                if name not in valid:
                    raise ValueError(
                        f"Invalid parameter {name!r} for estimator {type(self).__name__}; "
                        f"valid parameters are {valid}"
                    )
                setattr(self, name, value)
            return self

        def __repr__(self):
            args = ", ".join(f"{k}={v!r}" for k, v in self.get_params().items())
            return f"{type(self).__name__}({args})"

    class ClassifierMixin:
        """Mean accuracy as the score."""

        _estimator_type = "classifier"

        def score(self, X, y):
            """Mean accuracy on the given samples.

            Parameters
            ----------
            X : array-like of shape (n_samples, n_features)
            y : array-like of shape (n_samples,)

            Returns
            -------
            score : float
            """
            return float(np.mean(self.predict(X) == np.asarray(y)))

    class SelectorMixin:
        """Support mask access for feature selectors."""

        def get_support(self, indices=False):
            """The selected features.

            Parameters
            ----------
            indices : bool, default=False
                Return column indices instead of a mask.

            Returns
            -------
            support : ndarray of shape (n_features,), bool, or (n_selected,), int
            """
            mask = self._get_support_mask()
            return np.flatnonzero(mask) if indices else mask
