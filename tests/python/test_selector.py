"""VeskClassifier: its selection is the library's, read correctly."""

import numpy as np
import pytest

from vesk import DLDA, DQDA, VeskClassifier, core

sklearn = pytest.importorskip("sklearn")
from sklearn.datasets import load_breast_cancer, load_wine  # noqa: E402


@pytest.fixture(scope="module")
def wine():
    return load_wine(return_X_y=True)


def direct_selection(X, y, *, model, criterion, loo, steps, forced=None, excluded=None,
                     tabulate=False, var_smoothing=1e-9):
    """Selection through the thin functions alone, as the estimator should do it."""
    classes, inverse = np.unique(y, return_inverse=True)
    labels = inverse + 1
    fit = core.fit_dqda if model == "quadratic" else core.fit_dlda
    means, var, counts = fit(X, labels, classes.size)
    var = var + var_smoothing * np.var(X, axis=0).max()
    priors = counts / counts.sum()
    return core.select(X, labels, means, var, counts, priors, forced, excluded,
                       deviance=criterion == "deviance", tabulate=tabulate, loo=loo, steps=steps)


@pytest.mark.parametrize(
    "params",
    [
        dict(model="linear", criterion="error", loo=False),
        dict(model="linear", criterion="deviance", loo=True),
        dict(model="quadratic", criterion="error", loo=True),
        dict(model="quadratic", criterion="deviance", loo=False),
    ],
)
@pytest.mark.parametrize("n_features", ["auto", 5])
def test_selection_equals_direct_call(wine, params, n_features):
    X, y = wine
    forced = np.zeros(X.shape[1], dtype=bool)
    forced[[3, 9]] = True
    excluded = np.zeros(X.shape[1], dtype=bool)
    excluded[[6, 12]] = True
    clf = VeskClassifier(n_features=n_features, forced=[9, 3], excluded=[12, 6], **params)
    clf.fit(X, y)
    steps = -X.shape[1] if n_features == "auto" else n_features
    selected, errors, deviances, path = direct_selection(
        X, y, steps=steps, forced=forced, excluded=excluded, **params
    )
    np.testing.assert_array_equal(clf.support_, selected.astype(bool))
    F, S = 2, int(selected.sum()) - 2
    assert clf.n_forced_ == F
    assert clf.selected_features_.tolist() == [3, 9] + (path[F:F + S] - 1).tolist()
    n_steps = len(clf.errors_)
    np.testing.assert_array_equal(clf.errors_, errors[F:F + n_steps])
    np.testing.assert_array_equal(clf.deviances_, deviances[F:F + n_steps])
    np.testing.assert_array_equal(clf.path_, path[F:F + n_steps] - 1)
    # Slots beyond the recorded steps were never written.
    assert not errors[F + n_steps:].any() and not path[F + n_steps:].any()
    if n_features == "auto":
        assert n_steps == S + 1  # the last recorded step is the one that stopped the run
        assert clf.rejected_ == clf.path_[-1] and clf.rejected_ not in clf.selected_features_
        assert clf.errors_[-1] >= clf.errors_[-2] if S else True
    else:
        assert n_steps == 5 - F and clf.rejected_ is None and clf.support_.sum() == 5
    if params["criterion"] == "error":
        assert not clf.deviances_.any()
    else:
        assert (clf.deviances_ > 0).all()


def test_worked_example():
    X = np.array([[1.0, 0.0], [3.0, 1.0], [2.0, 5.0], [6.0, 6.0]])
    y = ["a", "a", "b", "b"]
    auto = VeskClassifier(priors="uniform", var_smoothing=0).fit(X, y)
    assert auto.selected_features_.tolist() == [1]
    assert auto.path_.tolist() == [1, 0] and auto.rejected_ == 0
    np.testing.assert_array_equal(auto.errors_, [0, 0])
    fixed = VeskClassifier(priors="uniform", var_smoothing=0, n_features=2).fit(X, y)
    assert fixed.selected_features_.tolist() == [1, 0] and fixed.rejected_ is None
    assert fixed.get_support().tolist() == [True, True]


