"""``vesk``: forward selection of variables for diagonal discriminant analysis.

Subcommands: ``select`` (selection on a data file, with optional
cross-validation, JSON and a plot), ``predict`` (select on a training file,
write posterior probabilities for a test file) and ``demo`` (the bundled
leukemia data set).

Exit status: 0 on success, 2 for bad input or options (one line on
standard error, nothing written), 1 when memory runs out or an output
cannot be written, 130 when interrupted (143 on SIGTERM).
"""

import argparse
import contextlib
import csv
import os
import sys

from .._version import __version__
from .errors import EXIT_INPUT, EXIT_INTERRUPT, EXIT_IO, CliError, one_line

__all__ = ["main", "build_parser"]

EPILOG = """\
Input: CSV or TSV (from the extension, else sniffed), optionally gzip-compressed,
with a header row; '-' reads standard input. One row per sample (--transpose: one
row per variable). The first column is the sample id when no cell of it is a
number (else name the id column with --id). Rows are numbered from 1 at the first
line after the header. No output may replace an input.
"""


def _whole(text, low, accepted=""):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected {accepted}a whole number, got {text!r}") from None
    if value < low:
        raise argparse.ArgumentTypeError(f"expected {accepted}a number >= {low}, got {value}")
    return value


def _positive(text):
    return _whole(text, 1)


def _folds(text):
    value = _whole(text, 0)
    if value < 2:
        raise argparse.ArgumentTypeError(f"expected at least 2 folds, got {value}")
    return value


def _seed(text):
    return _whole(text, 0)  # numpy's generators take no negative seed


def _n_features(text):
    return "auto" if text == "auto" else _whole(text, 1, accepted="'auto' or ")


def _nonneg_float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}")
    if not value >= 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"expected a finite number >= 0, got {text!r}")
    return value


PRIORS_FORMS = ("expected frequencies, uniform, one number per class in sorted class order "
                "(0.2,0.8) or CLASS=VALUE,... (B=0.7,T=0.3)")


def _names(groups):
    """Comma-separated names from a repeatable option, in order, without repeats.

    Names are taken exactly as written, spaces included; a name that holds
    a comma or a double quote is written as in a CSV file, in double quotes
    (``--force '"v,1"'``). Empty names are left out.
    """
    out = []
    for group in groups or []:
        try:
            fields = next(csv.reader([group], strict=True), [])
        except csv.Error:
            raise CliError(f"names: cannot split {group!r}: write a name that holds a comma or a "
                           'double quote in double quotes, as in a CSV file ("v,1")') from None
        out.extend(name for name in fields if name)
    return list(dict.fromkeys(out))


