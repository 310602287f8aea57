"""Forward selection on validated arrays, and the model on its features.

:class:`vesk.VeskClassifier` and the command line both run selection through
:func:`forward_select`, so both give the same numbers and messages. Only
numpy and :mod:`vesk.core` are needed (no scikit-learn).
"""

import numpy as np

from . import core
from ._fitting import fit_encoded, posterior
from ._validation import smoothing_epsilon

__all__ = ["Selection", "forward_select", "resolve_tabulate", "step_deviance"]


def reads_table(model, criterion, loo):
    """Whether the selection kernels read the table of contributions.

    The error-count scan computes the contributions it needs on the fly
    (about 0.5 ns each, vectorised) except for the quadratic model with
    leave-one-out, whose own-class term needs a logarithm per sample and
    variable; the deviance scan and its exact refine read the table
    whenever there is one.

    Parameters
    ----------
    model : {'linear', 'quadratic'}
    criterion : {'error', 'deviance'}
    loo : bool

    Returns
    -------
    reads : bool
    """
    return criterion == "deviance" or (model == "quadratic" and bool(loo))


#: Largest table that 'auto' builds. Writing a table first touches all its
#: pages; up to this size that costs about 1-1.5 ns an entry (the whole
#: construction: about three contributions' worth), beyond it the cost
#: grows with the machine's memory pressure (1.5-4.6 ns an entry measured
#: at 960 MiB) while a step gains no more per entry, so the table stops
#: paying for itself.
AUTO_TABLE_BYTES = 1 << 28


def resolve_tabulate(tabulate, n, p, K, memory_budget=1 << 30, *, model="linear",
                     criterion="error", loo=False):
    """Whether a run precomputes the table of contributions.

    'auto' takes the table only where the whole run, its construction
    included, is faster with it: where the kernels read it
    (:func:`reads_table`: the deviance criterion, or the quadratic model
    with leave-one-out) and it takes at most ``min(memory_budget,
    AUTO_TABLE_BYTES)`` bytes. Elsewhere a table costs its construction and
    8*n*p*K bytes for nothing.

    Measured whole runs (``bench/frontend.py tabulate``, one core of an
    AMD EPYC, seconds with / without the table): on the bundled data
    (126 x 12,625, K = 4; 51 MB table) deviance 0.105 / 0.116 (linear),
    0.084 / 0.096 (quadratic), with loo 0.125 / 0.141 and 0.057 / 0.064,
    quadratic error with loo 0.038 / 0.057; linear error 0.021 / 0.015 and
    quadratic error 0.036 / 0.034 (the table not read). At 1000 x 40,000,
    K = 3 (960 MB table) the table is slower in every setting but one
    (deviance, loo), by up to 2.3x when its pages come slowly.

    Parameters
    ----------
    tabulate : bool or 'auto'
    n, p, K : int
        Samples, variables, classes.
    memory_budget : int, default=1 << 30
        Bytes the table may take under 'auto'.
    model, criterion, loo :
        The run's settings, as :class:`vesk.VeskClassifier` takes them.

    Returns
    -------
    tabulate : bool
    """
    if isinstance(tabulate, str) and tabulate == "auto":
        return (reads_table(model, criterion, loo)
                and 8 * n * p * K <= min(memory_budget, AUTO_TABLE_BYTES))
    return bool(tabulate)


class Selection:
    """The result of :func:`forward_select`, with the estimator's attribute names.

    Attributes
    ----------
    support_, selected_features_, n_forced_, errors_, deviances_, path_,
    rejected_, epsilon_, tabulated_ :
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


def _store(result, selected, errors, deviances, path, forced, auto):
    n_forced = int(forced.sum())
    support = selected != 0
    n_chosen = int(support.sum()) - n_forced
    G = errors.shape[0]
    # Slots F+1.. are the steps: the n_chosen that added a feature, then
    # (if a slot is left) the step that stopped the run.
    n_steps = max(0, min(n_chosen + 1, G - n_forced))
    steps = slice(n_forced, n_forced + n_steps)
    chosen = path[n_forced:n_forced + n_chosen].astype(np.intp) - 1
    order = np.concatenate([np.flatnonzero(forced), chosen])
    if np.any(chosen < 0) or not np.array_equal(np.sort(order), np.flatnonzero(support)):
        raise RuntimeError(
            "vesk: the library's selection flags and path disagree "
            f"(flags {np.flatnonzero(support).tolist()}, path {path.tolist()})"
        )
    result.support_ = support
    result.selected_features_ = order
    result.n_forced_ = n_forced
    result.errors_ = errors[steps].copy()
    result.deviances_ = deviances[steps].copy()
    result.path_ = path[steps].astype(np.intp) - 1
    result.rejected_ = None
    if auto and n_steps > n_chosen and result.path_[-1] >= 0:
        result.rejected_ = int(result.path_[-1])


def forward_select(X, labels, K, *, quadratic, deviance, fixed, loo, tabulate, priors,
                   forced, excluded, var_smoothing, n_jobs=None):
    """Forward selection, then the model fitted on the selected columns.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64, Fortran order
        Validated training data (finite).
    labels : ndarray of shape (n,), int32
        Class numbers 1..K, every class large enough for the model.
    K : int
    quadratic, deviance, loo, tabulate : bool
    fixed : int or None
        Number of features of the final model; None for automatic stopping.
    priors : None, 'uniform' or array-like
        As the estimators take them.
    forced, excluded : ndarray of shape (p,), bool
    var_smoothing : float
    n_jobs : int or None, default=None
        Threads over which each step's candidates are split, as for
        :func:`vesk.core.select`.

    Returns
    -------
    result : Selection
    """
    p = X.shape[1]
    steps = -p if fixed is None else fixed
    epsilon = smoothing_epsilon(X, var_smoothing)
    full = fit_encoded(X, labels, K, quadratic=quadratic, priors=priors, epsilon=epsilon)
    selected, errors, deviances, path = core.select(
        X, labels, full.means, full.var, full.counts, full.priors, forced, excluded,
        deviance=deviance, tabulate=tabulate, loo=loo, steps=steps, n_jobs=n_jobs,
    )
    result = Selection()
    _store(result, selected, errors, deviances, path, forced, auto=fixed is None)
    result.model_ = fit_encoded(X[:, result.support_], labels, K, quadratic=quadratic,
                                priors=priors, epsilon=epsilon)
    result.full_ = full
    result.epsilon_ = epsilon
    result.tabulated_ = tabulate
    result.loo_ = loo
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
    _, _, deviances, _ = core.select(
        np.asfortranarray(X[:, columns]), labels, full.means[:, columns], var, full.counts,
        full.priors, forced, None, deviance=True, tabulate=False, loo=result.loo_,
        steps=columns.shape[0], record_path=False,
    )
    return float(deviances[-1])
