"""Property tests of the Python front end and the command line.

Whatever the input, an estimator either raises ValueError/TypeError or
returns posterior probabilities in [0, 1] whose rows sum to one; the
command line either succeeds or exits with status 2, a one-line message on
stderr and no output file; nothing crashes. Selection from several threads
at once is serialised by the front end's lock and gives the single-threaded
results.
"""

import contextlib
import csv
import io
import math
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
sys.path.insert(0, str(PYTHON_DIR))

hypothesis = pytest.importorskip("hypothesis", reason="python3-hypothesis is not installed")
from hypothesis import HealthCheck, event, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

vesk = pytest.importorskip("vesk", reason="the vesk package under python/ is missing")
from vesk import DLDA, DQDA, VeskClassifier  # noqa: E402
from vesk import _capi  # noqa: E402
from vesk.cli.main import main as cli_main  # noqa: E402

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

SETTINGS = settings(max_examples=250, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])

# ------------------------------------------------------------- strategies
SPECIAL = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1e308, -1e308, 1e154, 1e-300, 5e-324]
values = st.one_of(
    st.integers(-4, 4).map(float),                       # ties
    st.floats(-8, 8, allow_nan=False),
    st.sampled_from(SPECIAL),
    st.floats(allow_nan=True, allow_infinity=True),
)
finite_values = st.one_of(st.integers(-4, 4).map(float), st.floats(-8, 8, allow_nan=False))
# Finite, of any magnitude: passes input validation, may overflow a score.
wide_values = st.one_of(finite_values, st.sampled_from([1e308, -1e308, 1e154, 1e-300, 5e-324]),
                        st.floats(allow_nan=False, allow_infinity=False))

label_sets = st.sampled_from([[1, 2, 3], ["a", "b"], [0.5, 2.5], [True, False], ["x"], [7]])


@st.composite
def training(draw):
    """X (n x p) and labels y; mostly consistent, sometimes not."""
    classes = draw(label_sets)
    K = len(classes)
    # Mostly data that a fit accepts (every class with three samples or
    # more), otherwise any size down to empty.
    if draw(st.integers(0, 3)):
        n = draw(st.integers(3 * K, 3 * K + 6))
    else:
        n = draw(st.integers(0, 12))
    p = draw(st.integers(1, 5)) if draw(st.integers(0, 5)) else 0
    kind = draw(st.sampled_from(["small", "wide", "any"]))
    elements = {"small": finite_values, "wide": wide_values, "any": values}[kind]
    X = draw(hnp.arrays(np.float64, (n, p), elements=elements))
    if draw(st.booleans()):
        y = [classes[i % K] for i in range(n)]
    else:
        y = [draw(st.sampled_from(classes)) for _ in range(n)]
    bend = draw(st.integers(0, 15))
    if bend == 0 and n:
        y = y[:-1]                                       # wrong length
    elif bend == 1:
        X = X.ravel()                                    # wrong dimension
    elif bend == 2 and X.size:
        X = X.astype(object)
        X.flat[0] = "text"                               # not a number
    return X, np.array(y, dtype=object) if bend == 3 else np.array(y)


def new_samples(p):
    return st.one_of(
        hnp.arrays(np.float64, st.tuples(st.integers(0, 6), st.just(p)), elements=wide_values),
        hnp.arrays(np.float64, st.tuples(st.integers(0, 6), st.just(p)), elements=values),
        hnp.arrays(np.float64, st.tuples(st.integers(0, 3), st.integers(0, 6)), elements=values),
    )


priors_strategy = st.one_of(
    st.none(), st.just("uniform"), st.just("frequencies"),
    st.lists(st.one_of(st.floats(0, 1), st.sampled_from([0.0, -0.5, math.nan, math.inf])),
             min_size=0, max_size=4),
)
smoothing = st.one_of(st.just(1e-9), st.just(0.0), st.floats(0, 1), st.sampled_from(
    [-1.0, math.nan, math.inf, 1e300, "x", None]))


def assert_probabilities(P, m, K):
    P = np.asarray(P)
    assert P.dtype == np.float64
    assert P.shape == (m, K)
    assert np.all((P >= 0.0) & (P <= 1.0)), P          # NaN fails as well
    if m:
        np.testing.assert_allclose(P.sum(axis=1), 1.0, rtol=0, atol=1e-9)


def predict_or_reject(model, X):
    try:
        P = model.predict_proba(X)
    except (ValueError, TypeError) as exc:
        event(f"predict refused: {type(exc).__name__}")
        return
    event("predicted")
    assert_probabilities(P, np.asarray(X).shape[0], len(model.classes_))


# ------------------------------------------------------------- estimators
@pytest.mark.slow
@SETTINGS
@given(data=training(), estimator=st.sampled_from([DLDA, DQDA]), priors=priors_strategy,
       var_smoothing=smoothing, extra=st.data())
