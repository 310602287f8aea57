"""What a scikit-learn user expects of the estimators' interface.

VeskClassifierCV beside RFECV (cv as None, int, splitter with groups or
iterable; cv_results_ with the mean and deviation of the split scores;
ranking_; scoring), refusals that name the argument (sample_weight, mixed
column names), and the install's messages (no wheel, no library).
"""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("sklearn")
from sklearn.base import clone  # noqa: E402
from sklearn.metrics import log_loss  # noqa: E402
from sklearn.model_selection import GridSearchCV, GroupKFold, StratifiedKFold  # noqa: E402

from vesk import DLDA, DQDA, VeskClassifier, VeskClassifierCV, _loader  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


def data(seed=0, n=60, p=12, K=3):
    rng = np.random.default_rng(seed)
    y = np.repeat(np.arange(K), n // K)
    X = rng.normal(size=(n, p))
    X[:, 2] += 1.5 * y
    X[:, 7] -= 1.0 * (y == 1)
    return X, y


# ------------------------------------------------------------ VeskClassifierCV
def test_cv_results_hold_the_mean_and_deviation_of_the_split_scores():
    X, y = data()
    est = VeskClassifierCV(cv=4, repeats=2, max_features=5, random_state=1).fit(X, y)
    res = est.cv_results_
    splits = np.array([res[f"split{i}_test_score"] for i in range(est.n_splits_)])
    assert est.n_splits_ == 8
    assert np.array_equal(res["mean_test_score"], splits.mean(axis=0))
    assert np.array_equal(res["std_test_score"], splits.std(axis=0))
    assert np.array_equal(res["n_features"], np.arange(1, 6))
    # Every entry has one value per size, so the results make a table.
    assert {np.shape(v) for v in res.values()} == {(5,)}


def test_ranking_ranks_the_selected_first_then_the_order_of_entry():
    X, y = data(3)
    est = VeskClassifierCV(cv=3, max_features=6, random_state=0, rule="min").fit(X, y)
    assert np.array_equal(np.flatnonzero(est.ranking_ == 1), np.flatnonzero(est.support_))
    longer = VeskClassifier(n_features=6).fit(X, y).selected_features_
    after = longer[est.n_features_:]
    assert est.ranking_[after].tolist() == list(range(2, 2 + len(after)))
    rest = np.setdiff1d(np.arange(X.shape[1]), longer)
    assert set(est.ranking_[rest].tolist()) == {len(after) + 2}


def test_cv_takes_none_an_iterable_and_a_group_splitter():
    X, y = data(5)
    groups = np.arange(X.shape[0]) % 6
    by_groups = VeskClassifierCV(cv=GroupKFold(3), max_features=4).fit(X, y, groups=groups)
    pairs = list(GroupKFold(3).split(X, y, groups))
    for train, test in pairs:  # GroupKFold really received the groups
        assert not set(groups[train]) & set(groups[test])
    listed = VeskClassifierCV(cv=pairs, max_features=4).fit(X, y)
    for key in by_groups.cv_results_:
        assert np.array_equal(by_groups.cv_results_[key], listed.cv_results_[key]), key
    with pytest.raises(ValueError, match="groups"):  # scikit-learn's own refusal
        VeskClassifierCV(cv=GroupKFold(3), max_features=4).fit(X, y)
    default = VeskClassifierCV(cv=None, max_features=3, random_state=2).fit(X, y)
    five = VeskClassifierCV(cv=5, max_features=3, random_state=2).fit(X, y)
    assert default.n_splits_ == 5
    assert np.array_equal(default.cv_results_["mean_test_score"],
                          five.cv_results_["mean_test_score"])


def test_neg_log_loss_scores_each_split_model_as_a_fixed_selection_on_its_training_rows():
    X, y = data(7)
    pairs = list(StratifiedKFold(3).split(X, y))
    est = VeskClassifierCV(cv=pairs, max_features=4, scoring="neg_log_loss").fit(X, y)
    for i, (train, test) in enumerate(pairs):
        for size in (1, 3):
            model = VeskClassifier(n_features=size).fit(X[train], y[train])
            want = -log_loss(y[test], model.predict_proba(X[test]), labels=model.classes_)
            assert est.cv_results_[f"split{i}_test_score"][size - 1] == want
    assert np.all(np.isfinite(est.cv_results_["mean_test_score"]))
    # The size is chosen on the scores: 'min' takes the best mean score.
    best = VeskClassifierCV(cv=pairs, max_features=4, scoring="neg_log_loss",
                            rule="min").fit(X, y)
    assert best.n_features_ == 1 + int(np.argmax(best.cv_results_["mean_test_score"]))


def test_the_rfecv_example_plot_runs_unchanged(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    X, y = data(11, n=90, p=8)
    rfecv = VeskClassifierCV(cv=StratifiedKFold(5), scoring="accuracy", max_features=8)
    rfecv.fit(X, y)
    min_features_to_select = 1
    n_scores = len(rfecv.cv_results_["mean_test_score"])
    plt.figure()
    plt.errorbar(range(min_features_to_select, n_scores + min_features_to_select),
                 rfecv.cv_results_["mean_test_score"],
                 yerr=rfecv.cv_results_["std_test_score"])
    plt.savefig(tmp_path / "rfecv.png")
    plt.close("all")
    assert (tmp_path / "rfecv.png").stat().st_size > 0


# -------------------------------------------------------------- refusals
ESTIMATORS = [DLDA(), DQDA(), VeskClassifier(), VeskClassifierCV(cv=3, max_features=2)]


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: type(e).__name__)
def test_sample_weight_is_refused_by_name_with_the_reason(estimator):
    X, y = data()
    with pytest.raises(TypeError, match="sample_weight is not supported: the fit has no "
                                        "sample weights"):
        estimator.fit(X, y, sample_weight=np.ones(len(y)))
    with pytest.raises(TypeError, match=r"unexpected keyword argument\(s\) \['weights'\]"):
        estimator.fit(X, y, weights=1)


def test_a_grid_search_with_sample_weight_says_why_its_fits_fail():
    X, y = data()
    search = GridSearchCV(DLDA(), {"var_smoothing": [0.0, 1e-9]}, cv=3, error_score="raise")
    with pytest.raises(TypeError, match="sample_weight is not supported"):
        search.fit(X, y, sample_weight=np.ones(len(y)))


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: type(e).__name__)
def test_mixed_column_name_types_are_refused_as_scikit_learn_does(estimator):
    pd = pytest.importorskip("pandas")
    X, y = data()
    mixed = pd.DataFrame(X, columns=["a"] + list(range(1, X.shape[1])))
    with pytest.raises(TypeError, match=r"string names, but the columns have names of types "
                                        r"\['int', 'str'\]"):
        estimator.fit(mixed, y)
    fitted = estimator.fit(pd.DataFrame(X), y)  # all non-strings: no names, no error
    assert not hasattr(fitted, "feature_names_in_")
    with pytest.raises(TypeError, match="string names"):
        fitted.predict(mixed)


