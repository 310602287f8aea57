"""VeskClassifier: forward selection of features, then classification."""

import numbers
import warnings

import numpy as np

from ._base import PosteriorClassifier, check_fit_params
from ._compat import SelectorMixin
from ._dda import DLDA, DQDA
from ._feature_names import feature_mask, set_feature_names
from ._fitting import warn_swamped
from ._forward import check_selection, forward_select
from ._validation import check_fitted, check_training, check_var_smoothing

__all__ = ["VeskClassifier"]

_MODELS = {"linear": DLDA, "quadratic": DQDA}
_CRITERIA = ("error", "deviance")
_TIES = ("index", "deviance")


def _is_int(value):
    return isinstance(value, (numbers.Integral, np.integer)) and not isinstance(
        value, (bool, np.bool_)
    )


class VeskClassifier(SelectorMixin, PosteriorClassifier):
    """Forward selection of features for a diagonal discriminant model.

    Starting from the prior-only rule plus the forced-in features, each step
    tries every remaining candidate on all training samples and adds the one
    with the fewest misclassified samples (``criterion='error'``) or the
    smallest deviance (``criterion='deviance'``). The model on the selected
    features then classifies new samples.

    Parameters
    ----------
    model : {'linear', 'quadratic'}, default='linear'
        Pooled variances (as :class:`DLDA`) or per-class variances (as
        :class:`DQDA`).
    criterion : {'error', 'deviance'}, default='error'
        How a step chooses its feature. The error count decides automatic
        stopping under both criteria.
    ties : {'index', 'deviance'}, default='index'
        Under ``criterion='error'``, which of the candidates with a step's
        fewest errors wins: 'index' the lowest column index (once the
        training error count is 0, each further step then takes the
        lowest-numbered free column), 'deviance' the one of lowest deviance
        (then the lowest index). The stopping rule is the same under both.
    n_features : 'auto' or int, default='auto'
        'auto' stops as soon as the best candidate does not lower the
        training error count. An int c is the number of features of the
        final model, forced-in ones included; it must satisfy
        F < c <= F + C with F forced-in and C free (neither forced in nor
        excluded) features. Under ``criterion='error'`` a step takes only
        a candidate that misclassifies fewer than all training samples;
        when none does, the run ends short of c with a ``UserWarning``.
    loo : bool, default=False
        Score the training samples with the leave-one-out correction. Needs
        at least 2 samples per class (linear model) or 3 (quadratic model).
    tabulate : bool or 'auto', default='auto'
        Precompute all n*p*K per-feature contributions (8*n*p*K bytes).
        'auto' takes the table only where the whole run is faster with it,
        its construction included (the library's rule): where the scans read
        it (the deviance criterion, or the quadratic model with ``loo``), it
        takes at most ``min(memory_budget, 256 MiB)`` and the run is on one
        thread. True is refused with ``n_jobs`` above one. The result is
        the same either way; only speed and memory differ.
    priors : None, 'uniform' or array-like of shape (n_classes,), default=None
        Class priors, as for :class:`DLDA`.
    forced : None, int, str or array-like, default=None
        Features put in the model before the search: 0-based column indices,
        feature names (when fitted on a DataFrame) or a boolean mask of
        shape (n_features,).
    excluded : None, int, str or array-like, default=None
        Features kept out of the search, in the same forms. A feature may
        not be both forced in and excluded.
    var_smoothing : float, default=1e-9
        Portion of the largest feature variance of X added to every fitted
        variance, as for :class:`DLDA`; 0 keeps the library's exact
        arithmetic.
    memory_budget : int, default=1 << 30
        Bytes the table may take at most when ``tabulate='auto'``.
    n_jobs : int or None, default=None
        Threads over which each selection step's candidates are split
        (None: one; -1: every usable CPU; never more than twice the usable
        CPUs); the selection is the same for every value.
    layer : str or None, default=None
        For ``anndata.AnnData`` input (fit and prediction): the layer to read
        instead of its ``X``. An AnnData's ``var_names`` are the feature
        names, and ``fit(adata, "cell_type")`` takes the labels from that
        ``obs`` column.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        Sorted class labels.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,), dtype object
        Feature names seen during fit; only when X was a DataFrame whose
        column names are all strings.
    support_ : ndarray of shape (n_features_in_,), bool
        Mask of the selected features (forced-in ones included).
    selected_features_ : ndarray of shape (n_selected,), int
        0-based indices of the selected features in the order they entered
        the model: forced-in features ascending, then one per step.
    n_forced_ : int
        Number F of forced-in features.
    errors_ : ndarray of shape (n_steps,), float64
        Training error count of each recorded step; in an automatic run the
        last entry is the step whose best candidate was rejected (when the
        run stopped for that reason).
    deviances_ : ndarray of shape (n_steps,), float64
        Deviance of each recorded step (0 under ``criterion='error'``).
    path_ : ndarray of shape (n_steps,), int
        0-based best candidate of each recorded step, -1 where a step found
        none.
    rejected_ : int or None
        0-based index of the best candidate that an automatic run rejected
        at its last step; None when no candidate was rejected or
        ``n_features`` is an int.
    epsilon_ : float
        Amount added to every fitted variance, from the full X.
    tabulated_ : bool
        Whether the run built the table (what it did, not what was asked).
    n_threads_ : int
        Threads the run scanned its candidates on.
    index_ties_ : int
        Under ``ties='index'``: the steps that took the lowest-numbered of
        several candidates tied at the fewest errors after the training
        error stopped falling (``ties='deviance'`` breaks such ties by
        deviance).
    estimator_ : DLDA or DQDA
        Model fitted on the selected columns (ascending column order, as
        :meth:`transform` returns them), with the same ``priors`` and
        ``var_smoothing``; its variances carry the ``epsilon_`` of the full
        X that the selection used, not one recomputed from the selected
        columns, so prediction and selection see the same model.

    See Also
    --------
    DLDA, DQDA : The classifiers without selection.

    Examples
    --------
    >>> import numpy as np
    >>> from vesk import VeskClassifier
    >>> X = np.array([[1.0, 0.0], [3.0, 1.0], [2.0, 5.0], [6.0, 6.0]])
    >>> sel = VeskClassifier(priors="uniform", var_smoothing=0).fit(X, [1, 1, 2, 2])
    >>> sel.selected_features_
    array([1])
    """

    def __init__(self, model="linear", criterion="error", n_features="auto", loo=False,
                 tabulate="auto", priors=None, forced=None, excluded=None,
                 var_smoothing=1e-9, memory_budget=1 << 30, n_jobs=None, ties="index",
                 layer=None):
        self.model = model
        self.criterion = criterion
        self.ties = ties
        self.n_features = n_features
        self.loo = loo
        self.tabulate = tabulate
        self.priors = priors
        self.forced = forced
        self.excluded = excluded
        self.var_smoothing = var_smoothing
        self.memory_budget = memory_budget
        self.n_jobs = n_jobs
        self.layer = layer

    # ----------------------------------------------------------- parameters
    def _check_params(self):
        if not isinstance(self.model, str) or self.model not in _MODELS:
            raise ValueError(f"model: expected 'linear' or 'quadratic', got {self.model!r}")
        if not isinstance(self.criterion, str) or self.criterion not in _CRITERIA:
            raise ValueError(f"criterion: expected 'error' or 'deviance', got {self.criterion!r}")
        if not isinstance(self.ties, str) or self.ties not in _TIES:
            raise ValueError(f"ties: expected 'index' or 'deviance', got {self.ties!r}")
        auto = isinstance(self.n_features, str) and self.n_features == "auto"
        if not (auto or _is_int(self.n_features) and self.n_features >= 1):
            raise ValueError(f"n_features: expected 'auto' or an int >= 1, got {self.n_features!r}")
        if not isinstance(self.loo, (bool, np.bool_)):
            raise TypeError(f"loo: expected True or False, got {self.loo!r}")
        auto = isinstance(self.tabulate, str) and self.tabulate == "auto"
        if not (auto or isinstance(self.tabulate, (bool, np.bool_))):
            raise ValueError(f"tabulate: expected True, False or 'auto', got {self.tabulate!r}")
        if not _is_int(self.memory_budget) or self.memory_budget < 0:
            raise ValueError(
                f"memory_budget: expected a number of bytes >= 0, got {self.memory_budget!r}"
            )
        return check_var_smoothing(self.var_smoothing)

    # --------------------------------------------------------------- fitting
    def fit(self, X, y, client=None, **fit_params):
        """Select features by forward selection and fit the model on them.

        Parameters
        ----------
        X : array-like, sparse matrix or AnnData of shape (n_samples, n_features)
            Training vectors; finite real numbers. A scipy.sparse matrix
            is never made dense as a whole: the fit and every step's scan
            densify blocks of columns (see :mod:`vesk._sparse`).
        y : array-like of shape (n_samples,), or str
            Class labels of any sortable type (at least two classes); for
            an AnnData X, the name of an ``obs`` column.
        client : distributed.Client, default=None
            Fit X (a ``dask.array`` chunked by columns, or futures of its
            column blocks) on the workers of this Dask cluster
            (:mod:`vesk.distributed`); a dask array alone uses the default
            client. The results are those of the fit on one machine.
        **fit_params
            None is accepted: ``sample_weight`` and any other argument are
            refused with a ``TypeError`` that names them.

        Returns
        -------
        self : object
            The fitted estimator.

        Raises
        ------
        MemoryError
            If the library could not allocate its working memory (with
            ``tabulate=True`` the table; try ``tabulate=False``).
        """
        check_fit_params(self, fit_params)
        if client is not None:
            from .distributed import DaskColumns

            X = DaskColumns.of(client, X)
        var_smoothing = self._check_params()
        quadratic = self.model == "quadratic"
        X, labels, classes, names = check_training(
            X, y, type(self).__name__, quadratic=quadratic, loo=bool(self.loo),
            layer=self.layer)
        n, p = X.shape
        K = classes.shape[0]

        forced = feature_mask(self.forced, "forced", p, names)
        excluded = feature_mask(self.excluded, "excluded", p, names)
        fixed = None if self.n_features == "auto" else int(self.n_features)
        check_selection(labels, K, p, forced, excluded, fixed, quadratic=quadratic,
                        loo=bool(self.loo), tabulate=self.tabulate, n_jobs=self.n_jobs,
                        names={"steps": "n_features"})

        result = forward_select(
            X, labels, K, quadratic=quadratic, deviance=self.criterion == "deviance",
            fixed=fixed, loo=bool(self.loo), tabulate=self.tabulate, priors=self.priors,
            forced=forced, excluded=excluded, var_smoothing=var_smoothing, ties=self.ties,
            n_jobs=self.n_jobs, memory_budget=self.memory_budget,
        )
        for name in ("support_", "selected_features_", "n_forced_", "errors_", "deviances_",
                     "path_", "rejected_", "tabulated_", "n_threads_", "index_ties_"):
            setattr(self, name, getattr(result, name))
        n_forced = self.n_forced_
        added = len(self.selected_features_) - n_forced
        if fixed is not None and added < fixed - n_forced:
            warnings.warn(
                f"n_features={fixed}: the selection added {added} of {fixed - n_forced} "
                f"features; no more could be added: every remaining candidate misclassifies "
                f"all {n} training samples (criterion='error')",
                UserWarning,
            )
        self.estimator_ = _MODELS[self.model](priors=self.priors, var_smoothing=self.var_smoothing)
        self.estimator_._set_model(result.model_, classes)
        self.estimator_.n_features_in_ = int(self.support_.sum())
        self.classes_ = classes
        self.epsilon_ = result.epsilon_
        self.n_features_in_ = p
        set_feature_names(self, names)
        warn_swamped(result.full_, names)
        return self

    def _get_support_mask(self):
        check_fitted(self, "support_")
        return self.support_

    def _fitted_model(self, X):
        return self.estimator_._model(), X[:, self.support_]

    # ------------------------------------------------------------ prediction
    def transform(self, X):
        """Reduce X to the selected features.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples with the features seen in fit.

        Returns
        -------
        X_selected : ndarray of shape (n_samples, n_selected), float64
            The selected columns in ascending column order.
        """
        X = self._checked_X(X)
        if not self.support_.any():
            warnings.warn(
                "No features were selected: no feature lowered the training error of the "
                "prior-only rule.",
                UserWarning,
            )
        return X[:, self.support_]

    def get_feature_names_out(self, input_features=None):
        """Names of the selected features.

        Parameters
        ----------
        input_features : array-like of str, default=None
            Input feature names; by default ``feature_names_in_`` or
            ``x0, x1, ...``. When given, it must match ``feature_names_in_``
            if that exists, and have ``n_features_in_`` entries.

        Returns
        -------
        names : ndarray of shape (n_selected,), dtype object
        """
        check_fitted(self, "support_")
        fitted = getattr(self, "feature_names_in_", None)
        if input_features is None:
            names = fitted if fitted is not None else np.asarray(
                [f"x{j}" for j in range(self.n_features_in_)], dtype=object
            )
        else:
            names = np.asarray(input_features, dtype=object)
            if fitted is not None and not np.array_equal(names, fitted):
                raise ValueError("input_features is not equal to feature_names_in_")
            if names.shape != (self.n_features_in_,):
                raise ValueError(
                    "input_features should have length equal to number of features "
                    f"({self.n_features_in_}), got {names.shape[0] if names.ndim else names}"
                )
        return names[self.support_]

    def predict_proba(self, X):
        """Posterior class probabilities under the model of the selected features.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples with all the features seen in fit.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes), float64
            Columns follow ``classes_``. With no feature selected every row
            equals ``estimator_.priors_``.

        Raises
        ------
        ValueError
            For bad input, and for a sample so far from every class that
            all its scores overflow (its posterior is undefined).
        """
        X = self._checked_X(X)
        return self.estimator_._posterior(X[:, self.support_])
