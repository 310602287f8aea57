"""Printing results: the step table, JSON, and a progress bar for standard error."""

import json
import math
import sys
import time

from .cv_text import cv_lines

__all__ = ["format_result", "to_json", "Progress"]


def _rate(value):
    return f"{100.0 * value:5.1f}%"


def _deviance(value):
    if value is None:
        return "-"
    if math.isinf(value) or math.isnan(value):
        return str(value)
    return f"{value:.4f}"


def format_result(result, title="vesk select"):
    """The human-readable report of one selection run.

    Parameters
    ----------
    result : dict
        As :func:`vesk.cli.procedure.run` returns it.
    title : str, default="vesk select"
        First words of the heading line.

    Returns
    -------
    text : str
        The heading, the step table, the selected variables and the
        cross-validated error, one line each, ending in a newline.
    """
    classes = ", ".join(f"{c['name']} {c['count']}" for c in result["classes"])
    lines = [
        f"{title}: {result['data']}",
        f"  label {result['label']}: {len(result['classes'])} classes ({classes}); "
        f"{result['n_samples']} samples, {result['n_variables']} variables",
    ]
    if result.get("id_reason"):
        lines.append(_ids_line(result))
    if result["dropped_classes"]:
        gone = ", ".join(f"{c['name']} ({c['count']})" for c in result["dropped_classes"])
        lines.append(f"  dropped classes with fewer than "
                     f"{result['options']['min_class_size']} samples: {gone}")
    if result["dropped_columns"]:
        shown = ", ".join(result["dropped_columns"][:8])
        more = ", ..." if len(result["dropped_columns"]) > 8 else ""
        lines.append(f"  dropped non-numeric columns: {shown}{more}")
    lines.append(f"  {result['options_text']}")
    if result.get("swamped"):
        shown = ", ".join(result["swamped"][:5]) + (", ..." if len(result["swamped"]) > 5 else "")
        lines.append(f"  warning: the smoothing ({result['epsilon']:.3g}) exceeds 100 times the "
                     f"variance of {len(result['swamped'])} variable(s): {shown}; standardise "
                     "the variables or use --var-smoothing 0")
    if result["forced"]:
        lines.append(f"  forced in: {', '.join(result['forced'])}")
    lines.append("")

    names = [s["variable"] or "(none)" for s in result["steps"]]
    width = max([len("variable"), len("(prior only)")] + [len(v) for v in names])
    n = result["n_samples"]
    count_width = max(len("errors"), len(f"{n}/{n}"))
    lines.append(f"  {'step':>4}  {'variable':<{width}}  {'errors':>{count_width}}  "
                 f"{'rate':>6}  {'deviance':>10}")
    base = result["baseline"]
    lines.append(f"  {0:>4}  {'(prior only)':<{width}}  {base['errors']:>{count_width}}  "
                 f"{_rate(base['error_rate']):>6}  {_deviance(base['deviance']):>10}")
    rejected = None
    for step, name in zip(result["steps"], names):
        mark = ""
        if step["rejected"]:
            mark = "  <- rejected: no fewer errors, not added"
            rejected = step
        elif not step["added"]:
            mark = "  (not added)"
        lines.append(f"  {step['step']:>4}  {name:<{width}}  {step['errors']:>{count_width}}  "
                     f"{_rate(step['error_rate']):>6}  {_deviance(step['deviance']):>10}{mark}")
    if result["deviance_source"] == "refit" and result["steps"]:
        lines.append("  (deviance of each step's model, computed afterwards: the error "
                     "criterion computes none)")
    lines.append("")
    selected = result["selected"]
    lines.append(f"  selected ({len(selected)}): {', '.join(selected) if selected else 'none'}")
    if rejected is not None:
        lines.append(f"  stopped: the best next candidate, {rejected['variable']}, would leave "
                     f"{rejected['errors']} error{'s' if rejected['errors'] != 1 else ''}")
    short = result.get("short")
    if short:
        lines.append(f"  ended short: {short['added']} of {short['asked']} variables added; "
                     f"no more could be: {short['reason']}")
    elif rejected is None and result["options"]["n_features"] == "auto":
        lines.append(_stop_line(result))
    ties = index_ties_line(result)
    if ties:
        lines.append(ties)
    lines += cv_lines(result)
    return "\n".join(lines) + "\n"


