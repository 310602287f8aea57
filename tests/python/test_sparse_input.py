"""Sparse and AnnData input: the dense run's results bit for bit, in bounded memory.

Every estimator on a scipy.sparse matrix (CSR or CSC, split into many
small column blocks, on one thread or several) must give what it gives on
``X.toarray()``, to the last bit; and the fit and selection must never
hold X dense.
"""

import copy
import tracemalloc
import warnings

import numpy as np
import pytest

sp = pytest.importorskip("scipy.sparse")

from vesk import DLDA, DQDA, VeskClassifier, VeskClassifierCV, _sparse  # noqa: E402


@pytest.fixture
def small_blocks(monkeypatch):
    # Blocks of a few columns, rows in blocks of a few samples: many blocks.
    monkeypatch.setattr(_sparse, "BLOCK_BYTES", 8 * 64 * 3)


def sparse_problem(seed, n=48, p=23, K=3, density=0.3, fmt="csr"):
    rng = np.random.default_rng(seed)
    y = np.sort(rng.integers(0, K, n))
    y[:K] = np.arange(K)
    A = sp.random(n, p, density=density, random_state=seed, format="lil") * 4
    informative = rng.choice(p, 4, replace=False)
    for j in informative:
        rows = np.flatnonzero(y == rng.integers(0, K))
        A[rows, j] = 1.0 + rng.random(rows.size)
    A = A.asformat(fmt)
    return A, y


def same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


ATTRIBUTES = ("support_", "selected_features_", "errors_", "deviances_", "path_",
              "rejected_", "epsilon_", "n_forced_", "index_ties_")

# model, criterion, ties, loo, n_features, forced/excluded, n_jobs, format
OPTIONS = [
    ("linear", "error", "index", False, "auto", False, None, "csr"),
    ("linear", "deviance", "index", True, 4, True, 3, "csc"),
    ("quadratic", "error", "deviance", False, 5, True, None, "csc"),
    ("quadratic", "deviance", "index", True, "auto", False, 4, "csr"),
    ("linear", "error", "deviance", True, 6, False, 2, "csr"),
    ("quadratic", "error", "index", True, "auto", True, 3, "coo"),
]


@pytest.mark.parametrize("case", range(len(OPTIONS)))
@pytest.mark.parametrize("seed", [0, 1])
def test_selection_on_sparse_input_is_the_dense_selection(small_blocks, case, seed):
    model, criterion, ties, loo, n_features, flags, jobs, fmt = OPTIONS[case]
    A, y = sparse_problem(10 * case + seed, fmt=fmt)
    params = dict(model=model, criterion=criterion, ties=ties, loo=loo, n_features=n_features,
                  n_jobs=jobs, priors=None if seed else "uniform")
    if flags:
        params.update(forced=[2], excluded=[0, 5])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        got = VeskClassifier(**params).fit(A, y)
        want = VeskClassifier(**params).fit(A.toarray(), y)
    for name in ATTRIBUTES:
        assert same(getattr(got, name), getattr(want, name)), name
    assert same(got.estimator_.var_, want.estimator_.var_)
    assert same(got.predict_proba(A), want.predict_proba(A.toarray()))
    assert same(got.transform(A), want.transform(A.toarray()))


@pytest.mark.parametrize("Estimator", [DLDA, DQDA])
@pytest.mark.parametrize("fmt", ["csr", "csc"])
def test_the_classifiers_fit_and_predict_sparse_input_as_dense(small_blocks, Estimator, fmt):
    A, y = sparse_problem(3, n=70, p=31, density=0.5, fmt=fmt)
    A = A.tolil()
    A[:, 7] = 1e6 + A[:, 7].toarray()          # a large offset: the smoothing by np.var
    A = A.asformat(fmt)
    got = Estimator().fit(A, y)
    want = Estimator().fit(A.toarray(), y)
    for name in ("means_", "var_", "class_count_", "priors_", "epsilon_"):
        assert same(getattr(got, name), getattr(want, name)), name
    new = sp.random(33, 31, density=0.4, random_state=9, format=fmt) * 3
    assert same(got.predict_proba(new), want.predict_proba(new.toarray()))
    assert same(got.predict(new), want.predict(new.toarray()))


