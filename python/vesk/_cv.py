"""Cross-validation of forward selection, shared by ``vesk select --cv`` and VeskClassifierCV.

Every split redoes the whole procedure on its training samples alone: the
smoothing amount, the fit, the priors (class frequencies of the training
samples unless priors are given) and the selection. Each split runs one
fixed-size selection of ``forced + max_features`` variables through
:func:`vesk.core.run`. Its path gives the models of every size
1..max_features (each step extends the model of the step before), each
scored on the held-out samples: the error curve by model size. The
procedure itself (automatic stopping, or the fixed size asked for) chose
the same variable at every step, so its model is a prefix of that path:
the library says where automatic stopping stops within a fixed run
(``Run.auto_size``); only when the procedure would go beyond the path is it
run on its own. Its held-out errors and variables give the procedure's
cross-validated error and the stability counts.

Splits are independent; they run on a thread pool of ``n_jobs`` threads
and their results are stored by split, so the figures do not depend on
the number of threads.
"""

from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass, field

import numpy as np

from . import _rules, _sparse
from ._fitting import FittedModel, PosteriorOverflow, fit_encoded, posterior
from ._validation import check_class_sizes, smoothing_epsilon

__all__ = [
    "Settings",
    "Outcome",
    "fold_assignment",
    "repeat_partitions",
    "partition_splits",
    "fit_rule",
    "run_selection",
    "cross_validate",
    "choose_size",
    "split_threads",
    "short_reason",
]


@dataclass(frozen=True)
class Settings:
    """What one selection needs beyond the data.

    Parameters
    ----------
    quadratic : bool
        Per-class variances (else pooled).
    deviance : bool
        Choose each step's variable by deviance (else by error count).
    ties : {'index', 'deviance'}
        Under the error count, how ties at the fewest errors are broken.
    loo : bool
        Leave-one-out correction of the training scores.
    tabulate : bool or 'auto'
        Precompute the contributions; 'auto' as :class:`vesk.VeskClassifier` decides.
    priors : None, 'uniform' or ndarray of shape (K,)
        None: class frequencies of the samples fitted on; otherwise as
        given (normalised to sum one).
    var_smoothing : float
        Portion of the largest variance of the fitted samples added to
        every variance.
    forced, excluded : ndarray of shape (p,), bool
        Variables put in first, and kept out of the search.
    n_features : 'auto' or int
        The procedure: automatic stopping, or a model of exactly that many
        variables (forced-in ones included).
    memory_budget : int
        Bytes the table may take under ``tabulate='auto'``.
    """

    quadratic: bool = False
    deviance: bool = False
    ties: str = "index"
    loo: bool = False
    tabulate: object = "auto"
    priors: object = None
    var_smoothing: float = 1e-9
    forced: np.ndarray = None
    excluded: np.ndarray = None
    n_features: object = "auto"
    memory_budget: int = 1 << 30

    def masks(self, p):
        """Forced-in and excluded masks of length p (all False when None)."""
        none = np.zeros(p, dtype=bool)
        forced = none if self.forced is None else np.asarray(self.forced, dtype=bool)
        excluded = none if self.excluded is None else np.asarray(self.excluded, dtype=bool)
        return forced, excluded


def short_reason(n_samples):
    """Why a fixed-size run added fewer variables than asked, in words.

    Under the error criterion a step takes only a candidate that
    misclassifies fewer than all training samples; the run ends at the
    first step without one.
    """
    return (f"every remaining candidate misclassifies all {n_samples} training samples "
            "under the error criterion")


# ----------------------------------------------------------------- the folds
def fold_assignment(y, k, seed):
    """Stratified fold of each sample: every class dealt round the folds in random order.

    Each class puts at most ceil(count / k) samples into a fold, and the
    deal continues from fold to fold across classes, so the folds differ in
    size by at most one.

    Parameters
    ----------
    y : ndarray of shape (n_samples,)
        Class labels.
    k : int
        Number of folds.
    seed : int or numpy.random.SeedSequence
        Seed of the shuffle (``numpy.random.default_rng``).

    Returns
    -------
    fold : ndarray of shape (n_samples,), intp
        Fold (0..k-1) of each sample.
    """
    rng = np.random.default_rng(seed)
    y = np.asarray(y)
    fold = np.empty(len(y), dtype=np.intp)
    start = 0
    for name in sorted(set(y.tolist())):
        members = np.flatnonzero(y == name)
        rng.shuffle(members)
        fold[members] = (start + np.arange(members.size)) % k
        start += members.size
    return fold