def test_dda_raises_or_gives_probabilities(data, estimator, priors, var_smoothing, extra):
    X, y = data
    try:
        model = estimator(priors=priors, var_smoothing=var_smoothing).fit(X, y)
    except (ValueError, TypeError) as exc:
        event(f"fit refused: {type(exc).__name__}: {str(exc)[:40]}")
        return
    predict_or_reject(model, X)
    predict_or_reject(model, extra.draw(new_samples(np.asarray(X).shape[1])))


masks = st.one_of(
    st.none(), st.integers(-2, 6),
    st.lists(st.integers(-1, 6), max_size=3),
    st.lists(st.booleans(), min_size=0, max_size=6),
)


@pytest.mark.slow
@SETTINGS
@given(data=training(), model=st.sampled_from(["linear", "quadratic", "cubic"]),
       criterion=st.sampled_from(["error", "deviance", "aic"]),
       n_features=st.one_of(st.just("auto"), st.integers(1, 3),
                            st.sampled_from([0, -1, 7, 2.5, "x"])),
       loo=st.sampled_from([False, True, "yes"]), tabulate=st.sampled_from([True, False, "auto", 2]),
       priors=priors_strategy, forced=masks, excluded=masks, var_smoothing=smoothing,
       extra=st.data())
def test_selector_raises_or_gives_probabilities(data, model, criterion, n_features, loo, tabulate,
                                                priors, forced, excluded, var_smoothing, extra):
    X, y = data
    params = dict(model=model, criterion=criterion, n_features=n_features, loo=loo,
                  tabulate=tabulate, priors=priors, forced=forced, excluded=excluded,
                  var_smoothing=var_smoothing)
    try:
        sel = VeskClassifier(**params).fit(X, y)
    except (ValueError, TypeError) as exc:
        event(f"fit refused: {type(exc).__name__}: {str(exc)[:40]}")
        return
    predict_or_reject(sel, X)
    predict_or_reject(sel, extra.draw(new_samples(np.asarray(X).shape[1])))

    # The table changes speed and memory, never the selection.
    if tabulate in (True, False):
        other = VeskClassifier(**dict(params, tabulate=not tabulate)).fit(X, y)
        np.testing.assert_array_equal(other.support_, sel.support_)
        np.testing.assert_array_equal(other.errors_, sel.errors_)
        np.testing.assert_array_equal(other.deviances_, sel.deviances_)
        np.testing.assert_array_equal(other.path_, sel.path_)


# ----------------------------------------------------------- command line
cells = st.one_of(
    finite_values.map(repr),
    st.sampled_from(["nan", "inf", "-inf", "1e400", "", "abc", " 1 ", "0x10", "1,5", '"2"', "NA"]),
)
names = st.sampled_from(["v1", "v2", "v3", "label", "id", ""])


@st.composite
def csv_files(draw):
    """Text of a small table: a label column and a few variables, with bad
    cells, ragged rows, duplicate or missing names now and then."""
    p = draw(st.integers(0, 4))
    header = ["label"] + [f"v{j + 1}" for j in range(p)]
    if draw(st.integers(0, 7)) == 0 and p:
        header[-1] = draw(names)
    n = draw(st.integers(0, 10))
    classes = draw(st.sampled_from([["a", "b"], ["a", "b", "c"], ["a"], ["1", "2"]]))
    rows = []
    clean = draw(st.booleans())
    for _ in range(n):
        row = [draw(st.sampled_from(classes))]
        row += [draw(finite_values.map(repr) if clean else cells) for _ in range(p)]
        if not clean and draw(st.integers(0, 9)) == 0:
            row = row[:-1]                               # ragged
        rows.append(row)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return out.getvalue()


cli_options = st.fixed_dictionaries({}, optional={
    "--model": st.sampled_from(["linear", "quadratic"]),
    "--criterion": st.sampled_from(["error", "deviance"]),
    "--n-features": st.sampled_from(["auto", "1", "2", "5"]),
    "--tabulate": st.sampled_from(["auto", "yes", "no"]),
    "--priors": st.sampled_from(["uniform", "frequencies", "0.5,0.5", "1,0", "-1,2", "a=1,b=0"]),
    "--force": st.sampled_from(["v1", "v2", "v9"]),
    "--exclude": st.sampled_from(["v1", "v3", "label"]),
    "--var-smoothing": st.sampled_from(["0", "1e-9", "0.5"]),
    "--min-class-size": st.sampled_from(["1", "2", "3"]),
})
flags = st.lists(st.sampled_from(["--loo"]), max_size=1)


def run_in_process(argv):
    err, out = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
        try:
            status = cli_main(argv)
        except SystemExit as exc:
            status = exc.code
    return status, out.getvalue(), err.getvalue()


