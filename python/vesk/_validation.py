"""Checks of every host input before it reaches the library.

Each failure is a ``ValueError`` or ``TypeError`` whose message starts with
the name of the offending argument and states the problem.
"""

import numbers
import warnings

import numpy as np

from ._feature_names import feature_names_of, is_anndata

__all__ = [
    "check_X",
    "check_finite",
    "check_y",
    "encode_labels",
    "check_class_sizes",
    "check_training",
    "check_n_features",
    "check_fitted",
    "resolve_priors",
    "check_var_smoothing",
    "smoothing_epsilon",
    "matrix_of",
    "labels_of",
]


def _is_sparse(X):
    return hasattr(X, "tocsr") or hasattr(X, "toarray") and not hasattr(X, "columns")


def matrix_of(X, layer=None, name="X"):
    """The matrix of an ``anndata.AnnData`` (``X`` or a layer); any other X as it is.

    Parameters
    ----------
    X : object
    layer : str or None, default=None
        The AnnData layer to read instead of its ``X``.
    name : str, default="X"

    Returns
    -------
    matrix : object
    """
    if not is_anndata(X):
        if layer is not None:
            raise ValueError(f"layer={layer!r}: a layer is read from an AnnData {name}, "
                             f"got {type(X).__name__}")
        return X
    if layer is None:
        if X.X is None:
            raise ValueError(f"{name}: the AnnData has no X; name a layer "
                             f"(one of {sorted(X.layers.keys())})")
        return X.X
    if layer not in X.layers:
        raise ValueError(f"layer={layer!r}: the AnnData has no such layer; it has "
                         f"{sorted(X.layers.keys()) or 'none'}")
    return X.layers[layer]


def _is_dask_array(X):
    return any(cls.__name__ == "Array" and cls.__module__.startswith("dask.array")
               for cls in type(X).__mro__)


def _check_sparse(X, name, scan):
    # scipy.sparse input, kept sparse (and column sources: a SparseColumns,
    # a DaskColumns): the numeric code reads it by blocks.
    from ._sparse import SparseColumns

    if hasattr(X, "nonfinite"):
        if scan:
            check_finite(X, name)
        return X
    kind = X.dtype.kind
    if kind == "c":
        raise ValueError(f"{name}: Complex data not supported; pass real numbers")
    if kind not in "biuf":
        raise TypeError(f"{name}: expected numbers, got a sparse matrix of dtype {X.dtype}")
    if len(X.shape) != 2:
        raise ValueError(f"{name}: expected a 2-D sparse matrix, got shape {X.shape}")
    n, p = X.shape
    for count, what in ((n, "sample"), (p, "feature")):
        if count < 1:
            raise ValueError(f"{name}: found array with 0 {what}(s) (shape={X.shape}) while a "
                             "minimum of 1 is required.")
    out = SparseColumns(X)
    if scan and kind == "f":
        check_finite(out, name)
    return out


def _is_missing(value):
    # NaN is the one value unequal to itself; pandas' NA cannot even say.
    try:
        return bool(value != value)
    except (TypeError, ValueError):
        return True


INT32_MAX = 2**31 - 1


