"""The selection procedure behind ``vesk select``, ``predict`` and ``demo``.

Checks the classes against the options (so a class that is too small is
named in the message before any work), runs forward selection with the
checks, arithmetic and messages of :class:`vesk.VeskClassifier` (through
the layer both share, without scikit-learn), and estimates the error of the
whole procedure by K-fold cross-validation with the selection redone in
every fold, the folds on threads.
"""

import math
import os
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

import numpy as np

from .._fitting import PosteriorOverflow
from .._forward import forward_select, resolve_tabulate, step_deviance
from .._validation import check_training
from .errors import CliError

__all__ = ["Options", "Labelled", "prepare", "run", "fit_classifier", "fold_assignment",
           "usable_cores", "resolve_jobs"]


@dataclass
class Options:
    """The selection options of the command line.

    Parameters
    ----------
    model : {"linear", "quadratic"}
    criterion : {"error", "deviance"}
    n_features : "auto" or int >= 1
    loo : bool
    tabulate : "auto", True or False
    priors : None, "uniform" or list of str
        Numbers in sorted class order, or all ``CLASS=VALUE``.
    force, exclude : list of str
        Variable names.
    var_smoothing : float
    min_class_size : int
        Samples of smaller classes are dropped.
    cv : int or None
        Folds of the cross-validation; None for none.
    seed : int
        Seed of the fold assignment.
    jobs : int or None
        Threads to run on; None: the usable cores. The folds of the
        cross-validation run side by side on up to that many threads, and
        each selection splits its candidates over its share of them (the
        selection on all samples over all). The results do not depend on it.
    """

    model: str = "linear"
    criterion: str = "error"
    n_features: object = "auto"     # "auto" or int >= 1
    loo: bool = False
    tabulate: object = "auto"       # "auto", True or False
    priors: object = None           # None, "uniform" or list of str (numbers or name=value)
    force: list = field(default_factory=list)
    exclude: list = field(default_factory=list)
    var_smoothing: float = 1e-9
    min_class_size: int = 1
    cv: int = None
    seed: int = 0
    jobs: int = None

    def describe(self):
        """One line of the settings, as the report prints it.

        Returns
        -------
        text : str
        """
        stop = "automatic stopping" if self.n_features == "auto" else f"{self.n_features} variables"
        priors = {None: "class frequencies", "uniform": "uniform"}.get(
            self.priors if not isinstance(self.priors, list) else "", None)
        if priors is None:
            priors = ",".join(self.priors)
        tab = {"auto": "auto", True: "yes", False: "no"}[self.tabulate]
        return (f"{self.model} model, {self.criterion} criterion, {stop}, "
                f"leave-one-out {'yes' if self.loo else 'no'}, priors {priors}, tabulate {tab}")

    def as_dict(self):
        """The settings as plain data, for the JSON report.

        Returns
        -------
        options : dict
            priors ``"frequencies"`` stands for None.
        """
        return {
            "model": self.model, "criterion": self.criterion, "n_features": self.n_features,
            "loo": self.loo, "tabulate": self.tabulate,
            "priors": "frequencies" if self.priors is None else self.priors,
            "force": self.force, "exclude": self.exclude, "var_smoothing": self.var_smoothing,
            "min_class_size": self.min_class_size, "cv": self.cv, "seed": self.seed,
        }


@dataclass
class Labelled:
    """Samples ready for selection: the table's rows of the classes kept.

    Parameters
    ----------
    table : vesk.cli.io.Table
        The file read.
    X : ndarray of shape (n_samples, n_variables), float64
        Rows of the kept samples.
    y : ndarray of shape (n_samples,), dtype object
        Their labels (str).
    classes : list of str
        Sorted, as the estimators order them.
    counts : list of int
        Samples per class.
    dropped_classes : list of (str, int)
        Classes removed by ``min_class_size``, with their sizes.
    priors : ndarray of shape (n_classes,), float64
        Resolved priors.
    forced, excluded : list of int
        0-based column indices.
    rows : ndarray of shape (n_samples,), int
        0-based table row of each kept sample.
    """

    table: object
    X: np.ndarray
    y: np.ndarray                 # object array of str
    classes: list                 # sorted, as the estimators order them
    counts: list
    dropped_classes: list         # [(name, count)] removed by --min-class-size
    priors: np.ndarray            # resolved, one per class
    forced: list                  # 0-based column indices
    excluded: list
    rows: np.ndarray = None       # 0-based table row of each kept sample


