"""The selection procedure behind ``vesk select``, ``predict`` and ``demo``.

Puts the classes and options to the library's rules first (so a class that
is too small, or a fold that leaves one too small, is named in the message
before any work), runs forward selection through the layer the estimators
use (:func:`vesk._forward.forward_select`, then :func:`vesk.core.run`,
without scikit-learn), and estimates the error of the whole procedure by
repeated K-fold cross-validation with everything redone in every fold (see
:mod:`vesk._cv`), the folds on threads.
"""

import re
import time
from dataclasses import dataclass, field

import numpy as np

from .. import _cv, _rules
from .._forward import forward_select, step_deviance
from .._sparse import as_columns
from .errors import CliError
from .messages import fit_error

__all__ = ["Options", "Labelled", "prepare", "run", "fit_classifier", "fold_assignment",
           "cross_validate", "usable_cores", "resolve_jobs"]

fold_assignment = _cv.fold_assignment


@dataclass
class Options:
    """The selection options of the command line.

    Parameters
    ----------
    model : {"linear", "quadratic"}
    criterion : {"error", "deviance"}
    ties : {"index", "deviance"}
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
    repeats : int
        Partitions of the cross-validation, each from its own seed derived
        from ``seed``.
    max_features : int
        Largest model size of the cross-validated curve (capped at the free
        variables).
    jobs : int or None
        Threads to run on; None: the usable cores. The folds of the
        cross-validation run side by side on up to that many threads, and
        each selection splits its candidates over the threads left per fold
        (the selection on all samples over all). The results do not depend
        on it.
    """

    model: str = "linear"
    criterion: str = "error"
    ties: str = "index"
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
    repeats: int = 1
    max_features: int = 20
    jobs: int = None

    def describe(self, tabulated=None, threads=None):
        """One line of the settings, as the report prints it.

        Parameters
        ----------
        tabulated : bool, default=None
            Whether the run built the table: the line says what it did.
        threads : int, default=None
            Threads the run scanned its candidates on.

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
        if tabulated is not None:
            tab += ": table built" if tabulated else ": no table"
        ties = f", ties by {self.ties}" if self.criterion == "error" else ""
        jobs = f", {threads} thread{'s' if threads != 1 else ''}" if threads else ""
        return (f"{self.model} model, {self.criterion} criterion{ties}, {stop}, "
                f"leave-one-out {'yes' if self.loo else 'no'}, priors {priors}, tabulate {tab}, "
                f"var-smoothing {self.var_smoothing:g}{jobs}")

    def as_dict(self):
        """The settings as plain data, for the JSON report.

        Returns
        -------
        options : dict
            priors ``"frequencies"`` stands for None.
        """
        return {
            "model": self.model, "criterion": self.criterion, "ties": self.ties,
            "n_features": self.n_features,
            "loo": self.loo, "tabulate": self.tabulate,
            "priors": "frequencies" if self.priors is None else self.priors,
            "force": self.force, "exclude": self.exclude, "var_smoothing": self.var_smoothing,
            "min_class_size": self.min_class_size, "cv": self.cv, "seed": self.seed,
            "repeats": self.repeats, "max_features": self.max_features,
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


def _model_words(options):
    words = f"the {options.model} model"
    return words + " with --loo" if options.loo else words


def _model_options(options):
    return _rules.options(model=options.model, loo=bool(options.loo))


def _class_problem(problem, where, options, classes, counts, n, fold=None):
    """A CliError for the library's refusal of the classes (of one training fold)."""
    K = len(classes)
    code, _, k, value, need, _ = problem
    if code == _rules.E_CLASS_SIZE:
        name, count = classes[k - 1], counts[k - 1]
        if fold is None:
            return CliError(
                f"{where}: class {name!r} has {count} sample{'s' if count != 1 else ''}; "
                f"{_model_words(options)} needs at least {need} per class "
                f"(--min-class-size {need} drops smaller classes)")
        return CliError(
            f"{where}: class {name!r} has {count} sample{'s' if count != 1 else ''}, "
            f"too few for --cv {fold}: a training fold keeps {value} and "
            f"{_model_words(options)} needs {need} (use fewer folds or "
            f"--min-class-size to drop the class)")
    if code == _rules.E_DOF:
        more = "more samples than" if need == 1 else "at least two more samples than"
        if fold is None:
            return CliError(f"{where}: {_model_words(options)} needs {more} classes, got "
                            f"{n} samples in {K} classes")
        return CliError(f"{where}: too few samples for --cv {fold}: a training fold keeps "
                        f"{value + K} samples of {K} classes and {_model_words(options)} "
                        f"needs {more} classes")
    return CliError(f"{where}: {_rules.describe(problem, n=n, K=K)}")