def repeat_partitions(y, k, seed, repeats):
    """Folds of every repeat: repeat r is dealt from ``SeedSequence(seed, spawn_key=(r,))``.

    The seeds are numpy's independent child streams of ``seed``, so more
    repeats extend fewer (repeat r does not depend on ``repeats``) and
    different seeds share no partition.

    Parameters
    ----------
    y : ndarray of shape (n_samples,)
        Class labels.
    k : int
        Folds per repeat.
    seed : int
        Seed (>= 0).
    repeats : int
        Number of partitions R.

    Returns
    -------
    folds : ndarray of shape (R, n_samples), intp
        Fold of each sample in each repeat.
    """
    return np.array([fold_assignment(y, k, np.random.SeedSequence(seed, spawn_key=(r,)))
                     for r in range(repeats)], dtype=np.intp).reshape(repeats, len(y))


def partition_splits(folds):
    """(train, test) index arrays of every fold of every repeat.

    Parameters
    ----------
    folds : ndarray of shape (R, n_samples)
        As :func:`repeat_partitions` returns them.

    Returns
    -------
    splits : list of list of (ndarray, ndarray)
        ``splits[r][f]`` holds the sorted training and held-out rows.
    """
    out = []
    for fold in folds:
        k = int(fold.max()) + 1 if fold.size else 0
        out.append([(np.flatnonzero(fold != f), np.flatnonzero(fold == f)) for f in range(k)])
    return out


# ------------------------------------------------------- one selection and rule
def split_threads(n_jobs, tasks):
    """Threads for ``tasks`` splits: None is 1, -1 every usable CPU, never more than tasks.

    Parameters
    ----------
    n_jobs : None or int
        Requested threads, with the meaning of :func:`vesk._rules.threads`.
    tasks : int
        Number of splits.

    Returns
    -------
    jobs : int
    """
    return _rules.threads(n_jobs, tasks)


def fit_rule(X, labels, K, settings):
    """The model of all columns on the given samples, smoothed, with its priors.

    The smoothing amount comes from these samples' variances, as
    :class:`vesk.VeskClassifier` computes it.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64, Fortran order
    labels : ndarray of shape (n,), int32
        Class numbers 1..K.
    K : int
    settings : Settings

    Returns
    -------
    rule : vesk._fitting.FittedModel

    Raises
    ------
    ValueError
        If a fitted variance is not finite or not positive.
    """
    return fit_encoded(X, labels, K, quadratic=settings.quadratic, priors=settings.priors,
                       epsilon=smoothing_epsilon(X, settings.var_smoothing))


def run_selection(X, labels, rule, settings, steps, n_jobs=None):
    """One selection run; the variables in the order they entered.

    Parameters
    ----------
    X, labels : as for :func:`fit_rule`
    rule : vesk._fitting.FittedModel
        Fitted on (X, labels).
    settings : Settings
    steps : 'auto' or int
        Automatic stopping, or a model of exactly that many variables.
    n_jobs : None or int, default=None
        Threads over which each step's candidates are split.

    Returns
    -------
    run : vesk.core.Run
    order : ndarray of shape (n_selected,), intp
        0-based variables of the final model: forced-in ones ascending,
        then one per step.
    """
    forced, excluded = settings.masks(X.shape[1])
    run = _sparse.run_for(X)(
        X, labels, rule.means, rule.var, rule.counts, rule.priors, forced, excluded,
        criterion="deviance" if settings.deviance else "error", ties=settings.ties,
        loo=settings.loo, tabulate=settings.tabulate, n_features=steps, n_jobs=n_jobs,
        memory_budget=settings.memory_budget)
    return run, run.order.astype(np.intp) - 1


class HeldOutOverflow(ValueError):
    """A held-out sample whose class scores overflow in every class.

    Parameters
    ----------
    row : int
        0-based row of the data given to :func:`cross_validate`.
    """

    def __init__(self, row):
        super().__init__(f"X: held-out sample {row} is too far from every class for a "
                         "posterior (its class scores overflow); rescale X")
        self.row = row


def _predict(rule, columns, X_test):
    # The model of the chosen columns, in ascending column order (as the
    # estimators fit it), on the held-out rows: class 0..K-1 of each.
    cols = np.sort(columns)
    var = rule.var[:, cols] if rule.quadratic else rule.var[cols]
    model = FittedModel(rule.quadratic, rule.means[:, cols], var, rule.counts, rule.priors,
                        rule.epsilon)
    return np.argmax(posterior(model, X_test[:, cols]), axis=1)


