"""The cross-validation part of the text report: error, repeats, curve by size, stability."""

__all__ = ["cv_lines", "STABILITY_SHOWN"]

STABILITY_SHOWN = 20


def _pct(value):
    if value is None or value != value:
        return "-"
    return f"{100.0 * value:.1f}%"


def _plural(count, word):
    return f"{count} {word}{'' if count == 1 else 's'}"


def _procedure_lines(cv, n):
    R = cv["repeats"]
    counts = [c for rep in cv["fold_n_selected"] for c in rep]
    low, high = min(counts), max(counts)
    spread = f"{low}" if low == high else f"{low}-{high}"
    over = {"repeats": "over the repeats", "splits": "over the folds"}.get(cv["se_over"])
    se = f" (SE {_pct(cv['se'])} {over})" if over else ""
    design = (f"{cv['folds']}-fold, stratified, {_plural(R, 'repeat')}, seed {cv['seed']}; "
              "fit, priors and selection redone in each fold")
    if R == 1:
        figure = f"{cv['repeat_errors'][0]}/{n} = {_pct(cv['error_rate'])}"
    else:
        figure = f"mean {_pct(cv['error_rate'])}"
    lines = [f"  cross-validated error ({design}): {figure}{se}; "
             f"{spread} variable{'s' if high != 1 else ''} per fold"]
    if R > 1:
        errors = ", ".join(str(e) for e in cv["repeat_errors"])
        lines.append(f"  errors of the {R} repeats (of {n}): {errors}")
    return lines


def _curve_lines(cv, n):
    curve = cv["curve"]
    folds = sum(len(rep) for rep in cv["fold_sizes"])
    names = curve["training_variables"]
    width = max([len("added on all samples")] + [len(v) for v in names])
    over = {"repeats": "over the repeats", "splits": "over the folds"}.get(cv["se_over"], "")
    lines = ["", f"  held-out error by model size (a selection of exactly that size made in "
                 f"each fold; SE {over}):",
             f"  {'size':>4}  {'added on all samples':<{width}}  {'training':>8}  "
             f"{'held-out':>8}  {'SE':>6}"]
    for j, size in enumerate(curve["sizes"]):
        name = names[j] if j < len(names) else "-"
        train = _pct(curve["training_errors"][j] / n) if j < len(names) else "-"
        marks = []
        if size == curve["lowest"]:
            marks.append("lowest")
        if size == curve["within_one_se"]:
            marks.append("smallest within 1 SE of the lowest")
        mark = "  <- " + ", and ".join(marks) if marks else ""
        lines.append(f"  {size:>4}  {name:<{width}}  {train:>8}  "
                     f"{_pct(curve['error_rate'][j]):>8}  {_pct(curve['se'][j]):>6}{mark}")
    short = curve["short_folds"]
    if short:
        fewest = min(s["added"] for s in short)
        lines.append(f"  in {len(short)} of {folds} folds the {len(curve['sizes'])}-variable run "
                     f"ended short (fewest added: {fewest}): every remaining candidate "
                     "misclassified all training samples; larger sizes keep its last model")
    if len(names) < len(curve["sizes"]):
        lines.append(f"  on all samples the run added {len(names)} of {len(curve['sizes'])}: "
                     "every remaining candidate misclassifies all training samples")
    return lines


def _stability_lines(cv):
    folds = sum(len(rep) for rep in cv["fold_sizes"])
    shown = cv["stability"][:STABILITY_SHOWN]
    if not shown:
        return []
    more = len(cv["stability"]) - len(shown)
    rest = f"; {more} more in --json" if more > 0 else ""
    lines = ["", f"  stability: folds (of {folds}) in which the procedure selected each variable, "
                 f"most often first{rest}:",
             f"  {'folds':>5}  variable"]
    lines += [f"  {s['count']:>5}  {s['variable']}" for s in shown]
    return lines


def cv_lines(result):
    """The report's lines on cross-validation (none without it).

    Parameters
    ----------
    result : dict
        As :func:`vesk.cli.procedure.run` returns it.

    Returns
    -------
    lines : list of str
    """
    cv = result["cv"]
    if not cv:
        return []
    n = result["n_samples"]
    lines = _procedure_lines(cv, n)
    if cv["curve"] is not None:
        lines += _curve_lines(cv, n)
    lines += _stability_lines(cv)
    return lines