def _check_folds(codes, data_y, classes, counts, where, options, p):
    """Refuse folds whose training samples leave a class too small for the model."""
    k = options.cv
    folds = _cv.repeat_partitions(data_y, k, options.seed, options.repeats)
    opts = _model_options(options)
    for rep in _cv.partition_splits(folds):
        for train, _ in rep:
            problem = _rules.check(_rules.MODEL, train.size, max(p, 1), len(classes),
                                   y=codes[train], opts=opts)
            if problem is not None:
                raise _class_problem(problem, where, options, classes, counts, train.size,
                                     fold=k)


#: A prior as written: a decimal number, no digit separators.
_NUMBER = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?")


def _priors_forms():
    from .main import PRIORS_FORMS

    return PRIORS_FORMS


def _prior_number(text):
    if not _NUMBER.fullmatch(text):
        raise CliError(f"--priors: not a number: {text!r} (write plain decimals such as 0.25 or "
                       "1e-3)")
    return float(text)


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
    if named:
        for item in given:
            name, value = (part.strip() for part in item.rsplit("=", 1))
            if name not in classes:
                raise CliError(f"--priors: no class named {name!r} "
                               f"(classes: {', '.join(classes)})")
            if name in values:
                raise CliError(f"--priors: class {name!r} is given twice")
            values[name] = _prior_number(value)
        missing = [c for c in classes if c not in values]
        if missing:
            raise CliError(f"--priors: no prior for class {missing[0]!r}")
        priors = np.array([values[c] for c in classes])
    else:
        if len(given) == 1 and not _NUMBER.fullmatch(given[0]):
            raise CliError(f"--priors: {given[0]!r} is neither a number nor a keyword; "
                           f"{_priors_forms()}")
        numbers = [_prior_number(v) for v in given]
        if len(given) != K:
            raise CliError(f"--priors: {len(given)} values for {K} classes "
                           f"({', '.join(classes)}, in this order)")
        priors = np.array(numbers)
    if _rules.check(_rules.PRIORS, 0, 0, K, priors=priors) is not None:
        raise CliError("--priors: values must be finite, non-negative and not all zero")
    return priors