# ------------------------------------------------------------------ the splits
@dataclass
class _Split:
    priors: np.ndarray
    epsilon: float
    wrong: np.ndarray           # held-out rows misclassified by the procedure
    selected: np.ndarray        # the procedure's variables, in order
    curve: np.ndarray           # held-out errors of the model of each size
    path: np.ndarray            # the fixed-size run's variables, in order
    reached: int                # variables that run added beyond the forced-in ones


def _rows(X, rows):
    # The given rows in Fortran order: one copy, no temporary.
    if not isinstance(X, np.ndarray):  # a column source (vesk._sparse.run_for)
        return X.rows(rows)
    out = np.empty((rows.shape[0], X.shape[1]), dtype=np.float64, order="F")
    np.take(X.T, rows, axis=1, out=out.T, mode="clip")
    return out


def procedure_model(order, run, n_features, n_forced, steps):
    """The procedure's variables read off a fixed-size run, or None when it goes further.

    A step chooses the same variable whatever the stopping mode, so the
    procedure's model is a prefix of the fixed-size run: for a fixed size
    c, its first c variables (when c is within the run); for automatic
    stopping, the model at the run's ``auto_size``.

    Parameters
    ----------
    order : ndarray
        Variables of the fixed-size run, forced-in ones first.
    run : vesk.core.Run
        That run.
    n_features : 'auto' or int
    n_forced : int
    steps : int
        Steps the run was asked for (beyond the forced-in variables).

    Returns
    -------
    selected : ndarray or None
    """
    if n_features != "auto":
        return order[:n_features] if n_features <= n_forced + steps else None
    return order[:run.auto_size] if run.auto_size >= 0 else None


def _one_split(X, labels, K, settings, train, test, max_features, inner=1):
    Xtr = _rows(X, train)
    ytr = labels[train]
    Xte = _rows(X, test)
    yte = labels[test] - 1
    rule = fit_rule(Xtr, ytr, K, settings)
    p = X.shape[1]
    forced, _ = settings.masks(p)
    F = int(forced.sum())

    def held_out(columns):
        try:
            return _predict(rule, columns, Xte) != yte
        except PosteriorOverflow as exc:
            raise HeldOutOverflow(int(test[exc.sample])) from None

    order = selected = None
    path = np.zeros(0, dtype=np.intp)
    curve = np.zeros(max_features, dtype=np.intp)
    if max_features:
        run, order = run_selection(Xtr, ytr, rule, settings, F + max_features, inner)
        path = order[F:]
        selected = procedure_model(order, run, settings.n_features, F, max_features)
        for j in range(max_features):
            if j < path.size:
                curve[j] = held_out(order[:F + j + 1]).sum()
            else:  # the run ended short: the larger sizes keep its last model
                curve[j] = curve[j - 1] if j else held_out(order[:F]).sum()
    if selected is None:
        _, selected = run_selection(Xtr, ytr, rule, settings, settings.n_features, inner)
    wrong = held_out(selected)
    return _Split(rule.priors, rule.epsilon, wrong, selected, curve, path, int(path.size))


@dataclass
class Outcome:
    """Everything a cross-validation computed, by repeat and split.

    Attributes
    ----------
    splits : list of list of (ndarray, ndarray)
        Training and held-out rows of split s of repeat r.
    n_samples, n_variables, n_forced : int
    max_features : int
        M: the curve covers models of F+1..F+M variables.
    priors : ndarray of shape (R, S, K)
        Priors each split's rule used.
    epsilon : ndarray of shape (R, S)
        Smoothing amount of each split.
    wrong : list of list of ndarray of bool
        Held-out rows of each split that the procedure misclassified.
    selected : list of list of ndarray
        The procedure's variables in each split, in order.
    curve_errors : ndarray of shape (R, S, M), int
        Held-out errors of each split's model of F+1..F+M variables.
    paths : list of list of ndarray
        Each split's fixed-size run (the variables after the forced-in ones).
    reached : ndarray of shape (R, S), int
        Variables each fixed-size run added (M unless it ended short; the
        larger sizes then keep its last model).
    """

    splits: list
    n_samples: int
    n_variables: int
    n_forced: int
    max_features: int
    priors: np.ndarray
    epsilon: np.ndarray
    wrong: list
    selected: list
    curve_errors: np.ndarray
    paths: list
    reached: np.ndarray
    summary: dict = field(default=None)

    @property
    def test_sizes(self):
        """ndarray of shape (R, S): held-out samples of each split."""
        return np.array([[t.size for _, t in rep] for rep in self.splits], dtype=np.intp)

    @property
    def split_errors(self):
        """ndarray of shape (R, S): held-out errors of the procedure in each split."""
        return np.array([[int(w.sum()) for w in rep] for rep in self.wrong], dtype=np.intp)

    def fold_of(self):
        """ndarray of shape (R, n_samples): the split holding each sample out (-1: none)."""
        out = np.full((len(self.splits), self.n_samples), -1, dtype=np.intp)
        for r, rep in enumerate(self.splits):
            for s, (_, test) in enumerate(rep):
                out[r, test] = s
        return out

    def stability(self):
        """ndarray of shape (p,): splits in which the procedure selected each variable."""
        counts = np.zeros(self.n_variables, dtype=np.intp)
        for rep in self.selected:
            for sel in rep:
                counts[sel] += 1
        return counts


