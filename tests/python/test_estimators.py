"""DLDA and DQDA: agreement with independent computations, parameters, sklearn tools."""

import numpy as np
import pytest

from vesk import DLDA, DQDA, VeskClassifier

sklearn = pytest.importorskip("sklearn")
from sklearn.datasets import load_iris, load_wine  # noqa: E402
from sklearn.model_selection import GridSearchCV, cross_val_score  # noqa: E402
from sklearn.naive_bayes import GaussianNB  # noqa: E402
from sklearn.pipeline import Pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402


@pytest.fixture(scope="module", params=["iris", "wine"])
def real_data(request):
    loader = {"iris": load_iris, "wine": load_wine}[request.param]
    return loader(return_X_y=True)


def test_dqda_matches_gaussian_nb(real_data):
    X, y = real_data
    ours = DQDA(var_smoothing=0).fit(X, y)
    gnb = GaussianNB(var_smoothing=0).fit(X, y)
    n_k = gnb.class_count_[:, None]
    # GaussianNB divides by n_k, the library by n_k - 1.
    np.testing.assert_allclose(ours.var_, gnb.var_ * n_k / (n_k - 1), rtol=1e-12)
    gnb.var_ = gnb.var_ * n_k / (n_k - 1)
    np.testing.assert_allclose(ours.predict_proba(X), gnb.predict_proba(X), rtol=0, atol=1e-10)
    np.testing.assert_array_equal(ours.predict(X), gnb.predict(X))


def test_dlda_uses_pooled_variance(real_data):
    X, y = real_data
    clf = DLDA(var_smoothing=0).fit(X, y)
    K = clf.classes_.size
    resid = X - clf.means_[np.searchsorted(clf.classes_, y)]
    np.testing.assert_allclose(clf.var_, (resid**2).sum(axis=0) / (len(y) - K), rtol=1e-12)
    # Same posteriors as GaussianNB given every class the pooled variance.
    gnb = GaussianNB(var_smoothing=0).fit(X, y)
    gnb.var_ = np.tile(clf.var_, (K, 1))
    np.testing.assert_allclose(clf.predict_proba(X), gnb.predict_proba(X), atol=1e-10)


@pytest.mark.parametrize("Estimator", [DLDA, DQDA])
def test_var_smoothing_as_gaussian_nb(real_data, Estimator):
    X, y = real_data
    raw = Estimator(var_smoothing=0).fit(X, y)
    smoothed = Estimator(var_smoothing=1e-3).fit(X, y)
    epsilon = GaussianNB(var_smoothing=1e-3).fit(X, y).epsilon_
    assert smoothed.epsilon_ == pytest.approx(epsilon, rel=1e-14)
    np.testing.assert_allclose(smoothed.var_, raw.var_ + epsilon, rtol=1e-14)


@pytest.mark.parametrize(
    "priors, expected",
    [
        (None, [0.25, 0.75]),
        ("uniform", [0.5, 0.5]),
        ([3, 1], [0.75, 0.25]),
        ([1e308, 1e308], [0.5, 0.5]),  # their sum overflows
    ],
)
def test_priors_resolution(priors, expected):
    X = np.array([[0.0], [1.0], [2.0], [3.0], [4.0], [5.0], [6.0], [8.0]])
    y = np.array([0, 0, 1, 1, 1, 1, 1, 1])
    clf = DLDA(priors=priors).fit(X, y)
    np.testing.assert_allclose(clf.priors_, expected)


@pytest.mark.parametrize("Estimator", [DLDA, DQDA])
def test_zero_prior_class_is_never_predicted(real_data, Estimator):
    X, y = real_data
    clf = Estimator(priors=[0, 1, 1]).fit(X, y)
    proba = clf.predict_proba(X)
    assert np.all(proba[:, 0] == 0)
    assert not np.any(clf.predict(X) == clf.classes_[0])
    assert np.all(np.isneginf(clf.predict_log_proba(X)[:, 0]))