def _indices(names, table, option):
    position = {name: j for j, name in enumerate(table.names)}
    out = []
    for name in names:
        if name not in position:
            hint = ""
            if name.strip() != name and name.strip() in position:
                hint = f" (names are taken as written: {name.strip()!r} is one)"
            elif any("," in other for other in position):
                hint = (' (a name that holds a comma is written in double quotes: '
                        f'{option} \'"a,b"\')')
            raise CliError(f"{table.path}: {option}: no variable named {name!r}{hint}")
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
    classes, codes, counts = np.unique(y.astype(str), return_inverse=True, return_counts=True)
    classes = [str(c) for c in classes]
    counts = [int(k) for k in counts]
    codes = (codes + 1).astype(np.int32)
    where = f"{path}: column {label}"
    if len(classes) < 2:
        dropped = f" after dropping classes smaller than {options.min_class_size}" if small else ""
        only = f" ({classes[0]!r})" if classes else ""
        raise CliError(f"{where}: only one class{only}{dropped}; at least two are needed")
    n = int(keep.sum())
    p = table.X.shape[1]
    problem = _rules.check(_rules.MODEL, n, max(p, 1), len(classes), y=codes,
                           opts=_model_options(options))
    if problem is not None:
        raise _class_problem(problem, where, options, classes, counts, n)
    if options.cv is not None:
        if not 2 <= options.cv <= n:
            raise CliError(f"--cv: the number of folds must be between 2 and the number of "
                           f"samples ({n}), got {options.cv}")
        _check_folds(codes, y.astype(str), classes, counts, where, options, p)
    forced = _indices(options.force, table, "--force")
    excluded = _indices(options.exclude, table, "--exclude")
    fixed = 0 if options.n_features == "auto" else int(options.n_features)
    flags = [np.zeros(p, dtype=np.int32), np.zeros(p, dtype=np.int32)]
    flags[0][forced] = 1
    flags[1][excluded] = 1
    opts = _rules.options(steps=fixed, tabulate=options.tabulate,
                          threads=selection_threads(options, p))
    problem = _rules.check(_rules.SELECTION, n, p, len(classes), forced=flags[0],
                           excluded=flags[1], opts=opts)
    if problem is not None:
        raise _selection_problem(problem, table, options)
    priors = _resolve_priors(options.priors, classes, counts)
    X = table.X if keep.all() else table.X[keep]
    return Labelled(table=table, X=X, y=y, classes=classes, counts=counts,
                    dropped_classes=small, priors=priors, forced=forced, excluded=excluded,
                    rows=np.flatnonzero(keep))


def _selection_problem(problem, table, options):
    """A CliError for the library's refusal of the selection options."""
    code, _, index, value, low, high = problem
    if code == _rules.E_OVERLAP:
        return CliError(f"--force, --exclude: {table.names[index - 1]!r} is both forced in "
                        "and excluded")
    if code == _rules.E_STEPS:
        F, free = low - 1, high - low + 1
        return CliError(
            f"--n-features: {value} is out of range: with {F} forced-in and {free} free "
            f"variables it must be more than {F} and at most {F + free}")
    if code == _rules.E_TABULATE:
        return CliError(f"--tabulate yes: the table serves a run on one thread, not {value}; "
                        "use --jobs 1 or --tabulate auto")
    return CliError(f"{table.path}: {_rules.describe(problem, n=0, K=0)}")


def _mask(indices, p):
    mask = np.zeros(p, dtype=bool)
    mask[list(indices)] = True
    return mask


def selection_threads(options, p):
    """Threads of the selection on all samples: --jobs, or one when --tabulate yes asks for the table.

    The table serves a run on one thread; with --jobs N > 1 beside it the
    library's rules refuse the pair.
    """
    if options.tabulate is True and options.jobs is None:
        return 1
    return resolve_jobs(options.jobs, p)


def fit_classifier(data, options, jobs=None):
    """Selection on all samples.

    Parameters
    ----------
    data, options : Labelled, Options
        As for :func:`run`.
    jobs : int, default=None
        Threads; :func:`selection_threads` when None.

    Returns
    -------
    selection : vesk._forward.Selection
        Fitted on ``data.X``, ``data.y``: the attributes of
        :class:`vesk.VeskClassifier` (``support_``, ``selected_features_``,
        ``errors_``, ...), ``classes_``, the class numbers ``labels_``, and
        ``predict_proba`` of samples given on the selected columns
        (ascending order).
    """
    X = as_columns(data.X)
    n, p = X.shape
    labels = _class_numbers(data)
    fixed = None if options.n_features == "auto" else int(options.n_features)
    try:
        result = forward_select(
            X, labels, len(data.classes), quadratic=options.model == "quadratic",
            deviance=options.criterion == "deviance", fixed=fixed, loo=bool(options.loo),
            tabulate=options.tabulate, priors=data.priors, forced=_mask(data.forced, p),
            excluded=_mask(data.excluded, p), var_smoothing=float(options.var_smoothing),
            ties=options.ties, n_jobs=selection_threads(options, p) if jobs is None else jobs)
    except _rules.CheckError as exc:
        raise _selection_problem(exc.problem, data.table, options) from None
    except (ValueError, TypeError) as exc:
        raise fit_error(exc, data.table, options.var_smoothing) from None
    result.classes_ = np.array(data.classes, dtype=object)
    result.labels_ = labels
    return result