# ------------------------------------------------------------ the install
def test_setup_without_wheel_names_the_debian_package(tmp_path):
    fake = tmp_path / "wheel"
    fake.mkdir()
    (fake / "__init__.py").write_text("raise ImportError('No module named wheel')\n")
    code = ("import sys, setuptools.command; sys.modules['setuptools.command.bdist_wheel'] "
            "= None; sys.argv = ['setup.py', '--version']; "
            f"exec(compile(open({str(REPO / 'setup.py')!r}).read(), 'setup.py', 'exec'))")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, env={"PYTHONPATH": str(tmp_path), "PATH": "/usr/bin"})
    assert done.returncode == 1
    assert done.stderr.strip().splitlines() == [
        "vesk build: the Python package 'wheel' is missing; install it "
        "(Debian: apt-get install python3-wheel) and run pip again"]


def test_the_library_not_found_message_is_one_readable_line(tmp_path):
    with pytest.raises(ImportError) as info:
        _loader.load_library({"VESK_LIBRARY": str(tmp_path / "nowhere.so")})
    message = str(info.value)
    assert "\n" not in message and "\\n" not in message
    assert message.startswith("vesk: the VESK shared library was not found")


# ------------------------------------------------------------ the smoothing
def scaled_cancer(scale):
    from sklearn.datasets import load_breast_cancer

    X, y = load_breast_cancer(return_X_y=True)
    X = X.copy()
    X[:, 23] *= scale
    return X, y


@pytest.mark.parametrize("estimator", [DLDA(), DQDA(), VeskClassifier(),
                                       VeskClassifierCV(cv=3, max_features=2)],
                         ids=lambda e: type(e).__name__)
