"""Feature names: read from a DataFrame, compared at prediction, used to pick features."""

import numbers
import warnings

import numpy as np

__all__ = ["feature_names_of", "is_anndata", "set_feature_names", "check_feature_names", "feature_mask"]


def feature_names_of(X):
    """Column names of a DataFrame when they all are strings, else None.

    Parameters
    ----------
    X : object
        Any input accepted as X.

    Returns
    -------
    names : ndarray of shape (n_features,), dtype object, or None
    """
    columns = getattr(X, "columns", None)
    if columns is None:  # a column source that carries names (vesk.distributed)
        columns = getattr(X, "vesk_feature_names", None)
    if columns is None and is_anndata(X):
        columns = X.var_names
    if columns is None or isinstance(X, np.ndarray):
        return None
    names = list(columns)
    kinds = {type(name).__name__ if not isinstance(name, str) else "str" for name in names}
    if "str" in kinds and len(kinds) > 1:
        # scikit-learn's rule: names are kept only when all are strings, and
        # a mixture is refused rather than silently dropped.
        raise TypeError(
            "X: feature names are only supported if all input features have string names, "
            f"but the columns have names of types {sorted(kinds)}; convert them all to "
            "strings (X.columns = X.columns.astype(str)) or all to a non-string type")
    if names and kinds == {"str"}:
        return np.asarray(names, dtype=object)
    return None


def is_anndata(X):
    """Whether X is an ``anndata.AnnData`` (without importing anndata).

    Parameters
    ----------
    X : object

    Returns
    -------
    bool
    """
    return any(cls.__name__ == "AnnData" and cls.__module__.startswith("anndata")
               for cls in type(X).__mro__)


def check_feature_names(estimator, X):
    """Compare the feature names of prediction input with those seen in fit.

    Parameters
    ----------
    estimator : fitted estimator
        Holds ``feature_names_in_`` when it was fitted on a DataFrame.
    X : object
        The raw prediction input.

    Returns
    -------
    None
        Warns (``UserWarning``) when only one of the two has names.

    Raises
    ------
    ValueError
        If both have names and they differ.
    """
    fitted = getattr(estimator, "feature_names_in_", None)
    given = feature_names_of(X)
    cls = type(estimator).__name__
    if fitted is None and given is None:
        return
    if fitted is None:
        warnings.warn(f"X has feature names, but {cls} was fitted without feature names",
                      UserWarning, stacklevel=3)
        return
    if given is None:
        warnings.warn(
            f"X does not have valid feature names, but {cls} was fitted with feature names",
            UserWarning, stacklevel=3,
        )
        return
    if len(fitted) == len(given) and np.all(fitted == given):
        return
    message = "The feature names should match those that were passed during fit.\n"
    unseen = [name for name in given if name not in set(fitted)]
    missing = [name for name in fitted if name not in set(given)]

    def listing(title, names):
        shown = "".join(f"- {name}\n" for name in names[:5])
        more = "- ...\n" if len(names) > 5 else ""
        return f"{title}:\n{shown}{more}"

    if unseen:
        message += listing("Feature names unseen at fit time", unseen)
    if missing:
        message += listing("Feature names seen at fit time, yet now missing", missing)
    if not unseen and not missing:
        message += "Feature names must be in the same order as they were in fit.\n"
    raise ValueError("X: " + message)


def set_feature_names(estimator, names):
    """Record the feature names of a fit, or forget those of an earlier fit.

    Parameters
    ----------
    estimator : estimator
        Receives ``feature_names_in_``.
    names : ndarray of shape (n_features,), dtype object, or None
        As :func:`feature_names_of` returns them.

    Returns
    -------
    None
    """
    if names is not None:
        estimator.feature_names_in_ = names
    elif hasattr(estimator, "feature_names_in_"):
        del estimator.feature_names_in_


def _is_index(value):
    return isinstance(value, (numbers.Integral, np.integer)) and not isinstance(
        value, (bool, np.bool_)
    )


def feature_mask(choice, name, n_features, feature_names):
    """Turn a choice of features (``forced``, ``excluded``) into a mask.

    Parameters
    ----------
    choice : None, int, str or array-like of shape (k,) or (n_features,)
        None (no feature), 0-based column indices, feature names or a
        boolean mask of shape (n_features,).
    name : str
        Argument name used in error messages.
    n_features : int
        Number of columns of X.
    feature_names : ndarray of shape (n_features,), dtype object, or None
        Column names of X, needed to resolve names.

    Returns
    -------
    mask : ndarray of shape (n_features,), bool
        True for each chosen feature.
    """
    mask = np.zeros(n_features, dtype=bool)
    if choice is None:
        return mask
    if isinstance(choice, str) or _is_index(choice):
        choice = [choice]
    try:
        arr = np.asarray(choice)
    except (TypeError, ValueError) as exc:
        raise TypeError(
            f"{name}: expected indices, feature names or a boolean mask ({exc})"
        ) from None
    if arr.ndim != 1:
        raise ValueError(f"{name}: expected a 1-D list, got shape {arr.shape}")
    if arr.size == 0:
        return mask
    if arr.dtype.kind == "b":
        if arr.shape[0] != n_features:
            raise ValueError(
                f"{name}: a boolean mask needs {n_features} entries (one per feature), "
                f"got {arr.shape[0]}"
            )
        return arr.copy()
    if arr.dtype.kind in "iu" or arr.dtype.kind == "O" and all(_is_index(v) for v in arr):
        # An object array holds Python ints of any size: compared before conversion.
        bad = [v for v in arr.tolist() if not 0 <= v < n_features]
        if bad:
            raise ValueError(
                f"{name}: index {bad[0]} is out of range for {n_features} features "
                f"(valid: 0..{n_features - 1})"
            )
        mask[arr.astype(np.intp)] = True
        return mask
    if arr.dtype.kind in "UO" and all(isinstance(v, str) for v in arr):
        if feature_names is None:
            raise ValueError(
                f"{name}: feature names {arr.tolist()} need X as a DataFrame with string "
                "column names; pass column indices instead"
            )
        position = {feature: j for j, feature in enumerate(feature_names)}
        unknown = [v for v in arr if v not in position]
        if unknown:
            raise ValueError(f"{name}: unknown feature name(s) {unknown}")
        mask[[position[v] for v in arr]] = True
        return mask
    raise TypeError(
        f"{name}: expected integer indices, feature names or a boolean mask, "
        f"got dtype {arr.dtype}"
    )
