"""The thin functions over the plain entry points."""

import ctypes

import numpy as np
import pytest

from vesk import _capi, core

# Worked example of the C header's documentation: one variable, two classes.
X1 = np.array([[1.0], [3.0], [2.0], [6.0]])
Y = np.array([1, 1, 2, 2])
# Selection example: a second variable that separates the classes alone.
X2 = np.array([[1.0, 0.0], [3.0, 1.0], [2.0, 5.0], [6.0, 6.0]])


def reference_fit(X, y, K, quadratic):
    """Class means and variances computed directly with numpy."""
    means = np.array([X[y == k].mean(axis=0) for k in range(1, K + 1)])
    dev2 = (X - means[y - 1]) ** 2
    counts = np.bincount(y, minlength=K + 1)[1:]
    if quadratic:
        var = np.array([dev2[y == k].sum(axis=0) / (counts[k - 1] - 1) for k in range(1, K + 1)])
    else:
        var = dev2.sum(axis=0) / (len(y) - K)
    return means, var, counts


def reference_posterior(means, var, priors, X):
    """Posteriors from the diagonal Gaussian log densities."""
    var = np.broadcast_to(var, means.shape)
    log_joint = np.log(priors) - 0.5 * (
        np.log(var)[None] + (X[:, None, :] - means[None]) ** 2 / var[None]
    ).sum(axis=2)
    log_joint -= log_joint.max(axis=1, keepdims=True)
    post = np.exp(log_joint)
    return post / post.sum(axis=1, keepdims=True)


@pytest.fixture
def blobs():
    rng = np.random.RandomState(0)
    y = np.repeat([1, 2, 3], [7, 5, 9])
    X = rng.normal(size=(y.size, 4)) + y[:, None] * [0.5, 0.0, -1.0, 2.0]
    return X, y


def test_worked_example_fit():
    means, var, counts = core.fit_dlda(X1, Y, 2)
    np.testing.assert_array_equal(counts, [2, 2])
    np.testing.assert_array_equal(means, [[2.0], [4.0]])
    np.testing.assert_array_equal(var, [5.0])
    means_q, var_q, counts_q = core.fit_dqda(X1, Y, 2)
    np.testing.assert_array_equal(means_q, means)
    np.testing.assert_array_equal(var_q, [[2.0], [8.0]])
    assert counts.dtype == np.int32 and var.shape == (1,) and var_q.shape == (2, 1)


def test_worked_example_predict():
    post = core.predict_dlda([[2.0], [4.0]], [5.0], [0.5, 0.5], [[3.0], [2.0]])
    expected_2 = 1.0 / (1.0 + np.exp(-0.4))
    np.testing.assert_allclose(post, [[0.5, 0.5], [expected_2, 1.0 - expected_2]], rtol=1e-14)
    assert post.flags.f_contiguous


@pytest.mark.parametrize("quadratic", [False, True])
def test_fit_and_predict_match_numpy(blobs, quadratic):
    X, y = blobs
    fit = core.fit_dqda if quadratic else core.fit_dlda
    predict = core.predict_dqda if quadratic else core.predict_dlda
    means, var, counts = fit(X, y, 3)
    ref_means, ref_var, ref_counts = reference_fit(X, y, 3, quadratic)
    np.testing.assert_allclose(means, ref_means, rtol=1e-13)
    np.testing.assert_allclose(var, ref_var, rtol=1e-12)
    np.testing.assert_array_equal(counts, ref_counts)
    priors = np.array([0.2, 0.3, 0.5])
    post = predict(means, var, priors, X)
    np.testing.assert_allclose(post, reference_posterior(means, var, priors, X), atol=1e-12)


@pytest.mark.parametrize(
    "steps, flags, path",
    [(-2, [0, 1], [2, 1]), (2, [1, 1], [2, 1])],
)
def test_worked_example_select(steps, flags, path):
    means, var, counts = core.fit_dlda(X2, Y, 2)
    selected, errors, deviances, got_path = core.select(
        X2, Y, means, var, counts, [0.5, 0.5], steps=steps
    )
    np.testing.assert_array_equal(selected, flags)
    np.testing.assert_array_equal(errors, [0.0, 0.0])
    np.testing.assert_array_equal(deviances, [0.0, 0.0])
    np.testing.assert_array_equal(got_path, path)