def _mean_se(rows):
    # Mean of the rows and its standard error (sample deviation / sqrt(count)),
    # summed row after row in order, so a plain loop gives the same bits.
    total = np.zeros_like(rows[0], dtype=np.float64)
    for row in rows:
        total = total + row
    mean = total / len(rows)
    if len(rows) < 2:
        return mean, np.full(np.shape(mean), np.nan)
    squares = np.zeros_like(mean)
    for row in rows:
        d = row - mean
        squares = squares + d * d
    return mean, np.sqrt(squares / (len(rows) - 1)) / np.sqrt(len(rows))


def _rate_and_se(errors, sizes):
    # errors (R, S, M) and sizes (R, S). Each repeat's rate is its errors over
    # its held-out samples; the mean is over the repeats; the standard error
    # is over the repeats when there are several, else over the splits of
    # the one repeat (each split's errors over its size).
    per_repeat = np.array([errors[r].sum(axis=0) / sizes[r].sum() for r in range(len(sizes))])
    mean, se = _mean_se(list(per_repeat))
    over = "repeats"
    if len(sizes) == 1:
        rates = [errors[0, s] / sizes[0, s] for s in range(sizes.shape[1])]
        _, se = _mean_se(rates)
        over = "splits" if len(rates) > 1 else None
    return per_repeat, mean, se, over


def choose_size(mean, se, rule):
    """Index of the chosen model size on the curve.

    Parameters
    ----------
    mean, se : ndarray of shape (M,)
        Mean held-out error rate of each size and its standard error.
    rule : {'min', '1se'}
        'min': the lowest mean error (the smallest size on ties); '1se':
        the smallest size whose mean is within one standard error of that
        lowest (its standard error; an undefined one counts as 0).

    Returns
    -------
    index : int
        0-based position on the curve.
    """
    best = int(np.argmin(mean))
    if rule == "min":
        return best
    bound = mean[best] + (se[best] if np.isfinite(se[best]) else 0.0)
    return int(np.flatnonzero(mean <= bound)[0])


def summarize(outcome):
    """The figures of the report, from an :class:`Outcome`.

    Returns
    -------
    summary : dict
        ``repeat_errors`` (R,) and ``repeat_rates``, ``error_rate``,
        ``error_se`` of the procedure; ``curve_repeat_rates`` (R, M),
        ``curve_mean`` (M,), ``curve_se`` (M,), ``se_over`` ('repeats',
        'splits' or None), ``best`` and ``one_se`` (0-based curve
        positions), ``stability`` (p,).
    """
    sizes = outcome.test_sizes
    errs = outcome.split_errors
    rates, mean, se, over = _rate_and_se(errs[:, :, None], sizes)
    out = {"repeat_errors": errs.sum(axis=1), "repeat_rates": rates[:, 0],
           "error_rate": float(mean[0]), "error_se": float(se[0]), "se_over": over,
           "stability": outcome.stability()}
    if outcome.max_features:
        c_rates, c_mean, c_se, _ = _rate_and_se(outcome.curve_errors, sizes)
        out.update(curve_repeat_rates=c_rates, curve_mean=c_mean, curve_se=c_se,
                   best=choose_size(c_mean, c_se, "min"), one_se=choose_size(c_mean, c_se, "1se"))
    else:
        empty = np.zeros(0)
        out.update(curve_repeat_rates=np.zeros((len(outcome.splits), 0)), curve_mean=empty,
                   curve_se=empty, best=None, one_se=None)
    return out


