"""The selection run driven from Python over the library's step decisions.

On random problems of every option combination, shape and degenerate data
(ties, NaN and infinities, empty and tiny classes, zero priors, constant
columns), the run over any number of column blocks and threads gives bit
for bit what ``veskpathwrap`` gives; a fit of a column block is the
block's columns of the whole fit.
"""

import math
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

hypothesis = pytest.importorskip("hypothesis", reason="python3-hypothesis is not installed")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from vesk import VeskClassifier, _capi, _rules, core  # noqa: E402
from vesk import _driver, _threads  # noqa: E402

SPECIAL = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1e308, 1e-300]
values = st.one_of(
    st.integers(-3, 3).map(float),
    st.floats(-5, 5, allow_nan=False),
    st.sampled_from(SPECIAL),
)


def same_bits(a, b):
    if a is None or b is None:
        return a is b
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def assert_same(got, want):
    for name, g, w in zip(("selected", "errors", "deviances", "path"), got, want):
        assert same_bits(g, w), f"{name}: {g!r} != {w!r}"


@st.composite
def problems(draw):
    # No more classes than samples (the library's rules refuse that).
    K = draw(st.integers(1, 4))
    n = draw(st.integers(K, 24))
    p = draw(st.integers(0, 9))
    y = np.array(draw(st.lists(st.integers(1, K), min_size=n, max_size=n)), dtype=np.int32)
    special = draw(st.booleans())
    if special:
        cells = draw(st.lists(values, min_size=n * p, max_size=n * p))
        X = np.array(cells, dtype=np.float64).reshape((n, p), order="F")
    else:
        seed = draw(st.integers(0, 2**31))
        rng = np.random.default_rng(seed)
        X = rng.normal(size=(n, p)) + 0.6 * y[:, None] * (np.arange(p) % 2)
        if draw(st.booleans()):
            X = np.round(X)
    kind = draw(st.sampled_from(["uniform", "random", "zero"]))
    if kind == "uniform":
        priors = np.full(K, 1.0 / K)
    else:
        priors = np.array(draw(st.lists(st.floats(0.01, 1.0), min_size=K, max_size=K)))
        if kind == "zero":
            priors[draw(st.integers(0, K - 1))] = 0.0
    role = np.array(draw(st.lists(st.sampled_from([0, 0, 0, 1, 2]), min_size=p, max_size=p)),
                    dtype=np.int32)
    forced, excluded = role == 1, role == 2
    F, C = int(forced.sum()), int((role == 0).sum())
    choices = [0, -1, -p - 2]
    if C:
        choices.append(F + 1 + draw(st.integers(0, C - 1)))
    steps = draw(st.sampled_from(choices))
    jobs = draw(st.integers(1, 6))
    return X, y, K, priors, forced, excluded, steps, jobs


def fitted(X, y, K, pooled):
    return (core.fit_dlda if pooled else core.fit_dqda)(X, y, K)


def pathwrap(X, y, means, var, counts, priors, forced, excluded, deviance, loo, steps):
    """veskpathwrap itself, records of min(|c|, p + 1) slots as core.select returns."""
    n, p = X.shape
    K = means.shape[0]
    G = min(core.record_length(steps), p + 1)
    out = [np.zeros(p, np.int32), np.zeros(G), np.zeros(G), np.zeros(G, np.int32)]
    full = [np.zeros(p, np.int32), np.zeros(core.record_length(steps)),
            np.zeros(core.record_length(steps)), np.zeros(core.record_length(steps), np.int32)]
    i32 = lambda v: np.array(v, dtype=np.int32).reshape(-1)  # noqa: E731
    _capi.call("veskpathwrap", i32(n), i32(p), i32(K), np.asfortranarray(X, dtype=np.float64),
               y, means, var, counts, priors.astype(np.float64), i32(forced), i32(excluded),
               full[0], i32(var.ndim == 1), i32(deviance), i32(0), i32(loo), i32(steps),
               full[1], full[2], full[3])
    out[0] = full[0]
    for j in (1, 2, 3):
        out[j] = full[j][:G].copy()
    return out