def short_run(clf, options, n_samples):
    """What a fixed-size run that added fewer variables than asked did, or None.

    Returns
    -------
    short : dict or None
        ``asked`` and ``added`` variables (beyond the forced-in ones) and
        the ``reason`` no more could be added.
    """
    if options.n_features == "auto":
        return None
    asked = int(options.n_features) - clf.n_forced_
    added = len(clf.selected_features_) - clf.n_forced_
    if added >= asked:
        return None
    return {"asked": asked, "added": added,
            "reason": _cv.short_reason(n_samples)}


def _prior_only(data, errors):
    """Errors (the library's count) and deviance of the rule that knows only the priors."""
    idx = np.searchsorted(np.array(data.classes), data.y.astype(str))
    with np.errstate(divide="ignore"):
        log_post = np.log(_normalised(data.priors))
    return errors, float(-2.0 * log_post[idx].sum())


def _normalised(priors):
    """Priors summing to one, whatever their size.

    Divided by their sum when it is finite (ordinary priors keep their
    bits); scaled by the largest first when the sum overflows (1e308,1e308).
    """
    with np.errstate(over="ignore"):
        total = priors.sum()
    if np.isfinite(total):
        return priors / total
    scaled = priors / priors.max()
    return scaled / scaled.sum()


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
    # The run computes the deviance under the deviance criterion and of the
    # candidate it takes under ties by deviance; otherwise it is refitted.
    by_run = options.criterion == "deviance" or options.ties == "deviance"
    deviance_source = "selection" if by_run else "refit"
    n_added = len(clf.selected_features_) - clf.n_forced_
    for j in range(recorded):
        v = int(clf.path_[j])
        errors = int(clf.errors_[j])
        if by_run:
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
    base_errors, base_deviance = _prior_only(data, clf.run_.baseline)
    result = {
        "data": table.path,
        "label": table.label,
        "id_column": table.id_name,
        "id_reason": table.id_reason,
        "n_samples": n,
        "n_variables": int(data.X.shape[1]),
        "classes": [{"name": c, "count": k} for c, k in zip(data.classes, data.counts)],
        "dropped_classes": [{"name": c, "count": k} for c, k in data.dropped_classes],
        "dropped_columns": list(table.dropped),
        "options": options.as_dict(),
        "options_text": options.describe(clf.tabulated_, clf.n_threads_),
        "tabulated": clf.tabulated_,
        "threads": clf.n_threads_,
        "priors": [float(v) for v in data.priors],
        "baseline": {"errors": base_errors, "error_rate": base_errors / n,
                     "deviance": base_deviance},
        "forced": [table.names[v] for v in clf.selected_features_[:clf.n_forced_]],
        "steps": steps,
        "selected": [table.names[v] for v in clf.selected_features_],
        "deviance_source": deviance_source,
        "short": short_run(clf, options, n),
        "swamped": [table.names[v] for v in clf.full_.swamped],
        "epsilon": float(clf.epsilon_),
        "index_ties": {"selection": clf.index_ties_, "curve": None},
        "cv": None,
    }
    if options.cv:
        jobs = -1 if options.jobs is None else options.jobs
        result["cv"] = cv = cross_validate(data, options, progress, n_jobs=jobs)
        if cv["curve"] is not None:
            training = training_curve(data, options)
            cv["curve"]["training_variables"] = training["variables"]
            cv["curve"]["training_errors"] = training["errors"]
            result["index_ties"]["curve"] = training["index_ties"]
    result["seconds"] = time.perf_counter() - started
    return result, clf


def usable_cores():
    """Number of CPUs this process may run on (its affinity).

    Returns
    -------
    cores : int
    """
    return _rules.usable_cpus()