@pytest.mark.parametrize("deviance", [False, True])
@pytest.mark.parametrize("quadratic", [False, True])
def test_veskwrap_agrees_with_veskpathwrap(blobs, deviance, quadratic):
    X, y = blobs
    means, var, counts = (core.fit_dqda if quadratic else core.fit_dlda)(X, y, 3)
    kwargs = dict(deviance=deviance, tabulate=False, loo=True, steps=-4)
    with_path = core.select(X, y, means, var, counts, [1, 1, 1], **kwargs)
    without = core.select(X, y, means, var, counts, [1, 1, 1], record_path=False, **kwargs)
    assert without[3] is None
    for a, b in zip(with_path[:3], without[:3]):
        np.testing.assert_array_equal(a, b)


def test_float64_fortran_input_reaches_library_uncopied(monkeypatch):
    X = np.asfortranarray(np.random.RandomState(1).normal(size=(6, 3)))
    y = np.array([1, 1, 1, 2, 2, 2], dtype=np.int32)
    seen = {}
    real = _capi.FUNCTIONS["dldawrap"]

    def spy(*args):
        seen["x"], seen["y"] = args[3], args[4]
        real(*args)

    monkeypatch.setitem(_capi.FUNCTIONS, "dldawrap", spy)
    core.fit_dlda(X, y, 2)
    assert np.shares_memory(seen["x"], X)
    assert np.shares_memory(seen["y"], y)
    # A C-ordered matrix of another dtype must be converted, not passed with
    # the wrong layout (C-ordered float64 takes the row-major entry point).
    core.fit_dlda(np.ascontiguousarray(X, dtype=np.float32), y, 2)
    assert seen["x"].flags.f_contiguous and seen["x"].dtype == np.float64


def test_estimators_pass_float64_fortran_training_data_uncopied(monkeypatch):
    from vesk import DQDA, VeskClassifier

    X = np.asfortranarray(np.random.RandomState(2).normal(size=(8, 3)))
    y = np.array([0, 0, 0, 0, 1, 1, 1, 1])
    seen = []
    for entry in ("dqdawrap", "veskrunwrap"):
        real = _capi.FUNCTIONS[entry]

        def spy(*args, real=real):
            seen.append(np.shares_memory(args[3], X))
            real(*args)

        monkeypatch.setitem(_capi.FUNCTIONS, entry, spy)
    DQDA().fit(X, y)
    VeskClassifier(model="quadratic").fit(X, y)
    # One fit of DQDA, then VeskClassifier's fit on all columns and its selection.
    assert seen[:3] == [True, True, True]


@pytest.mark.parametrize(
    "bad",
    [
        np.zeros((2, 2), dtype=np.float32),  # wrong dtype
        np.zeros((2, 2))[:, ::-1].copy(order="C"),  # C order (not Fortran)
        np.zeros((4, 4), order="F")[::2, ::2],  # strided view
    ],
    ids=["float32", "c-order", "strided"],
)
def test_prototypes_refuse_wrongly_typed_arrays(bad):
    one = np.ones(1, dtype=np.int32)
    two = np.full(1, 2, dtype=np.int32)
    out = np.zeros((2, 2), order="F")
    with pytest.raises(ctypes.ArgumentError):
        _capi.call("dldawrap", two, two, two, bad, np.ones(2, np.int32), out,
                   np.zeros(2), np.zeros(2, np.int32))
    with pytest.raises(ctypes.ArgumentError):  # int64 where int32 is required
        _capi.call("dldawrap", np.array([2]), two, one, np.zeros((2, 2), order="F"),
                   np.ones(2, np.int32), out, np.zeros(2), np.zeros(1, np.int32))


def test_outputs_must_be_writeable():
    ro = np.zeros(2)
    ro.flags.writeable = False
    two = np.full(1, 2, dtype=np.int32)
    with pytest.raises(ctypes.ArgumentError):
        _capi.call("dldawrap", two, two, two, np.zeros((2, 2), order="F"),
                   np.array([1, 2], np.int32), np.zeros((2, 2), order="F"), ro,
                   np.zeros(2, np.int32))


