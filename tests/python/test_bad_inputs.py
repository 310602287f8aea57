"""One table of bad host inputs, each with the error it must give.

Every case runs in this process: a bad input that reached the library could
crash the interpreter instead of raising.
"""

import numpy as np
import pytest

from vesk import DLDA, DQDA, VeskClassifier
from vesk._compat import NotFittedError

rng = np.random.RandomState(0)
X = rng.normal(size=(6, 3))
Y = np.array([0, 0, 0, 1, 1, 1])
Y3 = np.array([0, 0, 0, 1, 1, 2])  # class 2 has one sample
Y_PAIRS = np.array([0, 0, 1, 1, 2, 2])  # two samples per class


def with_value(value, at=(1, 2)):
    bad = X.copy()
    bad[at] = value
    return bad


def fitted(estimator, X_fit=X):
    return estimator.fit(X_fit, Y)


def dataframe(columns):
    pd = pytest.importorskip("pandas")
    return pd.DataFrame(X, columns=columns)


def pandas_strings(values):
    pd = pytest.importorskip("pandas")
    return pd.array(values, dtype="string")


def sparse_X(value=None):
    sparse = pytest.importorskip("scipy.sparse")
    if value is None:
        return sparse.csr_matrix(X)
    dense = np.array(X, dtype=type(value))
    dense[0, 0] = value
    return sparse.csr_matrix(dense)


