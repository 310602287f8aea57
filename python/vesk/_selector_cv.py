"""VeskClassifierCV: the number of features chosen by cross-validation."""

import numbers
import warnings

import numpy as np

from . import _cv, _cv_scores
from ._base import PosteriorClassifier, check_fit_params
from ._compat import SelectorMixin
from ._feature_names import feature_mask, set_feature_names
from ._forward import check_selection
from ._selector import VeskClassifier
from ._validation import check_fitted, check_training

__all__ = ["VeskClassifierCV"]

_RULES = ("min", "1se")


def _is_int(value):
    return isinstance(value, (numbers.Integral, np.integer)) and not isinstance(
        value, (bool, np.bool_)
    )


def _seed(random_state):
    # An int seeds the folds as ``vesk select --seed`` does; None draws one
    # from numpy's global generator, as scikit-learn's check_random_state.
    if random_state is None:
        return int(np.random.randint(0, 2**31 - 1))
    if _is_int(random_state):
        if random_state < 0:
            raise ValueError(f"random_state: must be >= 0, got {random_state}")
        return int(random_state)
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(0, 2**31 - 1))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(0, 2**31 - 1))
    raise ValueError(
        f"random_state: expected None, an int >= 0 or a numpy generator, got {random_state!r}"
    )


class VeskClassifierCV(SelectorMixin, PosteriorClassifier):
    """Forward selection with the number of features chosen by cross-validation.

    For every split the whole procedure is redone on the training samples
    alone (smoothing, fit, priors, selection), and one selection of
    ``max_features`` features scores the models of every size 1..M on the
    held-out samples: each step extends the model of the step before, so
    one run gives all sizes. The size is chosen from the mean held-out
    error rate, and the selection of that size is refitted on all data.
    The held-out error of the automatic procedure and how often it selects
    each feature are measured on the same splits.

    Parameters
    ----------
    model : {'linear', 'quadratic'}, default='linear'
        As for :class:`VeskClassifier`.
    criterion : {'error', 'deviance'}, default='error'
        As for :class:`VeskClassifier`.
    ties : {'index', 'deviance'}, default='index'
        As for :class:`VeskClassifier`: under ``criterion='error'``, the
        lowest column index or the lowest deviance wins among the candidates
        of a step's fewest errors.
    loo : bool, default=False
        As for :class:`VeskClassifier`.
    tabulate : bool or 'auto', default='auto'
        As for :class:`VeskClassifier`.
    priors : None, 'uniform' or array-like of shape (n_classes,), default=None
        None: every split's rule uses the class frequencies of its own
        training samples (the held-out labels play no part); otherwise as
        given, in every split.
    forced, excluded : None, int, str or array-like, default=None
        As for :class:`VeskClassifier`; forced-in features count in every
        model size.
    var_smoothing : float, default=1e-9
        As for :class:`VeskClassifier`, from each split's training samples.
    memory_budget : int, default=1 << 30
        As for :class:`VeskClassifier`.
    cv : None, int, splitter or iterable, default=5
        None: 5. An int K: stratified K-fold partitions, each class dealt
        round the folds in random order. A splitter: an object with
        ``split(X, y, groups)`` (such as scikit-learn's ``StratifiedKFold``,
        ``GroupKFold`` or ``RepeatedStratifiedKFold``), used as one repeat
        of its splits. An iterable of (train, test) index arrays: those
        splits.
    repeats : int, default=1
        Partitions R for an int ``cv``; repeat r is dealt from
        ``numpy.random.SeedSequence(seed, spawn_key=(r,))``. Must be 1
        with a splitter or an iterable.
    max_features : int, default=20
        Largest number M of features added by selection that the curve
        covers; at most the free features.
    rule : {'min', '1se'}, default='1se'
        'min': the size of lowest mean error (smallest on ties); '1se': the
        smallest size whose mean error is within one standard error of that
        lowest. With a ``scoring`` the same on the mean split score: the
        size of highest mean score, or the smallest within
        ``std_test_score / sqrt(n_splits_)`` of it.
    scoring : None, str or callable, default=None
        Score of each split's held-out samples, as ``RFECV`` takes it:
        None (held-out accuracy, the size chosen from the error rates
        ``mean_test_error``), a scorer name of scikit-learn ('accuracy',
        'neg_log_loss', 'balanced_accuracy', ...) or a callable
        ``scorer(estimator, X, y)``; it fills the ``*_test_score`` entries of
        ``cv_results_`` and, when given, chooses the size.
    n_jobs : None or int, default=None
        Threads that run the splits side by side; None one, -1 all usable
        cores. The results are the same for any value.
    random_state : None, int, numpy RandomState or Generator, default=None
        Seed of the partitions for an int ``cv``; an int gives the folds of
        ``vesk select --seed``.
    layer : str or None, default=None
        For ``anndata.AnnData`` input (fit and prediction): the layer to read
        instead of its ``X``. An AnnData's ``var_names`` are the feature
        names, and ``fit(adata, "cell_type")`` takes the labels from that
        ``obs`` column.

    Attributes
    ----------
    n_features_ : int
        Features of the chosen model, forced-in ones included.
    estimator_ : VeskClassifier
        The selection of ``n_features_`` features refitted on all data.
    support_ : ndarray of shape (n_features_in_,), bool
        Mask of the selected features.
    selected_features_ : ndarray of shape (n_selected,), int
        0-based selected features in the order they entered.
    cv_results_ : dict of ndarray
        One entry per model size, as ``RFECV`` has them: ``n_features``
        (F+1..F+M), ``split{i}_test_score`` (the score of split i; splits
        numbered repeat by repeat), ``mean_test_score`` and
        ``std_test_score`` (their mean and standard deviation over the
        splits); and VESK's own: ``mean_test_error`` (mean over repeats of
        each repeat's held-out error rate, all its held-out samples pooled)
        and ``se_test_error`` (its standard error over the repeats, or over
        the splits when there is one repeat).
    ranking_ : ndarray of shape (n_features_in_,), int
        1 for the selected features; the features that a selection of
        F+M features on all data adds after them rank 2, 3, ... in the
        order they enter; all others share the next rank.
    n_splits_ : int
        Splits of all repeats.
    cv_error_ : float
        Mean held-out error rate of the automatic procedure
        (``n_features='auto'``) on the same splits.
    cv_error_se_ : float
        Its standard error, as for ``se_test_error``.
    selection_counts_ : ndarray of shape (n_features_in_,), int
        Splits in which the automatic procedure selected each feature.
    classes_ : ndarray of shape (n_classes,)
    n_features_in_ : int
    feature_names_in_ : ndarray of shape (n_features_in_,), dtype object
        Only when X was a DataFrame whose column names are all strings.

    Warns
    -----
    UserWarning
        When a split's selection of ``max_features`` features, or the refit,
        ended short (every remaining candidate misclassified all training
        samples under the error criterion); larger sizes then keep the
        split's last model.

    See Also
    --------
    VeskClassifier : Selection with a given number of features.

    Examples
    --------
    >>> import numpy as np
    >>> from vesk import VeskClassifierCV
    >>> rng = np.random.default_rng(0)
    >>> y = np.repeat([0, 1], 20)
    >>> X = rng.normal(size=(40, 6)) + 2.0 * y[:, None] * (np.arange(6) == 2)
    >>> VeskClassifierCV(max_features=4, random_state=0).fit(X, y).selected_features_
    array([2])
    """

    def __init__(self, model="linear", criterion="error", loo=False, tabulate="auto",
                 priors=None, forced=None, excluded=None, var_smoothing=1e-9,
                 memory_budget=1 << 30, cv=5, repeats=1, max_features=20, rule="1se",
                 n_jobs=None, random_state=None, ties="index", scoring=None, layer=None):
        self.model = model
        self.criterion = criterion
        self.ties = ties
        self.loo = loo
        self.tabulate = tabulate
        self.priors = priors
        self.forced = forced
        self.excluded = excluded
        self.var_smoothing = var_smoothing
        self.memory_budget = memory_budget
        self.cv = cv
        self.repeats = repeats
        self.max_features = max_features
        self.rule = rule
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.scoring = scoring
        self.layer = layer

    def _selector(self, **params):
        base = dict(
            model=self.model, criterion=self.criterion, ties=self.ties, loo=self.loo,
            tabulate=self.tabulate,
            priors=self.priors, forced=self.forced, excluded=self.excluded,
            var_smoothing=self.var_smoothing, memory_budget=self.memory_budget)
        base.update(params)
        return VeskClassifier(**base)

    def _check_cv_params(self):
        if not _is_int(self.repeats) or self.repeats < 1:
            raise ValueError(f"repeats: expected an int >= 1, got {self.repeats!r}")
        if not _is_int(self.max_features) or self.max_features < 1:
            raise ValueError(f"max_features: expected an int >= 1, got {self.max_features!r}")
        if not isinstance(self.rule, str) or self.rule not in _RULES:
            raise ValueError(f"rule: expected 'min' or '1se', got {self.rule!r}")
        cv = 5 if self.cv is None else self.cv
        if _is_int(cv):
            if cv < 2:
                raise ValueError(f"cv: expected at least 2 folds, got {cv}")
        elif isinstance(cv, str) or not (callable(getattr(cv, "split", None))
                                         or hasattr(cv, "__iter__")):
            raise ValueError("cv: expected None, an int >= 2, a splitter with "
                             f"split(X, y, groups) or an iterable of (train, test), got {cv!r}")
        elif self.repeats != 1:
            raise ValueError("repeats: must be 1 with a splitter or an iterable of splits; "
                             "repeat inside the splitter (e.g. RepeatedStratifiedKFold)")
        return cv

    def _splits(self, cv, X, y, labels, groups):
        n = labels.shape[0]
        if _is_int(cv):
            if cv > n:
                raise ValueError(f"cv: {cv} folds for {n} samples")
            folds = _cv.repeat_partitions(labels, int(cv), _seed(self.random_state),
                                          int(self.repeats))
            return _cv.partition_splits(folds)
        rep = []
        data = getattr(X, "matrix", X)  # a splitter sees the sparse matrix itself
        pairs = cv.split(data, y, groups) if callable(getattr(cv, "split", None)) else cv
        for pair in pairs:
            try:
                train, test = pair
            except (TypeError, ValueError):
                raise ValueError("cv: each split must be a pair (train, test) of index "
                                 f"arrays, got {pair!r}") from None
            train = np.asarray(train, dtype=np.intp)
            test = np.asarray(test, dtype=np.intp)
            if train.ndim != 1 or test.ndim != 1 or (train.size and not (
                    0 <= train.min() and train.max() < n)) or (test.size and not (
                    0 <= test.min() and test.max() < n)):
                raise ValueError("cv: the splitter gave indices outside 0..n_samples-1")
            rep.append((train, test))
        if not rep:
            raise ValueError("cv: the splitter gave no split")
        return [rep]

    def fit(self, X, y, groups=None, client=None, **fit_params):
        """Cross-validate the model sizes, choose one and refit on all data.

        Parameters
        ----------
        X : array-like, sparse matrix or AnnData of shape (n_samples, n_features)
            Training vectors; finite real numbers. Sparse input stays
            sparse in every split (see :mod:`vesk._sparse`).
        y : array-like of shape (n_samples,), or str
            Class labels of any sortable type (at least two classes); for
            an AnnData X, the name of an ``obs`` column.
        groups : array-like of shape (n_samples,), default=None
            Group labels, passed to a splitter's ``split`` (``GroupKFold``);
            not used by an int ``cv`` or an iterable of splits.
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
        ValueError
            For bad parameters or input, a split whose training samples
            lack a class (or hold too few of one for the model), or no
            free feature.
        """
        check_fit_params(self, fit_params)
        if client is not None:
            from .distributed import DaskColumns

            X = DaskColumns.of(client, X)
        var_smoothing = self._selector()._check_params()
        cv = self._check_cv_params()
        scorer = _cv_scores.resolve_scoring(self.scoring)
        quadratic = self.model == "quadratic"
        X, labels, classes, names = check_training(
            X, y, type(self).__name__, quadratic=quadratic, loo=bool(self.loo),
            layer=self.layer)
        n, p = X.shape
        K = classes.shape[0]
        forced = feature_mask(self.forced, "forced", p, names)
        excluded = feature_mask(self.excluded, "excluded", p, names)
        # Each split's selection runs on one thread of its own (see vesk._cv).
        check_selection(labels, K, p, forced, excluded, None, quadratic=quadratic,
                        loo=bool(self.loo), tabulate=self.tabulate, n_jobs=None)
        _cv.split_threads(self.n_jobs, 1)
        F = int(forced.sum())
        free = p - F - int(excluded.sum())
        if free < 1:
            raise ValueError("X: no free feature to select (all are forced in or excluded)")
        M = min(int(self.max_features), free)
        settings = _cv.Settings(
            quadratic=quadratic, deviance=self.criterion == "deviance", ties=self.ties,
            loo=bool(self.loo), tabulate=self.tabulate, priors=self.priors,
            var_smoothing=var_smoothing,
            forced=forced, excluded=excluded, n_features="auto",
            memory_budget=self.memory_budget)
        splits = self._splits(cv, X, classes[labels - 1], labels, groups)
        _cv.check_splits(labels, classes, splits, settings)
        outcome = _cv.cross_validate(X, labels, K, settings, splits, M, n_jobs=self.n_jobs)
        summary = outcome.summary
        short = outcome.reached < M
        if short.any():
            warnings.warn(
                f"max_features={M}: in {int(short.sum())} of {short.size} splits the selection "
                f"ended short (fewest added: {int(outcome.reached.min())}): every remaining "
                "candidate misclassified all training samples; larger sizes keep the split's "
                "last model", UserWarning)
        if scorer is None:
            scores = 1.0 - outcome.curve_errors / outcome.test_sizes[:, :, None]
        else:
            scores = _cv_scores.split_scores(X, labels, classes, settings, outcome, scorer)
        split_scores = np.array([scores[r, s] for r, rep in enumerate(outcome.splits)
                                 for s in range(len(rep))])
        mean_score = split_scores.mean(axis=0)
        std_score = split_scores.std(axis=0)
        if scorer is None:
            index = summary["best"] if self.rule == "min" else summary["one_se"]
        else:  # the same rules on the negated scores
            index = _cv.choose_size(-mean_score, std_score / np.sqrt(len(split_scores)),
                                    self.rule)
        self.n_features_ = F + index + 1

        y_all = classes[labels - 1]
        self.estimator_ = self._selector(n_features=self.n_features_, forced=forced,
                                         excluded=excluded).fit(X, y_all)
        results = {
            "n_features": np.arange(F + 1, F + M + 1),
            "mean_test_score": mean_score,
            "std_test_score": std_score,
        }
        for i, row in enumerate(split_scores):
            results[f"split{i}_test_score"] = row
        results["mean_test_error"] = summary["curve_mean"]
        results["se_test_error"] = summary["curve_se"]
        self.cv_results_ = results
        self.n_splits_ = len(split_scores)
        self.ranking_ = self._ranking(X, y_all, forced, excluded, F + M)
        self.cv_error_ = summary["error_rate"]
        self.cv_error_se_ = summary["error_se"]
        self.selection_counts_ = summary["stability"]
        self.support_ = self.estimator_.support_
        self.selected_features_ = self.estimator_.selected_features_
        self.classes_ = classes
        self.n_features_in_ = p
        set_feature_names(self, names)
        return self

    def _ranking(self, X, y, forced, excluded, longest):
        # The refit's features rank 1; a longer run on all data (the same
        # steps, then more) ranks the features it adds after them.
        chosen = self.estimator_.selected_features_
        order = chosen
        if longest > len(chosen) and len(chosen) == self.n_features_:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", UserWarning)
                order = self._selector(n_features=longest, forced=forced,
                                       excluded=excluded).fit(X, y).selected_features_
        ranking = np.full(self.estimator_.n_features_in_, len(order) - len(chosen) + 2,
                          dtype=np.intp)
        ranking[chosen] = 1
        ranking[order[len(chosen):]] = np.arange(2, len(order) - len(chosen) + 2)
        return ranking

    def _get_support_mask(self):
        check_fitted(self, "support_")
        return self.support_

    def _fitted_model(self, X):
        return self.estimator_.estimator_._model(), X[:, self.support_]

    get_feature_names_out = VeskClassifier.get_feature_names_out

    def transform(self, X):
        """Reduce X to the selected features.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)

        Returns
        -------
        X_selected : ndarray of shape (n_samples, n_selected), float64
            The selected columns in ascending column order.
        """
        return self._checked_X(X)[:, self.support_]

    def predict_proba(self, X):
        """Posterior class probabilities under the refitted model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Samples with all the features seen in fit.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes), float64
            Columns follow ``classes_``.
        """
        X = self._checked_X(X)
        return self.estimator_.estimator_._posterior(X[:, self.support_])
