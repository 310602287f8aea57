"""VESK: diagonal discriminant analysis with fast forward selection.

Estimators (scikit-learn conventions):

- :class:`DLDA` -- diagonal linear model (pooled variances);
- :class:`DQDA` -- diagonal quadratic model (per-class variances);
- :class:`VeskClassifier` -- forward selection of features, then either
  model;
- :class:`VeskClassifierCV` -- the same with the number of features chosen
  by cross-validation.

Thin functions over the library's plain entry points (numpy arrays with the
C header's shapes, labels 1..K): :func:`fit_dlda`, :func:`fit_dqda`,
:func:`predict_dlda`, :func:`predict_dqda`, :func:`select`.
"""

from .core import fit_dlda, fit_dqda, predict_dlda, predict_dqda, select
from ._dda import DLDA, DQDA
from ._selector import VeskClassifier
from ._selector_cv import VeskClassifierCV

from ._version import __version__

__all__ = [
    "DLDA",
    "DQDA",
    "VeskClassifier",
    "VeskClassifierCV",
    "fit_dlda",
    "fit_dqda",
    "predict_dlda",
    "predict_dqda",
    "select",
    "__version__",
]