def check_X(X, name="X", *, scan=True, order=None, size_name="n*p", layer=None):
    """Validate a sample matrix.

    Parameters
    ----------
    X : array-like of shape (n_samples, n_features)
        Real numbers, a list of rows, a numpy array or a DataFrame.
    name : str, default="X"
        Argument name used in error messages.
    scan : bool, default=True
        Scan the values for NaN and infinity. With False only the type and
        shape are checked; the caller then owes the scan
        (:func:`check_finite`) whenever it cannot prove the values finite.
    order : None or 'F', default=None
        'F': return the array in Fortran order, converted (if at all) in one
        copy.
    size_name : str, default="n*p"
        Name of the element count in the message when it exceeds the
        library's 32-bit limit, which is checked before any conversion.
    layer : str or None, default=None
        For an ``anndata.AnnData`` X: the layer to read instead of its
        ``X``.

    Returns
    -------
    X : ndarray of shape (n_samples, n_features), float64, or SparseColumns
        Finite values (with ``scan=True``). An input that already is a
        float64 array is returned as it is (not copied), in its own memory
        order. A scipy.sparse matrix (also as an AnnData's matrix) stays
        sparse, as a :class:`vesk._sparse.SparseColumns` (compressed
        columns; the 32-bit limit then holds per block).

    Raises
    ------
    TypeError
        For strings or objects that are not numbers.
    ValueError
        For complex values, a shape that is not 2-D, no samples or no
        features, NaN or infinity.
    """
    X = matrix_of(X, layer, name)
    if X is None:
        raise ValueError(f"{name}: expected a 2-D array of shape (n_samples, n_features), got None")
    from ._sparse import is_sparse

    if hasattr(X, "nonfinite") or is_sparse(X):
        return _check_sparse(X, name, scan)
    if _is_dask_array(X):
        from .distributed import DaskColumns

        return _check_sparse(DaskColumns.of(None, X), name, scan)
    if _is_sparse(X):
        raise TypeError(f"{name}: a sparse matrix of type {type(X).__name__} is not supported; "
                        "pass a scipy.sparse matrix or convert it with toarray()")
    try:
        arr = np.asarray(X)
    except (TypeError, ValueError, OverflowError) as exc:
        raise ValueError(f"{name}: cannot be read as an array ({exc})") from None
    kind = arr.dtype.kind
    if kind == "c":
        raise ValueError(f"{name}: Complex data not supported; pass real numbers")
    if kind in "USV":
        raise TypeError(f"{name}: expected numbers, got dtype {arr.dtype}")
    if kind not in "biufO":
        raise TypeError(f"{name}: expected numbers, got dtype {arr.dtype}")
    if arr.ndim == 2 and arr.shape[0] * arr.shape[1] > INT32_MAX:
        raise ValueError(
            f"{size_name} = {arr.shape[0] * arr.shape[1]} elements exceeds the library's "
            f"32-bit limit of {INT32_MAX}"
        )
    if kind == "O":
        if any(isinstance(v, complex) for v in arr.ravel()):
            raise ValueError(f"{name}: Complex data not supported; pass real numbers")
        try:
            arr = arr.astype(np.float64, order="F" if order == "F" else "K")
        except TypeError as exc:
            raise TypeError(f"{name}: cannot convert to float64: {exc}") from None
        except (ValueError, OverflowError) as exc:
            raise ValueError(f"{name}: cannot convert to float64: {exc}") from None
    if arr.ndim != 2:
        hint = (
            f"; Reshape your data with {name}.reshape(-1, 1) for one feature or "
            f"{name}.reshape(1, -1) for one sample"
            if arr.ndim == 1
            else ""
        )
        raise ValueError(
            f"{name}: expected a 2-D array of shape (n_samples, n_features), "
            f"got {arr.ndim}-D with shape {arr.shape}{hint}"
        )
    n, p = arr.shape
    if n < 1:
        raise ValueError(
            f"{name}: found array with 0 sample(s) (shape={arr.shape}) while a minimum of 1 "
            "is required."
        )
    if p < 1:
        raise ValueError(
            f"{name}: found array with 0 feature(s) (shape={arr.shape}) while a minimum of 1 "
            "is required."
        )
    finite_kind = kind in "biu"  # integers and booleans convert to finite doubles
    arr = np.asarray(arr, dtype=np.float64, order=order)
    if scan and not finite_kind:
        check_finite(arr, name)
    return arr


def check_finite(arr, name="X"):
    """Refuse NaN and infinity in a matrix that :func:`check_X` returned.

    Parameters
    ----------
    arr : ndarray of shape (n_samples, n_features), float64
    name : str, default="X"
        Argument name used in error messages.

    Returns
    -------
    None

    Raises
    ------
    ValueError
        If a value is NaN (checked first) or infinite.
    """
    if not isinstance(arr, np.ndarray):  # a column source checks its own values
        nan, inf = arr.nonfinite()
        if nan:
            raise ValueError(f"{name}: contains NaN; remove or impute missing values")
        if inf:
            raise ValueError(f"{name}: contains infinity; all values must be finite")
        return
    if not _all_finite(arr):
        if np.isnan(arr).any():
            raise ValueError(f"{name}: contains NaN; remove or impute missing values")
        raise ValueError(f"{name}: contains infinity; all values must be finite")


