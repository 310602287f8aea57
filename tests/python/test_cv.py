"""Cross-validation: the report re-computed from plain loops over vesk.core, per-fold priors."""

import io
import json
import math
import sys

import numpy as np
import pytest

import vesk.core as core
from vesk import VeskClassifier, VeskClassifierCV, _cv
from vesk.cli.main import main

# Uneven classes (13, 8, 5), a few informative variables among noise; the
# values are rounded so that candidates and class scores can tie.
CLASSES = ["a", "b", "c"]


def uneven_data(seed=4, n_per=(13, 8, 5), p=10):
    rng = np.random.default_rng(seed)
    y = np.repeat(np.arange(len(n_per)), n_per)
    shift = np.zeros((len(n_per), p))
    shift[1, 0], shift[2, 1], shift[1, 2], shift[2, 2] = 1.6, 2.0, 0.9, -0.9
    X = np.round(rng.normal(size=(y.size, p)) + shift[y], 1)
    return X, y


def noise_data(seed=31):
    """Two classes of 6 in pure noise: with uniform priors and leave-one-out, some
    training folds' fixed-size runs end short (every candidate misclassifies all)."""
    rng = np.random.default_rng(seed)
    return np.round(rng.normal(size=(12, 4)), 1), np.repeat([0, 1], 6)


def write_data(path, X, y, names=None):
    names = names or [f"g{j}" for j in range(X.shape[1])]
    rows = ["id,class," + ",".join(names)]
    rows += [f"s{i},{CLASSES[y[i]]}," + ",".join(repr(float(v)) for v in X[i])
             for i in range(len(y))]
    path.write_text("\n".join(rows) + "\n")
    return str(path)


# ------------------------------------------------------------------ the oracle
def oracle_folds(y, k, seed, r):
    """Repeat r's folds: each class, in sorted order, shuffled and dealt round the folds."""
    rng = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(r,)))
    fold = [None] * len(y)
    start = 0
    for c in sorted(set(y.tolist())):
        members = np.flatnonzero(y == c)
        rng.shuffle(members)
        for i, m in enumerate(members):
            fold[m] = (start + i) % k
        start += len(members)
    return fold


def fit(X, y, K, quadratic, eps):
    means, var, counts = (core.fit_dqda if quadratic else core.fit_dlda)(X, y, K)
    return means, var + eps, counts


def held_out_errors(Xtr, ytr, Xte, yte, K, cols, priors, quadratic, eps):
    """Refit on the selected columns (ascending) and count the held-out mistakes."""
    cols = sorted(cols)
    means, var, _ = fit(Xtr[:, cols], ytr, K, quadratic, eps)
    post = (core.predict_dqda if quadratic else core.predict_dlda)(means, var, priors,
                                                                  Xte[:, cols])
    wrong = 0
    for i in range(len(yte)):
        best = 0
        for k in range(1, K):
            if post[i, k] > post[i, best]:
                best = k
        wrong += best + 1 != yte[i]
    return wrong


def mean_se(values):
    total = 0.0
    for v in values:
        total += v
    mean = total / len(values)
    squares = 0.0
    for v in values:
        squares += (v - mean) * (v - mean)
    se = math.sqrt(squares / (len(values) - 1)) / math.sqrt(len(values))
    return mean, se


def normalised(given):
    # Given priors as the estimators take them: scaled by the largest, then to sum one.
    given = np.asarray(given, dtype=float)
    given = given / given.max()
    return given / given.sum()


