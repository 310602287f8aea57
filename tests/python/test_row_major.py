"""C-ordered sample matrices in fit and prediction: a C-contiguous float64 X
reaches the row-major entry points as it lies (no copy), every other layout
takes the column-major ones after conversion, and the results are the same
bit for bit either way."""

import numpy as np
import pytest

from vesk import _capi, core

FITS = {"dlda": core.fit_dlda, "dqda": core.fit_dqda}
PREDICTS = {"dlda": core.predict_dlda, "dqda": core.predict_dqda}


def data(n, p, K, seed):
    rng = np.random.default_rng(seed)
    y = np.concatenate([np.arange(1, K + 1), rng.integers(1, K + 1, size=n - K)])
    X = rng.standard_normal((n, p)) + y[:, None] * 0.3
    return np.ascontiguousarray(X), y.astype(np.int32)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


@pytest.fixture
def calls(monkeypatch):
    """Records, per entry point called, the sample matrix it was handed."""
    seen = []
    position = {"dldawrap": 3, "dqdawrap": 3, "dldarowswrap": 3, "dqdarowswrap": 3,
                "preddldawrap": 7, "preddqdawrap": 7, "preddldarowswrap": 7,
                "preddqdarowswrap": 7}
    for name, at in position.items():
        real = _capi.FUNCTIONS[name]

        def spy(*args, _real=real, _name=name, _at=at):
            seen.append((_name, args[_at]))
            _real(*args)

        monkeypatch.setitem(_capi.FUNCTIONS, name, spy)
    return seen


@pytest.mark.parametrize("model", ["dlda", "dqda"])
def test_c_order_reaches_the_row_major_entry_points_uncopied(calls, model):
    X, y = data(40, 11, 3, seed=1)
    means, var, _ = FITS[model](X, y, 3)
    PREDICTS[model](means, var, [0.2, 0.3, 0.5], X)
    assert [name for name, _ in calls] == [f"{model}rowswrap", f"pred{model}rowswrap"]
    for _, x in calls:
        assert np.shares_memory(x, X)


@pytest.mark.parametrize("model", ["dlda", "dqda"])
@pytest.mark.parametrize("n, p, K", [(40, 11, 3), (300, 1, 2), (700, 37, 5), (9, 130, 4)])
def test_c_order_gives_the_bits_of_f_order(model, n, p, K):
    X, y = data(n, p, K, seed=n + p)
    F = np.asfortranarray(X)
    fit_c, fit_f = FITS[model](X, y, K), FITS[model](F, y, K)
    for a, b in zip(fit_c, fit_f):
        assert same_bits(a, b)
    priors = np.linspace(1.0, 2.0, K)
    post_c = PREDICTS[model](fit_f[0], fit_f[1], priors, X)
    post_f = PREDICTS[model](fit_f[0], fit_f[1], priors, F)
    assert same_bits(post_c, post_f)


def _unaligned(X):
    # The same values, C-contiguous, at an address that is not a multiple of 8.
    raw = np.zeros(X.nbytes + 1, dtype=np.uint8)
    out = np.frombuffer(raw.data, dtype=np.float64, count=X.size, offset=1).reshape(X.shape)
    out[...] = X
    assert out.flags.c_contiguous and not out.flags.aligned
    return out


LAYOUTS = {
    "strided columns": lambda X: X[:, ::2],
    "strided rows": lambda X: X[::2],
    "reversed rows": lambda X: X[::-1],
    "float32": lambda X: X.astype(np.float32),
    "big-endian": lambda X: X.astype(">f8"),
    "unaligned": _unaligned,
    "transposed (Fortran-contiguous)": lambda X: np.ascontiguousarray(X.T).T,
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("model", ["dlda", "dqda"])
def test_other_layouts_take_the_column_major_entry_points(calls, layout, model):
    X, y = data(24, 10, 3, seed=7)
    view = LAYOUTS[layout](X)
    labels = y[::2] if layout == "strided rows" else y[::-1] if layout == "reversed rows" else y
    dense = np.ascontiguousarray(view, dtype=np.float64)
    want = FITS[model](np.asfortranarray(dense), labels, 3)
    del calls[:]
    got = FITS[model](view, labels, 3)
    post = PREDICTS[model](want[0], want[1], [1, 1, 1], view)
    assert [name for name, _ in calls] == [f"{model}wrap", f"pred{model}wrap"]
    for a, b in zip(got, want):
        assert same_bits(a, b)
    assert same_bits(post, PREDICTS[model](want[0], want[1], [1, 1, 1], dense))


@pytest.mark.parametrize("shape", [(1, 6), (6, 1)])
def test_a_single_row_or_column_is_read_without_a_copy(calls, shape):
    X = np.arange(6, dtype=np.float64).reshape(shape) / 7
    y = np.ones(shape[0], dtype=np.int32)
    means, var, _ = core.fit_dlda(X, y, 1)
    core.predict_dlda(means, var, [1.0], X)
    # Both C- and Fortran-contiguous: the column-major entry points read it.
    assert [name for name, _ in calls] == ["dldawrap", "preddldawrap"]
    for _, x in calls:
        assert np.shares_memory(x, X)


def test_c_order_checks_stay_in_place():
    X, y = data(12, 4, 2, seed=3)
    with pytest.raises(ValueError, match=r"y: expected shape \(12,\)"):
        core.fit_dlda(X, y[:-1], 2)
    means, var, _ = core.fit_dlda(X, y, 2)
    with pytest.raises(ValueError, match="X: has 3 columns, but the model has 4 variables"):
        core.predict_dlda(means, var, [0.5, 0.5], np.ascontiguousarray(X[:, :3]))


# The estimators: a C-order X is fitted where it lies; every fitted
# attribute, the smoothing included, is the same as from Fortran order. The
# offset case takes the smoothing's own pass over X (the fit's sums cannot
# give it there), the constant column the zero-variance error.
@pytest.mark.parametrize("estimator", ["DLDA", "DQDA"])
@pytest.mark.parametrize("case", ["plain", "offset", "constant"])
def test_estimators_fit_c_order_in_place_with_the_bits_of_f_order(calls, estimator, case):
    import vesk

    X, y = data(60, 9, 3, seed=11)
    if case == "offset":
        X = X * 1e-3 + 1e9
    if case == "constant":
        X[:, 4] = 2.5
    F = np.asfortranarray(X)
    fitted, entries = [], []
    for A in (X, F):
        del calls[:]
        model = getattr(vesk, estimator)(var_smoothing=0.0 if case == "constant" else 1e-9)
        if case == "constant":
            with pytest.raises(ValueError, match="feature 4 is constant"):
                model.fit(A, y)
        else:
            model.fit(A, y)
            fitted.append(model)
        assert len(calls) == 1 and np.shares_memory(calls[0][1], A)
        entries.append(calls[0][0])
    model = estimator.lower()
    assert entries == [f"{model}rowswrap", f"{model}wrap"]
    for a, b in zip(fitted, fitted[1:]):
        for name in ("means_", "var_", "class_count_", "priors_", "epsilon_"):
            assert same_bits(getattr(a, name), getattr(b, name)), name
        assert same_bits(a.predict_proba(X), b.predict_proba(F))
