"""NaN and infinity in X are found from the library's outputs.

DLDA and DQDA hand X to the library unscanned and scan it only when the
fitted means or the posteriors are not finite. These tests put bad values
where the library's loops treat them differently (vector groups and the
leftover columns, the leftover rows, a class of one sample, one row among
many at prediction) and check that the error is the one a check of X up
front gives, that a bad X is reported before the other checks, and that a
failing refit leaves the estimator as it was.
"""

import warnings

import numpy as np
import pytest

from vesk import DLDA, DQDA, VeskClassifier
from vesk._compat import DataConversionWarning

N, P = 9, 15  # P = 8 + 4 + 3: both vector widths and the plain loop; N = 2*4 + 1
X = np.asfortranarray(np.random.default_rng(3).normal(size=(N, P)))
Y_LIN = np.array([0, 0, 0, 1, 1, 1, 1, 1, 2])  # class 2: the last row alone
Y_QUAD = np.array([0, 0, 0, 1, 1, 1, 2, 2, 2])

NAN_MSG = "X: contains NaN"
INF_MSG = "X: contains infinity"


def with_values(X0, *cells):
    bad = X0.copy(order="K")
    for (i, j), value in cells:
        bad[i, j] = value
    return bad


FIT_CASES = [
    ("nan-first-cell", [((0, 0), np.nan)], NAN_MSG),
    ("nan-last-cell", [((N - 1, P - 1), np.nan)], NAN_MSG),
    ("nan-eight-wide", [((3, 5), np.nan)], NAN_MSG),
    ("nan-four-wide", [((5, 9), np.nan)], NAN_MSG),
    ("nan-plain-column", [((4, 13), np.nan)], NAN_MSG),
    ("inf-last-row", [((N - 1, 2), np.inf)], INF_MSG),
    ("neg-inf-first-cell", [((0, 0), -np.inf)], INF_MSG),
    # Opposite infinities in one class and column: the mean is NaN, the
    # message still says infinity.
    ("opposite-infs", [((3, 6), np.inf), ((4, 6), -np.inf)], INF_MSG),
    ("nan-after-inf", [((0, 1), np.inf), ((N - 1, P - 1), np.nan)], NAN_MSG),
]


@pytest.mark.parametrize("cls, y", [(DLDA, Y_LIN), (DQDA, Y_QUAD)], ids=["DLDA", "DQDA"])
@pytest.mark.parametrize("order", ["F", "C"])
@pytest.mark.parametrize("cells, match", [c[1:] for c in FIT_CASES], ids=[c[0] for c in FIT_CASES])
def test_bad_value_at_fit_is_named_and_a_fitted_model_is_kept(cls, y, order, cells, match):
    model = cls().fit(X, y)
    before = dict(vars(model))
    bad = with_values(np.asarray(X, order=order), *cells)
    with pytest.raises(ValueError, match=match):
        model.fit(bad, y)
    after = vars(model)
    assert after.keys() == before.keys()
    assert all(after[key] is before[key] for key in before)


@pytest.mark.parametrize("value, match", [(np.nan, NAN_MSG), (np.inf, INF_MSG)])
def test_bad_value_in_a_class_of_one_sample(value, match):
    # The class's mean is the value itself.
    with pytest.raises(ValueError, match=match):
        DLDA().fit(with_values(X, ((N - 1, 7), value)), Y_LIN)


def test_refit_failure_keeps_the_feature_names_of_the_earlier_fit():
    pd = pytest.importorskip("pandas")
    names = [f"f{j}" for j in range(P)]
    model = DLDA().fit(pd.DataFrame(X, columns=names), Y_LIN)
    with pytest.raises(ValueError, match=NAN_MSG):
        model.fit(with_values(X, ((2, 2), np.nan)), Y_LIN)
    assert list(model.feature_names_in_) == names


def test_class_sums_that_overflow_are_not_called_infinity():
    # Finite values whose class sum overflows: the means are infinite, the
    # scan finds X finite, and the variance check speaks.
    big = X.copy(order="F")
    big[:3, 0] = 1e308
    with pytest.raises(ValueError, match="X: the fitted variances are not finite"):
        DLDA().fit(big, Y_LIN)


BAD_Y = np.c_[Y_QUAD]  # column vector: a warning, had X been finite