def oracle(X, y, *, k, repeats, seed, M, deviance, loo, quadratic, forced, n_features,
           given=None, var_smoothing=1e-9):
    """The whole cross-validation report by plain loops over core.fit/select/predict.

    given None: each fold's priors are its training samples' class frequencies.
    """
    n, p = X.shape
    K = len(set(y.tolist()))
    labels = (y + 1).astype(np.int32)
    forced_mask = np.zeros(p, dtype=np.int32)
    forced_mask[forced] = 1
    F = len(forced)
    steps = -p if n_features == "auto" else n_features
    out = {"fold_of_sample": [], "fold_sizes": [], "fold_priors": [], "fold_errors": [],
           "fold_selected": [], "curve_fold_errors": [], "fold_variables": []}
    stability = [0] * p
    for r in range(repeats):
        fold = oracle_folds(y, k, seed, r)
        out["fold_of_sample"].append(fold)
        rows = {key: [] for key in ("sizes", "priors", "errors", "selected", "curve", "vars")}
        for f in range(k):
            train = [i for i in range(n) if fold[i] != f]
            test = [i for i in range(n) if fold[i] == f]
            Xtr, ytr, Xte, yte = X[train], labels[train], X[test], labels[test]
            eps = var_smoothing * float(np.max(np.var(Xtr, axis=0)))
            means, var, counts = fit(Xtr, ytr, K, quadratic, eps)
            priors = counts / counts.sum() if given is None else normalised(given)
            sel, _, _, path = core.select(Xtr, ytr, means, var, counts, priors, forced_mask,
                                          deviance=deviance, loo=loo, steps=steps)
            cols = [j for j in range(p) if sel[j]]
            for j in cols:
                stability[j] += 1
            rows["sizes"].append(len(test))
            rows["priors"].append(priors.tolist())
            rows["errors"].append(held_out_errors(Xtr, ytr, Xte, yte, K, cols, priors,
                                                  quadratic, eps))
            order = list(forced) + [int(v) - 1 for v in path[F:F + len(cols) - F]]
            rows["selected"].append(order)
            sel, _, _, path = core.select(Xtr, ytr, means, var, counts, priors, forced_mask,
                                          deviance=deviance, loo=loo, steps=F + M)
            added = [int(v) - 1 for v in path[F:F + int(sel.sum()) - F]]
            rows["vars"].append(added)
            curve = []
            for size in range(1, M + 1):
                chosen = list(forced) + added[:size]
                curve.append(held_out_errors(Xtr, ytr, Xte, yte, K, chosen, priors,
                                             quadratic, eps))
            rows["curve"].append(curve)
        for key, name in [("sizes", "fold_sizes"), ("priors", "fold_priors"),
                          ("errors", "fold_errors"), ("selected", "fold_selected"),
                          ("curve", "curve_fold_errors"), ("vars", "fold_variables")]:
            out[name].append(rows[key])
    out["repeat_errors"] = [sum(e) for e in out["fold_errors"]]
    out["repeat_error_rates"] = [e / n for e in out["repeat_errors"]]
    curve_rates = [[sum(out["curve_fold_errors"][r][f][j] for f in range(k)) / n
                    for j in range(M)] for r in range(repeats)]
    out["curve_repeat_error_rates"] = curve_rates
    if repeats > 1:
        out["error_rate"], out["se"] = mean_se(out["repeat_error_rates"])
        pairs = [mean_se([curve_rates[r][j] for r in range(repeats)]) for j in range(M)]
    else:
        sizes = out["fold_sizes"][0]
        out["error_rate"] = out["repeat_error_rates"][0]
        out["se"] = mean_se([e / s for e, s in zip(out["fold_errors"][0], sizes)])[1]
        pairs = [(curve_rates[0][j],
                  mean_se([out["curve_fold_errors"][0][f][j] / sizes[f] for f in range(k)])[1])
                 for j in range(M)]
    out["curve_error_rate"] = [m for m, _ in pairs]
    out["curve_se"] = [s for _, s in pairs]
    lowest = min(range(M), key=lambda j: (pairs[j][0], j))
    within = min(j for j in range(M) if pairs[j][0] <= pairs[lowest][0] + pairs[lowest][1])
    out["lowest"], out["within_one_se"] = F + lowest + 1, F + within + 1
    out["stability"] = sorted(((c, j) for j, c in enumerate(stability) if c),
                              key=lambda t: (-t[0], t[1]))
    # The training curve: one fixed-size run on all samples, with the priors
    # of the whole-data selection (class frequencies normalised as the
    # estimator normalises given priors).
    eps = var_smoothing * float(np.max(np.var(X, axis=0)))
    means, var, counts = fit(X, labels, K, quadratic, eps)
    whole = normalised(counts / counts.sum() if given is None else given)
    sel, errors, _, path = core.select(X, labels, means, var, counts, whole,
                                       forced_mask, deviance=deviance, loo=loo, steps=F + M)
    added = int(sel.sum()) - F
    out["training_variables"] = [int(v) - 1 for v in path[F:F + added]]
    out["training_errors"] = [int(e) for e in errors[F:F + added]]
    return out