def resolve_jobs(jobs, tasks):
    """Threads for ``tasks`` independent tasks.

    Parameters
    ----------
    jobs : int or None
        None: every usable CPU (the command line's default); otherwise as
        ``n_jobs`` everywhere (:func:`vesk._rules.threads`).
    tasks : int

    Returns
    -------
    threads : int
        At least 1, at most ``tasks`` and twice the usable CPUs.
    """
    return _rules.threads(-1 if jobs is None else jobs, tasks, name="--jobs")


def _class_numbers(data):
    """Class number 1..K of each sample, in the sorted order of ``data.classes``."""
    return (np.searchsorted(np.array(data.classes), data.y.astype(str)) + 1).astype(np.int32)


def settings_for(data, options, priors):
    """The shared cross-validation settings of these options.

    Parameters
    ----------
    data, options : Labelled, Options
    priors : None or ndarray
        None: each fit uses the class frequencies of its samples.

    Returns
    -------
    settings : vesk._cv.Settings
    """
    p = data.X.shape[1]
    forced = np.zeros(p, dtype=bool)
    forced[data.forced] = True
    excluded = np.zeros(p, dtype=bool)
    excluded[data.excluded] = True
    return _cv.Settings(
        quadratic=options.model == "quadratic", deviance=options.criterion == "deviance",
        ties=options.ties, loo=options.loo, tabulate=options.tabulate, priors=priors,
        var_smoothing=options.var_smoothing, forced=forced, excluded=excluded,
        n_features=options.n_features)


def curve_size(data, options):
    """M: the largest model size of the curve, beyond the forced-in variables."""
    free = data.X.shape[1] - len(data.forced) - len(data.excluded)
    return min(options.max_features, free)


def training_curve(data, options):
    """The fixed-size run of M variables on all samples: training errors by model size.

    Returns
    -------
    curve : dict
        ``variables`` added at each size and their ``errors`` (training),
        as many as the run added, and ``index_ties``: the steps that took
        the lowest-numbered of several tied candidates after the error had
        stopped falling.
    """
    M = curve_size(data, options)
    if not M:
        return {"variables": [], "errors": [], "index_ties": 0}
    X = as_columns(data.X)
    labels = _class_numbers(data)
    settings = settings_for(data, options, data.priors)
    F = len(data.forced)
    try:
        rule = _cv.fit_rule(X, labels, len(data.classes), settings)
    except ValueError as exc:
        raise fit_error(exc, data.table, options.var_smoothing) from None
    run, order = _cv.run_selection(X, labels, rule, settings, F + M)
    added = order[F:]
    return {"variables": [data.table.names[v] for v in added],
            "errors": [int(run.errors[j]) for j in range(added.size)],
            "index_ties": run.index_ties}


def _who(data, row):
    row = int(data.rows[row])
    ids = data.table.ids
    return f"sample {ids[row]!r}" if ids else f"sample {row + 1}"