@pytest.mark.parametrize(
    "make, y",
    [
        (lambda: DQDA(), Y_QUAD[:-1]),  # length
        (lambda: DQDA(), np.zeros(N)),  # one class
        (lambda: DQDA(), Y_LIN),  # a class of one sample
        (lambda: DQDA(), None),
        (lambda: DLDA(priors=[-1, 1, 1]), Y_QUAD),
        (lambda: DLDA(priors=[1, 1]), Y_QUAD),  # wrong length
        (lambda: DQDA(), BAD_Y),
        (lambda: DQDA(), np.c_[Y_QUAD[:-1]]),  # column vector of the wrong length
    ],
    ids=["y-length", "y-one-class", "class-of-one", "y-none", "priors-negative", "priors-length",
         "y-column", "y-column-length"],
)
def test_bad_X_is_reported_before_y_and_priors(make, y):
    bad = with_values(X, ((N - 1, P - 1), np.nan))
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match=NAN_MSG):
            make().fit(bad, y)
    assert [w.message for w in seen] == []


def test_column_vector_y_still_warns_for_finite_X():
    with pytest.warns(DataConversionWarning):
        DQDA().fit(X, BAD_Y)


M = 1000  # two blocks of the prediction kernel, the second one short
X_NEW = np.asfortranarray(np.random.default_rng(4).normal(size=(M, P)))


@pytest.fixture(scope="module", params=["DLDA", "DQDA", "DLDA-zero-prior", "DQDA-no-smoothing"])
def model(request):
    make = {
        "DLDA": lambda: DLDA().fit(X, Y_LIN),
        "DQDA": lambda: DQDA().fit(X, Y_QUAD),
        "DLDA-zero-prior": lambda: DLDA(priors=[0, 1, 1]).fit(X, Y_LIN),
        "DQDA-no-smoothing": lambda: DQDA(var_smoothing=0).fit(X, Y_QUAD),
    }
    return make[request.param]()


@pytest.mark.parametrize("method", ["predict_proba", "predict", "predict_log_proba"])
@pytest.mark.parametrize(
    "cells, match",
    [
        ([((737, 4), np.nan)], NAN_MSG),
        ([((M - 1, P - 1), np.inf)], INF_MSG),
        ([((0, 0), -np.inf)], INF_MSG),
        ([((511, 9), np.inf), ((512, 13), np.nan)], NAN_MSG),
        ([((5, 0), 1e300), ((600, 3), np.inf)], INF_MSG),  # a far-off row comes first
    ],
    ids=["nan-one-row", "inf-last-cell", "neg-inf-first-cell", "nan-after-inf", "after-far-off"],
)
def test_bad_value_at_prediction_is_named(model, method, cells, match):
    with pytest.raises(ValueError, match=match):
        getattr(model, method)(with_values(X_NEW, *cells))


def test_bad_value_at_prediction_comes_before_the_feature_count():
    model = DLDA().fit(X, Y_LIN)
    with pytest.raises(ValueError, match=NAN_MSG):
        model.predict(with_values(X_NEW, ((3, 3), np.nan))[:, :-1])


def test_bad_value_at_prediction_comes_before_the_feature_names():
    pd = pytest.importorskip("pandas")
    names = [f"f{j}" for j in range(P)]
    model = DQDA().fit(pd.DataFrame(X, columns=names), Y_QUAD)
    bad = with_values(X_NEW, ((M - 1, 0), np.inf))
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match=INF_MSG):
            model.predict(bad)
        with pytest.raises(ValueError, match=INF_MSG):
            model.predict(pd.DataFrame(bad, columns=names[::-1]))
    assert [w.message for w in seen] == []  # no word about the missing names first


def test_feature_names_are_checked_before_a_far_off_sample():
    pd = pytest.importorskip("pandas")
    names = [f"f{j}" for j in range(P)]
    model = DLDA().fit(pd.DataFrame(X, columns=names), Y_LIN)
    far = with_values(X_NEW, ((17, 2), 1e300))
    with pytest.warns(UserWarning, match="X does not have valid feature names"):
        with pytest.raises(ValueError, match="X: sample 17 is too far from every class"):
            model.predict(far)
    with pytest.raises(ValueError, match="The feature names should match"):
        model.predict(pd.DataFrame(far, columns=names[::-1]))


def test_selector_finds_bad_values_in_features_it_did_not_select():
    # The selector's model never sees the other columns, so they are scanned.
    rng = np.random.default_rng(5)
    y = np.repeat([0, 1], 20)
    Xs = rng.normal(size=(40, 6))
    Xs[:, 2] += 4.0 * y
    clf = VeskClassifier(n_features=1).fit(Xs, y)
    other = int(np.flatnonzero(~clf.support_)[0])
    with pytest.raises(ValueError, match=NAN_MSG):
        clf.predict(with_values(Xs, ((7, other), np.nan)))