CASES = [
    # (criterion, extra options, folds (0: leave-one-out), repeats, max features)
    ("error", ["--priors", "uniform", "--loo"], 3, 2, 4),  # on noise_data: runs end short
    ("error", [], 5, 3, 6),
    ("error", [], 5, 2, 1),  # the automatic run goes beyond the curve's one step
    ("deviance", [], 5, 3, 6),
    ("error", ["--loo"], 5, 3, 6),
    ("deviance", ["--loo"], 4, 2, 5),
    ("error", [], 0, 1, 4),
    ("deviance", ["--loo"], 0, 1, 4),
    ("error", ["--model", "quadratic"], 4, 2, 5),
    ("deviance", ["--force", "g3"], 5, 2, 4),
    ("error", ["--n-features", "2"], 5, 2, 5),
    ("deviance", ["--n-features", "4"], 5, 2, 3),  # the fixed size beyond the curve
    ("error", ["--priors", "uniform", "--loo"], 5, 2, 9),
]


@pytest.mark.parametrize("criterion,extra,k,repeats,M", CASES,
                         ids=[f"{c[0]}-{'_'.join(c[1]) or 'plain'}-k{c[2]}-r{c[3]}" for c in CASES])
def test_report_equals_plain_recomputation(tmp_path, capsys, criterion, extra, k, repeats, M):
    X, y = noise_data() if k == 3 else uneven_data()
    n, p = X.shape
    names = [f"g{j}" for j in range(p)]
    k = k or n
    path = write_data(tmp_path / "d.csv", X, y)
    args = ["select", path, "--label", "class", "--criterion", criterion, "--cv", str(k),
            "--repeats", str(repeats), "--max-features", str(M), "--seed", "3", "--json", *extra]
    assert main(args) == 0
    cv = json.loads(capsys.readouterr().out)["cv"]
    forced = [names.index(extra[extra.index("--force") + 1])] if "--force" in extra else []
    n_features = int(extra[extra.index("--n-features") + 1]) if "--n-features" in extra else "auto"
    want = oracle(X, y, k=k, repeats=repeats, seed=3, M=M, deviance=criterion == "deviance",
                  loo="--loo" in extra, quadratic="quadratic" in extra, forced=forced,
                  n_features=n_features,
                  given=[1.0] * len(set(y.tolist())) if "uniform" in extra else None)
    assert cv["fold_of_sample"] == want["fold_of_sample"]
    for key in ("fold_sizes", "fold_priors", "fold_errors", "repeat_errors",
                "repeat_error_rates", "error_rate", "se"):
        assert cv[key] == want[key], key
    assert cv["fold_selected"] == [[[names[j] for j in s] for s in rep]
                                   for rep in want["fold_selected"]]
    curve = cv["curve"]
    F = len(forced)
    assert curve["sizes"] == list(range(F + 1, F + M + 1))
    assert curve["fold_errors"] == want["curve_fold_errors"]
    assert curve["fold_variables"] == [[[names[j] for j in v] for v in rep]
                                       for rep in want["fold_variables"]]
    assert curve["repeat_error_rates"] == want["curve_repeat_error_rates"]
    assert curve["error_rate"] == want["curve_error_rate"]
    assert curve["se"] == want["curve_se"]
    assert (curve["lowest"], curve["within_one_se"]) == (want["lowest"], want["within_one_se"])
    assert curve["training_variables"] == [names[j] for j in want["training_variables"]]
    assert curve["training_errors"] == want["training_errors"]
    assert curve["short_folds"] == [
        {"repeat": r, "fold": f, "added": len(v)} for r, rep in enumerate(want["fold_variables"])
        for f, v in enumerate(rep) if len(v) < M]
    if k == 3:
        assert len(curve["short_folds"]) == 2
    assert [(s["count"], names.index(s["variable"])) for s in cv["stability"]] == \
        want["stability"]
    assert cv["se_over"] == ("repeats" if repeats > 1 else "splits")


def test_given_priors_stay_as_given(tmp_path, capsys):
    X, y = uneven_data()
    path = write_data(tmp_path / "d.csv", X, y)
    assert main(["select", path, "--label", "class", "--cv", "4", "--repeats", "2",
                 "--priors", "a=2,b=1,c=1", "--json"]) == 0
    cv = json.loads(capsys.readouterr().out)["cv"]
    assert cv["priors_per_fold"] == "as given"
    assert all(pr == [0.5, 0.25, 0.25] for rep in cv["fold_priors"] for pr in rep)