def _selection_options(parser, cv=True):
    g = parser.add_argument_group("selection")
    g.add_argument("--label", required=True, metavar="NAME",
                   help="column (with --transpose: row) holding the class labels")
    g.add_argument("--model", choices=["linear", "quadratic"], default="linear",
                   help="pooled variances (linear, default) or per-class variances (quadratic)")
    g.add_argument("--criterion", choices=["error", "deviance"], default="error",
                   help="choose each step's variable by error count (default) or deviance")
    g.add_argument("--ties", choices=["index", "deviance"], default="index",
                   help="under the error criterion, which of the candidates with a step's "
                        "fewest errors wins: the lowest column index (default; after 0 errors "
                        "the next steps then take the lowest-numbered columns) or the lowest "
                        "deviance; the stopping rule is the same")
    g.add_argument("--n-features", type=_n_features, default="auto", metavar="auto|N",
                   help="stop automatically when the error count no longer falls (default), "
                        "or select exactly N variables (forced-in ones included; under the "
                        "error criterion a run ends short, and says so, when every remaining "
                        "candidate misclassifies all samples)")
    g.add_argument("--loo", action="store_true",
                   help="score training samples with the leave-one-out correction")
    g.add_argument("--tabulate", choices=["auto", "yes", "no"], default="auto",
                   help="precompute all contributions (auto: where that makes the run faster: "
                        "under --criterion deviance, or the quadratic model with --loo, "
                        "for a table of at most 256 MiB)")
    g.add_argument("--priors", default="frequencies", metavar="frequencies|uniform|LIST",
                   help="class priors: frequencies (default; under --cv those of each "
                        "fold's training samples), uniform, or a comma list in sorted class "
                        "order or as CLASS=VALUE,...")
    g.add_argument("--force", action="append", metavar="NAMES",
                   help="comma-separated variables put in the model first (repeatable)")
    g.add_argument("--exclude", action="append", metavar="NAMES",
                   help="comma-separated variables kept out of the search (repeatable)")
    g.add_argument("--var-smoothing", type=_nonneg_float, default=1e-9, metavar="F",
                   help="fraction of the largest variance added to every variance "
                        "(default 1e-9; 0 for the library's exact arithmetic)")
    g.add_argument("--min-class-size", type=_positive, default=1, metavar="N",
                   help="drop the samples of classes with fewer than N samples")
    if cv:
        g.add_argument("--cv", type=_folds, metavar="K",
                       help="K-fold cross-validated error of the whole procedure "
                            "(stratified; fit, priors and selection redone in each fold), the "
                            "held-out error by model size and how often each variable is "
                            "selected")
        g.add_argument("--repeats", type=_positive, default=None, metavar="R",
                       help="cross-validate on R partitions, each from its own seed derived "
                            "from --seed; report each repeat's errors, their mean and its "
                            "standard error (default 1)")
        g.add_argument("--max-features", type=_positive, default=None, metavar="M",
                       help="largest model size of the cross-validated curve (default 20; "
                            "at most the free variables)")
        g.add_argument("--seed", type=_seed, default=None,
                       help="seed of the fold assignment (0)")
    _jobs_option(g)


def _jobs_option(group):
    group.add_argument("--jobs", type=_positive, metavar="N",
                       help="threads to run on (default: the usable cores; the folds and "
                            "repeats of --cv run side by side, each selection splits its "
                            "candidates over the threads left); the results do not depend on it")


def _input_options(parser):
    g = parser.add_argument_group("input")
    g.add_argument("--drop", action="append", metavar="NAMES",
                   help="comma-separated columns that are not variables, e.g. other "
                        "annotations (repeatable)")
    g.add_argument("--drop-non-numeric", action="store_true",
                   help="drop every column in which no cell is a number")
    g.add_argument("--id", dest="id_column", metavar="NAME",
                   help="column of sample ids (default: the first column if no cell of it "
                        "is a number)")
    g.add_argument("--transpose", action="store_true",
                   help="the file has one row per variable and one column per sample")
    g.add_argument("--layer", metavar="NAME",
                   help="for .h5ad input: the layer to read instead of X")


def version_text():
    """The package's version, and which library file it would use.

    Returns
    -------
    text : str
        Two lines: ``vesk x.y.z``, then the library's path with its version,
        or why no usable library was found.
    """
    try:
        from .. import _capi

        lib = _capi.LIBRARY
        library = f"library: {lib._name} (version {_capi.library_version()})"
    except ImportError as exc:
        library = f"library: none usable: {one_line(exc)}"
    return f"vesk {__version__}\n{library}\n"


class _Version(argparse.Action):
    """--version: the version and the library file, then exit (status 0)."""

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write(version_text())
        parser.exit(0)


class _Parser(argparse.ArgumentParser):
    """An argument parser whose usage errors are one line, like every other error."""

    def error(self, message):
        self.exit(EXIT_INPUT, f"{self.prog}: {one_line(message)} (see {self.prog} --help)\n")


