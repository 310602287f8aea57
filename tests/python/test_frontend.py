"""The lean front end: imports, the shared selection layer, folds on threads, memory."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
sys.path.insert(0, str(PYTHON_DIR))

import vesk  # noqa: E402
from vesk import VeskClassifier  # noqa: E402
from vesk import _cv, _validation  # noqa: E402
from vesk._forward import step_deviance  # noqa: E402
from vesk._validation import smoothing_epsilon  # noqa: E402
from vesk.cli import procedure  # noqa: E402
from vesk.cli.errors import CliError  # noqa: E402


def run_python(code):
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    return subprocess.run([PYTHON, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=120)


# ------------------------------------------------------------------ imports
def test_package_core_and_command_line_do_not_import_sklearn_or_matplotlib(tmp_path):
    data = tmp_path / "d.csv"
    rows = ["id,label,a,b,c"] + [f"s{i},{'xy'[i % 2]},{i % 2 + 0.1 * i},{i % 3},{i * 0.7 % 2}"
                                 for i in range(12)]
    data.write_text("\n".join(rows) + "\n")
    flat = tmp_path / "flat.csv"  # column a constant: the error names it
    flat.write_text("\n".join(["id,label,a,b"] + [f"s{i},{'xy'[i % 2]},1,{i}"
                                                  for i in range(6)]) + "\n")
    result = run_python(f"""
        import contextlib, io, sys
        import vesk, vesk.core
        from vesk.cli.main import main
        with contextlib.redirect_stdout(io.StringIO()):
            assert main(["--help"]) == 0
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = main(["select", {str(data)!r}, "--label", "label", "--cv", "3"])
        assert status == 0 and "cross-validated error" in out.getvalue(), out.getvalue()
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = main(["select", {str(flat)!r}, "--label", "label", "--var-smoothing", "0"])
        assert status == 2 and "column a: its variance" in err.getvalue(), err.getvalue()
        print(sorted(m for m in sys.modules if m.split(".")[0] in ("sklearn", "matplotlib")))
        vesk.VeskClassifier
        print("sklearn" in sys.modules)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["[]", "True"]


def test_estimators_are_lazy_attributes_of_the_package():
    from vesk._dda import DLDA, DQDA
    from vesk._selector import VeskClassifier as Selector

    assert (vesk.DLDA, vesk.DQDA, vesk.VeskClassifier) == (DLDA, DQDA, Selector)
    assert {"DLDA", "DQDA", "VeskClassifier", "select"} <= set(dir(vesk))
    with pytest.raises(AttributeError, match="no attribute 'nothing'"):
        vesk.nothing


# ------------------------------------------------- selection layer and steps
def _problem(seed, n=60, p=30, K=3):
    rng = np.random.default_rng(seed)
    y = np.arange(n) % K
    X = rng.normal(size=(n, p)) + np.outer(y, rng.normal(size=p)) * 0.6
    return np.asfortranarray(X), y


def _refit_deviance(X, y, clf, j, params):
    # A step's deviance as a whole selection under the deviance criterion:
    # the earlier variables forced in, every variable but the step's
    # candidate excluded.
    before = [int(v) for v in clf.selected_features_[:clf.n_forced_ + j]]
    candidate = int(clf.path_[j])
    others = np.ones(X.shape[1], dtype=bool)
    others[before + [candidate]] = False
    one = VeskClassifier(**dict(params, criterion="deviance", n_features=len(before) + 1,
                                tabulate=False, forced=before or None,
                                excluded=np.flatnonzero(others)))
    return float(one.fit(X, y).deviances_[0])


SETTINGS = [
    dict(),
    dict(model="quadratic"),
    dict(loo=True, forced=[3, 0]),
    dict(model="quadratic", loo=True, priors="uniform", excluded=[1, 2]),
    dict(var_smoothing=0.0, tabulate=True, forced=[5]),
]


def _lean(X, y, params, **options):
    """The command line's selection on all samples (no scikit-learn) for estimator params."""
    classes, counts = np.unique(y.astype(str), return_counts=True)
    table = type("Table", (), {"path": "data.csv", "ids": None,
                               "names": [f"v{j}" for j in range(X.shape[1])]})()
    data = procedure.Labelled(table=table, X=X, y=y.astype(str).astype(object),
                              classes=[str(c) for c in classes], counts=counts.tolist(),
                              dropped_classes=[], priors=params.get("priors"),
                              forced=params.get("forced", []),
                              excluded=params.get("excluded", []))
    opts = procedure.Options(model=params.get("model", "linear"), loo=params.get("loo", False),
                             tabulate=params.get("tabulate", "auto"),
                             var_smoothing=params.get("var_smoothing", 1e-9), **options)
    return procedure.fit_classifier(data, opts, jobs=1)


