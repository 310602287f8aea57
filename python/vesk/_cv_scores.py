"""Held-out scores of every model size of a cross-validation, for any scikit-learn scorer.

:func:`vesk._cv.cross_validate` counts each split's held-out errors by
model size; a ``scoring`` other than accuracy needs the models themselves.
Each split's model of F+j variables is its training fit (the rule the
split's selection ran on) restricted to the first F+j variables of its
path, in ascending column order, as the estimators fit it: built here as a
fitted :class:`vesk.DLDA` or :class:`vesk.DQDA` and handed to the scorer
with the held-out samples.
"""

import numpy as np

from . import _cv
from ._fitting import FittedModel

__all__ = ["resolve_scoring", "split_scores"]


def resolve_scoring(scoring):
    """The scorer of ``scoring``: None for accuracy from the error counts.

    Parameters
    ----------
    scoring : None, str or callable
        None or 'accuracy': accuracy; another name: scikit-learn's scorer
        of that name; a callable: ``scorer(estimator, X, y)``.

    Returns
    -------
    scorer : callable or None
    """
    if scoring is None or isinstance(scoring, str) and scoring == "accuracy":
        return None
    if isinstance(scoring, str):
        from sklearn.metrics import get_scorer

        try:
            return get_scorer(scoring)
        except ValueError:
            raise ValueError(f"scoring: {scoring!r} is not a scorer name of scikit-learn; "
                             "use 'accuracy', 'neg_log_loss', another name of "
                             "sklearn.metrics.get_scorer_names() or a callable") from None
    if callable(scoring):
        return scoring
    raise ValueError(f"scoring: expected None, a scorer name or a callable, got {scoring!r}")


def _size_model(rule, columns, classes):
    from ._dda import DLDA, DQDA

    cols = np.sort(columns)
    var = rule.var[:, cols] if rule.quadratic else rule.var[cols]
    model = FittedModel(rule.quadratic, rule.means[:, cols], var, rule.counts, rule.priors,
                        rule.epsilon)
    estimator = (DQDA if rule.quadratic else DLDA)()
    estimator._set_model(model, classes)
    estimator.n_features_in_ = cols.shape[0]
    return estimator, cols


def split_scores(X, labels, classes, settings, outcome, scorer):
    """Each split's held-out score of the model of every size on the curve.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64, or vesk._sparse.SparseColumns
        The data cross-validated.
    labels : ndarray of shape (n,), int32
        Class numbers 1..K.
    classes : ndarray of shape (K,)
        The class labels the scorer compares with.
    settings : vesk._cv.Settings
    outcome : vesk._cv.Outcome
    scorer : callable
        ``scorer(estimator, X_test, y_test)``.

    Returns
    -------
    scores : ndarray of shape (R, S, M), float64
        Sizes past a split's path (its run ended short) keep the score of
        its last model, as the error curve does.
    """
    K = classes.shape[0]
    M = outcome.max_features
    forced, _ = settings.masks(outcome.n_variables)
    first = np.flatnonzero(forced)
    S = max(len(rep) for rep in outcome.splits)
    scores = np.zeros((len(outcome.splits), S, M))
    for r, rep in enumerate(outcome.splits):
        for s, (train, test) in enumerate(rep):
            rule = _cv.fit_rule(_cv._rows(X, train), labels[train], K, settings)
            X_test = _cv._rows(X, test)
            y_test = classes[labels[test] - 1]
            path = outcome.paths[r][s]
            for j in range(M):
                if j < path.size or j == 0:
                    columns = np.concatenate([first, path[:j + 1]]).astype(np.intp)
                    estimator, cols = _size_model(rule, columns, classes)
                    score = float(scorer(estimator, X_test[:, cols], y_test))
                scores[r, s, j] = score
    return scores