@pytest.mark.parametrize("pooled", [True, False])
@pytest.mark.parametrize("deviance", [False, True])
@pytest.mark.parametrize("loo", [False, True])
@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(problem=problems())
def test_driver_equals_veskpathwrap(pooled, deviance, loo, problem):
    X, y, K, priors, forced, excluded, steps, jobs = problem
    means, var, counts = fitted(X, y, K, pooled)
    want = pathwrap(X, y, means, var, counts, priors, forced, excluded, deviance, loo, steps)
    # The library's own run, the driven run on one block and split over threads.
    for n_jobs in (None, 1, jobs):
        got = core.select(X, y, means, var, counts, priors, forced, excluded, deviance=deviance,
                          loo=loo, steps=steps, n_jobs=n_jobs)
        assert_same(got, want)
    x = np.asfortranarray(X, dtype=np.float64)
    opts = _rules.options(model="linear" if pooled else "quadratic",
                          criterion="deviance" if deviance else "error", loo=loo,
                          tabulate=False, steps=max(steps, 0), threads=1)
    out = _threads.drive_threads(x, y, means, var, counts, priors.astype(np.float64),
                                 forced.astype(np.int32), excluded.astype(np.int32), opts, 1)
    assert same_bits(out[0], want[0])


@settings(max_examples=100, deadline=None)
@given(st.integers(0, 26), st.integers(1, 12), st.integers(1, 4), st.integers(0, 2**31),
       st.booleans(), st.data())
def test_block_fit_is_the_whole_fit(extra, p, K, seed, pooled, data):
    rng = np.random.default_rng(seed)
    n = K + extra
    X = rng.normal(size=(n, p)) * rng.choice([1e-3, 1.0, 1e6], size=p)
    y = rng.integers(1, K + 1, size=n).astype(np.int32)
    means, var, counts = fitted(X, y, K, pooled)
    a = data.draw(st.integers(0, p - 1))
    b = data.draw(st.integers(a + 1, p))
    bm, bv, bc = fitted(np.asfortranarray(X[:, a:b]), y, K, pooled)
    assert same_bits(bm, np.asfortranarray(means[:, a:b]))
    assert same_bits(bv, np.asfortranarray(var[a:b] if pooled else var[:, a:b]))
    assert same_bits(bc, counts)


def test_wide_run_on_many_threads_equals_one():
    # Columns beyond the scan's internal chunk; candidates of equal figures
    # (duplicated columns) in different thread blocks: the lowest index wins.
    rng = np.random.default_rng(7)
    n, p, K = 40, 9000, 3
    y = rng.integers(1, K + 1, size=n).astype(np.int32)
    X = rng.normal(size=(n, p))
    X[:, 6000] = X[:, 10] = X[:, 3000] = y + 0.3 * rng.normal(size=n)
    for pooled in (True, False):
        means, var, counts = fitted(X, y, K, pooled)
        for deviance in (False, True):
            want = core.select(X, y, means, var, counts, np.full(K, 1 / K), deviance=deviance,
                               loo=True, steps=-4)
            assert want[3][0] == 11
            for jobs in (2, 3, 8, 14):
                got = core.select(X, y, means, var, counts, np.full(K, 1 / K),
                                  deviance=deviance, loo=True, steps=-4, n_jobs=jobs)
                assert_same(got, want)


