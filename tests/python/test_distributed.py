"""Selection over a Dask cluster (a LocalCluster of 3 worker processes, loopback).

On random problems of every option combination and random column chunks,
vesk.distributed.select equals vesk.core.select on the whole matrix bit for
bit; each worker's fit of its blocks is the whole fit's columns; losing a
worker during a run either recovers to the same result (blocks of a dask
array are recomputed) or ends with a clear error (scattered blocks).
"""

import os
import signal
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

da = pytest.importorskip("dask.array", reason="python3-dask is not installed")
distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")

from vesk import core  # noqa: E402
from vesk import distributed as vdist  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def same_bits(a, b):
    if a is None or b is None:
        return a is b
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def problem(seed, n, p, K, degenerate=False):
    rng = np.random.default_rng(seed)
    y = rng.integers(1, K + 1, size=n).astype(np.int32)
    X = rng.normal(size=(n, p)) + 0.5 * y[:, None] * (rng.random(p) < 0.2)
    if degenerate:
        X = np.round(X)                   # ties
        X[:, 1] = 2.0                     # a zero variance
        X[3, 2] = np.nan                  # a NaN
        y[: n // 2] = np.where(y[: n // 2] == K, 1, y[: n // 2])
        y[0] = K                          # a class of few samples
    return np.asfortranarray(X), y


def random_chunks(rng, p):
    widths = []
    while sum(widths) < p:
        widths.append(int(min(p - sum(widths), rng.integers(1, max(2, p // 2)))))
    return tuple(widths)


def whole_run(X, y, K, pooled, priors, **kw):
    means, var, counts = (core.fit_dlda if pooled else core.fit_dqda)(X, y, K)
    return core.select(X, y, means, var, counts, priors, **kw)


CASES = [(opt, seed) for opt in range(8) for seed in range(2)]


@pytest.mark.parametrize("opt, seed", CASES)
def test_dask_run_equals_the_single_process_run(client, opt, seed):
    pooled, deviance, loo = bool(opt & 1), bool(opt & 2), bool(opt & 4)
    rng = np.random.default_rng(100 * opt + seed)
    n, p, K = int(rng.integers(8, 40)), int(rng.integers(3, 30)), int(rng.integers(2, 5))
    X, y = problem(100 * opt + seed, n, p, K, degenerate=seed == 1)
    priors = rng.random(K) if seed else np.full(K, 1.0 / K)
    forced = np.zeros(p, bool)
    excluded = np.zeros(p, bool)
    forced[p - 1] = seed == 1
    excluded[0] = True
    for steps in (0, -p, 3):
        want = whole_run(X, y, K, pooled, priors, forced=forced, excluded=excluded,
                         deviance=deviance, loo=loo, steps=steps)
        dX = da.from_array(X, chunks=(n, random_chunks(rng, p)))
        got = vdist.select_steps(client, dX, y, priors, forced, excluded,
                           model="linear" if pooled else "quadratic", deviance=deviance,
                           loo=loo, steps=steps, n_classes=K)
        for name, g, w in zip(("selected", "errors", "deviances", "path"), got, want):
            assert same_bits(g, w), f"{name} (steps {steps}): {g!r} != {w!r}"


def test_blocks_already_on_the_workers(client):
    X, y = problem(5, 60, 40, 3)
    priors = np.full(3, 1 / 3)
    parts = [client.scatter(np.asfortranarray(X[:, a:b])) for a, b in [(0, 7), (7, 25), (25, 40)]]
    want = whole_run(X, y, 3, False, priors, deviance=True, steps=-10)
    got = vdist.select_steps(client, parts, y, priors, model="quadratic", deviance=True, steps=-10)
    assert all(same_bits(g, w) for g, w in zip(got, want))


@pytest.mark.parametrize("quadratic", [False, True])
def test_each_worker_fits_its_blocks_as_the_whole_fit(client, quadratic):
    X, y = problem(9, 50, 33, 4)
    dX = da.from_array(X, chunks=(50, (5, 11, 17)))
    blocks, widths, _, _ = vdist._column_blocks(client, dX)
    fits = client.gather([client.submit(vdist._fit_part, f, y, 4, quadratic)
                          for _, f in blocks])
    means, var, counts = (core.fit_dqda if quadratic else core.fit_dlda)(X, y, 4)
    assert same_bits(np.concatenate([f[0] for f in fits], axis=1), means)
    axis = 1 if quadratic else 0
    assert same_bits(np.concatenate([f[1] for f in fits], axis=axis), var)
    assert all(same_bits(f[2], counts) for f in fits)
    assert same_bits(vdist.DaskColumns.of(client, dX).fit(y, 4, quadratic)[1], var)


def test_bad_inputs_are_named(client):
    X, y = problem(1, 20, 6, 2)
    with pytest.raises(ValueError, match="rows must form one chunk"):
        vdist.select_steps(client, da.from_array(X, chunks=(10, 3)), y, [0.5, 0.5], steps=0)
    with pytest.raises(ValueError, match="model"):
        vdist.select_steps(client, da.from_array(X, chunks=(20, 3)), y, [0.5, 0.5], steps=0,
                     model="cubic")
    with pytest.raises(ValueError, match="steps"):
        vdist.select_steps(client, da.from_array(X, chunks=(20, 3)), y, [0.5, 0.5], steps=99)


def _kill_a_worker_soon(client, delay):
    pids = list(client.run(os.getpid).values())

    def kill():
        time.sleep(delay)
        os.kill(pids[0], signal.SIGKILL)

    t = threading.Thread(target=kill)
    t.start()
    return t


def _long_problem():
    X, y = problem(11, 400, 6000, 3)
    return X, y, np.full(3, 1 / 3)


@pytest.mark.slow
def test_a_lost_worker_is_recovered_from_the_graph(client):
    X, y, priors = _long_problem()
    want = whole_run(X, y, 3, True, priors, deviance=True, steps=40)
    dX = da.from_array(X, chunks=(400, 500))
    killer = _kill_a_worker_soon(client, 1.0)
    started = time.perf_counter()
    got = vdist.select_steps(client, dX, y, priors, deviance=True, steps=40)
    killer.join()
    assert time.perf_counter() - started > 1.0, "the run ended before the worker was killed"
    assert all(same_bits(g, w) for g, w in zip(got, want))
    client.wait_for_workers(3, timeout=60)


@pytest.mark.slow
def test_a_lost_worker_with_scattered_blocks_recovers_or_fails_clearly(client):
    # All blocks on one worker, which is then killed: unless the scheduler
    # has copied every block elsewhere, the data is gone.
    X, y, priors = _long_problem()
    client.wait_for_workers(3, timeout=60)
    workers = sorted(client.scheduler_info()["workers"])
    parts = [client.scatter(np.asfortranarray(X[:, a:a + 500]), workers=[workers[0]],
                            hash=False) for a in range(0, 6000, 500)]
    victim = client.run(os.getpid)[workers[0]]
    want = whole_run(X, y, 3, True, priors, deviance=True, steps=200)

    def kill():
        time.sleep(1.0)
        os.kill(victim, signal.SIGKILL)

    t = threading.Thread(target=kill)
    t.start()
    started = time.perf_counter()
    try:
        got = vdist.select_steps(client, parts, y, priors, deviance=True, steps=200)
    except RuntimeError as exc:
        assert "was lost" in str(exc)
        outcome = "error"
    else:
        assert all(same_bits(g, w) for g, w in zip(got, want)), "a wrong result"
        outcome = "recovered"
    t.join()
    assert time.perf_counter() - started > 1.0, "the run ended before the worker was killed"
    print(f"scattered blocks, worker killed: {outcome}")
    client.wait_for_workers(3, timeout=60)


def test_lost_scattered_blocks_are_a_clear_error(client):
    X, y, priors = _long_problem()
    client.wait_for_workers(3, timeout=60)
    victim_addr = sorted(client.scheduler_info()["workers"])[1]
    parts = [client.scatter(np.asfortranarray(X[:, a:a + 500]), workers=[victim_addr],
                            hash=False) for a in range(0, 6000, 500)]
    os.kill(client.run(os.getpid)[victim_addr], signal.SIGKILL)
    with pytest.raises(RuntimeError, match="was lost and the data cannot be recomputed"):
        vdist.select_steps(client, parts, y, priors, deviance=True, steps=5)
    client.wait_for_workers(3, timeout=60)


# ------------------------------------------------- through the estimators
from vesk import VeskClassifier, VeskClassifierCV  # noqa: E402

ESTIMATOR_ATTRIBUTES = ("support_", "selected_features_", "n_forced_", "errors_", "deviances_",
                        "path_", "rejected_", "epsilon_", "index_ties_", "classes_")

# model, criterion, ties, loo, n_features, priors, forced/excluded, var_smoothing
ESTIMATOR_OPTIONS = [
    ("linear", "error", "index", False, "auto", None, False, 1e-9),
    ("quadratic", "deviance", "index", True, 4, "uniform", True, 1e-3),
    ("linear", "error", "deviance", True, 5, [0.2, 0.3, 0.5], True, 0.0),
    ("quadratic", "error", "index", False, "auto", [1, 1, 2], False, 1e-9),
]


def labelled(seed, n=45, p=26):
    X, y = problem(seed, n, p, 3)
    return X, np.array(["alpha", "beta", "gamma"])[y - 1]


@pytest.mark.parametrize("case", range(len(ESTIMATOR_OPTIONS)))
def test_the_classifier_fits_a_dask_array_as_it_fits_the_matrix(client, case):
    model, criterion, ties, loo, size, priors, flags, smoothing = ESTIMATOR_OPTIONS[case]
    X, y = labelled(200 + case)
    params = dict(model=model, criterion=criterion, ties=ties, loo=loo, n_features=size,
                  priors=priors, var_smoothing=smoothing)
    if flags:
        params.update(forced=[4], excluded=[0, 9])
    rng = np.random.default_rng(case)
    dX = da.from_array(X, chunks=(X.shape[0], random_chunks(rng, X.shape[1])))
    got = VeskClassifier(**params).fit(dX, y, client=client)
    want = VeskClassifier(**params).fit(X, y)
    for name in ESTIMATOR_ATTRIBUTES:
        assert same_bits(getattr(got, name), getattr(want, name)), name
    assert same_bits(got.estimator_.var_, want.estimator_.var_)
    assert same_bits(got.predict_proba(dX), want.predict_proba(X))   # X stays on the workers
    assert same_bits(got.predict_proba(X), want.predict_proba(X))


def test_the_cross_validated_classifier_fits_a_dask_array_as_the_matrix(client):
    X, y = labelled(300, n=60, p=14)
    dX = da.from_array(X, chunks=(60, (4, 6, 4)))
    params = dict(cv=3, repeats=2, max_features=4, random_state=3, model="quadratic",
                  scoring="neg_log_loss")
    got = VeskClassifierCV(**params).fit(dX, y, client=client)
    want = VeskClassifierCV(**params).fit(X, y)
    for key in want.cv_results_:
        assert same_bits(got.cv_results_[key], want.cv_results_[key]), key
    for name in ("n_features_", "ranking_", "selection_counts_", "cv_error_"):
        assert same_bits(getattr(got, name), getattr(want, name)), name


def test_select_takes_the_estimators_options_and_feature_names(client):
    pd = pytest.importorskip("pandas")
    X, y = labelled(400)
    names = [f"gene{j}" for j in range(X.shape[1])]
    dX = da.from_array(X, chunks=(X.shape[0], 7))
    params = dict(priors="uniform", n_features="auto", var_smoothing=1e-4, criterion="deviance",
                  forced=["gene3"], excluded=["gene0", "gene5"])
    got = vdist.select(client, dX, y, feature_names=names, **params)
    want = VeskClassifier(**params).fit(pd.DataFrame(X, columns=names), y)
    for name in ESTIMATOR_ATTRIBUTES + ("feature_names_in_",):
        assert same_bits(getattr(got, name), getattr(want, name)), name
    with pytest.raises(ValueError, match="feature_names: expected 26 names, got 2"):
        vdist.select(client, dX, y, feature_names=["a", "b"])


def test_a_successful_run_leaves_no_error_in_the_workers_logs(client):
    X, y = labelled(500, n=80, p=60)
    dX = da.from_array(X, chunks=(80, 15))
    before = {w: len(lines) for w, lines in client.get_worker_logs().items()}
    for size in (3, "auto"):
        VeskClassifier(n_features=size, criterion="deviance").fit(dX, y, client=client)
    time.sleep(0.5)  # a stray task ends and logs
    for worker, lines in client.get_worker_logs().items():
        fresh = lines[before.get(worker, 0):]
        assert not [text for level, text in fresh if level in ("ERROR", "CRITICAL")], worker


def _limited_cluster(limit):
    return distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address=":0",
                                    memory_limit=limit, silence_logs=50)


@pytest.mark.slow
@pytest.mark.parametrize("limit", ["30MB", "120MB"])
def test_workers_that_cannot_hold_their_blocks_end_the_run_naming_the_limit(limit):
    # 400 x 40000: 128 MB of X, 64 MB per worker.
    X, y = problem(12, 400, 40000, 3)
    started = time.perf_counter()
    # At 30 MB a worker may die before it joins (on a slow machine it does):
    # then the run says that no worker joined, naming the limit too.
    expected = (MemoryError, RuntimeError) if limit == "30MB" else MemoryError
    with _limited_cluster(limit) as cluster, distributed.Client(cluster) as limited:
        dX = da.from_array(X, chunks=(400, 5000))
        with pytest.raises(expected, match="memory limit|no worker joined") as info:
            vdist.select(limited, dX, y, n_features=2)
    assert "cannot be recomputed" not in str(info.value)
    assert "--memory-limit" in str(info.value)
    assert time.perf_counter() - started < 120


def test_a_cluster_without_workers_is_an_error_within_a_bounded_time(monkeypatch):
    # Workers that die as they start (a memory limit below what their process
    # needs) never join: the run says so instead of waiting for ever.
    monkeypatch.setattr(vdist, "_JOIN", 2.0)
    X, y = problem(13, 30, 8, 2)
    with distributed.LocalCluster(n_workers=0, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", silence_logs=50) as empty, \
            distributed.Client(empty) as lonely:
        started = time.perf_counter()
        with pytest.raises(RuntimeError, match="no worker joined the cluster within 2 s: .*"
                                               "--memory-limit"):
            vdist.select(lonely, da.from_array(X, chunks=(30, 4)), y)
        assert time.perf_counter() - started < 30