def build_parser():
    """The parser of the command line and its three subcommands.

    Returns
    -------
    parser : argparse.ArgumentParser
        Parses ``select``, ``predict`` and ``demo`` with their options.
    """
    parser = _Parser(
        prog="vesk", description="Forward selection of variables for diagonal discriminant "
                                 "analysis (linear or quadratic), on CSV/TSV data files.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action=_Version, nargs=0,
                        help="show the version and the library file in use, and exit")
    sub = parser.add_subparsers(dest="command", metavar="{select,predict,demo}")
    sub.required = True

    p = sub.add_parser("select", help="forward selection on a data file",
                       description="Forward selection on a data file: a table of the steps, "
                                   "the selected variables, optionally the cross-validated "
                                   "error of the whole procedure.", epilog=EPILOG,
                       formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("data", metavar="DATA", help="data file (.csv, .tsv, optionally .gz; or .h5ad)")
    _selection_options(p)
    _input_options(p)
    out = p.add_argument_group("output")
    out.add_argument("--json", action="store_true", help="print the result as JSON")
    out.add_argument("--plot", metavar="FILE.png",
                     help="draw error count and deviance by step (needs matplotlib)")

    p = sub.add_parser("predict", help="select on a training file, predict a test file",
                       description="Select variables on the training file, fit the model on "
                                   "them and write one CSV row per test sample: its id, the "
                                   "predicted class and one posterior probability per class.",
                       epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--train", required=True, metavar="DATA", help="training data file")
    p.add_argument("--test", required=True, metavar="NEW",
                   help="samples to classify (its label column, if any, is ignored)")
    p.add_argument("--out", metavar="FILE", help="output CSV (default: standard output)")
    _selection_options(p, cv=False)
    _input_options(p)

    p = sub.add_parser("demo", help="the main job on the bundled leukemia data",
                       description="Selection on the bundled acute lymphoblastic leukemia "
                                   "data (128 samples, 12,625 probe sets): molecular subtypes "
                                   "with at least 5 samples, and B versus T lineage, each "
                                   "with cross-validation; prints the tables and writes a plot.")
    p.add_argument("--data", metavar="FILE", help="data file (default: the bundled one)")
    p.add_argument("--cv", type=_folds, default=10, metavar="K",
                   help="folds of the cross-validation (default 10)")
    p.add_argument("--repeats", type=_positive, default=1, metavar="R",
                   help="partitions of the cross-validation, each from its own seed (default 1)")
    p.add_argument("--seed", type=_seed, default=0, help="seed of the fold assignment (0)")
    _jobs_option(p)
    p.add_argument("--model", choices=["linear", "quadratic"], default="linear",
                   help="pooled variances (linear, default) or per-class variances (quadratic)")
    p.add_argument("--criterion", choices=["error", "deviance"], default="error",
                   help="choose each step's variable by error count (default) or deviance")
    p.add_argument("--ties", choices=["index", "deviance"], default="index",
                   help="under the error criterion, ties at the fewest errors go to the "
                        "lowest column index (default) or the lowest deviance")
    p.add_argument("--plot", metavar="FILE.png",
                   help="where to write the plot (default: vesk-demo.png here)")
    p.add_argument("--no-plot", action="store_true", help="write no plot")
    p.add_argument("--json", action="store_true", help="print the results as JSON")
    return parser


def options_from(args):
    """The selection options of ``select`` and ``predict`` as :class:`procedure.Options`.

    Parameters
    ----------
    args : argparse.Namespace
        The parsed command line.

    Returns
    -------
    options : vesk.cli.procedure.Options
        Priors as None, 'uniform' or a list of str items; tabulate as
        'auto', True or False.
    """
    from .procedure import Options

    keyword = args.priors.strip().lower()
    if keyword in ("frequencies", "uniform"):
        priors = None if keyword == "frequencies" else "uniform"
    elif not keyword:
        raise CliError(f"--priors: empty; {PRIORS_FORMS}")
    else:
        priors = [item.strip() for item in args.priors.split(",")]
    if getattr(args, "cv", None) is None:
        given = [name for name in ("repeats", "max_features", "seed")
                 if getattr(args, name, None) is not None]
        if given:
            option = "--" + given[0].replace("_", "-")
            raise CliError(f"{option}: needs --cv K (it sets the cross-validation, which runs "
                           "only with --cv)")
    return Options(
        model=args.model, criterion=args.criterion, ties=args.ties, n_features=args.n_features,
        loo=args.loo,
        tabulate={"auto": "auto", "yes": True, "no": False}[args.tabulate], priors=priors,
        force=_names(args.force), exclude=_names(args.exclude),
        var_smoothing=args.var_smoothing, min_class_size=args.min_class_size,
        cv=getattr(args, "cv", None), seed=_given(args, "seed", 0),
        repeats=_given(args, "repeats", 1), max_features=_given(args, "max_features", 20),
        jobs=getattr(args, "jobs", None),
    )


def _given(args, name, default):
    value = getattr(args, name, None)
    return default if value is None else value


def _read(args, path, **kw):
    from .io import read_table

    return read_table(path, drop=_names(args.drop), drop_non_numeric=args.drop_non_numeric,
                      transpose=args.transpose, id_column=args.id_column,
                      layer=getattr(args, "layer", None), **kw)


def _cmd_select(args):
    """``vesk select``: print the step table (or JSON) and write the plot."""
    from . import procedure
    from .report import Progress, format_result, to_json

    if args.plot:
        from .atomic import check_writable
        from .plot import plot_format, require_matplotlib
        plot_format(args.plot)
        require_matplotlib()
        check_writable(args.plot, "--plot")
    from .paths import check_outputs
    check_outputs([("", args.data)], [("--plot", args.plot)])
    options = options_from(args)
    table = _read(args, args.data, label=args.label)
    data = procedure.prepare(table, options)
    result, _ = procedure.run(data, options, Progress("vesk: cross-validation"))
    if args.plot:
        from .plot import plot_results
        plot_results([result], args.plot)
    sys.stdout.write(to_json(result) if args.json else format_result(result))
    if args.plot:
        # Standard output stays pure JSON under --json.
        (sys.stderr if args.json else sys.stdout).write(f"plot written to {args.plot}\n")
    return 0


def _number(value):
    return repr(float(value))


def _cmd_predict(args):
    """``vesk predict``: select on the training file, write the test file's posteriors."""
    import numpy as np

    from .._fitting import PosteriorOverflow
    from . import procedure
    from .atomic import atomic_text, check_writable

    if args.out and args.out != "-":
        check_writable(args.out, "--out")
    from .paths import check_outputs
    check_outputs([("--train", args.train), ("--test", args.test)], [("--out", args.out)])
    options = options_from(args)
    train = _read(args, args.train, label=args.label)
    data = procedure.prepare(train, options)
    clf = procedure.fit_classifier(data, options)
    selected = [train.names[v] for v in clf.selected_features_]
    test = _read(args, args.test, label=args.label, label_optional=True, columns=selected,
                 strict_drop=False)
    # The test columns come in selection order; the model takes them ascending.
    X = test.X[:, np.argsort(clf.selected_features_)]
    try:
        proba = clf.predict_proba(X)
    except PosteriorOverflow as exc:
        raise CliError(f"{args.test}: row {exc.sample + 1}: too far from every class for a "
                       "posterior (its class scores overflow); rescale the variables") from None
    classes = [str(c) for c in clf.classes_]
    predicted = [classes[k] for k in np.argmax(proba, axis=1)]
    if test.ids is not None:
        id_name, ids = test.id_name or "id", test.ids
    else:
        id_name, ids = "row", [str(i + 1) for i in range(test.n_samples)]
    with atomic_text(args.out) as stream:
        writer = csv.writer(stream, lineterminator="\n")
        writer.writerow([id_name, "predicted"] + classes)
        for sample, name, row in zip(ids, predicted, proba):
            writer.writerow([sample, name] + [_number(v) for v in row])
    # Said once the output is written, so an error stays the only line.
    sys.stderr.write(f"vesk: selected {len(selected)} variable"
                     f"{'s' if len(selected) != 1 else ''} on {args.train}: "
                     f"{', '.join(selected) if selected else 'none'}\n")
    short = procedure.short_run(clf, options, len(data.y))
    if short:
        sys.stderr.write(f"vesk: ended short: {short['added']} of {short['asked']} variables "
                         f"added; no more could be: {short['reason']}\n")
    return 0


def _cmd_demo(args):
    """``vesk demo``: see :func:`vesk.cli.demo.run_demo`."""
    from .demo import run_demo

    return run_demo(args)


_COMMANDS = {"select": _cmd_select, "predict": _cmd_predict, "demo": _cmd_demo}


def _flush_stdout():
    """Flush standard output; on failure send the rest to /dev/null, so exit does not retry."""
    try:
        sys.stdout.flush()
    except OSError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        raise


def main(argv=None):
    """Run the command line.

    Parameters
    ----------
    argv : list of str, default=None
        The arguments after the program name; ``sys.argv[1:]`` when None.

    Returns
    -------
    status : int
        0 on success, 2 for bad input or options, 1 when memory runs out,
        an output cannot be written or the library is missing, 130 when
        interrupted.
    """
    try:
        return _main(argv)
    except KeyboardInterrupt:  # before the command's own handling (start-up, parsing)
        sys.stderr.write("vesk: interrupted\n")
        return EXIT_INTERRUPT


#: Options whose value may begin with "-" (a negative prior, a name).
_DASH_VALUES = ("--priors", "--force", "--exclude", "--drop", "--id", "--label")


def _attach_dash_values(argv):
    """``--priors -0.1,1`` as ``--priors=-0.1,1``: argparse would take the value for an option."""
    out = list(argv)
    for i in range(len(out) - 1):
        if out[i] in _DASH_VALUES and out[i + 1].startswith("-") and out[i + 1] != "-" \
                and not out[i + 1].startswith("--"):
            out[i:i + 2] = [f"{out[i]}={out[i + 1]}", None]
    return [a for a in out if a is not None]


def _main(argv):
    from .signals import run_interruptible

    parser = build_parser()
    args = None
    try:
        try:
            args = parser.parse_args(_attach_dash_values(sys.argv[1:] if argv is None else argv))
        except SystemExit as exc:  # a usage error (one line, status 2) or --help (0)
            _flush_stdout()
            return exc.code
        status = run_interruptible(_COMMANDS[args.command], args)
        _flush_stdout()
        return status
    except CliError as exc:
        with contextlib.suppress(OSError):
            sys.stdout.flush()
        sys.stderr.write(f"vesk: {one_line(exc)}\n")
        return exc.status
    except MemoryError as exc:
        # The package's hint names its argument; say the option instead.
        text = one_line(exc).replace("try tabulate=False", "try --tabulate no")
        detail = f" ({text})" if text else ""
        tabulated = getattr(args, "tabulate", "no") != "no"
        hint = "; try --tabulate no" if tabulated and "--tabulate no" not in text else ""
        sys.stderr.write(f"vesk: out of memory during selection{detail}{hint}\n")
        return EXIT_IO
    except ImportError as exc:
        # The shared library could not be found or loaded.
        sys.stderr.write(f"{one_line(exc)}\n")
        return EXIT_IO
    except BrokenPipeError:
        # The reader of standard output went away (e.g. `| head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_IO
    except OSError as exc:
        # Standard output (or a file named in the error) could not be written.
        where = exc.filename if exc.filename else "standard output"
        sys.stderr.write(f"vesk: {one_line(where)}: cannot write: {exc.strerror or exc}\n")
        return EXIT_IO