def test_every_prototype_is_declared_once():
    lengths = {name: len(args) for name, args in _capi.PROTOTYPES.items()}
    assert lengths == {"dldawrap": 8, "dqdawrap": 8, "preddldawrap": 9, "preddqdawrap": 9,
                       "veskwrap": 19, "veskpathwrap": 20, "veskscanwrap": 15,
                       "veskabsorbwrap": 12, "veskversionwrap": 1, "veskcheckwrap": 10,
                       "veskthreadswrap": 3, "veskpriorswrap": 5, "vesksmoothingwrap": 5,
                       "veskrunwrap": 20, "veskbeginwrap": 14, "vesknextwrap": 14,
                       "veskblockwrap": 14, "dldarowswrap": 8, "dqdarowswrap": 8,
                       "preddldarowswrap": 9, "preddqdarowswrap": 9, "scoredldawrap": 9,
                       "scoredqdawrap": 9}
    for name, function in _capi.FUNCTIONS.items():
        assert len(function.argtypes) == lengths[name] and function.restype is None


_M, _V, _C = core.fit_dlda(X2, Y, 2)


@pytest.mark.parametrize(
    "call, exc, match",
    [
        (lambda: core.fit_dlda(X1, [1, 1, 2, 3], 2), ValueError, r"y: labels must lie in 1\.\.2"),
        (lambda: core.fit_dlda(X1, [0, 1, 2, 2], 2), ValueError, r"y: labels must lie in 1\.\.2"),
        (lambda: core.fit_dlda(X1, [1, 1, 2], 2), ValueError, r"y: expected shape \(4,\)"),
        (lambda: core.fit_dlda(X1, [1, 1.5, 2, 2], 2), ValueError, "y: labels must be whole"),
        (lambda: core.fit_dlda(X1, Y, -1), ValueError, "n_classes: must lie in 0"),
        (lambda: core.fit_dlda(X1, Y, 2.0), TypeError, "n_classes: expected an integer"),
        (lambda: core.fit_dlda(X1.ravel(), Y, 2), ValueError, "X: expected a 2-D array"),
        (lambda: core.fit_dlda(X1 + 1j, Y, 2), TypeError, "X: complex"),
        (lambda: core.predict_dlda(_M, _V[:1], [1, 1], X2), ValueError, r"var: expected shape \(2,\)"),
        (lambda: core.predict_dqda(_M, _V, [1, 1], X2), ValueError, "var: expected a 2-D array"),
        (lambda: core.predict_dlda(_M, _V, [1, 1, 1], X2), ValueError, r"priors: expected shape \(2,\)"),
        (lambda: core.predict_dlda(_M, _V, [1, 1], X1), ValueError, "X: has 1 columns"),
        (lambda: core.select(X2, Y, _M, _V, _C, [1, 1], steps=3), ValueError,
         r"steps: 3 is out of range.*0 < steps <= 2"),
        (lambda: core.select(X2, Y, _M, _V, _C, [1, 1], forced=[1, 0], steps=1), ValueError,
         r"steps: 1 is out of range"),
        (lambda: core.select(X2, Y, _M, _V, _C, [1, 1], forced=[1, 0, 0], steps=-2), ValueError,
         r"forced: expected one flag per variable"),
        (lambda: core.select(X2, Y, _M, _V, _C, [1, 1], forced=[1, 0], excluded=[1, 0], steps=-2),
         ValueError, "both forced in and excluded"),
        (lambda: core.select(X2, Y, _M, _V, _C[:1], [1, 1], steps=-2), ValueError,
         r"counts: expected shape \(2,\)"),
        (lambda: core.select(X2, Y, _M, _V, _C, [1, 1], steps=2**31), ValueError,
         "steps: must be a 32-bit integer"),
        (lambda: core.select(X2, [1, 1, 2, 5], _M, _V, _C, [1, 1], steps=-2), ValueError,
         r"y: labels must lie in 1\.\.2"),
    ],
)
def test_thin_functions_refuse_what_would_overrun(call, exc, match):
    with pytest.raises(exc, match=match):
        call()


def test_record_length_rules():
    assert [core.record_length(c) for c in (0, -(2**31), -3, 4)] == [1, 1, 3, 4]
    means, var, counts = core.fit_dlda(X2, Y, 2)
    _, errors, deviances, path = core.select(X2, Y, means, var, counts, [1, 1], steps=0)
    assert errors.shape == deviances.shape == path.shape == (1,)
    assert errors[0] == 0 and path[0] == 0  # c = 0 records nothing