def test_fold_priors_ignore_held_out_labels():
    """Relabelling a fold's held-out samples changes nothing that fold computed."""
    X, y = uneven_data()
    labels = (y + 1).astype(np.int32)
    folds = _cv.repeat_partitions(labels, 4, 11, 2)
    splits = _cv.partition_splits(folds)
    settings = _cv.Settings()
    base = _cv.cross_validate(np.asfortranarray(X), labels, 3, settings, splits, 4)
    for r in range(2):
        for f in range(4):
            train, test = splits[r][f]
            counts = np.bincount(labels[train], minlength=4)[1:]
            assert base.priors[r, f].tolist() == (counts / counts.sum()).tolist()
            other = labels.copy()
            other[test] = 1 + (other[test] % 3)  # every held-out sample changes class
            moved = _cv.cross_validate(np.asfortranarray(X), other, 3, settings, splits, 4)
            assert np.array_equal(moved.priors[r, f], base.priors[r, f])
            assert np.array_equal(moved.selected[r][f], base.selected[r][f])
            assert np.array_equal(moved.paths[r][f], base.paths[r][f])
            assert moved.epsilon[r, f] == base.epsilon[r, f]
    # The whole data's frequencies differ from a fold's: the old leak was visible.
    whole = np.bincount(labels, minlength=4)[1:] / labels.size
    assert not all(np.array_equal(whole, pr) for rep in base.priors for pr in rep)


@pytest.mark.parametrize("jobs", [2, 5])
def test_threads_give_the_serial_result(jobs):
    X, y = uneven_data(p=40)
    labels = (y + 1).astype(np.int32)
    splits = _cv.partition_splits(_cv.repeat_partitions(labels, 5, 0, 3))
    runs = [_cv.cross_validate(np.asfortranarray(X), labels, 3, _cv.Settings(deviance=True),
                               splits, 8, n_jobs=j) for j in (None, jobs)]
    a, b = runs
    assert np.array_equal(a.curve_errors, b.curve_errors)
    assert [s.tolist() for rep in a.selected for s in rep] == \
        [s.tolist() for rep in b.selected for s in rep]
    assert np.array_equal(a.summary["curve_se"], b.summary["curve_se"], equal_nan=True)


def test_repeats_extend_and_seeds_differ():
    y = np.repeat([1, 2, 3], [13, 8, 5])
    three = _cv.repeat_partitions(y, 5, 7, 3)
    assert np.array_equal(_cv.repeat_partitions(y, 5, 7, 5)[:3], three)
    assert not np.array_equal(three[0], three[1])
    assert not np.array_equal(_cv.repeat_partitions(y, 5, 8, 1)[0], three[0])


@pytest.mark.parametrize("mean,se,rule,want", [
    ([0.3, 0.2, 0.1, 0.1, 0.15], [0.05, 0.05, 0.02, 0.01, 0.0], "min", 2),
    ([0.3, 0.2, 0.1, 0.1, 0.15], [0.05, 0.05, 0.02, 0.01, 0.0], "1se", 2),
    ([0.3, 0.12, 0.1, 0.1, 0.15], [0.05, 0.05, 0.02, 0.01, 0.0], "1se", 1),
    ([0.3, 0.12, 0.1], [0.05, 0.05, np.nan], "1se", 2),
    ([0.2, 0.2], [0.0, 0.0], "1se", 0),
])
def test_choose_size(mean, se, rule, want):
    assert _cv.choose_size(np.array(mean), np.array(se), rule) == want


# ------------------------------------------------------------ short fixed runs
def short_data():
    """8 samples of noise in two classes: with uniform priors and leave-one-out, a
    3-variable run adds 2 (the last step's every candidate misclassifies all 8)."""
    rng = np.random.default_rng(12)
    return np.round(rng.normal(size=(8, 3)), 1), np.repeat([0, 1], 4)