def _first_step(summaries, criterion, n=9):
    """The variable, error count and deviance the library takes from hand-made block summaries."""
    p, K = 12, 2
    y = np.array([1] * 5 + [2] * (n - 5), dtype=np.int32)
    opts = _rules.options(criterion=criterion)
    state = np.zeros(_driver.STATE_LEN)
    out = (np.zeros(p, np.int32), np.zeros(p, np.int32), np.zeros(p + 1), np.zeros(p + 1),
           np.zeros(p + 1, np.int32), np.zeros(_rules.N_INFO, np.int32))
    i32 = lambda v: np.array(v, dtype=np.int32).reshape(-1)  # noqa: E731
    _capi.call("veskbeginwrap", i32(n), i32(p), i32(K), y, np.array([0.5, 0.5]), opts, state,
               np.zeros(K), *out)
    flags, action, stop = np.zeros(p, np.int32), np.zeros(2, np.int32), i32(0)
    _capi.call("vesknextwrap", flags, flags, i32(0), i32(0), np.zeros(1), stop, state, *out,
               action)
    assert action[0] == 2  # scan
    isum = np.array([s[:5] + (1,) for s in summaries], dtype=np.int32).reshape(-1)
    dsum = np.array([s[5:] for s in summaries], dtype=np.float64).reshape(-1)
    _capi.call("vesknextwrap", flags, flags, i32(len(summaries)), isum, dsum, stop, state, *out,
               action)
    return int(out[4][0]), int(out[2][0]), float(out[3][0])


def test_block_summaries_keep_a_leading_nan_and_ignore_later_ones():
    nan = math.nan
    # (first, first errors, best errors, best, tied, first deviance, best deviance),
    # variables 1-based in the whole matrix.
    # First candidate NaN: taken without comparison.
    v, e, d = _first_step([(1, 3, 2, 2, 0, nan, 1.0)], "deviance")
    assert (v, e) == (1, 3) and math.isnan(d)
    # A later block whose own first candidate is NaN still offers its smallest.
    got = _first_step([(1, 4, 4, 1, 0, 2.0, 2.0), (6, 1, 3, 8, 0, nan, 1.5)], "deviance")
    assert got == (8, 3, 1.5)
    # Equal deviances: the lower index.
    got = _first_step([(1, 4, 4, 3, 0, 2.0, 1.0), (6, 1, 0, 7, 0, 3.0, 1.0)], "deviance")
    assert got == (3, 4, 1.0)
    # No candidates: the prior-only figures carry over (4 errors, deviance 0).
    assert _first_step([(0, 0, 2**31 - 1, 0, 0, 0.0, 0.0)] * 2, "deviance") == (0, 4, 0.0)
    # Error criterion: only fewer than n errors count; the first of the fewest wins.
    assert _first_step([(1, 9, 9, 1, 1, 0.0, 0.0)], "error") == (0, 9, 0.0)
    assert _first_step([(1, 5, 3, 2, 1, 0.0, 0.0), (6, 3, 3, 6, 2, 0.0, 0.0)], "error") == (
        2, 3, 0.0)


@pytest.mark.parametrize("n_jobs", [1, 2, 5, -1])
def test_classifier_n_jobs_gives_the_same_fit(n_jobs):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(80, 40))
    y = rng.integers(0, 3, size=80)
    X[:, 5] += y
    X[:, 17] -= y
    kw = dict(model="quadratic", criterion="deviance", n_features="auto", loo=True)
    want = VeskClassifier(**kw).fit(X, y)
    got = VeskClassifier(**kw, n_jobs=n_jobs).fit(X, y)
    for name in ("support_", "selected_features_", "errors_", "deviances_", "path_"):
        assert same_bits(getattr(got, name), getattr(want, name)), name


@pytest.mark.parametrize("bad, exc", [(0, ValueError), (1.5, TypeError), (True, TypeError),
                                      (-10_000, ValueError)])
def test_bad_n_jobs_is_refused(bad, exc):
    X = np.eye(4)
    with pytest.raises(exc, match="n_jobs"):
        core.select(X, [1, 1, 2, 2], *core.fit_dlda(X, [1, 1, 2, 2], 2), [0.5, 0.5], steps=0,
                    n_jobs=bad)