@pytest.mark.parametrize("params", SETTINGS)
@pytest.mark.parametrize("seed", [0, 1])
def test_step_deviance_on_the_selected_columns_equals_a_full_refit(params, seed):
    X, y = _problem(seed)
    clf = VeskClassifier(**params).fit(X, y)
    encoded = np.searchsorted(clf.classes_, y).astype(np.int32) + 1
    selection = _lean(X, y, params)
    steps = [j for j in range(len(clf.path_)) if clf.path_[j] >= 0]
    assert len(steps) >= 2
    for j in steps:
        got = step_deviance(X, encoded, selection, j)
        want = _refit_deviance(X, y, clf, j, params)
        assert np.float64(got).tobytes() == np.float64(want).tobytes(), j


@pytest.mark.parametrize("params", SETTINGS)
def test_command_line_selection_equals_the_estimator(params):
    X, y = _problem(3)
    clf = VeskClassifier(**params).fit(X, y)
    lean = _lean(X, y, params)
    for name in ("support_", "selected_features_", "errors_", "deviances_", "path_"):
        assert getattr(lean, name).tobytes() == getattr(clf, name).tobytes(), name
    assert (lean.n_forced_, lean.rejected_) == (clf.n_forced_, clf.rejected_)
    new = _problem(4)[0]
    assert (lean.predict_proba(np.asfortranarray(new[:, lean.support_])).tobytes()
            == clf.predict_proba(new).tobytes())


# ----------------------------------------------------------- folds on threads
def _labelled(X, y, **options):
    classes, counts = np.unique(y, return_counts=True)
    names = [f"v{j}" for j in range(X.shape[1])]
    table = type("Table", (), {"path": "data.csv", "ids": None, "names": names})()
    options = procedure.Options(**options)
    labels = y.astype(str).astype(object)
    data = procedure.Labelled(table=table, X=X, y=labels, classes=[str(c) for c in classes],
                              counts=counts.tolist(), dropped_classes=[],
                              priors=counts / counts.sum(), forced=[], excluded=[],
                              rows=np.arange(len(y)))
    return data, options


@pytest.mark.parametrize("options", [
    dict(cv=7),
    dict(cv=5, model="quadratic", criterion="deviance", loo=True),
    dict(cv=4, n_features=3, tabulate=True),
])
def test_cross_validation_is_the_same_whatever_the_number_of_jobs(options):
    X, y = _problem(5, n=90, p=40)
    data, opts = _labelled(np.ascontiguousarray(X), y, **options)
    serial = procedure.cross_validate(data, opts)
    assert serial["repeat_errors"][0] > 0 and len(set(serial["fold_n_selected"][0])) >= 1
    for jobs in (2, 3, 16, -1):
        assert procedure.cross_validate(data, opts, n_jobs=jobs) == serial, jobs
    # A Fortran copy of the data gives the same folds.
    data_f, _ = _labelled(X, y, **options)
    assert procedure.cross_validate(data_f, opts, n_jobs=3) == serial


def test_a_failing_fold_gives_the_serial_error_on_threads():
    # One far-away sample: the folds that train on it fail at the fit, the
    # fold that holds it out at its posterior. Every number of jobs reports
    # the error of the first failing fold, as the serial run does.
    X, y = _problem(6, n=40, p=6)
    fold = procedure.fold_assignment(y.astype(str).astype(object), 4, 0)
    for far in (1, 2, 3):
        Xf = X.copy()
        Xf[np.flatnonzero(fold == far)[0]] = 1e160
        data, opts = _labelled(Xf, y, cv=4)
        messages = set()
        for jobs in (None, 2, 4):
            with pytest.raises(CliError) as info:
                procedure.cross_validate(data, opts, n_jobs=jobs)
            messages.add(str(info.value))
        assert messages == {"data.csv: column v0: its variance is not finite (values too "
                            "large); rescale the column"}
    # Held out in fold 0, trained on by the others: fold 0 fails first.
    Xf = X.copy()
    sample = np.flatnonzero(fold == 0)[0]
    Xf[sample] = 1e160
    data, opts = _labelled(Xf, y, cv=4)
    for jobs in (None, 2, 4):
        with pytest.raises(CliError, match=f"sample {sample + 1}: too far from the other"):
            procedure.cross_validate(data, opts, n_jobs=jobs)


def test_jobs_default_to_the_usable_cores_at_most_one_per_fold():
    cores = len(os.sched_getaffinity(0))
    assert procedure.resolve_jobs(None, 1000) == cores
    assert procedure.resolve_jobs(-1, 3) == min(cores, 3)
    assert procedure.resolve_jobs(8, 3) == 3
    assert procedure.resolve_jobs(2, 10) == 2
    # Far more than the machine has is capped, and the results stay the same.
    assert procedure.resolve_jobs(100_000, 1 << 30) == 2 * cores


def test_fold_rows_are_one_fortran_copy():
    X, _ = _problem(7, n=50, p=9)
    rows = np.array([0, 3, 4, 17, 49])
    for A in (X, np.ascontiguousarray(X)):
        out = _cv._rows(A, rows)
        assert out.flags.f_contiguous and out.tobytes(order="F") == A[rows].tobytes(order="F")