def test_fixed_run_that_ends_short_says_so(tmp_path, capsys):
    X, y = short_data()
    with pytest.warns(UserWarning, match=r"n_features=3: the selection added 2 of 3 features; "
                                         r"no more could be added: every remaining candidate "
                                         r"misclassifies all 8 training samples"):
        clf = VeskClassifier(n_features=3, loo=True, priors="uniform").fit(X, y)
    assert clf.support_.sum() == 2
    path = write_data(tmp_path / "d.csv", X, y)
    args = ["select", path, "--label", "class", "--n-features", "3", "--loo", "--priors",
            "uniform"]
    assert main(args) == 0
    captured = capsys.readouterr()
    assert captured.err == ""
    assert ("  ended short: 2 of 3 variables added; no more could be: every remaining "
            "candidate misclassifies all 8 training samples under the error criterion\n"
            ) in captured.out
    assert main(args + ["--json"]) == 0
    short = json.loads(capsys.readouterr().out)["short"]
    assert (short["asked"], short["added"]) == (3, 2)
    assert main(args[:-5] + ["--json"]) == 0
    assert json.loads(capsys.readouterr().out)["short"] is None
    predict = ["predict", "--train", path, "--test", path] + args[2:]
    assert main(predict) == 0
    assert capsys.readouterr().err.endswith(
        "vesk: ended short: 2 of 3 variables added; no more could be: every remaining "
        "candidate misclassifies all 8 training samples under the error criterion\n")


# --------------------------------------------------------------- the estimator
def test_classifier_cv_matches_the_command_line(tmp_path, capsys):
    X, y = uneven_data()
    path = write_data(tmp_path / "d.csv", X, y)
    assert main(["select", path, "--label", "class", "--cv", "5", "--repeats", "3",
                 "--max-features", "6", "--seed", "9", "--criterion", "deviance",
                 "--json"]) == 0
    cv = json.loads(capsys.readouterr().out)["cv"]
    labels = np.array(CLASSES)[y]
    for rule, size in [("min", cv["curve"]["lowest"]), ("1se", cv["curve"]["within_one_se"])]:
        est = VeskClassifierCV(criterion="deviance", cv=5, repeats=3, max_features=6,
                               rule=rule, random_state=9, n_jobs=2).fit(X, labels)
        res = est.cv_results_
        assert res["n_features"].tolist() == cv["curve"]["sizes"]
        assert res["mean_test_error"].tolist() == cv["curve"]["error_rate"]
        assert res["se_test_error"].tolist() == cv["curve"]["se"]
        split = [f"split{i}_test_score" for i in range(15)]
        assert est.n_splits_ == 15 and all(key in res for key in split)
        sizes = [s for rep in cv["fold_sizes"] for s in rep]
        errors = [e for rep in cv["curve"]["fold_errors"] for e in rep]
        for key, s, e in zip(split, sizes, errors):
            assert res[key].tolist() == (1.0 - np.array(e) / s).tolist()
        assert est.n_features_ == size
        counts = {s["variable"]: s["count"] for s in cv["stability"]}
        assert est.selection_counts_.tolist() == [counts.get(f"g{j}", 0) for j in range(10)]
        assert (est.cv_error_, est.cv_error_se_) == (cv["error_rate"], cv["se"])
        # The refit is the plain selection of that size on all data.
        ref = VeskClassifier(criterion="deviance", n_features=size).fit(X, labels)
        assert est.selected_features_.tolist() == ref.selected_features_.tolist()
        assert np.array_equal(est.predict_proba(X), ref.predict_proba(X))
        assert est.transform(X).shape == (len(y), size)


def test_classifier_cv_with_a_splitter():
    from sklearn.model_selection import StratifiedKFold

    X, y = uneven_data()
    splitter = StratifiedKFold(4, shuffle=True, random_state=0)
    est = VeskClassifierCV(cv=splitter, max_features=3).fit(X, y)
    splits = [[(tr, te) for tr, te in splitter.split(X, y)]]
    labels = (y + 1).astype(np.int32)
    outcome = _cv.cross_validate(np.asfortranarray(X), labels, 3, _cv.Settings(), splits, 3)
    assert est.cv_results_["mean_test_error"].tolist() == \
        outcome.summary["curve_mean"].tolist()
    with pytest.raises(ValueError, match="repeats: must be 1 with a splitter"):
        VeskClassifierCV(cv=splitter, repeats=2).fit(X, y)


