"""The estimators' shortcuts agree with the plain definitions they replace.

Fitting avoids extra passes over X: one sum proves X finite, small integer
labels are numbered by counting, and the smoothing amount comes from the
fitted moments. Each shortcut must give what the plain computation gives
(np.isfinite, np.unique, GaussianNB's var_smoothing * max np.var(X, axis=0))
or fall back to it.
"""

import warnings

import numpy as np
import pytest

import vesk
from vesk._validation import check_X, encode_labels


def test_finite_values_whose_sum_overflows_are_accepted_quietly():
    big = np.asfortranarray(np.full((4, 3), 1e308))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert check_X(big) is big


@pytest.mark.parametrize("bad, word", [(np.nan, "NaN"), (np.inf, "infinity"), (-np.inf, "infinity")])
@pytest.mark.parametrize("layout", ["F", "C", "strided"])
def test_non_finite_values_are_named_in_every_layout(bad, word, layout):
    if layout == "strided":
        X = np.ones((6, 8))[:, ::2]
    else:
        X = np.ones((6, 4), order=layout)
    X[3, 2] = bad
    with pytest.raises(ValueError, match=word):
        check_X(X)


@pytest.mark.parametrize(
    "y",
    [
        np.array([3, 1, 3, 2, 1], np.int8),
        np.array([-3, 7, -3, 7], np.int8),
        np.array([2, 9, 2, 9, 4], np.uint16),
        np.array([np.iinfo(np.int64).min, np.iinfo(np.int64).max, 0], np.int64),
        np.array([np.iinfo(np.uint64).max, 0, np.iinfo(np.uint64).max - 1], np.uint64),
        np.array([10**12, 5, 10**12, 5]),
        np.array([5, 5, 6]),
        np.array(["b", "a", "b", "a"]),
        np.array([True, False, True, False]),
    ],
    ids=["int8", "negative", "uint16", "int64-extremes", "uint64-extremes", "wide", "two", "str", "bool"],
)
def test_label_numbering_equals_np_unique(y):
    classes, labels = encode_labels(y)
    want_classes, inverse = np.unique(y, return_inverse=True)
    assert classes.dtype == want_classes.dtype
    np.testing.assert_array_equal(classes, want_classes)
    np.testing.assert_array_equal(labels, inverse.ravel() + 1)
    assert labels.dtype == np.int32


def _reference_epsilon(X, var_smoothing=1e-9):
    return var_smoothing * np.var(X, axis=0).max()


@pytest.mark.parametrize("cls", [vesk.DLDA, vesk.DQDA])
@pytest.mark.parametrize(
    "make",
    [
        lambda rng: rng.standard_normal((40, 7)),
        lambda rng: 50.0 + 3.0 * rng.standard_normal((40, 7)) * np.arange(1, 8),
        lambda rng: rng.integers(0, 3, (40, 7)).astype(float),  # ties and a few distinct values
        lambda rng: 1e6 + 1e-3 * rng.standard_normal((40, 7)),  # large offset, tiny spread
        lambda rng: 1e-100 * rng.standard_normal((40, 7)),
    ],
    ids=["normal", "offset-scaled", "ties", "large-offset", "tiny"],
)
def test_smoothing_amount_matches_the_variance_of_X(cls, make):
    rng = np.random.default_rng(7)
    X = make(rng)
    y = np.repeat([1, 2, 3, 4], 10)
    model = cls().fit(X, y)
    assert model.epsilon_ == pytest.approx(_reference_epsilon(X), rel=1e-10)
    assert model.epsilon_ > 0


@pytest.mark.parametrize("cls", [vesk.DLDA, vesk.DQDA])
@pytest.mark.parametrize("value", [0.0, 3.0, 1e10])
def test_constant_X_keeps_zero_smoothing_and_is_refused(cls, value):
    with pytest.raises(ValueError, match="zero"):
        cls().fit(np.full((6, 2), value), [1, 1, 1, 2, 2, 2])


def test_smoothing_zero_gives_the_library_variances():
    rng = np.random.default_rng(1)
    X = rng.standard_normal((12, 3))
    y = np.repeat([1, 2], 6)
    model = vesk.DQDA(var_smoothing=0).fit(X, y)
    _, var, _ = vesk.fit_dqda(np.asfortranarray(X), encode_labels(y)[1], 2)
    assert model.epsilon_ == 0
    np.testing.assert_array_equal(model.var_, var)
