"""Forward selection on validated arrays, and the model on its features.

:class:`vesk.VeskClassifier` runs selection through :func:`forward_select`:
the smoothing, the fit of all columns, the library's run
(:func:`vesk.core.run`) and the model on the selected columns. Only numpy
and :mod:`vesk.core` are needed (no scikit-learn).
"""

import numpy as np

from . import _rules, _sparse, core
from ._fitting import fit_encoded, posterior
from ._validation import smoothing_epsilon

__all__ = ["Selection", "check_selection", "forward_select", "selection_attributes",
           "step_deviance"]


class Selection:
    """The result of :func:`forward_select`, with the estimator's attribute names.

    Attributes
    ----------
    support_, selected_features_, n_forced_, errors_, deviances_, path_,
    rejected_, epsilon_, tabulated_, n_threads_, index_ties_ :
        As :class:`vesk.VeskClassifier` describes them.
    model_ : vesk._fitting.FittedModel
        The model on the selected columns (ascending column order).
    full_ : vesk._fitting.FittedModel
        The model on all columns that the selection used.
    """

    def predict_proba(self, X):
        """Posteriors of samples given on the selected columns only.

        Parameters
        ----------
        X : ndarray of shape (m, n_selected), float64
            Finite values, the selected columns in ascending order.

        Returns
        -------
        proba : ndarray of shape (m, K)
        """
        return posterior(self.model_, X)


def selection_attributes(result, run, auto):
    """Set the estimator's attributes of a :class:`vesk.core.Run` on ``result``.

    Parameters
    ----------
    result : object
        Receives ``support_``, ``selected_features_``, ``n_forced_``,
        ``errors_``, ``deviances_``, ``path_`` (0-based, -1 for none),
        ``rejected_``, ``tabulated_``, ``n_threads_``, ``index_ties_``.
    run : vesk.core.Run
    auto : bool
        Automatic stopping (a rejected candidate is reported only then).
    """
    result.support_ = run.selected != 0
    result.selected_features_ = run.order.astype(np.intp) - 1
    result.n_forced_ = run.forced
    result.errors_ = run.errors
    result.deviances_ = run.deviances
    result.path_ = run.path.astype(np.intp) - 1
    result.rejected_ = run.rejected - 1 if auto and run.rejected else None
    result.tabulated_ = run.tabulated
    result.n_threads_ = run.threads
    result.index_ties_ = run.index_ties


def check_selection(labels, K, p, forced, excluded, fixed, *, quadratic, loo, tabulate,
                    n_jobs, names=None, feature="feature"):
    """Put a selection's options to the library's rules before any work, in the caller's words.

    Parameters
    ----------
    labels : ndarray of shape (n,), int32
    K, p : int
    forced, excluded : ndarray of shape (p,), bool
    fixed : int or None
        The model's size, None for automatic stopping.
    quadratic, loo : bool
    tabulate : bool or 'auto'
    n_jobs : int or None
    names : dict, default=None
        The caller's argument names (see :func:`vesk._rules.describe`).
    feature : str, default='feature'
        What the caller calls a column.

    Returns
    -------
    threads : int
        The threads the run will scan on.

    Raises
    ------
    vesk._rules.CheckError
        For forced and excluded features in common, a size out of range or
        a table asked for on several threads.
    """
    n = labels.shape[0]
    threads = _rules.threads(n_jobs, p)
    opts = _rules.options(model="quadratic" if quadratic else "linear", loo=loo,
                          tabulate=tabulate, steps=0 if fixed is None else fixed,
                          threads=threads)
    problem = _rules.check(_rules.SELECTION, n, p, K, forced=forced, excluded=excluded,
                           opts=opts)
    _rules.raise_for(problem, n=n, K=K, p=p, names=names, feature=feature)
    return threads


def forward_select(X, labels, K, *, quadratic, deviance, fixed, loo, tabulate, priors,
                   forced, excluded, var_smoothing, ties="index", n_jobs=None,
                   memory_budget=1 << 30):
    """Forward selection, then the model fitted on the selected columns.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64, Fortran order
        Validated training data (finite).
    labels : ndarray of shape (n,), int32
        Class numbers 1..K, every class large enough for the model.
    K : int
    quadratic, deviance, loo : bool
    tabulate : bool or 'auto'
    fixed : int or None
        Number of features of the final model; None for automatic stopping.
    priors : None, 'uniform' or array-like
        As the estimators take them.
    forced, excluded : ndarray of shape (p,), bool
    var_smoothing : float
    ties : {'index', 'deviance'}, default='index'
    n_jobs : int or None, default=None
        Threads over which each step's candidates are split.
    memory_budget : int, default=1 << 30
        Bytes the table may take under ``tabulate='auto'``.

    Returns
    -------
    result : Selection
    """
    epsilon = smoothing_epsilon(X, var_smoothing)
    full = fit_encoded(X, labels, K, quadratic=quadratic, priors=priors, epsilon=epsilon)
    run = _sparse.run_for(X)(
        X, labels, full.means, full.var, full.counts, full.priors, forced, excluded,
        criterion="deviance" if deviance else "error", ties=ties, loo=loo, tabulate=tabulate,
        n_features="auto" if fixed is None else fixed, n_jobs=n_jobs,
        memory_budget=memory_budget)
    result = Selection()
    selection_attributes(result, run, auto=fixed is None)
    result.model_ = fit_encoded(X[:, result.support_], labels, K, quadratic=quadratic,
                                priors=priors, epsilon=epsilon)
    result.full_ = full
    result.epsilon_ = epsilon
    result.loo_ = loo
    result.run_ = run
    return result


def step_deviance(X, labels, result, j):
    """Deviance of recorded step j's model: the variables before it plus its candidate.

    Computed by the library under the deviance criterion on those columns
    alone (forced in, in ascending column order, as the run absorbed them,
    then the candidate as the only one), with the fitted arrays of the run:
    the same figure as the step evaluated among all columns.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64
        The training data of the selection.
    labels : ndarray of shape (n,), int32
    result : Selection
    j : int
        0-based recorded step whose candidate ``result.path_[j]`` is >= 0.

    Returns
    -------
    deviance : float
    """
    before = np.sort(result.selected_features_[:result.n_forced_ + j])
    columns = np.append(before, result.path_[j])
    full = result.full_
    var = full.var[columns] if full.var.ndim == 1 else full.var[:, columns]
    forced = np.zeros(columns.shape[0], dtype=bool)
    forced[:-1] = True
    run = core.run(
        np.asfortranarray(X[:, columns]), labels, full.means[:, columns], var, full.counts,
        full.priors, forced, None, criterion="deviance", tabulate=False, loo=result.loo_,
        n_features=columns.shape[0])
    return float(run.deviances[-1])