@pytest.mark.parametrize("params,message", [
    (dict(cv=1), "cv: expected at least 2 folds"),
    (dict(cv="five"), "cv: expected None, an int >= 2, a splitter"),
    (dict(cv=[(0, 1, 2)]), r"cv: each split must be a pair \(train, test\)"),
    (dict(scoring="no_such_score"), "scoring: .no_such_score. is not a scorer name"),
    (dict(cv=30), "cv: 30 folds for 23 samples"),
    (dict(rule="best"), "rule: expected 'min' or '1se'"),
    (dict(repeats=0), "repeats: expected an int >= 1"),
    (dict(max_features=0), "max_features: expected an int >= 1"),
    (dict(n_jobs=0), r"n_jobs: expected None, 1\.\.N or -1\.\.-\d+ \(the usable CPUs\), got 0"),
    (dict(cv=6), r"cv: the training samples of split \d of repeat 0: y: the quadratic model "
                 r"needs at least 2 samples in every class; class 'c' has 1"),
])
def test_classifier_cv_refuses_bad_settings(params, message):
    X, y = uneven_data(n_per=(13, 8, 2))
    y = np.array(CLASSES)[y]
    with pytest.raises(ValueError, match=message):
        VeskClassifierCV(model="quadratic", **params).fit(X, y)


def test_classifier_cv_warns_when_fold_runs_end_short():
    X, y = noise_data()
    with pytest.warns(UserWarning, match="max_features=4: in 2 of 6 splits the selection "
                                         "ended short"):
        VeskClassifierCV(cv=3, repeats=2, loo=True, priors="uniform", max_features=4,
                         random_state=3).fit(X, y)


# ----------------------------------------------------------- command line bits
class _Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_counts_every_fold_of_every_repeat_on_a_terminal(tmp_path, monkeypatch,
                                                                  capsys):
    X, y = uneven_data()
    path = write_data(tmp_path / "d.csv", X, y)
    terminal = _Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    args = ["select", path, "--label", "class", "--cv", "3", "--repeats", "2", "--jobs", "1"]
    assert main(args) == 0
    text = terminal.getvalue()
    assert "] 0/6" in text and "] 1/6, " in text and " s left" in text and "] 6/6" in text
    assert text.endswith("\r")
    monkeypatch.undo()
    assert main(args) == 0
    assert capsys.readouterr().err == ""


def test_curve_stops_at_the_free_variables(tmp_path, capsys):
    X, y = uneven_data()
    path = write_data(tmp_path / "d.csv", X, y)
    assert main(["select", path, "--label", "class", "--cv", "3", "--max-features", "50",
                 "--exclude", "g0,g1", "--force", "g2", "--json"]) == 0
    curve = json.loads(capsys.readouterr().out)["cv"]["curve"]
    assert curve["sizes"] == list(range(2, 9))  # g2 forced, 7 free variables
    assert all(len(v) == 7 and "g0" not in v and "g2" not in v
               for rep in curve["fold_variables"] for v in rep)


def test_text_report_shows_the_json_figures(tmp_path, capsys):
    X, y = uneven_data(p=200)
    X[:, 3:] = np.round(np.random.default_rng(5).normal(size=(26, 197)), 1)  # many weak ones
    path = write_data(tmp_path / "d.csv", X, y)
    args = ["select", path, "--label", "class", "--cv", "4", "--repeats", "3",
            "--max-features", "5", "--priors", "uniform"]
    assert main(args + ["--json"]) == 0
    cv = json.loads(capsys.readouterr().out)["cv"]
    assert main(args) == 0
    text = capsys.readouterr().out
    lines = text.splitlines()
    pct = lambda v: f"{100 * v:.1f}%"  # noqa: E731
    assert (f"): mean {pct(cv['error_rate'])} (SE {pct(cv['se'])} over the repeats); "
            in text)
    assert f"  errors of the 3 repeats (of 26): {', '.join(map(str, cv['repeat_errors']))}" \
        in lines
    start = lines.index("  held-out error by model size (a selection of exactly that size "
                        "made in each fold; SE over the repeats):")
    curve = cv["curve"]
    for j, size in enumerate(curve["sizes"]):
        row = lines[start + 2 + j].split()
        assert row[:5] == [str(size), curve["training_variables"][j],
                           pct(curve["training_errors"][j] / 26), pct(curve["error_rate"][j]),
                           pct(curve["se"][j])]
        marks = lines[start + 2 + j].partition("<- ")[2].split(", and ")
        assert ("lowest" in marks) == (size == curve["lowest"])
        assert ("smallest within 1 SE of the lowest" in marks) == \
            (size == curve["within_one_se"])
    start = next(i for i, line in enumerate(lines) if line.startswith("  stability: folds (of 12)"))
    shown = [line.split() for line in lines[start + 2:start + 22]]
    assert shown == [[str(s["count"]), s["variable"]] for s in cv["stability"][:20]]
    assert len(cv["stability"]) > 20
    assert lines[start].endswith(f"; {len(cv['stability']) - 20} more in --json:")