def _model_need(options):
    """Smallest class size the model and leave-one-out accept."""
    need = 2 if options.model == "quadratic" else 1
    return need + (1 if options.loo else 0)


def _model_words(options):
    words = f"the {options.model} model"
    return words + " with --loo" if options.loo else words


def _resolve_priors(given, classes, counts):
    K = len(classes)
    if given is None:
        return np.asarray(counts, dtype=float) / sum(counts)
    if given == "uniform":
        return np.full(K, 1.0 / K)
    named = [item for item in given if "=" in item]
    if named and len(named) != len(given):
        raise CliError("--priors: give either all values in class order or all as CLASS=VALUE")
    values = {}
    try:
        if named:
            for item in given:
                name, value = item.rsplit("=", 1)
                if name.strip() not in classes:
                    raise CliError(f"--priors: no class named {name.strip()!r} "
                                   f"(classes: {', '.join(classes)})")
                values[name.strip()] = float(value)
            missing = [c for c in classes if c not in values]
            if missing:
                raise CliError(f"--priors: no prior for class {missing[0]!r}")
            priors = np.array([values[c] for c in classes])
        else:
            if len(given) != K:
                raise CliError(f"--priors: {len(given)} values for {K} classes "
                               f"({', '.join(classes)}, in this order)")
            priors = np.array([float(v) for v in given])
    except ValueError as exc:
        raise CliError(f"--priors: not a number ({exc})") from None
    if not np.all(np.isfinite(priors)) or np.any(priors < 0) or not np.any(priors > 0):
        raise CliError("--priors: values must be finite, non-negative and not all zero")
    return priors


def _indices(names, table, option):
    position = {name: j for j, name in enumerate(table.names)}
    out = []
    for name in names:
        if name not in position:
            raise CliError(f"{table.path}: {option}: no variable named {name!r}")
        out.append(position[name])
    return sorted(set(out))