def test_priors_shift_the_decision():
    X = np.array([[1.0], [3.0], [2.0], [6.0]])
    x = np.array([[3.0]])  # exactly between the class means 2 and 4
    assert DLDA(priors="uniform").fit(X, [0, 0, 1, 1]).predict_proba(x)[0, 0] == pytest.approx(0.5)
    assert DLDA(priors=[1, 3]).fit(X, [0, 0, 1, 1]).predict(x)[0] == 1
    assert DLDA(priors=[3, 1]).fit(X, [0, 0, 1, 1]).predict(x)[0] == 0


@pytest.mark.parametrize("Estimator", [DLDA, DQDA, VeskClassifier])
def test_string_labels_and_dataframe_names(Estimator):
    pd = pytest.importorskip("pandas")
    X, y = load_iris(return_X_y=True)
    names = np.array(["setosa", "versicolor", "virginica"])[y]
    df = pd.DataFrame(X, columns=["sl", "sw", "pl", "pw"])
    clf = Estimator().fit(df, names)
    assert list(clf.classes_) == ["setosa", "versicolor", "virginica"]
    assert list(clf.feature_names_in_) == ["sl", "sw", "pl", "pw"]
    assert set(clf.predict(df)) <= set(clf.classes_)
    assert clf.score(df, names) > 0.9
    refit = Estimator().fit(X, names)  # refit on an array forgets the names
    assert not hasattr(refit, "feature_names_in_")


@pytest.mark.parametrize(
    "estimator, grid",
    [
        (DLDA(), {"clf__var_smoothing": [0.0, 1e-3]}),
        (DQDA(), {"clf__priors": [None, "uniform"]}),
        (VeskClassifier(), {"clf__criterion": ["error", "deviance"], "clf__loo": [False, True]}),
    ],
)
def test_pipeline_grid_search_and_cross_val(estimator, grid):
    X, y = load_wine(return_X_y=True)
    pipe = Pipeline([("scale", StandardScaler()), ("clf", estimator)])
    scores = cross_val_score(pipe, X, y, cv=3)
    assert scores.shape == (3,) and scores.min() > 0.8
    search = GridSearchCV(pipe, grid, cv=3).fit(X, y)
    assert search.best_score_ > 0.8
    assert set(search.best_params_) == set(grid)
    assert search.predict(X).shape == y.shape


def test_selector_in_pipeline_feeds_next_step():
    X, y = load_wine(return_X_y=True)
    pipe = Pipeline([("select", VeskClassifier(n_features=3)), ("clf", GaussianNB())])
    pipe.fit(X, y)
    assert pipe.named_steps["select"].transform(X).shape == (X.shape[0], 3)
    assert cross_val_score(pipe, X, y, cv=3).min() > 0.7


def test_estimators_work_without_sklearn(tmp_path):
    """The package falls back to its own base classes when sklearn is missing."""
    import subprocess
    import sys
    from pathlib import Path

    code = (
        "import sys; sys.modules['sklearn'] = None\n"
        f"sys.path.insert(0, {str(Path(__file__).resolve().parents[2] / 'python')!r})\n"
        "import numpy as np, vesk\n"
        "from vesk import _compat\n"
        "assert not _compat.HAVE_SKLEARN\n"
        "X = np.array([[1.0, 0.0], [3.0, 1.0], [2.0, 5.0], [6.0, 6.0]])\n"
        "clf = vesk.VeskClassifier(priors='uniform', var_smoothing=0).fit(X, ['a','a','b','b'])\n"
        "assert clf.get_support(indices=True).tolist() == [1]\n"
        "assert clf.score(X, ['a','a','b','b']) == 1.0\n"
        "d = vesk.DQDA().set_params(var_smoothing=0).fit(X, [0, 0, 1, 1])\n"
        "assert d.get_params() == {'layer': None, 'priors': None, 'var_smoothing': 0}\n"
        "try:\n    vesk.DLDA().predict(X)\nexcept ValueError as e:\n    print('unfitted:', e)\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "not fitted yet" in result.stdout