def _all_finite(arr):
    # One summing pass, without the n*p temporary of np.isfinite: a NaN or an
    # infinity makes the sum NaN or infinite, so a finite sum proves every
    # value finite. Finite values whose sum overflows take the exact test.
    flat = arr.ravel(order="K") if arr.flags.forc else arr  # ravel copies otherwise
    with np.errstate(over="ignore", invalid="ignore"):
        total = np.add.reduce(flat, axis=None)
    return bool(np.isfinite(total)) or bool(np.isfinite(arr).all())


def check_y(y, n_samples, estimator_name):
    """Validate class labels.

    Parameters
    ----------
    y : array-like of shape (n_samples,)
        Class labels of any sortable type (numbers, strings). A column
        vector of shape (n_samples, 1) is accepted with a
        ``DataConversionWarning``.
    n_samples : int
        Number of rows of X.
    estimator_name : str
        Class name used in error messages.

    Returns
    -------
    y : ndarray of shape (n_samples,)
        The labels.
    """
    if y is None:
        raise ValueError(
            f"y: {estimator_name} requires y to be passed, but the target y is None"
        )
    if _is_sparse(y):
        raise TypeError("y: sparse input is not supported; pass a 1-D array of labels")
    try:
        arr = np.asarray(y)
    except (TypeError, ValueError) as exc:
        raise ValueError(f"y: cannot be read as an array of labels ({exc})") from None
    if arr.ndim == 2 and arr.shape[1] == 1:
        from ._compat import DataConversionWarning  # scikit-learn's, imported when needed

        warnings.warn(
            "A column-vector y was passed when a 1d array was expected. Please change the "
            "shape of y to (n_samples,), for example using ravel().",
            DataConversionWarning,
            stacklevel=3,
        )
        arr = arr.ravel()
    if arr.ndim != 1:
        raise ValueError(f"y: should be a 1d array, got an array of shape {arr.shape} instead.")
    if arr.shape[0] != n_samples:
        raise ValueError(f"y: has {arr.shape[0]} labels but X has {n_samples} samples")
    kind = arr.dtype.kind
    if kind == "c":
        raise ValueError("y: Complex data not supported; labels must be real or strings")
    if kind == "f":
        if np.isnan(arr).any():
            raise ValueError("y: contains NaN; every sample needs a class label")
        if np.isinf(arr).any():
            raise ValueError("y: contains infinity; every sample needs a class label")
        if np.any(arr != np.round(arr)):
            raise ValueError(
                "Unknown label type: y holds continuous values (non-integer floats); "
                f"{estimator_name} is a classifier and needs class labels"
            )
    elif kind == "O":
        for value in arr:
            if value is None:
                raise ValueError("y: contains None; every sample needs a class label")
            if isinstance(value, float) and value != value:
                raise ValueError("y: contains NaN; every sample needs a class label")
            if _is_missing(value):
                raise ValueError(
                    f"y: contains a missing value ({value!r}); every sample needs a class label"
                )
    elif kind not in "biuUS":
        raise TypeError(f"y: unsupported label dtype {arr.dtype}")
    return arr


def encode_labels(y):
    """Map labels to the library's class numbers 1..K.

    Parameters
    ----------
    y : ndarray of shape (n_samples,)
        Validated labels (see :func:`check_y`).

    Returns
    -------
    classes : ndarray of shape (K,)
        Sorted distinct labels.
    labels : ndarray of shape (n_samples,), int32
        Class number (1..K) of each sample.

    Raises
    ------
    ValueError
        If fewer than two classes are present.
    """
    encoded = _encode_small_integers(y)
    if encoded is None:
        try:
            classes, inverse = np.unique(y, return_inverse=True)
        except TypeError as exc:
            raise TypeError(f"y: labels of mixed types cannot be ordered ({exc})") from None
        labels = (inverse.ravel() + 1).astype(np.int32)
    else:
        classes, labels = encoded
    if classes.shape[0] < 2:
        raise ValueError(
            f"y: needs samples of at least 2 classes, got {classes.shape[0]} class"
        )
    return classes, labels