def test_a_smoothing_that_swamps_features_warns_once_naming_them(estimator):
    import warnings

    from vesk._fitting import SmoothingWarning

    X, y = scaled_cancer(1e3)
    variances = X.var(axis=0)
    swamped = np.flatnonzero(1e-9 * variances.max() > 100 * variances)
    assert swamped.size > 5
    with pytest.warns(SmoothingWarning) as caught:
        estimator.fit(X, y)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert f"of {swamped.size} feature(s): {', '.join(map(str, swamped[:5]))} and " in message
    assert "var_smoothing=0" in message and "Standardise" in message
    with warnings.catch_warnings():
        warnings.simplefilter("error", SmoothingWarning)
        estimator.set_params(var_smoothing=0).fit(X, y)   # no smoothing, nothing swamped
        estimator.set_params(var_smoothing=1e-9).fit(*scaled_cancer(1.0))


def test_the_warning_names_dataframe_columns_and_the_command_line_reports_it(tmp_path):
    pytest.importorskip("pandas")
    from sklearn.datasets import load_breast_cancer

    from vesk._fitting import SmoothingWarning

    frame = load_breast_cancer(as_frame=True).frame
    frame["worst area"] *= 1e3
    X = frame.drop(columns="target")
    with pytest.warns(SmoothingWarning, match="feature\\(s\\): mean smoothness, "):
        DLDA().fit(X, frame["target"])
    frame.insert(0, "id", [f"s{i}" for i in range(len(frame))])
    frame.to_csv(tmp_path / "cancer.csv", index=False)
    done = subprocess.run(
        [sys.executable, "-m", "vesk", "select", "cancer.csv", "--label", "target", "--id",
         "id"], cwd=tmp_path, capture_output=True, text=True, timeout=300,
        env={"PYTHONPATH": str(REPO / "python"), "PATH": "/usr/bin:/bin",
             **{k: v for k, v in os.environ.items() if k == "VESK_LIBRARY"}})
    assert done.returncode == 0, done.stderr
    line = [x for x in done.stdout.splitlines() if "warning: the smoothing" in x]
    assert len(line) == 1, done.stdout
    assert "100 times the variance of 20 variable(s): mean smoothness, " in line[0]
    assert "--var-smoothing 0" in line[0]


# ---------------------------------------------------- log-probabilities, scores
def test_log_probabilities_stay_finite_where_the_posteriors_underflow():
    from sklearn.datasets import load_digits

    X, y = load_digits(return_X_y=True)
    for Estimator in (DLDA, DQDA):
        clf = Estimator().fit(X, y)
        log_proba = clf.predict_log_proba(X)
        proba = clf.predict_proba(X)
        assert np.isfinite(log_proba).all()
        if Estimator is DQDA:
            assert (proba == 0).sum() > 1000          # log(proba) would be -inf there
            assert log_proba[proba == 0].max() < -700
        shown = proba > 1e-290                        # exp of it, to within its rounding
        tolerance = 4 * np.finfo(float).eps * np.maximum(1.0, -log_proba[shown])
        assert np.all(np.abs(np.exp(log_proba[shown]) - proba[shown]) <= tolerance *
                      proba[shown])
        assert np.array_equal(clf.classes_[np.argmax(log_proba, axis=1)], clf.predict(X))


@pytest.mark.parametrize("estimator", [DLDA(priors=[0.0, 0.5, 0.5]), DQDA(),
                                       VeskClassifier(model="quadratic"),
                                       VeskClassifierCV(cv=3, max_features=3)],
                         ids=lambda e: type(e).__name__)
def test_decision_function_is_the_class_scores(estimator):
    X, y = data(13)
    clf = estimator.fit(X, y)
    scores = clf.decision_function(X)
    log_proba = clf.predict_log_proba(X)
    assert scores.shape == (len(y), 3)
    assert np.array_equal(clf.classes_[np.argmax(scores, axis=1)], clf.predict(X))
    finite = np.isfinite(log_proba).all(axis=0)
    # The same scores up to a constant per row (the normalisation).
    gap = (scores - log_proba)[:, finite]
    assert np.allclose(gap, gap[:, :1], rtol=0, atol=1e-9 * np.abs(scores[:, finite]).max())
    if not finite.all():  # a prior of 0: that class alone is -inf
        assert np.all(np.isneginf(log_proba[:, ~finite]))
    two = clone(estimator).set_params(priors=None).fit(X[y < 2], y[y < 2])
    margin = two.decision_function(X[y < 2])
    assert margin.shape == (int((y < 2).sum()),)
    assert np.array_equal(margin > 0, two.predict(X[y < 2]) == two.classes_[1])
