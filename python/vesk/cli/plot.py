"""Plot of a selection run: training and held-out error by model size, deviance by step.

matplotlib takes about 0.3 s to load, so it is loaded when the plot is
drawn, after the tables are printed; before the work only its presence is
checked. The figure is drawn by the Agg canvas without pyplot, and laid out
with fixed margins rather than by a trial drawing.
"""

from .atomic import atomic_path
from .errors import CliError, quote

__all__ = ["require_matplotlib", "matplotlib_installed", "plot_results", "plot_format",
           "MatplotlibUnavailable"]

INSTALL_HINT = "apt-get install python3-matplotlib"


class MatplotlibUnavailable(CliError):
    """matplotlib was found but cannot be imported, so nothing is drawn."""


#: File formats of the plot, by the file's extension.
FORMATS = {".png": "png", ".pdf": "pdf", ".svg": "svg"}


def plot_format(path, option="--plot"):
    """The plot's file format, from the extension of ``path``.

    Parameters
    ----------
    path : str
        The plot file.
    option : str, default="--plot"
        The option that named it, for the message.

    Returns
    -------
    format : {"png", "pdf", "svg"}

    Raises
    ------
    CliError
        For any other extension, or none.
    """
    import os

    ext = os.path.splitext(path)[1].lower()
    if ext not in FORMATS:
        got = f"'{ext}'" if ext else "no extension"
        raise CliError(f"{option} {quote(path)}: the file name must end in .png, .pdf or "
                       f".svg (the format), got {got}")
    return FORMATS[ext]


def matplotlib_installed():
    """Whether matplotlib can be found, without loading it.

    Returns
    -------
    found : bool
    """
    import importlib.util

    return importlib.util.find_spec("matplotlib") is not None


def require_matplotlib(option="--plot"):
    """Import matplotlib's package (not its plotting modules), or fail before any work.

    Parameters
    ----------
    option : str, default="--plot"
        The option that asked for a plot, for the message.

    Returns
    -------
    None

    Raises
    ------
    CliError
        If matplotlib cannot be imported; the message says how to install it.
    """
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise CliError(f"{option} needs matplotlib, which is not installed; "
                       f"install it with: {INSTALL_HINT}") from None


def _panel(ax, result):
    n = result["n_samples"]
    steps = [0] + [s["step"] for s in result["steps"]]
    rates = [result["baseline"]["error_rate"]] + [s["error_rate"] for s in result["steps"]]
    cv = result["cv"]
    curve = cv["curve"] if cv else None
    if curve and curve["training_errors"]:
        # The fixed-size run on all samples: the steps' errors and beyond.
        steps = [0] + [curve["sizes"][j] for j in range(len(curve["training_errors"]))]
        rates = [result["baseline"]["error_rate"]] + [e / n for e in curve["training_errors"]]
    ax.plot(steps, [100 * r for r in rates], "o-", ms=3, color="tab:blue",
            label="training error (all samples)")
    rejected = [s for s in result["steps"] if s["rejected"]]
    if rejected:
        ax.plot([s["step"] for s in rejected], [100 * s["error_rate"] for s in rejected], "o",
                ms=11, mfc="none", color="tab:red", label="rejected candidate (automatic stop)")
    if curve:
        sizes = curve["sizes"]
        mean = [100 * v for v in curve["error_rate"]]
        se = [100 * v if v == v else 0.0 for v in curve["se"]]
        over = "repeats" if cv["se_over"] == "repeats" else "folds"
        ax.fill_between(sizes, [m - e for m, e in zip(mean, se)],
                        [m + e for m, e in zip(mean, se)], color="tab:green", alpha=0.2,
                        label=f"\u00b11 SE (over the {over})")
        ax.plot(sizes, mean, "s-", ms=3, color="tab:green",
                label=f"held-out error ({cv['folds']}-fold x {cv['repeats']})")
        for size, marker, words in [(curve["lowest"], "v", "lowest"),
                                    (curve["within_one_se"], "D", "smallest within 1 SE")]:
            ax.plot([size], [mean[sizes.index(size)]], marker, ms=8, color="black",
                    mfc="none", label=f"{words}: {size}")
    if cv:
        ax.axhline(100 * cv["error_rate"], color="tab:purple", ls="--",
                   label=f"automatic procedure, held out: {100 * cv['error_rate']:.1f}%")
    from matplotlib.ticker import MaxNLocator
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xlim(-0.5, max(steps + (curve["sizes"] if curve else [])) + 0.5)
    ax.set_xlabel("variables in the model")
    ax.set_ylabel(f"error rate, % (of {n} samples)")
    ax.set_ylim(bottom=0)
    names = ", ".join(c["name"] for c in result["classes"])
    # A title at a fixed height: placing it by itself measures every axis.
    ax.set_title(f"{result['label']}: {names}", fontsize=10, y=1.0)

    dev = [(0, result["baseline"]["deviance"])]
    dev += [(s["step"], s["deviance"]) for s in result["steps"] if s["deviance"] is not None]
    dev = [(x, d) for x, d in dev if d is not None and d == d and abs(d) != float("inf")]
    handles, labels = ax.get_legend_handles_labels()
    if dev:
        right = ax.twinx()
        right.plot([x for x, _ in dev], [d for _, d in dev], "s:", color="tab:orange",
                   label="deviance (training, selection's steps)")
        right.set_ylabel("deviance", color="tab:orange")
        right.set_ylim(bottom=0)
        h2, l2 = right.get_legend_handles_labels()
        handles, labels = handles + h2, labels + l2
    ax.legend(handles, labels, fontsize=7, loc="upper right")


def plot_results(results, path, option="--plot"):
    """Draw one panel per result and write the file atomically.

    Parameters
    ----------
    results : list of dict
        Results of :func:`vesk.cli.procedure.run`: the training error and
        deviance by step, the rejected candidate, and with cross-validation
        the held-out error by model size with its standard-error band and
        the procedure's held-out error.
    path : str
        The plot file: PNG, PDF or SVG by its extension.
    option : str, default="--plot"
        The option that named the file, for the message.

    Returns
    -------
    None

    Raises
    ------
    MatplotlibUnavailable
        If matplotlib cannot be imported.
    CliError
        If the file cannot be written.
    """
    kind = plot_format(path, option)
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise MatplotlibUnavailable(f"{option} needs matplotlib, which cannot be imported; "
                                    f"install it with: {INSTALL_HINT}") from None

    width = 6.4 * len(results)
    fig = Figure(figsize=(width, 4.6))
    FigureCanvasAgg(fig)
    # Fixed margins (in inches, so one panel and two look alike): a layout
    # engine would draw the figure once more to measure it.
    fig.subplots_adjust(left=0.75 / width, right=1 - 0.75 / width, bottom=0.12, top=0.87,
                        wspace=1.6 * len(results) / width)
    for ax, result in zip(fig.subplots(1, len(results), squeeze=False)[0], results):
        _panel(ax, result)
    fig.suptitle(f"vesk forward selection: {results[0]['data']}", fontsize=11)
    with atomic_path(path) as tmp:
        fig.savefig(tmp, format=kind, dpi=100)
