"""The package's errors retold in the command line's terms: columns and options, not arguments."""

from .errors import CliError, quote

__all__ = ["fit_error"]

# The estimator's argument names and what a command-line user typed instead.
_OPTIONS = {"var_smoothing": "--var-smoothing", "priors": "--priors", "n_features": "--n-features"}


def fit_error(exc, table):
    """A :class:`CliError` for an error of the estimator's fit on ``table``.

    Parameters
    ----------
    exc : ValueError or TypeError
        From :meth:`vesk.VeskClassifier.fit`, whose messages begin with the
        argument's name (``X:``, ``y:``, ``var_smoothing:``).
    table : vesk.cli.io.Table
        The file read: its name, label column and variable names.

    Returns
    -------
    error : CliError
        Naming the file and the column or option instead of the argument.
    """
    from .._fitting import VarianceProblem

    path = table.path
    if isinstance(exc, VarianceProblem):
        name = quote(table.names[exc.feature])
        if "zero" in str(exc):
            return CliError(f"{path}: column {name}: its variance within the classes is zero "
                            f"(constant within classes); use --var-smoothing F > 0 or "
                            f"--drop {name}")
        return CliError(f"{path}: column {name}: its variance is not finite (values too "
                        "large); rescale the column")
    text = str(exc)
    argument, _, rest = text.partition(": ")
    if argument == "y" and rest:
        return CliError(f"{path}: column {quote(table.label)}: {rest}")
    if argument == "X" and rest:
        return CliError(f"{path}: the variables: {rest}")
    if argument in _OPTIONS and rest:
        return CliError(f"{_OPTIONS[argument]}: {rest}")
    return CliError(f"{path}: {text}")
