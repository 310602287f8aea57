"""Ties at the fewest errors broken by deviance, in every Python host.

Against a plain oracle: every candidate's error count and deviance from the
library's own scan of one candidate at a time (a run of one free variable
with the model so far forced in), the rule applied by hand.
"""

import json
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

from vesk import VeskClassifier, VeskClassifierCV, core  # noqa: E402
from vesk.cli.main import main  # noqa: E402


def tie_heavy(seed, n=36, p=14, K=3):
    """Integer levels and duplicated columns: many candidates tie at a step's fewest errors."""
    rng = np.random.default_rng(seed)
    y = np.arange(n) % K
    X = rng.integers(0, 3, size=(n, p)).astype(float)
    X[:, 0] += y            # one informative column
    X[:, 5] = X[:, 3]       # copies
    X[:, 9] = X[:, 3]
    X += 1e-3 * rng.normal(size=(n, p))
    return np.asfortranarray(X), y


def figures(X, labels, fit, priors, model, candidate, loo):
    """(errors, deviance) of a candidate after the model's variables, by a run of its own."""
    means, var, counts = fit
    columns = model + [candidate]
    v = var[columns] if var.ndim == 1 else var[:, columns]
    forced = np.zeros(len(columns), dtype=bool)
    forced[:-1] = True
    run = core.run(np.asfortranarray(X[:, columns]), labels, means[:, columns], v, counts,
                   priors, forced, criterion="deviance", loo=loo, tabulate=False,
                   n_features=len(columns))
    return int(run.errors[-1]), float(run.deviances[-1])


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("quadratic, loo", [(False, False), (True, False), (False, True)])
def test_each_step_takes_the_lowest_deviance_among_the_fewest_errors(seed, quadratic, loo):
    X, y = tie_heavy(seed)
    labels = (y + 1).astype(np.int32)
    fit = (core.fit_dqda if quadratic else core.fit_dlda)(X, labels, 3)
    priors = np.full(3, 1 / 3)
    size = 6
    run = core.run(X, labels, *fit, priors, ties="deviance", loo=loo, n_features=size)
    model = []
    for step in range(size):
        cands = [v for v in range(X.shape[1]) if v not in model]
        got = {v: figures(X, labels, fit, priors, model, v, loo) for v in cands}
        fewest = min(e for e, _ in got.values())
        tied = [v for v in cands if got[v][0] == fewest]
        want = tied[0]
        for v in tied[1:]:
            if got[v][1] < got[want][1]:
                want = v
        assert run.path[step] - 1 == want, (step, got)
        assert run.errors[step] == fewest
        model.append(want)


def test_estimators_take_the_rule_and_say_which_ran():
    X, y = tie_heavy(7)
    by_index = VeskClassifier(n_features=8, var_smoothing=0).fit(X, y)
    by_deviance = VeskClassifier(n_features=8, ties="deviance", var_smoothing=0).fit(X, y)
    assert by_index.get_params()["ties"] == "index"
    assert by_deviance.get_params()["ties"] == "deviance"
    assert by_index.index_ties_ > 0
    assert not np.array_equal(by_index.selected_features_, by_deviance.selected_features_)
    cv = VeskClassifierCV(ties="deviance", max_features=4, cv=3, random_state=0).fit(X, y)
    assert cv.estimator_.ties == "deviance"
    with pytest.raises(ValueError, match="ties: expected 'index' or 'deviance'"):
        VeskClassifier(ties="lowest").fit(X, y)


def test_command_line_says_once_when_ties_went_by_index(tmp_path, capsys):
    X, y = tie_heavy(3)
    rows = ["class," + ",".join(f"g{j}" for j in range(X.shape[1]))]
    rows += [f"c{y[i]}," + ",".join(repr(float(v)) for v in X[i]) for i in range(len(y))]
    data = tmp_path / "ties.csv"
    data.write_text("\n".join(rows) + "\n")
    base = ["select", str(data), "--label", "class", "--n-features", "10", "--jobs", "1"]
    assert main(base) == 0
    out = capsys.readouterr().out
    assert out.count("note: ") == 1
    assert "--ties deviance breaks such ties by deviance" in out
    assert "ties by index" in out
    assert main(base + ["--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert report["options"]["ties"] == "index" and report["index_ties"]["selection"] > 0
    assert main(base + ["--ties", "deviance", "--json"]) == 0
    report = json.loads(capsys.readouterr().out)
    assert report["options"]["ties"] == "deviance"
    assert report["deviance_source"] == "selection"