def _encode_small_integers(y):
    # Integer labels within a short range are numbered by counting instead
    # of sorting: O(n) passes give np.unique's classes (same dtype, sorted)
    # and numbering. Other labels, or a wide range, return None.
    kind = y.dtype.kind
    if kind not in "iu" or y.shape[0] == 0:
        return None
    low, high = int(y.min()), int(y.max())
    if high - low > 2 * y.shape[0] + 1024:
        return None
    # Differences from the smallest label in a type that holds them all.
    wide = np.int64 if kind == "i" else np.uint64
    offset = (y.astype(wide, copy=False) - wide(low)).astype(np.intp, copy=False)
    present = np.bincount(offset, minlength=high - low + 1) > 0
    number = np.cumsum(present, dtype=np.int32)  # class number 1..K of each value present
    classes = (np.flatnonzero(present).astype(wide) + wide(low)).astype(y.dtype)
    return classes, number[offset]


def check_class_sizes(labels, classes, *, quadratic, loo):
    """Refuse class sizes for which the fitted model is undefined (the library's rule).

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

    Returns
    -------
    None

    Raises
    ------
    ValueError
        If a class has fewer than 1 (linear), 2 (quadratic), 2 (linear with
        loo) or 3 (quadratic with loo) samples, or the linear model has no
        degree of freedom left (n_samples - K < 1).
    """
    from . import _rules

    n, K = labels.shape[0], classes.shape[0]
    opts = _rules.options(model="quadratic" if quadratic else "linear", loo=loo)
    # X's own checks come first: p = 1 stands for "has columns".
    _rules.raise_for(_rules.check(_rules.MODEL, n, 1, K, y=labels, opts=opts), n=n, K=K,
                     quadratic=quadratic, loo=loo, classes=classes)


def check_training(X, y, estimator_name, *, quadratic, loo, scan=True, layer=None, order="F"):
    """Validate the training data of an estimator and number its classes.

    Parameters
    ----------
    X : array-like of shape (n_samples, n_features)
        Training vectors, as :func:`check_X` accepts them.
    y : array-like of shape (n_samples,), or str
        Class labels, as :func:`check_y` accepts them; for an AnnData X
        also the name of the ``obs`` column that holds them.
    estimator_name : str
        Class name used in error messages.
    quadratic : bool
        Quadratic model: every class needs 2 samples (3 with loo).
    loo : bool
        Leave-one-out correction: one more sample per class.
    scan : bool, default=True
        Scan X for NaN and infinity before y is checked. With False X's
        values are scanned only when a check of y fails, or y is a column
        vector (whose warning must not precede X's error), so that the
        errors come as with the scan; otherwise the caller owes the scan
        (:func:`check_finite`) whenever it cannot prove X finite.
    layer : str or None, default=None
        The layer of an AnnData X to read.
    order : 'F' or None, default='F'
        'F': the selection's layout, columns contiguous; None: a float64
        array in either order as it is (the fit reads rows as fast as
        columns).

    Returns
    -------
    X : ndarray of shape (n_samples, n_features), float64, or SparseColumns
        In Fortran order with ``order='F'``: a float64 Fortran array is not
        copied, any other input is copied once; sparse input stays sparse
        (scanned).
    labels : ndarray of shape (n_samples,), int32
        Class number (1..K) of each sample.
    classes : ndarray of shape (K,)
        Sorted distinct labels.
    names : ndarray of shape (n_features,), dtype object, or None
        Column names of a DataFrame X whose names all are strings.
    """
    names = feature_names_of(X)
    y = labels_of(X, y)
    X = check_X(X, scan=scan, order=order, layer=layer)
    if not isinstance(X, np.ndarray) and not scan:
        check_finite(X)  # sparse values are scanned first: they are few
        scan = True
    if not scan:
        column, y = _column_vector(y)
        if column:
            check_finite(X)
            scan = True
    try:
        classes, labels = encode_labels(check_y(y, X.shape[0], estimator_name))
        check_class_sizes(labels, classes, quadratic=quadratic, loo=loo)
    except Exception:
        if not scan:
            check_finite(X)  # X's error comes first
        raise
    return X, labels, classes, names


def labels_of(X, y):
    """y itself, or the ``obs`` column of an AnnData X that the string y names.

    Parameters
    ----------
    X : object
    y : array-like or str

    Returns
    -------
    y : array-like
    """
    if not (isinstance(y, str) and is_anndata(X)):
        return y
    if y not in X.obs.columns:
        raise ValueError(f"y: the AnnData has no obs column {y!r}; it has "
                         f"{list(X.obs.columns)}")
    values = X.obs[y].to_numpy()  # categories give their values, not their codes
    values = np.asarray(values, dtype=object) if not isinstance(values, np.ndarray) else values
    if values.dtype == object and all(isinstance(v, str) for v in values):
        values = values.astype(str)  # the labels as numpy holds strings
    return values


