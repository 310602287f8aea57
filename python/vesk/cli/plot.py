"""Plot of a selection run: error count and deviance by step, and the CV error."""

from .atomic import atomic_path
from .errors import CliError, quote

__all__ = ["require_matplotlib", "plot_results", "plot_format"]

INSTALL_HINT = "apt-get install python3-matplotlib"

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


def require_matplotlib(option="--plot"):
    """Import matplotlib with a file-only backend, or fail before any work is done.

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
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot  # noqa: F401
    except ImportError:
        raise CliError(f"{option} needs matplotlib, which is not installed; "
                       f"install it with: {INSTALL_HINT}") from None


def _panel(ax, result):
    steps = [0] + [s["step"] for s in result["steps"]]
    errors = [result["baseline"]["errors"]] + [s["errors"] for s in result["steps"]]
    ax.plot(steps, errors, "o-", color="tab:blue", label="errors (training)")
    for s in result["steps"]:
        if s["rejected"]:
            ax.plot([s["step"]], [s["errors"]], "o", ms=11, mfc="none", color="tab:red",
                    label="rejected candidate")
    cv = result["cv"]
    if cv:
        ax.axhline(cv["errors"], color="tab:green", ls="--",
                   label=f"cross-validated errors ({cv['folds']}-fold): {cv['errors']}")
    ax.set_xlabel("step (variables added)")
    ax.set_ylabel(f"misclassified samples (of {result['n_samples']})", color="tab:blue")
    ax.set_xticks(steps)
    ax.set_ylim(bottom=0)
    names = ", ".join(c["name"] for c in result["classes"])
    ax.set_title(f"{result['label']}: {names}", fontsize=10)

    dev = [(0, result["baseline"]["deviance"])]
    dev += [(s["step"], s["deviance"]) for s in result["steps"] if s["deviance"] is not None]
    dev = [(x, d) for x, d in dev if d is not None and d == d and abs(d) != float("inf")]
    handles, labels = ax.get_legend_handles_labels()
    if dev:
        right = ax.twinx()
        right.plot([x for x, _ in dev], [d for _, d in dev], "s:", color="tab:orange",
                   label="deviance")
        right.set_ylabel("deviance", color="tab:orange")
        right.set_ylim(bottom=0)
        h2, l2 = right.get_legend_handles_labels()
        handles, labels = handles + h2, labels + l2
    ax.legend(handles, labels, fontsize=8, loc="upper right")


def plot_results(results, path):
    """Draw one panel per result and write the file atomically.

    Parameters
    ----------
    results : list of dict
        Results of :func:`vesk.cli.procedure.run`: errors and deviance by
        step, the rejected candidate and the cross-validated error.
    path : str
        The plot file: PNG, PDF or SVG by its extension.

    Returns
    -------
    None
    """
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    kind = plot_format(path)

    fig, axes = plt.subplots(1, len(results), figsize=(6.4 * len(results), 4.6), squeeze=False)
    try:
        for ax, result in zip(axes[0], results):
            _panel(ax, result)
        fig.suptitle(f"vesk forward selection: {results[0]['data']}", fontsize=11)
        fig.tight_layout()
        with atomic_path(path) as tmp:
            fig.savefig(tmp, format=kind, dpi=100)
    finally:
        plt.close(fig)
