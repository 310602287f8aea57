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

# Loaded on first access: the estimators import scikit-learn (their base
# classes), which takes far longer than the rest of the package, and the
# command line's start-up (``vesk --help``) needs not even numpy.
_LAZY = {
    "DLDA": "._dda", "DQDA": "._dda", "VeskClassifier": "._selector",
    "VeskClassifierCV": "._selector_cv",
    **{name: ".core" for name in
       ("fit_dlda", "fit_dqda", "predict_dlda", "predict_dqda", "select")},
}


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_LAZY))