# -------------------------------------------------------------------- memory
def test_smoothing_equals_np_var():
    # The library's smoothing is numpy's variance, bit for bit, on every
    # shape of its sums (pairwise blocks, halves, pieces of 8192 values).
    rng = np.random.default_rng(8)
    cases = []
    for n, p in [(1, 5), (7, 1), (33, 70), (200, 129), (8191, 2), (8193, 3), (20000, 2)]:
        X = rng.normal(size=(n, p)) * rng.uniform(1e-3, 1e3, size=p) + rng.uniform(-1e6, 1e6)
        cases.append(X)
    cases.append(np.full((20, 30), 3.25))
    nan = cases[2].copy()
    nan[4, 50] = np.nan
    cases.append(nan)
    huge = cases[2].copy()
    huge[:, 3] = 1e200
    huge[0, 3] = -1e200
    cases.append(huge)
    for X in cases:
        for A in (np.asfortranarray(X), np.ascontiguousarray(X), X[:, ::2]):
            with np.errstate(over="ignore", invalid="ignore"):
                want = np.float64(1e-9 * np.var(A, axis=0).max())
            assert np.float64(smoothing_epsilon(A, 1e-9)).tobytes() == want.tobytes()


def test_size_limit_is_checked_before_any_copy():
    # A broadcast view of 2**31 + 2**16 int64 elements takes no memory; a
    # conversion to float64 would take 16 GiB.
    X = np.broadcast_to(np.int64(1), (1 << 16, (1 << 15) + 1))
    y = np.arange(1 << 16) % 2
    for estimator in (VeskClassifier(), vesk.DLDA()):
        with pytest.raises(ValueError, match=r"n\*p = 2147549184 elements exceeds the "
                                             r"library's 32-bit limit of 2147483647"):
            estimator.fit(X, y)
    small = VeskClassifier().fit(np.eye(4)[:, :2] + [[0, 1], [1, 0], [0, 0], [1, 1]], [0, 0, 1, 1])
    with pytest.raises(ValueError, match=r"m\*p = 2147549184 elements exceeds"):
        small.predict(np.broadcast_to(np.int64(1), (1 << 16, (1 << 15) + 1)))


def test_training_data_are_converted_in_one_copy(monkeypatch):
    # Every array the validation creates from X, by its size: integer and
    # C-ordered input make one Fortran copy, Fortran float64 none.
    X, y = _problem(9, n=40, p=12)
    made = []
    real = np.asarray

    def watched(a, *args, **kwargs):
        out = real(a, *args, **kwargs)
        if out is not a and getattr(out, "size", 0) == X.size:
            made.append(out)
        return out

    monkeypatch.setattr(_validation.np, "asarray", watched)
    for A, copies in ((X, 0), (np.ascontiguousarray(X), 1), ((X * 100).astype(np.int32), 1)):
        made.clear()
        out = _validation.check_training(A, y, "VeskClassifier", quadratic=False, loo=False)[0]
        assert out.flags.f_contiguous and out.dtype == np.float64
        assert len(made) == copies and (copies == 0) == (out is A)


# ------------------------------------------------------------------ tabulate
@pytest.mark.parametrize("model,criterion,loo,want", [
    ("linear", "error", False, False),       # the error scan never reads the table
    ("linear", "error", True, False),
    ("quadratic", "error", False, False),
    ("quadratic", "error", True, True),      # own-class logarithms: read
    ("linear", "deviance", False, True),
    ("quadratic", "deviance", True, True),
])
def test_auto_tabulates_only_where_the_scans_read_a_table_that_pays(model, criterion, loo,
                                                                      want):
    X, y = _problem(11, n=40, p=6)
    labels = (y + 1).astype(np.int32)
    fit = (vesk.core.fit_dqda if model == "quadratic" else vesk.core.fit_dlda)(X, labels, 3)
    size = 8 * X.size * 3

    def built(**kw):
        return vesk.core.run(X, labels, *fit, np.full(3, 1 / 3), criterion=criterion,
                             loo=loo, **kw).tabulated

    assert built(tabulate="auto", memory_budget=size) is want
    assert built(tabulate=True) is True
    assert built(tabulate=False) is False
    # The memory budget lowers the size limit; several threads take no table.
    assert built(tabulate="auto", memory_budget=size - 1) is False
    assert built(tabulate="auto", n_jobs=2) is False


@pytest.mark.parametrize("model,criterion,loo", [
    ("linear", "error", False), ("quadratic", "error", True), ("linear", "deviance", True),
])
def test_estimator_and_command_line_resolve_auto_alike(model, criterion, loo):
    X, y = _problem(10)
    clf = VeskClassifier(model=model, criterion=criterion, loo=loo).fit(X, y)
    lean = _lean(X, y, {"model": model, "loo": loo}, criterion=criterion)
    assert clf.tabulated_ == lean.tabulated_ == (criterion == "deviance" or loo)
