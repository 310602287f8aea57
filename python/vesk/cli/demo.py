"""``vesk demo``: the main job on the bundled acute lymphoblastic leukemia data.

Two selections on the 128 samples x 12,625 probe sets, each with
cross-validation: the molecular subtypes that have at least 5 samples
(the rarer ones are dropped), and B- versus T-lineage.
"""

import dataclasses
import os
import sys
import time
from pathlib import Path

import numpy as np

from .errors import CliError

__all__ = ["run_demo", "DATA_FILE"]

def _bundled_data():
    """The data file of a checkout, else the copy an installed package carries."""
    here = Path(__file__).resolve()
    checkout = here.parents[3] / "data" / "all_leukemia.csv.gz"
    installed = here.parents[1] / "data" / "all_leukemia.csv.gz"
    return installed if installed.is_file() and not checkout.is_file() else checkout


DATA_FILE = _bundled_data()
DEFAULT_PLOT = "vesk-demo.png"
MIN_SUBTYPE = 5


def _plot_target(args):
    """The plot path, or None; fails before any work when --plot cannot be honoured.

    matplotlib is only looked for here: it is loaded when the plot is drawn,
    after the tables are printed.
    """
    from .atomic import check_writable
    from .plot import INSTALL_HINT, matplotlib_installed, plot_format

    if args.no_plot:
        return None
    if args.plot:
        plot_format(args.plot)
        if not matplotlib_installed():
            raise CliError(f"--plot needs matplotlib, which is not installed; "
                           f"install it with: {INSTALL_HINT}")
        check_writable(args.plot, "--plot")
        return args.plot
    if not matplotlib_installed():
        sys.stderr.write(f"vesk: matplotlib is not installed, so no plot is written "
                         f"(install it with: {INSTALL_HINT})\n")
        return None
    check_writable(DEFAULT_PLOT, "--plot")
    return DEFAULT_PLOT


def _draw(results, plot, asked):
    """Write the plot; None when the default plot cannot be drawn (a note says why)."""
    from .plot import INSTALL_HINT, MatplotlibUnavailable, plot_results

    try:
        plot_results(results, plot)
    except MatplotlibUnavailable:
        if asked:
            raise
        sys.stderr.write(f"vesk: matplotlib cannot be imported, so no plot is written "
                         f"(install it with: {INSTALL_HINT})\n")
        return None
    return plot


def _shown(path):
    """The bundled file's path relative to the current directory when that is shorter."""
    relative = os.path.relpath(path)
    return relative if len(relative) < len(str(path)) else str(path)


def run_demo(args):
    """Run both selections of the demo, print their tables, then write the plot.

    Parameters
    ----------
    args : argparse.Namespace
        The ``demo`` options: data, cv, repeats, seed, model, criterion,
        plot, no_plot, json.

    Returns
    -------
    status : int
        0 (errors raise :class:`CliError`).
    """
    from . import procedure
    from .io import read_table
    from .report import Progress, format_result, to_json

    started = time.perf_counter()
    plot = _plot_target(args)
    path = args.data or _shown(DATA_FILE)
    from .paths import check_outputs
    check_outputs([("--data" if args.data else "the bundled data", path)], [("--plot", plot)])
    if not args.data and not DATA_FILE.exists():
        raise CliError(f"{path}: the bundled data file is missing (a checkout keeps it in data/, an installed package in vesk/data/)")
    table = read_table(path, label="molecular", id_column="sample", drop=["stage"],
                       annotations=["lineage"])
    table.id_reason = "the demo's id column"  # the user named no --id
    lineage = table.annotations["lineage"]
    for i, value in enumerate(lineage):
        if value is None:
            raise CliError(f"{path}: row {i + 1}, column lineage: missing class label")
    read_seconds = time.perf_counter() - started

    base = procedure.Options(model=args.model, criterion=args.criterion, ties=args.ties, cv=args.cv,
                             seed=args.seed, repeats=args.repeats, jobs=args.jobs)
    tasks = [
        ("molecular subtypes with at least 5 samples", table,
         dataclasses.replace(base, min_class_size=MIN_SUBTYPE)),
        ("B- versus T-lineage", dataclasses.replace(
            table, label="lineage", labels=np.array([v.strip() for v in lineage], dtype=object)),
         base),
    ]
    results = []
    for title, t, options in tasks:
        data = procedure.prepare(t, options)
        result, _ = procedure.run(data, options, Progress(f"vesk: {title}: cross-validation"))
        result["title"] = title
        results.append(result)
        if not args.json:
            sys.stdout.write(format_result(result, title=f"vesk demo, {title}") + "\n")
            sys.stdout.flush()
    if plot:  # after the tables: matplotlib loads here
        plot = _draw(results, plot, bool(args.plot))
    total = time.perf_counter() - started
    if args.json:
        sys.stdout.write(to_json({"command": "demo", "data": path, "plot": plot,
                                  "read_seconds": read_seconds, "seconds": total,
                                  "runs": results}))
    else:
        if plot:
            sys.stdout.write(f"plot written to {plot}\n")
        sys.stdout.write(f"read {path} in {read_seconds:.1f} s; demo done in {total:.1f} s\n")
    return 0