def cross_validate(data, options, progress=None, n_jobs=None):
    """Repeated K-fold error of the whole procedure, the curve by model size, stability.

    Each fold redoes the smoothing, the fit, the priors (its training
    samples' class frequencies unless priors were given) and the
    selection on its training samples; see :mod:`vesk._cv`.

    Parameters
    ----------
    data, options : Labelled, Options
        As for :func:`run`; ``options.cv`` folds, ``options.repeats``
        partitions from ``options.seed``, ``options.max_features``.
    progress : vesk.cli.report.Progress, default=None
        Advanced after each fold.
    n_jobs : int or None, default=None
        Folds run at once, on threads (the library runs on each without the
        interpreter lock): None, one thread; -1, the usable cores; never more
        than the folds. The results are the same whatever the number.

    Returns
    -------
    cv : dict
        Plain data: the fold of every sample in every repeat, the priors
        and smoothing of every fold, the procedure's errors by fold and
        repeat, the curve by model size, the stability counts.

    Raises
    ------
    CliError
        If a held-out sample is so far from the classes that its posterior
        overflows, or a fold's variances cannot be fitted.
    """
    K = options.cv
    X = as_columns(data.X, order="K")  # any order: each split copies its rows once
    labels = _class_numbers(data)
    priors = None if options.priors is None else data.priors
    settings = settings_for(data, options, priors)
    folds = _cv.repeat_partitions(data.y.astype(str), K, options.seed, options.repeats)
    splits = _cv.partition_splits(folds)
    M = curve_size(data, options)
    # All the threads: the splits take one each, the rest split candidates.
    threads = 1 if n_jobs is None else resolve_jobs(n_jobs, 1 << 30)
    report = None
    if progress is not None:
        report = lambda done, total: (progress.start(total) if done == 0  # noqa: E731
                                      else progress.update(done))
    try:
        outcome = _cv.cross_validate(X, labels, len(data.classes), settings, splits, M,
                                     n_jobs=threads, progress=report)
    except _cv.HeldOutOverflow as exc:
        raise CliError(f"{data.table.path}: {_who(data, exc.row)}: too far from the other "
                       "samples' classes for a cross-validated posterior (its class scores "
                       "overflow); rescale the variables") from None
    except ValueError as exc:
        raise fit_error(exc, data.table, options.var_smoothing) from None
    finally:
        if progress is not None:
            progress.finish()
    return cv_report(data, options, outcome)


def cv_report(data, options, outcome):
    """The plain-data cross-validation report of an outcome of :func:`vesk._cv.cross_validate`."""
    names = data.table.names
    summ = outcome.summary
    n = outcome.n_samples
    F = outcome.n_forced
    ids = data.table.ids
    samples = [ids[int(r)] if ids else int(r) + 1 for r in data.rows]
    stability = summ["stability"]
    order = sorted(np.flatnonzero(stability), key=lambda v: (-int(stability[v]), int(v)))
    curve = None
    if outcome.max_features:
        sizes = list(range(F + 1, F + outcome.max_features + 1))
        short = [{"repeat": r, "fold": f, "added": int(outcome.reached[r, f])}
                 for r in range(outcome.reached.shape[0])
                 for f in range(outcome.reached.shape[1])
                 if outcome.reached[r, f] < outcome.max_features]
        curve = {
            "sizes": sizes,
            "fold_errors": outcome.curve_errors.tolist(),
            "repeat_error_rates": summ["curve_repeat_rates"].tolist(),
            "error_rate": summ["curve_mean"].tolist(),
            "se": summ["curve_se"].tolist(),
            "lowest": sizes[summ["best"]],
            "within_one_se": sizes[summ["one_se"]],
            "fold_variables": [[[names[v] for v in path] for path in rep]
                               for rep in outcome.paths],
            "short_folds": short,
        }
    return {
        "folds": options.cv, "repeats": options.repeats, "seed": options.seed,
        "stratified": True,
        "repeat_seeds": "numpy.random.SeedSequence(seed, spawn_key=(repeat,))",
        "priors_per_fold": "class frequencies of the training samples"
                           if options.priors is None else "as given",
        "samples": samples,
        "fold_of_sample": outcome.fold_of().tolist(),
        "fold_sizes": outcome.test_sizes.tolist(),
        "fold_priors": outcome.priors.tolist(),
        "fold_epsilon": outcome.epsilon.tolist(),
        "fold_errors": outcome.split_errors.tolist(),
        "fold_selected": [[[names[v] for v in sel] for sel in rep] for rep in outcome.selected],
        "fold_n_selected": [[int(sel.size) for sel in rep] for rep in outcome.selected],
        "repeat_errors": summ["repeat_errors"].tolist(),
        "repeat_error_rates": summ["repeat_rates"].tolist(),
        "error_rate": summ["error_rate"],
        "se": summ["error_se"],
        "se_over": summ["se_over"],
        "n_samples": n,
        "curve": curve,
        "stability": [{"variable": names[v], "count": int(stability[v])} for v in order],
        "n_splits": int(outcome.test_sizes.size),
    }