def test_error_counts_are_training_errors_of_the_growing_model(wine):
    """Each recorded error count is the resubstitution error of the model it built."""
    X, y = wine
    clf = VeskClassifier(n_features=4, var_smoothing=0).fit(X, y)
    for step in range(4):
        columns = clf.selected_features_[: step + 1]
        model = DLDA(var_smoothing=0).fit(X[:, columns], y)
        assert clf.errors_[step] == np.sum(model.predict(X[:, columns]) != y)


@pytest.mark.parametrize("model", ["linear", "quadratic"])
def test_tabulation_does_not_change_the_result(model):
    X, y = load_breast_cancer(return_X_y=True)
    runs = [
        VeskClassifier(model=model, criterion="deviance", tabulate=t, loo=True).fit(X, y)
        for t in (True, False, "auto")
    ]
    assert [r.tabulated_ for r in runs] == [True, False, True]
    for other in runs[1:]:
        np.testing.assert_array_equal(other.selected_features_, runs[0].selected_features_)
        np.testing.assert_array_equal(other.deviances_, runs[0].deviances_)
    tiny = VeskClassifier(memory_budget=8 * X.size * 2 - 1).fit(X, y)
    assert not tiny.tabulated_


def test_forced_and_excluded_by_name_mask_and_index(wine):
    pd = pytest.importorskip("pandas")
    X, y = wine
    names = [f"f{j}" for j in range(X.shape[1])]
    df = pd.DataFrame(X, columns=names)
    mask = np.zeros(X.shape[1], dtype=bool)
    mask[[2, 5]] = True
    variants = [
        VeskClassifier(forced=["f5", "f2"], excluded="f0").fit(df, y),
        VeskClassifier(forced=mask, excluded=[0]).fit(X, y),
        VeskClassifier(forced=[5, 2], excluded=np.eye(X.shape[1], dtype=bool)[0]).fit(df, y),
        VeskClassifier(forced=np.array([5, 2], dtype=object), excluded=0).fit(X, y),
    ]
    for clf in variants:
        assert clf.selected_features_[:2].tolist() == [2, 5]
        assert not clf.support_[0]
        np.testing.assert_array_equal(clf.support_, variants[0].support_)
    assert variants[0].get_feature_names_out().tolist() == [
        names[j] for j in np.flatnonzero(variants[0].support_)
    ]


def test_prediction_goes_through_the_selected_columns(wine):
    X, y = wine
    clf = VeskClassifier(model="quadratic", n_features=3).fit(X, y)
    columns = np.flatnonzero(clf.support_)
    np.testing.assert_array_equal(clf.transform(X), X[:, columns])
    # estimator_: the model of the selected columns with the selection's smoothing.
    direct = DQDA(var_smoothing=0).fit(X[:, columns], y)
    np.testing.assert_allclose(clf.estimator_.var_, direct.var_ + clf.epsilon_, rtol=1e-14)
    assert clf.epsilon_ == pytest.approx(1e-9 * np.var(X, axis=0).max(), rel=1e-14)
    np.testing.assert_allclose(clf.predict_proba(X), clf.estimator_.predict_proba(X[:, columns]))
    assert clf.score(X, y) == np.mean(clf.predict(X) == y)
    assert clf.get_support(indices=True).tolist() == columns.tolist()


def test_no_feature_selected_gives_the_prior_only_rule():
    rng = np.random.RandomState(3)
    X = rng.normal(size=(20, 2))
    y = np.array([0] * 15 + [1] * 5)  # noise; the majority rule errs 5 times
    clf = VeskClassifier().fit(X, y)
    assert not clf.support_.any()
    assert clf.selected_features_.size == 0 and clf.errors_.size == 1
    assert clf.errors_[0] >= 5 and clf.rejected_ == clf.path_[0]
    np.testing.assert_allclose(clf.predict_proba(X), np.tile([0.75, 0.25], (20, 1)))
    with pytest.warns(UserWarning, match="No features were selected"):
        assert clf.transform(X).shape == (20, 0)


def test_all_features_forced_records_nothing(wine):
    X, y = wine
    clf = VeskClassifier(forced=np.ones(X.shape[1], dtype=bool)).fit(X, y)
    assert clf.support_.all() and clf.errors_.size == 0 and clf.rejected_ is None
    assert clf.selected_features_.tolist() == list(range(X.shape[1]))