def prepare(table, options):
    """Drop the rare classes, check class sizes and variable names against the options.

    Parameters
    ----------
    table : vesk.cli.io.Table
        A file read with its labels.
    options : Options
        The selection options.

    Returns
    -------
    data : Labelled
        The samples of the kept classes, ready for :func:`run`.

    Raises
    ------
    CliError
        For a single class, a class too small for the model, leave-one-out
        or the folds (named in the message), unknown variables, bad priors
        or a number of variables out of range.
    """
    path, label = table.path, table.label
    names, counts = np.unique(table.labels.astype(str), return_counts=True)
    small = [(str(c), int(k)) for c, k in zip(names, counts) if k < options.min_class_size]
    keep = np.ones(table.n_samples, dtype=bool)
    if small:
        keep = ~np.isin(table.labels.astype(str), [c for c, _ in small])
    y = table.labels[keep].astype(str).astype(object)
    classes, counts = np.unique(y.astype(str), return_counts=True)
    classes = [str(c) for c in classes]
    counts = [int(k) for k in counts]
    where = f"{path}: column {label}"
    if len(classes) < 2:
        dropped = f" after dropping classes smaller than {options.min_class_size}" if small else ""
        only = f" ({classes[0]!r})" if classes else ""
        raise CliError(f"{where}: only one class{only}{dropped}; at least two are needed")
    need = _model_need(options)
    for name, count in zip(classes, counts):
        if count < need:
            raise CliError(
                f"{where}: class {name!r} has {count} sample{'s' if count != 1 else ''}; "
                f"{_model_words(options)} needs at least {need} per class "
                f"(--min-class-size {need} drops smaller classes)")
    n = int(keep.sum())
    if options.loo and options.model == "linear" and n - len(classes) < 2:
        raise CliError(f"{where}: the linear model with --loo needs at least two more samples "
                       f"than classes, got {n} samples in {len(classes)} classes")
    if options.cv is not None:
        K = options.cv
        if not 2 <= K <= n:
            raise CliError(f"--cv: the number of folds must be between 2 and the number of "
                           f"samples ({n}), got {K}")
        for name, count in zip(classes, counts):
            train = count - math.ceil(count / K)
            if train < need:
                raise CliError(
                    f"{where}: class {name!r} has {count} sample{'s' if count != 1 else ''}, "
                    f"too few for --cv {K}: a training fold keeps {train} and "
                    f"{_model_words(options)} needs {need} (use fewer folds or "
                    f"--min-class-size to drop the class)")
        if options.model == "linear":
            dof = 2 if options.loo else 1
            train = n - math.ceil(n / K)
            if train - len(classes) < dof:
                raise CliError(
                    f"{where}: too few samples for --cv {K}: a training fold keeps {train} "
                    f"samples of {len(classes)} classes and {_model_words(options)} needs "
                    f"{'more samples than' if dof == 1 else 'at least two more samples than'} "
                    f"classes")
    forced = _indices(options.force, table, "--force")
    excluded = _indices(options.exclude, table, "--exclude")
    both = sorted(set(forced) & set(excluded))
    if both:
        raise CliError(f"--force, --exclude: {table.names[both[0]]!r} is both forced in and excluded")
    p = table.X.shape[1]
    if options.n_features != "auto":
        F, free = len(forced), p - len(forced) - len(excluded)
        if not F < options.n_features <= F + free:
            raise CliError(
                f"--n-features: {options.n_features} is out of range: with {F} forced-in and "
                f"{free} free variables it must be more than {F} and at most {F + free}")
    priors = _resolve_priors(options.priors, classes, counts)
    X = table.X if keep.all() else table.X[keep]
    return Labelled(table=table, X=X, y=y, classes=classes, counts=counts,
                    dropped_classes=small, priors=priors, forced=forced, excluded=excluded,
                    rows=np.flatnonzero(keep))


def _mask(indices, p):
    mask = np.zeros(p, dtype=bool)
    mask[list(indices)] = True
    return mask


def _select(options, data, X, y, jobs=1):
    """Selection on (X, y) as ``VeskClassifier(**options).fit`` makes it.

    X is float64 in Fortran order (not copied). Returns the
    :class:`vesk._forward.Selection` with ``classes_`` and the encoded
    labels (``labels_``); bad data raise CliError with the estimator's
    message. Each step's candidates are split over ``jobs`` threads.
    """
    quadratic = options.model == "quadratic"
    try:
        X, labels, classes, _ = check_training(X, y, "VeskClassifier", quadratic=quadratic,
                                               loo=bool(options.loo))
        n, p = X.shape
        K = classes.shape[0]
        fixed = None if options.n_features == "auto" else int(options.n_features)
        result = forward_select(
            X, labels, K, quadratic=quadratic, deviance=options.criterion == "deviance",
            fixed=fixed, loo=bool(options.loo),
            tabulate=resolve_tabulate(options.tabulate, n, p, K, model=options.model,
                                      criterion=options.criterion, loo=bool(options.loo)),
            priors=data.priors,
            forced=_mask(data.forced, p), excluded=_mask(data.excluded, p),
            var_smoothing=float(options.var_smoothing), n_jobs=jobs,
        )
    except (ValueError, TypeError) as exc:
        raise CliError(f"{data.table.path}: {exc}") from None
    result.classes_ = classes
    result.labels_ = labels
    return result