def _column_vector(y):
    # Whether check_y will warn about a column-vector y, and y as an array
    # when it reads as one (so check_y does not convert it again).
    if y is None or _is_sparse(y):
        return False, y
    try:
        arr = np.asarray(y)
    except Exception:  # check_y reports it
        return False, y
    return arr.ndim == 2 and arr.shape[1] == 1, arr


def check_n_features(estimator, X):
    """Check that X has the number of features seen in fit.

    Parameters
    ----------
    estimator : fitted estimator
        Holds ``n_features_in_``.
    X : ndarray of shape (n_samples, n_features)
        Validated prediction input.

    Returns
    -------
    None

    Raises
    ------
    ValueError
        If the number of columns differs.
    """
    expected = estimator.n_features_in_
    if X.shape[1] != expected:
        raise ValueError(
            f"X has {X.shape[1]} features, but {type(estimator).__name__} is expecting "
            f"{expected} features as input."
        )


def check_fitted(estimator, attribute):
    """Raise ``NotFittedError`` unless ``attribute`` was set by fit.

    Parameters
    ----------
    estimator : estimator
    attribute : str
        A fitted attribute, ending in ``_``.

    Returns
    -------
    None
    """
    if not hasattr(estimator, attribute):
        from ._compat import NotFittedError  # scikit-learn's, imported when needed

        raise NotFittedError(
            f"This {type(estimator).__name__} instance is not fitted yet. Call 'fit' with "
            "appropriate arguments before using this estimator."
        )


def resolve_priors(priors, counts):
    """Class priors as the library receives them.

    Parameters
    ----------
    priors : None, 'uniform' or array-like of shape (K,)
        None: class frequencies; 'uniform': 1/K each; an array: finite,
        non-negative, not all zero values, normalised to sum 1.
    counts : ndarray of shape (K,)
        Samples per class.

    Returns
    -------
    priors_ : ndarray of shape (K,), float64
        Priors summing to one (the library's normalisation: the given
        values scaled by their largest, then divided by their sum).
    """
    from . import _rules

    K = counts.shape[0]
    if priors is None:
        return _rules.priors(counts, None)
    if isinstance(priors, str):
        if priors == "uniform":
            return _rules.priors(counts, "uniform")
        raise ValueError(
            f"priors: expected None, 'uniform' or an array of {K} class priors, got {priors!r}"
        )
    try:
        arr = np.asarray(priors, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"priors: expected {K} real numbers ({exc})") from None
    if arr.ndim != 1 or arr.shape[0] != K:
        raise ValueError(
            f"priors: expected {K} values (one per class), got shape {arr.shape}"
        )
    _rules.raise_for(_rules.check(_rules.PRIORS, 0, 0, K, priors=arr), n=0, K=K,
                     prior_values=arr)
    return _rules.priors(counts, arr)


def check_var_smoothing(value):
    """Validate ``var_smoothing``: a finite real number >= 0.

    Parameters
    ----------
    value : float

    Returns
    -------
    value : float
    """
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"var_smoothing: expected a non-negative float, got {value!r}")
    if not np.isfinite(value) or value < 0:
        raise ValueError(f"var_smoothing: must be finite and >= 0, got {value!r}")
    return float(value)


def smoothing_epsilon(X, var_smoothing):
    """The amount added to every fitted variance.

    Parameters
    ----------
    X : ndarray of shape (n_samples, n_features), float64
    var_smoothing : float

    Returns
    -------
    epsilon : float
        ``var_smoothing * np.var(X, axis=0).max()`` (0 when var_smoothing is
        0, so the library's arithmetic is kept exactly). For X in Fortran
        order, the layout of every fit, the library computes it, as it does
        for every host; numpy's sums follow the layout, so another order is
        left to numpy.
    """
    from . import _rules

    if var_smoothing == 0 or X.shape[1] == 0:
        return 0.0
    if not isinstance(X, np.ndarray):  # a column source
        return X.smoothing(var_smoothing)
    if X.flags.f_contiguous and X.dtype == np.float64:
        return _rules.smoothing(X, var_smoothing)
    with np.errstate(over="ignore", invalid="ignore"):
        return float(var_smoothing * np.var(X, axis=0).max())