def assert_clean_refusal(status, stderr):
    assert status == 2, (status, stderr)
    assert "Traceback" not in stderr, stderr
    lines = stderr.splitlines()
    assert len(lines) == 1 and lines[0].strip(), stderr


def options_argv(options, extra_flags):
    # KEY=VALUE, so that a value starting with '-' stays a value.
    return [f"{key}={value}" for key, value in options.items()] + list(extra_flags)


@settings(SETTINGS, max_examples=150)
@given(text=csv_files(), options=cli_options, extra_flags=flags)
def test_cli_select_succeeds_or_refuses_in_one_line(text, options, extra_flags):
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data.csv"
        data.write_text(text)
        status, _, stderr = run_in_process(
            ["select", str(data), "--label", "label", *options_argv(options, extra_flags)])
        if status != 0:
            assert_clean_refusal(status, stderr)


@settings(SETTINGS, max_examples=150)
@given(train=csv_files(), test=csv_files(), options=cli_options, extra_flags=flags)
def test_cli_predict_writes_probabilities_or_nothing(train, test, options, extra_flags):
    with tempfile.TemporaryDirectory() as tmp:
        a, b, out = Path(tmp) / "train.csv", Path(tmp) / "test.csv", Path(tmp) / "out.csv"
        a.write_text(train)
        b.write_text(test)
        status, _, stderr = run_in_process(
            ["predict", "--train", str(a), "--test", str(b), "--out", str(out), "--label", "label",
             *options_argv(options, extra_flags)])
        if status != 0:
            assert_clean_refusal(status, stderr)
            # Never a partial output file, nor a leftover temporary one.
            assert sorted(os.listdir(tmp)) == ["test.csv", "train.csv"]
            return
        with open(out, newline="") as stream:
            rows = list(csv.reader(stream))
        header, body = rows[0], rows[1:]
        classes = header[2:]
        assert classes
        for row in body:
            assert len(row) == len(header)
            assert row[1] in classes
            probs = [float(v) for v in row[2:]]
            assert all(0.0 <= v <= 1.0 for v in probs), row
            assert abs(sum(probs) - 1.0) <= 1e-9 * len(probs), row


@pytest.mark.slow
@settings(SETTINGS, max_examples=12)
@given(text=csv_files())
def test_cli_process_exit_status_and_message(text):
    # The real process: exit status 0 or 2, never a traceback.
    with tempfile.TemporaryDirectory() as tmp:
        data = Path(tmp) / "data.csv"
        data.write_text(text)
        env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
        proc = subprocess.run([PYTHON, "-m", "vesk", "select", str(data), "--label", "label"],
                              capture_output=True, text=True, env=env, timeout=120)
        if proc.returncode != 0:
            assert_clean_refusal(proc.returncode, proc.stderr)


# ------------------------------------------------------------- threads
def _problem(seed):
    rng = np.random.default_rng(seed)
    n, p = 30, 12
    y = np.arange(n) % 3
    X = rng.normal(size=(n, p)) + np.outer(y, np.linspace(1.5, 0.0, p))
    return X, y


def _select(X, y, criterion, tabulate):
    sel = VeskClassifier(criterion=criterion, tabulate=tabulate, n_features="auto",
                         var_smoothing=0).fit(X, y)
    return (sel.support_.tobytes(), sel.errors_.tobytes(), sel.deviances_.tobytes(),
            sel.path_.tobytes(), sel.predict_proba(X).tobytes())


def test_selections_on_threads_overlap_and_equal_serial_runs(monkeypatch):
    jobs = [(seed, criterion, tabulate) for seed in range(4)
            for criterion in ("error", "deviance") for tabulate in (True, False)]
    alone = {job: _select(*_problem(job[0]), job[1], job[2]) for job in jobs}

    # Watch the selection entry points: calls from different threads overlap
    # (nothing serialises them) and each gives its serial result. The pause
    # widens the window in which the calls overlap.
    original = _capi.call
    inside = [0]
    most = [0]
    guard = threading.Lock()

    def watched(name, *args):
        if name not in ("veskwrap", "veskpathwrap", "veskrunwrap"):
            return original(name, *args)
        with guard:
            inside[0] += 1
            most[0] = max(most[0], inside[0])
        try:
            time.sleep(0.002)
            return original(name, *args)
        finally:
            with guard:
                inside[0] -= 1

    monkeypatch.setattr(_capi, "call", watched)
    results = {}
    errors = []

    def worker(job):
        try:
            for _ in range(3):
                results.setdefault(job, []).append(_select(*_problem(job[0]), job[1], job[2]))
        except Exception as exc:  # reported below, with the job
            errors.append((job, exc))

    threads = [threading.Thread(target=worker, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert most[0] > 1
    for job in jobs:
        assert results[job] == [alone[job]] * 3, job