def test_cross_validation_on_sparse_input_is_the_dense_one(small_blocks):
    A, y = sparse_problem(4, n=60, p=15, fmt="csc")
    params = dict(cv=3, repeats=2, max_features=4, random_state=0, scoring="neg_log_loss",
                  model="quadratic")
    got = VeskClassifierCV(**params).fit(A, y)
    want = VeskClassifierCV(**params).fit(A.toarray(), y)
    assert got.cv_results_.keys() == want.cv_results_.keys()
    for key in got.cv_results_:
        assert same(got.cv_results_[key], want.cv_results_[key]), key
    for name in ("n_features_", "ranking_", "selection_counts_", "cv_error_"):
        assert same(getattr(got, name), getattr(want, name)), name
    assert same(got.predict_proba(A), want.predict_proba(A.toarray()))


def test_duplicate_entries_count_as_their_sum():
    rows, cols = np.array([0, 0, 1, 2, 3, 3]), np.array([0, 0, 1, 0, 1, 1])
    data = np.array([1.0, 2.0, 5.0, -1.0, 0.5, 0.25])
    A = sp.coo_matrix((data, (rows, cols)), shape=(4, 2))
    y = [0, 0, 1, 1]
    assert same(DLDA(var_smoothing=0).fit(A, y).means_,
                DLDA(var_smoothing=0).fit(A.toarray(), y).means_)


def test_fit_and_selection_never_hold_x_dense(monkeypatch):
    # 4000 x 2500: 80 MB dense, about 6 MB sparse; blocks of 1 MB.
    monkeypatch.setattr(_sparse, "BLOCK_BYTES", 1 << 20)
    A, y = sparse_problem(5, n=4000, p=2500, K=4, density=0.05, fmt="csc")
    widths = []
    block = _sparse.SparseColumns.block
    monkeypatch.setattr(_sparse.SparseColumns, "block",
                        lambda self, a, b: widths.append(b - a) or block(self, a, b))
    tracemalloc.start()
    clf = VeskClassifier(n_features=3, var_smoothing=1e-9).fit(A, y)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert len(clf.selected_features_) == 3
    assert max(widths) == (1 << 20) // (8 * 4000)
    assert peak < 16 << 20, f"peak {peak / 2**20:.1f} MiB"


def test_anndata_obs_labels_layers_and_names():
    anndata = pytest.importorskip("anndata")
    pd = pytest.importorskip("pandas")
    A, y = sparse_problem(6, n=40, p=12, fmt="csr")
    kinds = np.array(["B", "NK", "T"])[y]
    adata = anndata.AnnData(X=A, obs=pd.DataFrame({"cell_type": pd.Categorical(kinds)},
                                                  index=[f"c{i}" for i in range(40)]),
                            var=pd.DataFrame(index=[f"g{j}" for j in range(12)]),
                            dtype=np.float64)
    adata.layers["log1p"] = A.copy()
    adata.layers["log1p"].data = np.log1p(adata.layers["log1p"].data)
    clf = VeskClassifier().fit(adata, "cell_type")
    want = VeskClassifier().fit(A.toarray(), kinds)
    assert same(clf.selected_features_, want.selected_features_)
    assert clf.feature_names_in_.tolist() == [f"g{j}" for j in range(12)]
    assert clf.classes_.tolist() == ["B", "NK", "T"]
    assert same(clf.predict(adata), want.predict(A.toarray()))
    layered = VeskClassifierCV(layer="log1p", cv=3, max_features=3, random_state=0)
    layered.fit(adata, "cell_type")
    dense = VeskClassifierCV(cv=3, max_features=3, random_state=0)
    dense.fit(adata.layers["log1p"].toarray(), kinds)
    assert same(layered.cv_results_["mean_test_error"], dense.cv_results_["mean_test_error"])
    assert same(layered.predict_proba(adata), dense.predict_proba(
        adata.layers["log1p"].toarray()))
    with pytest.raises(ValueError, match=r"layer='raw': the AnnData has no such layer; it has "
                                         r"\['log1p'\]"):
        VeskClassifier(layer="raw").fit(adata, "cell_type")
    with pytest.raises(ValueError, match="y: the AnnData has no obs column 'kind'"):
        DLDA().fit(adata, "kind")
    with pytest.raises(ValueError, match="a layer is read from an AnnData X"):
        DQDA(layer="log1p").fit(A, y)


def test_sparse_values_are_checked():
    A, y = sparse_problem(7, fmt="csc")
    bad = A.copy()
    bad.data[3] = np.inf
    with pytest.raises(ValueError, match="X: contains infinity"):
        VeskClassifier().fit(bad, y)
    clf = DLDA().fit(A, y)
    with pytest.raises(ValueError, match="X has 22 features, but DLDA is expecting 23"):
        clf.predict(A[:, 1:])
    assert copy.deepcopy(clf).predict(A).shape == (A.shape[0],)