def index_ties_line(result):
    """The note that steps took a candidate by index among tied ones, or None.

    Said once, when a run (the selection on all samples, or the fixed-size
    run of the curve) took the lowest-numbered of several candidates tied
    at the fewest training errors (under ``--ties deviance``: and at the
    same deviance) after the error had stopped falling.
    """
    ties = result.get("index_ties") or {}
    count = sum(v for v in ties.values() if v)
    if not count:
        return None
    steps = f"{count} step{'s' if count != 1 else ''}"
    if result["options"].get("ties") == "deviance":
        return (f"  note: {steps} took the lowest-numbered of several candidates tied at the "
                "fewest training errors and the same deviance (exactly equal in double "
                "precision, as once the classes are far apart) after the error had stopped "
                "falling: their variables say nothing about the classes")
    return (f"  note: {steps} took the lowest-numbered of several candidates tied at the fewest "
            "training errors after the error had stopped falling (their variables say nothing "
            "about the classes); --ties deviance breaks such ties by deviance")


def _stop_line(result):
    # An automatic run that rejected no candidate ran out of candidates.
    steps = result["steps"]
    if steps and steps[-1]["variable"] is None and steps[-1]["errors"] == result["n_samples"] \
            and result["options"]["criterion"] == "error" and _free(result):
        return (f"  stopped: every remaining candidate misclassifies all {result['n_samples']} "
                "training samples")
    return "  stopped: no candidate left: every variable is in the model or excluded"


def _free(result):
    return (result["n_variables"] - len(result["selected"])
            - len(result["options"]["exclude"])) > 0


def _ids_line(result):
    # Which column holds the sample ids, and why: it is never guessed silently.
    from .errors import quote

    if result["id_column"] is None:
        return f"  sample ids: {result['id_reason']}; samples are numbered by row"
    return f"  sample ids: column {quote(result['id_column'])} ({result['id_reason']})"


def _clean(value):
    """JSON has no infinities or NaN: write them as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    return value


def to_json(obj):
    """Indented JSON text of a result; infinities and NaN become null.

    Parameters
    ----------
    obj : dict, list or scalar
        Plain data (str, int, float, bool, None, lists and dicts of them).

    Returns
    -------
    text : str
        Strict JSON ending in a newline.
    """
    return json.dumps(_clean(obj), indent=2, allow_nan=False) + "\n"


class Progress:
    """A one-line bar on standard error (done/total, time left), drawn only on a terminal.

    Parameters
    ----------
    label : str
        Text in front of the bar.
    stream : text file, default=None
        Where to draw; ``sys.stderr`` when None.
    """

    def __init__(self, label, stream=None):
        self.label = label
        self.stream = stream if stream is not None else sys.stderr
        try:
            self.enabled = self.stream.isatty()
        except (AttributeError, ValueError):
            self.enabled = False
        self.total = 0
        self.shown = 0

    def start(self, total):
        """Begin a bar of ``total`` steps.

        Parameters
        ----------
        total : int
            Number of steps.

        Returns
        -------
        None
        """
        self.total = total
        self.started = time.perf_counter()
        self.update(0)

    def update(self, done, width=30):
        """Redraw the bar with ``done`` steps finished and the time left at their pace.

        Parameters
        ----------
        done : int
            Steps finished, 0..total.
        width : int, default=30
            Characters of the bar.

        Returns
        -------
        None
        """
        if not self.enabled or not self.total:
            return
        filled = width * done // self.total
        bar = "#" * filled + "-" * (width - filled)
        left = ""
        if 0 < done < self.total:
            seconds = (time.perf_counter() - self.started) / done * (self.total - done)
            left = f", {seconds:.0f} s left"
        line = f"{self.label} [{bar}] {done}/{self.total}{left}"
        self.stream.write("\r" + line + " " * max(0, self.shown - len(line)))
        self.shown = len(line)
        self.stream.flush()

    def finish(self):
        """Erase the bar, so the next output starts on a clean line.

        Returns
        -------
        None
        """
        if self.enabled and self.total:
            self.stream.write("\r" + " " * self.shown + "\r")
            self.stream.flush()