def fit_classifier(data, options):
    """Selection on all samples.

    Parameters
    ----------
    data, options : Labelled, Options
        As for :func:`run`.

    Returns
    -------
    selection : vesk._forward.Selection
        Fitted on ``data.X``, ``data.y``: the attributes of
        :class:`vesk.VeskClassifier` (``support_``, ``selected_features_``,
        ``errors_``, ...), ``classes_``, and ``predict_proba`` of samples
        given on the selected columns (ascending order).
    """
    return _select(options, data, np.asfortranarray(data.X), data.y,
                   resolve_jobs(options.jobs, data.X.shape[1]))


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
    seed : int
        Seed of the shuffle (``numpy.random.default_rng``).

    Returns
    -------
    fold : ndarray of shape (n_samples,), intp
        Fold (0..k-1) of each sample.
    """
    rng = np.random.default_rng(seed)
    fold = np.empty(len(y), dtype=np.intp)
    start = 0
    for name in sorted(set(y)):
        members = np.flatnonzero(y == name)
        rng.shuffle(members)
        fold[members] = (start + np.arange(members.size)) % k
        start += members.size
    return fold


def _prior_only(data):
    """Errors and deviance of the rule that knows only the priors."""
    base = int(np.argmax(data.priors))  # first largest prior, as the library's baseline
    idx = np.searchsorted(np.array(data.classes), data.y.astype(str))
    errors = int(np.sum(idx != base))
    with np.errstate(divide="ignore"):
        log_post = np.log(data.priors / data.priors.sum())
    return errors, float(-2.0 * log_post[idx].sum())


def run(data, options, progress=None):
    """Select on all samples, and cross-validate when asked.

    Parameters
    ----------
    data : Labelled
        From :func:`prepare`.
    options : Options
        The selection options.
    progress : vesk.cli.report.Progress, default=None
        Bar of the cross-validation.

    Returns
    -------
    result : dict
        Plain data: classes, options, the prior-only baseline, one entry
        per step (variable, errors, rate, deviance, added, rejected), the
        selected variables and the cross-validation (or None).
    clf : vesk.VeskClassifier
        The selection on all samples.
    """
    started = time.perf_counter()
    table = data.table
    n = len(data.y)
    clf = fit_classifier(data, options)
    steps = []
    recorded = len(clf.errors_)
    deviance_source = "selection" if options.criterion == "deviance" else "refit"
    n_added = len(clf.selected_features_) - clf.n_forced_
    for j in range(recorded):
        v = int(clf.path_[j])
        errors = int(clf.errors_[j])
        if options.criterion == "deviance":
            deviance = float(clf.deviances_[j])
        elif v >= 0:
            deviance = step_deviance(data.X, clf.labels_, clf, j)
        else:
            deviance = None
        steps.append({
            "step": j + 1,
            "variable": table.names[v] if v >= 0 else None,
            "index": v if v >= 0 else None,
            "errors": errors,
            "error_rate": errors / n,
            "deviance": deviance,
            "added": j < n_added,
            "rejected": clf.rejected_ is not None and j == recorded - 1 and j >= n_added,
        })
    base_errors, base_deviance = _prior_only(data)
    result = {
        "data": table.path,
        "label": table.label,
        "n_samples": n,
        "n_variables": int(data.X.shape[1]),
        "classes": [{"name": c, "count": k} for c, k in zip(data.classes, data.counts)],
        "dropped_classes": [{"name": c, "count": k} for c, k in data.dropped_classes],
        "dropped_columns": list(table.dropped),
        "options": options.as_dict(),
        "options_text": options.describe(),
        "priors": [float(v) for v in data.priors],
        "baseline": {"errors": base_errors, "error_rate": base_errors / n,
                     "deviance": base_deviance},
        "forced": [table.names[v] for v in clf.selected_features_[:clf.n_forced_]],
        "steps": steps,
        "selected": [table.names[v] for v in clf.selected_features_],
        "deviance_source": deviance_source,
        "cv": None,
    }
    if options.cv:
        jobs = -1 if options.jobs is None else options.jobs
        result["cv"] = cross_validate(data, options, progress, n_jobs=jobs)
    result["seconds"] = time.perf_counter() - started
    return result, clf


def usable_cores():
    """Number of cores this process may run on.

    Returns
    -------
    cores : int
    """
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def resolve_jobs(jobs, tasks):
    """Threads for ``tasks`` independent tasks.

    Parameters
    ----------
    jobs : int or None
        None: the usable cores; -1: all usable cores; n >= 1: n threads.
    tasks : int

    Returns
    -------
    threads : int
        At least 1, at most ``tasks`` (one thread per task at most).
    """
    if jobs is None or jobs == -1:
        jobs = usable_cores()
    return max(1, min(int(jobs), tasks))


def _training_rows(X, rows):
    # The training rows of a fold in Fortran order: one copy, no temporary.
    out = np.empty((rows.shape[0], X.shape[1]), dtype=np.float64, order="F")
    np.take(X.T, rows, axis=1, out=out.T, mode="clip")
    return out


def _fold(data, options, X, fold, f, jobs=1):
    """Selection on the samples outside fold f; the errors of its samples."""
    test = np.flatnonzero(fold == f)
    train = np.flatnonzero(fold != f)
    clf = _select(options, data, _training_rows(X, train), data.y[train], jobs)
    columns = np.flatnonzero(clf.support_)
    try:
        proba = clf.predict_proba(X[np.ix_(test, columns)])
    except PosteriorOverflow as exc:
        row = int(data.rows[test[exc.sample]])
        ids = data.table.ids
        who = f"sample {ids[row]!r}" if ids else f"sample {row + 1}"
        raise CliError(f"{data.table.path}: {who}: too far from the other samples' classes "
                       "for a cross-validated posterior (its class scores overflow); "
                       "rescale the variables") from None
    predicted = clf.classes_[np.argmax(proba, axis=1)]
    miss = predicted.astype(str) != data.y[test].astype(str)
    return test, miss, int(columns.shape[0])


def cross_validate(data, options, progress=None, n_jobs=None):
    """K-fold error of the whole procedure: selection and fit redone on each training part.

    Parameters
    ----------
    data, options : Labelled, Options
        As for :func:`run`; ``options.cv`` folds, ``options.seed``.
    progress : vesk.cli.report.Progress, default=None
        Advanced after each fold.
    n_jobs : int or None, default=None
        Threads: the folds run at once on up to that many (the library runs
        on each without the interpreter lock) and each fold's selection
        splits its candidates over the threads left per fold; None, one
        thread; -1, the usable cores. The results are the same whatever the
        number.

    Returns
    -------
    cv : dict
        Total and per-fold errors, fold sizes and the number of variables
        each fold selected.

    Raises
    ------
    CliError
        If a held-out sample is so far from the classes that its posterior
        overflows, or a fold's data are refused (the first such fold's
        error).
    """
    K = options.cv
    fold = fold_assignment(data.y, K, options.seed)
    X = data.X  # any memory order: each fold copies its rows once, in Fortran order
    threads = 1 if n_jobs is None else resolve_jobs(n_jobs, K)
    # Threads beyond one per fold go to the candidates of each fold's steps.
    per_fold = 1 if n_jobs is None else max(1, resolve_jobs(n_jobs, 1 << 30) // threads)
    if progress is not None:
        progress.start(K)
    outcomes = [None] * K

    def one(f):
        try:
            outcomes[f] = (True, _fold(data, options, X, fold, f, per_fold))
        except (CliError, MemoryError) as exc:
            outcomes[f] = (False, exc)
        return f

    if threads == 1:
        for f in range(K):
            one(f)
            if not outcomes[f][0]:
                raise outcomes[f][1]
            if progress is not None:
                progress.update(f + 1)
    else:
        with ThreadPoolExecutor(max_workers=threads) as pool:
            for done, _ in enumerate(pool.map(one, range(K)), 1):
                if progress is not None:
                    progress.update(done)
        for ok, value in outcomes:  # the first fold's error, as a serial run gives it
            if not ok:
                raise value
    if progress is not None:
        progress.finish()
    wrong = np.zeros(len(data.y), dtype=bool)
    fold_errors, fold_sizes, fold_selected = [], [], []
    for _, (test, miss, n_selected) in outcomes:
        wrong[test] = miss
        fold_errors.append(int(miss.sum()))
        fold_sizes.append(int(test.shape[0]))
        fold_selected.append(n_selected)
    errors = int(wrong.sum())
    return {
        "folds": K, "seed": options.seed, "stratified": True,
        "errors": errors, "error_rate": errors / len(data.y),
        "fold_errors": fold_errors, "fold_sizes": fold_sizes,
        "fold_n_selected": fold_selected,
    }