CASES = [
    # ---- X at fit
    ("X-nan", lambda: DLDA().fit(with_value(np.nan), Y), ValueError, "X: contains NaN"),
    ("X-inf", lambda: DQDA().fit(with_value(-np.inf), Y), ValueError, "X: contains infinity"),
    ("X-1d", lambda: DLDA().fit(X[:, 0], Y), ValueError, "X: expected a 2-D array.*got 1-D"),
    ("X-3d", lambda: DLDA().fit(X[None], Y), ValueError, "X: expected a 2-D array.*got 3-D"),
    ("X-none", lambda: DLDA().fit(None, Y), ValueError, "X: expected a 2-D array.*got None"),
    ("X-strings", lambda: DLDA().fit(X.astype(str), Y), TypeError, "X: expected numbers"),
    ("X-object", lambda: DLDA().fit(np.array([[{}]] * 6, dtype=object), Y), TypeError,
     "X: cannot convert to float64"),
    ("X-complex", lambda: DLDA().fit(X + 1j, Y), ValueError, "X: Complex data not supported"),
    ("X-sparse-nan", lambda: DLDA().fit(sparse_X(np.nan), Y), ValueError, "X: contains NaN"),
    ("X-sparse-complex", lambda: DLDA().fit(sparse_X(1j), Y), ValueError,
     "X: Complex data not supported"),
    ("X-no-samples", lambda: DLDA().fit(X[:0], Y[:0]), ValueError, r"X: found array with 0 sample"),
    ("X-no-features", lambda: DLDA().fit(X[:, :0], Y), ValueError,
     r"X: found array with 0 feature"),
    ("X-huge-int", lambda: DLDA().fit([[10**400, 1.0]] * 6, Y), ValueError,
     "X: cannot convert to float64: int too large"),
    ("X-overflow", lambda: DLDA().fit(X * 1e200, Y), ValueError,
     "X: the fitted variances are not finite"),
    ("X-zero-variance", lambda: DQDA(var_smoothing=0).fit(np.ones((6, 3)), Y), ValueError,
     "X: a fitted variance is zero"),
    # ---- y
    ("y-none", lambda: DLDA().fit(X, None), ValueError, "y: DLDA requires y to be passed"),
    ("y-length", lambda: DLDA().fit(X, Y[:5]), ValueError, "y: has 5 labels but X has 6 samples"),
    ("y-2d", lambda: DLDA().fit(X, np.c_[Y, Y]), ValueError, "y: should be a 1d array"),
    ("y-one-class", lambda: DQDA().fit(X, np.zeros(6)), ValueError,
     "y: needs samples of at least 2 classes, got 1 class"),
    ("y-continuous", lambda: DLDA().fit(X, Y + 0.5), ValueError, "Unknown label type"),
    ("y-nan", lambda: DLDA().fit(X, np.where(Y, np.nan, 0.0)), ValueError, "y: contains NaN"),
    ("y-pandas-na", lambda: DLDA().fit(X, pandas_strings(["a", "a", None, "b", "b", "b"])),
     ValueError, r"y: contains a missing value \(<NA>\)"),
    ("y-none-label", lambda: DLDA().fit(X, np.array([0, 0, 0, 1, 1, None], dtype=object)),
     ValueError, "y: contains None"),
    ("y-mixed-types", lambda: DLDA().fit(X, np.array([0, "a", 0, 1, 1, 1], dtype=object)),
     TypeError, "y: labels of mixed types"),
    # ---- priors, var_smoothing
    ("priors-length", lambda: DLDA(priors=[1, 2, 3]).fit(X, Y), ValueError,
     r"priors: expected 2 values \(one per class\)"),
    ("priors-negative", lambda: DQDA(priors=[-1, 2]).fit(X, Y), ValueError,
     "priors: must be non-negative"),
    ("priors-nan", lambda: DLDA(priors=[np.nan, 1]).fit(X, Y), ValueError, "priors: must be finite"),
    ("priors-inf", lambda: VeskClassifier(priors=[np.inf, 1]).fit(X, Y), ValueError,
     "priors: must be finite"),
    ("priors-zero", lambda: DLDA(priors=[0, 0]).fit(X, Y), ValueError, "priors: must not all be zero"),
    ("priors-string", lambda: DLDA(priors="equal").fit(X, Y), ValueError,
     "priors: expected None, 'uniform' or an array of 2"),
    ("priors-text", lambda: DLDA(priors=["a", "b"]).fit(X, Y), TypeError,
     "priors: expected 2 real numbers"),
    ("smoothing-negative", lambda: DLDA(var_smoothing=-1e-9).fit(X, Y), ValueError,
     "var_smoothing: must be finite and >= 0"),
    ("smoothing-type", lambda: DQDA(var_smoothing="1e-9").fit(X, Y), TypeError,
     "var_smoothing: expected a non-negative float"),
    # ---- class sizes
    ("dqda-singleton", lambda: DQDA().fit(X, Y3), ValueError,
     "y: the quadratic model needs at least 2 samples in every class; class 2 has 1"),
    ("dlda-n-equals-K", lambda: DLDA().fit(X[:2], [0, 1]), ValueError,
     r"y: the linear model needs n_samples - n_classes >= 1, got 2 samples in 2 classes"),
    ("vesk-quadratic-singleton", lambda: VeskClassifier(model="quadratic").fit(X, Y3), ValueError,
     "y: the quadratic model needs at least 2 samples"),
    ("loo-linear-singleton", lambda: VeskClassifier(loo=True).fit(X, Y3), ValueError,
     "y: loo=True with the linear model needs at least 2 samples in every class; class 2 has 1"),
    ("loo-quadratic-pairs", lambda: VeskClassifier(model="quadratic", loo=True).fit(X, Y_PAIRS),
     ValueError, "y: loo=True with the quadratic model needs at least 3 samples in every class"),
    # ---- VeskClassifier parameters
    ("model", lambda: VeskClassifier(model="lda").fit(X, Y), ValueError,
     "model: expected 'linear' or 'quadratic', got 'lda'"),
    ("criterion", lambda: VeskClassifier(criterion="aic").fit(X, Y), ValueError,
     "criterion: expected 'error' or 'deviance'"),
    ("n-features-zero", lambda: VeskClassifier(n_features=0).fit(X, Y), ValueError,
     "n_features: expected 'auto' or an int >= 1, got 0"),
    ("n-features-bool", lambda: VeskClassifier(n_features=True).fit(X, Y), ValueError,
     "n_features: expected 'auto' or an int >= 1, got True"),
    ("n-features-too-many", lambda: VeskClassifier(n_features=4).fit(X, Y), ValueError,
     r"n_features: 4 is out of range; with 0 forced-in and 3 free features it must satisfy "
     r"0 < n_features <= 3"),
    ("n-features-excluded", lambda: VeskClassifier(n_features=3, excluded=[2]).fit(X, Y),
     ValueError, r"n_features: 3 is out of range; with 0 forced-in and 2 free"),
    ("n-features-forced", lambda: VeskClassifier(n_features=1, forced=[0]).fit(X, Y), ValueError,
     r"n_features: 1 is out of range; with 1 forced-in and 2 free features.*1 < n_features"),
    ("loo-type", lambda: VeskClassifier(loo="yes").fit(X, Y), TypeError,
     "loo: expected True or False"),
    ("tabulate", lambda: VeskClassifier(tabulate="always").fit(X, Y), ValueError,
     "tabulate: expected True, False or 'auto'"),
    ("memory-budget", lambda: VeskClassifier(memory_budget=-1).fit(X, Y), ValueError,
     "memory_budget: expected a number of bytes >= 0"),
    ("forced-range", lambda: VeskClassifier(forced=[1, 7]).fit(X, Y), ValueError,
     r"forced: index 7 is out of range for 3 features \(valid: 0\.\.2\)"),
    ("excluded-negative", lambda: VeskClassifier(excluded=-1).fit(X, Y), ValueError,
     "excluded: index -1 is out of range"),
    ("forced-huge-index", lambda: VeskClassifier(forced=[2**70]).fit(X, Y), ValueError,
     "forced: index 1180591620717411303424 is out of range"),
    ("forced-mask-length", lambda: VeskClassifier(forced=[True, False]).fit(X, Y), ValueError,
     "forced: a boolean mask needs 3 entries"),
    ("forced-floats", lambda: VeskClassifier(forced=[0.0, 1.0]).fit(X, Y), TypeError,
     "forced: expected integer indices, feature names or a boolean mask"),
    ("forced-name-no-frame", lambda: VeskClassifier(forced="a").fit(X, Y), ValueError,
     "forced: feature names .* need X as a DataFrame"),
    ("excluded-unknown-name", lambda: VeskClassifier(excluded=["a", "z"]).fit(
        dataframe(["a", "b", "c"]), Y), ValueError, r"excluded: unknown feature name\(s\) \['z'\]"),
    ("forced-and-excluded", lambda: VeskClassifier(forced=[0, 1], excluded=[1]).fit(X, Y),
     ValueError, r"forced, excluded: feature\(s\) \[1\] are both forced in and excluded"),
    # ---- prediction input
    ("predict-unfitted", lambda: DLDA().predict(X), NotFittedError, "DLDA instance is not fitted"),
    ("selector-unfitted", lambda: VeskClassifier().transform(X), NotFittedError,
     "VeskClassifier instance is not fitted"),
    ("predict-n-features", lambda: fitted(DLDA()).predict(X[:, :2]), ValueError,
     "X has 2 features, but DLDA is expecting 3 features as input"),
    ("proba-n-features", lambda: fitted(VeskClassifier()).predict_proba(np.c_[X, X]), ValueError,
     "X has 6 features, but VeskClassifier is expecting 3 features as input"),
    ("transform-n-features", lambda: fitted(VeskClassifier()).transform(X[:, :1]), ValueError,
     "X has 1 features, but VeskClassifier is expecting 3"),
    ("predict-nan", lambda: fitted(DQDA()).predict(with_value(np.nan)), ValueError,
     "X: contains NaN"),
    ("predict-overflow", lambda: fitted(DLDA()).predict(np.full((2, 3), 1e300)), ValueError,
     "X: sample 0 is too far from every class for a posterior"),
    ("predict-1d", lambda: fitted(DQDA()).predict(X[0]), ValueError,
     r"X: expected a 2-D array.*Reshape your data"),
    ("predict-names", lambda: fitted(DLDA(), dataframe(["a", "b", "c"])).predict(
        dataframe(["a", "c", "b"])), ValueError,
     "X: The feature names should match those that were passed during fit"),
    ("feature-names-out", lambda: fitted(VeskClassifier()).get_feature_names_out(["a", "b"]),
     ValueError, "input_features should have length equal to number of features"),
]


@pytest.mark.parametrize("call, exc, match", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_is_refused_with_message(call, exc, match):
    with pytest.raises(exc, match=match):
        call()