def check_splits(labels, classes, splits, settings):
    """Refuse a split whose training samples the model cannot be fitted on.

    Raises
    ------
    ValueError
        Naming the repeat and split, with the class-size message.
    """
    for r, rep in enumerate(splits):
        for s, (train, test) in enumerate(rep):
            if not test.size:
                raise ValueError(f"cv: split {s} of repeat {r} holds out no sample")
            try:
                check_class_sizes(labels[train], classes, quadratic=settings.quadratic,
                                  loo=settings.loo)
            except ValueError as exc:
                raise ValueError(f"cv: the training samples of split {s} of repeat {r}: "
                                 f"{exc}") from None


def cross_validate(X, labels, K, settings, splits, max_features, n_jobs=None, progress=None):
    """Cross-validate the procedure and the curve by model size.

    Parameters
    ----------
    X : ndarray of shape (n, p), float64
    labels : ndarray of shape (n,), int32
        Class numbers 1..K; every training split holds every class.
    K : int
    settings : Settings
    splits : list of list of (ndarray, ndarray)
        Training and held-out rows of each split of each repeat.
    max_features : int
        M, at most the free variables (neither forced in nor excluded).
    n_jobs : None or int, default=None
        Threads (see :func:`split_threads`); the result is the same for any.
    progress : callable, default=None
        Called as ``progress(done, total)`` after each split.

    Returns
    -------
    outcome : Outcome
        With ``summary`` filled in by :func:`summarize`.

    Raises
    ------
    HeldOutOverflow
        If a held-out sample's class scores all overflow.
    ValueError
        If a split's fitted variances are not finite or not positive.
    """
    n, p = X.shape
    forced, excluded = settings.masks(p)
    free = p - int(forced.sum()) - int(excluded.sum())
    if not 0 <= max_features <= free:
        raise ValueError(f"max_features: {max_features} is not within 0..{free} free variables")
    tasks = [(r, s) for r, rep in enumerate(splits) for s in range(len(rep))]
    results = {}

    # The splits run side by side on up to n_jobs threads; the threads left
    # over split the candidates of each split's selection steps. When the
    # splits do not fill the last round (10 splits on 8 threads), the splits
    # of that round share all the threads, instead of leaving most idle.
    total = split_threads(n_jobs, 1 << 30)
    jobs = split_threads(n_jobs, len(tasks))
    tail = len(tasks) % jobs if len(tasks) > jobs else 0
    inner = {task: max(1, total // (tail if i >= len(tasks) - tail else jobs))
             for i, task in enumerate(tasks)}
    if settings.tabulate is True:  # the table serves a run on one thread
        inner = dict.fromkeys(tasks, 1)

    def work(task):
        r, s = task
        train, test = splits[r][s]
        return _one_split(X, labels, K, settings, train, test, max_features, inner[task])

    if progress is not None:
        progress(0, len(tasks))
    if jobs == 1:
        for i, task in enumerate(tasks):
            results[task] = work(task)
            if progress is not None:
                progress(i + 1, len(tasks))
    else:
        failed = {}
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(work, task): task for task in tasks}
            try:
                for i, future in enumerate(as_completed(futures)):
                    try:
                        results[futures[future]] = future.result()
                    except Exception as exc:  # raised below, in split order
                        failed[futures[future]] = exc
                    if progress is not None:
                        progress(i + 1, len(tasks))
            except BaseException:
                for future in futures:
                    future.cancel()
                raise
        if failed:  # the error a serial run meets first
            raise failed[min(failed)]

    def grid(attr):
        return [[getattr(results[(r, s)], attr) for s in range(len(rep))]
                for r, rep in enumerate(splits)]

    S = max(len(rep) for rep in splits)
    curve = np.zeros((len(splits), S, max_features), dtype=np.intp)
    for (r, s), res in results.items():
        curve[r, s] = res.curve
    outcome = Outcome(
        splits=splits, n_samples=n, n_variables=p, n_forced=int(forced.sum()),
        max_features=max_features, priors=np.array(grid("priors")),
        epsilon=np.array(grid("epsilon")), wrong=grid("wrong"), selected=grid("selected"),
        curve_errors=curve, paths=grid("path"), reached=np.array(grid("reached"), dtype=np.intp))
    outcome.summary = summarize(outcome)
    return outcome

